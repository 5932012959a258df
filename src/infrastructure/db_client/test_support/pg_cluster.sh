#!/usr/bin/env bash
# Starts (or stops) the PostgreSQL 15 servers the database tests talk to, all
# on loopback ports chosen here, in one scratch folder:
#   tls    TLS with a certificate of the test CA for "localhost" only
#   self   TLS with a self-signed certificate
#   plain  no TLS
# Users: scram_user and md5_user (passwords "scram-pass" and "md5-pass"),
# trust_user (no password), admin (the superuser, over the Unix socket only).
# The folder's "env" file names the ports and files for the tests.
#
#   pg_cluster.sh start DIR    pg_cluster.sh stop DIR
set -euo pipefail
# The system's own runuser is found whatever the caller's PATH holds.
export PATH="$PATH:/usr/sbin:/sbin"
cmd=$1
dir=$2
bin=${BREVANE_PG_BIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

if [ "$cmd" = stop ]; then
  root=$(sed -n 's/^root=//p' "$dir/env" 2>/dev/null || true)
  if [ -n "$root" ]; then
    for name in tls self plain; do
      [ -f "$root/$name/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$root/$name" -m immediate -w stop >/dev/null 2>&1 || true
    done
    rm -rf "$root"
  fi
  rm -rf "$dir"
  exit 0
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mkdir -p "$dir"
# The servers' files live in a folder of their own under /tmp, which the
# servers' user can reach whatever the folders above $dir allow.
root=$(mktemp -d /tmp/brevane-pg.XXXXXX)
chmod 711 "$root"
certs="$root/certs"
mkdir -p "$certs"
(
  cd "$certs"
  quiet=(-batch)
  openssl req "${quiet[@]}" -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Brevane Test CA" \
    -keyout ca.key -out ca.crt -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${quiet[@]}" -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile server.ext -out server.crt 2>/dev/null
  openssl req "${quiet[@]}" -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout self.key -out self.crt 2>/dev/null
  # A second CA the servers never use: verification against it must fail.
  openssl req "${quiet[@]}" -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Other CA" \
    -keyout other-ca.key -out other-ca.crt 2>/dev/null
  chmod 600 ./*.key
)
[ "$(id -u)" -eq 0 ] && chown -R postgres "$root"

as_owner "$bin/initdb" -D "$root/tls" -U admin --auth=trust --no-sync --no-instructions -E UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1
cat >"$root/tls/pg_hba.conf" <<'EOF'
local all all trust
host all trust_user 127.0.0.1/32 trust
host all md5_user 127.0.0.1/32 md5
host all all 127.0.0.1/32 scram-sha-256
EOF
cp -a "$root/tls" "$root/self"
cp -a "$root/tls" "$root/plain"

conf() { # name port ssl cert key
  cat >>"$root/$1/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $2
unix_socket_directories = '$root/$1'
shared_buffers = 16MB
max_connections = 40
fsync = off
synchronous_commit = off
full_page_writes = off
logging_collector = off
ssl = $3
EOF
  if [ "$3" = on ]; then
    cp "$certs/$4" "$root/$1/server.crt"
    cp "$certs/$5" "$root/$1/server.key"
    [ "$(id -u)" -eq 0 ] && chown postgres "$root/$1/server.crt" "$root/$1/server.key"
    chmod 600 "$root/$1/server.key"
    echo "ssl_cert_file = 'server.crt'" >>"$root/$1/postgresql.conf"
    echo "ssl_key_file = 'server.key'" >>"$root/$1/postgresql.conf"
  fi
}
tls_port=$(free_port)
conf tls "$tls_port" on server.crt server.key
self_port=$(free_port)
conf self "$self_port" on self.crt self.key
plain_port=$(free_port)
conf plain "$plain_port" off

for name in tls self plain; do
  as_owner "$bin/pg_ctl" -D "$root/$name" -l "$root/$name.log" -w -t 60 start >/dev/null
done

declare -A ports=([tls]=$tls_port [self]=$self_port [plain]=$plain_port)
for name in tls self plain; do
  as_owner "$bin/psql" -X -q -h "$root/$name" -p "${ports[$name]}" -U admin -d postgres -v ON_ERROR_STOP=1 <<'EOF'
SET password_encryption = 'scram-sha-256';
CREATE ROLE scram_user LOGIN PASSWORD 'scram-pass';
SET password_encryption = 'md5';
CREATE ROLE md5_user LOGIN PASSWORD 'md5-pass';
CREATE ROLE trust_user LOGIN;
CREATE DATABASE brevane_test OWNER scram_user;
GRANT pg_signal_backend TO scram_user;
GRANT pg_read_all_stats TO scram_user;
EOF
  # The types of the value-formatting tests, made once before any test runs.
  as_owner "$bin/psql" -X -q -h "$root/$name" -p "${ports[$name]}" -U admin -d brevane_test -v ON_ERROR_STOP=1 <<'EOF'
CREATE EXTENSION citext;
CREATE EXTENSION hstore;
CREATE TYPE mood AS ENUM ('sad', 'happy');
CREATE TYPE pair AS (n int4, t text);
CREATE TYPE with_enum AS (m mood);
CREATE DOMAIN posint AS int4 CHECK (VALUE > 0);
EOF
done

cat >"$dir/env" <<EOF
tls_port=$tls_port
self_port=$self_port
plain_port=$plain_port
root=$root
ca=$certs/ca.crt
other_ca=$certs/other-ca.crt
EOF
chmod -R a+rX "$root/certs" "$dir/env"
