#!/usr/bin/env bash
# Starts (or stops) an OpenSSH server for the jump-host tests on a loopback
# port, with its own configuration and host key in a scratch folder:
#   key users: the account running the tests, with a plain key and one
#   encrypted with the passphrase "key-pass", RSA keys (the same two, and
#   one in PEM form) and an ECDSA key (all authorized in the folder);
#   password user (only when run as root): brevane-ssh, password "ssh-pass".
# The folder's "env" file names the port, users and key files.
#
#   ssh_server.sh start DIR    ssh_server.sh stop DIR
set -euo pipefail
# The system's own tools (useradd, sshd) are found whatever the
# caller's PATH holds.
export PATH="$PATH:/usr/sbin:/sbin"
cmd=$1
dir=$2
if [ "$cmd" = stop ]; then
  [ -f "$dir/sshd.pid" ] && kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
  rm -rf "$dir"
  exit 0
fi
mkdir -p "$dir"
chmod 755 "$dir"
ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$dir/other_host_key"
ssh-keygen -q -t ed25519 -N '' -C plain -f "$dir/user_key"
ssh-keygen -q -t ed25519 -N 'key-pass' -C encrypted -f "$dir/user_key_enc"
ssh-keygen -q -t ed25519 -N '' -C stranger -f "$dir/stranger_key"
# The other kinds of key users bring: RSA (which this server takes only with
# SHA-2 signatures), plain and with a passphrase, ECDSA, and an RSA key in the
# PEM form of older ssh-keygen, which the program refuses with a hint.
ssh-keygen -q -t rsa -b 2048 -N '' -C rsa -f "$dir/rsa_key"
ssh-keygen -q -t rsa -b 2048 -N 'key-pass' -C rsa-encrypted -f "$dir/rsa_key_enc"
ssh-keygen -q -t ecdsa -b 256 -N '' -C ecdsa -f "$dir/ecdsa_key"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C rsa-pem -f "$dir/rsa_pem_key"
cat "$dir/user_key.pub" "$dir/user_key_enc.pub" "$dir/rsa_key.pub" "$dir/rsa_key_enc.pub" "$dir/ecdsa_key.pub" \
  "$dir/rsa_pem_key.pub" >"$dir/authorized_keys"
chmod 644 "$dir/authorized_keys"
password_user=""
if [ "$(id -u)" -eq 0 ]; then
  # A local account only for these tests: made once, its password set each run.
  id brevane-ssh >/dev/null 2>&1 || useradd -M -d /nonexistent -s /usr/sbin/nologin brevane-ssh
  echo 'brevane-ssh:ssh-pass' | chpasswd
  password_user=brevane-ssh
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
cat >"$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin yes
AllowTcpForwarding yes
PermitTTY no
X11Forwarding no
# The tests read the keep-alive requests the jump host was sent from its log.
LogLevel DEBUG1
CONF
mkdir -p /run/sshd 2>/dev/null || true
/usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
fp=$(ssh-keygen -l -E sha256 -f "$dir/host_key.pub" | awk '{print $2}')
other_fp=$(ssh-keygen -l -E sha256 -f "$dir/other_host_key.pub" | awk '{print $2}')
cat >"$dir/env" <<ENV
port=$port
key_user=$(id -un)
password_user=$password_user
user_key=$dir/user_key
user_key_enc=$dir/user_key_enc
stranger_key=$dir/stranger_key
rsa_key=$dir/rsa_key
rsa_key_enc=$dir/rsa_key_enc
ecdsa_key=$dir/ecdsa_key
rsa_pem_key=$dir/rsa_pem_key
host_fp=$fp
other_fp=$other_fp
ENV
