#include "infrastructure/db_client/ssh.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, which a client may send as well
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "infrastructure/db_client/masking.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// After this long without a message from the jump host a keep-alive asks it
// for an answer; the fourth such wait in a row ends the forward.
std::atomic<std::int64_t> keepalive_every_ms{30000};
constexpr int kKeepaliveMisses = 3;

DbError ssh_error(ssh_session s) {
    return db_error_from_message(mask_url_password(std::string("SSH error: ") + ssh_get_error(s)));
}

std::string base64_unpadded(const unsigned char* data, std::size_t n) {
    static const char* const k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (i + 1 < n) v |= std::uint32_t{data[i + 1]} << 8;
        if (i + 2 < n) v |= data[i + 2];
        out.push_back(k[(v >> 18) & 63]);
        out.push_back(k[(v >> 12) & 63]);
        if (i + 1 < n) out.push_back(k[(v >> 6) & 63]);
        if (i + 2 < n) out.push_back(k[v & 63]);
    }
    return out;
}

std::optional<std::string> fingerprint(ssh_session s) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK) return std::nullopt;
    unsigned char* hash = nullptr;
    std::size_t len = 0;
    int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
    ssh_key_free(key);
    if (rc != 0) return std::nullopt;
    std::string fp = "SHA256:" + base64_unpadded(hash, len);
    ssh_clean_pubkey_hash(&hash);
    return fp;
}

// Whether an OpenSSH private key is encrypted: its cipher name is not "none".
std::optional<bool> openssh_key_encrypted(const std::string& text) {
    static const std::string kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const std::string kEnd = "-----END OPENSSH PRIVATE KEY-----";
    auto b = text.find(kBegin);
    auto e = text.find(kEnd);
    if (b == std::string::npos || e == std::string::npos || e < b) return std::nullopt;
    std::string body;
    for (char c : text.substr(b + kBegin.size(), e - b - kBegin.size()))
        if (!std::isspace(static_cast<unsigned char>(c))) body.push_back(c);
    static const std::string k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string raw;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
        if (c == '=') break;
        auto p = k.find(c);
        if (p == std::string::npos) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            raw.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    static const std::string kMagic("openssh-key-v1\0", 15);
    if (raw.compare(0, kMagic.size(), kMagic) != 0 || raw.size() < kMagic.size() + 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + kMagic.size());
    const std::uint32_t n =
        (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    if (raw.size() < kMagic.size() + 4 + n) return std::nullopt;
    return raw.substr(kMagic.size() + 4, n) != "none";
}

// Why a key text is no OpenSSH private key, with the way out for the two
// other forms users bring: PEM keys of older ssh-keygen and PuTTY's files.
std::string not_openssh_key(const std::string& text) {
    std::string why = "not an OpenSSH private key";
    if (text.find("PuTTY-User-Key-File-") != std::string::npos)
        return why + " (this is a PuTTY key: PuTTYgen's \"Export OpenSSH key\" writes it in the OpenSSH form)";
    auto b = text.find("-----BEGIN ");
    if (b != std::string::npos && text.find("PRIVATE KEY-----", b) != std::string::npos)
        return why + " (this is a PEM key: \"ssh-keygen -p -f <key file>\" rewrites it in the OpenSSH form)";
    return why;
}

// The socket's inode, when the connection to our listener comes from a
// socket this process holds.
bool peer_is_this_process(int conn_fd) {
    sockaddr_in peer{}, local{};
    socklen_t len = sizeof peer;
    if (getpeername(conn_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    len = sizeof local;
    if (getsockname(conn_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
    // The peer's side of the connection is the row whose local end is the peer.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    char want_local[32], want_remote[32];
    std::snprintf(want_local, sizeof want_local, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
    std::snprintf(want_remote, sizeof want_remote, "%08X:%04X", local.sin_addr.s_addr, ntohs(local.sin_port));
    std::string inode;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, l, r, st, q, tr, rt, uid, timeout, ino;
        in >> slot >> l >> r >> st >> q >> tr >> rt >> uid >> timeout >> ino;
        if (l == want_local && r == want_remote) {
            inode = ino;
            break;
        }
    }
    if (inode.empty()) return false;
    const std::string target = "socket:[" + inode + "]";
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char buf[64];
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        if (n > 0) {
            buf[n] = 0;
            if (target == buf) {
                found = true;
                break;
            }
        }
    }
    closedir(d);
    return found;
}

// A direct-tcpip channel to the database server, or null when the jump host
// refused it (ssh_get_error says why).
ssh_channel open_channel(ssh_session s, const std::string& host, std::uint16_t port) {
    ssh_channel ch = ssh_channel_new(s);
    if (ch && ssh_channel_open_forward(ch, host.c_str(), port, "127.0.0.1", 0) == SSH_OK) return ch;
    if (ch) ssh_channel_free(ch);
    return nullptr;
}

// Writes all of data to a non-blocking socket, waiting while it is full.
bool write_all(int fd, const char* data, std::size_t n) {
    for (std::size_t off = 0; off < n;) {
        ssize_t w = ::write(fd, data + off, n - off);
        if (w > 0) {
            off += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        } else if (!(w < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

class SshForward : public JumpHostForward {
  public:
    SshForward(ssh_session s, ssh_channel first, std::string host, std::uint16_t port)
        : s_(s), first_(first), host_(std::move(host)), port_(port) {}
    ~SshForward() override {
        disconnect();
        if (io_.joinable()) io_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        ssh_free(s_);
    }

    DbResult<void> start() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_fd_, 4) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return std::unexpected(
                db_error_from_message(std::string("SSH error: local forwarder: ") + std::strerror(errno)));
        local_port_ = ntohs(a.sin_port);
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        io_ = std::thread([this] { run(); });
        return {};
    }

    std::uint16_t local_port() const override { return local_port_; }
    DbResult<std::uint16_t> cancel_port() override { return local_port_; }

    void disconnect() override {
        if (stop_.exchange(true)) return;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    }

  private:
    struct Link {
        int fd;
        ssh_channel ch;
    };

    // The one thread that uses the SSH session: accepts local connections,
    // opens a channel for each and moves bytes both ways. It sleeps until a
    // socket has something or the next keep-alive is due.
    void run() {
        using Clock = std::chrono::steady_clock;
        std::vector<Link> links;
        ssh_set_blocking(s_, 0);
        ssh_set_counters(s_, nullptr, &received_);
        const auto every = std::chrono::milliseconds(keepalive_every_ms.load());
        auto due = Clock::now() + every;
        int unanswered = 0;  // keep-alives in a row with no message from the jump host since
        bool again = false;  // packets came in while the channels were read: read them once more
        char buf[32768];
        while (!stop_) {
            const auto heard = received_.in_packets;
            std::vector<pollfd> fds;
            fds.push_back({listen_fd_, POLLIN, 0});
            fds.push_back({wake_[0], POLLIN, 0});
            // Only reading a channel takes the jump host's messages in; without
            // one they wait for the next keep-alive.
            fds.push_back({links.empty() ? -1 : ssh_get_fd(s_), POLLIN, 0});
            for (auto& l : links) fds.push_back({l.fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            const int wait = again ? 0 : static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
            int n = poll(fds.data(), fds.size(), wait);
            if (n < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            // Every link here was polled: a connection is accepted only after
            // this loop, so fds and links line up.
            for (std::size_t i = 0; i < links.size(); ++i) {
                auto& l = links[i];
                bool done = false;
                if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t got = ::read(l.fd, buf, sizeof buf);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                        done = true;
                    } else if (got > 0) {
                        ssh_set_blocking(s_, 1);
                        if (ssh_channel_write(l.ch, buf, static_cast<std::uint32_t>(got)) == SSH_ERROR) done = true;
                        ssh_set_blocking(s_, 0);
                    }
                }
                while (!done) {
                    int r = ssh_channel_read_nonblocking(l.ch, buf, sizeof buf, 0);
                    if (r == SSH_ERROR) {
                        done = true;
                        break;
                    }
                    if (r <= 0) break;
                    if (!write_all(l.fd, buf, static_cast<std::size_t>(r))) done = true;
                }
                if (!done && ssh_channel_is_eof(l.ch)) done = true;
                if (done) {
                    ssh_channel_close(l.ch);
                    ssh_channel_free(l.ch);
                    ::close(l.fd);
                    l.fd = -1;
                }
            }
            std::erase_if(links, [](const Link& l) { return l.fd < 0; });
            if (fds[0].revents & POLLIN) {
                int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    if (!peer_is_this_process(c)) {
                        ::close(c);
                    } else {
                        // The first connection takes the channel opened with the
                        // session; later ones (cancel requests) open their own.
                        ssh_channel ch = std::exchange(first_, nullptr);
                        if (!ch) {
                            ssh_set_blocking(s_, 1);
                            ch = open_channel(s_, host_, port_);
                            ssh_set_blocking(s_, 0);
                        }
                        if (ch)
                            links.push_back({c, ch});
                        else
                            ::close(c);
                    }
                }
            }
            if (!ssh_is_connected(s_)) break;
            const auto now = Clock::now();
            again = received_.in_packets != heard;
            if (again) {
                unanswered = 0;
                due = now + every;
            } else if (now >= due) {
                // libssh keeps one such request at a time: the first call takes
                // in the answer to the last one when it came, the second then
                // sends anew. Both read what the jump host has sent meanwhile.
                ssh_send_keepalive(s_);
                ssh_send_keepalive(s_);
                again = received_.in_packets != heard;
                if (again)
                    unanswered = 0;
                else if (++unanswered > kKeepaliveMisses)
                    break;  // the jump host stopped answering: the forward ends, its connections with it
                due = now + every;
            }
        }
        for (auto& l : links) {
            ssh_channel_free(l.ch);
            ::close(l.fd);
        }
        if (first_) ssh_channel_free(std::exchange(first_, nullptr));
        ssh_set_blocking(s_, 1);
        ssh_disconnect(s_);
    }

    ssh_session s_;
    ssh_channel first_;  // opened with the session, for the database connection
    std::string host_;
    std::uint16_t port_;
    int listen_fd_ = -1;
    std::uint16_t local_port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    ssh_counter_struct received_{};  // what libssh has taken in, counted by the I/O thread
    std::thread io_;
};

DbResult<ssh_key> load_key(const SshConfig& ssh, const ConnectSecrets& secrets) {
    std::string text;
    if (ssh.auth == SshAuth::KeyFile) {
        if (!ssh.key_path) return std::unexpected(db_error_from_message("SSH key file path is not set"));
        std::ifstream in(*ssh.key_path, std::ios::binary);
        if (!in)
            return std::unexpected(
                db_error_from_message("failed to read SSH key file " + *ssh.key_path + ": " + std::strerror(errno)));
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    } else {
        if (!secrets.ssh_key_inline) return std::unexpected(db_error_from_message("SSH private key is not set"));
        text = *secrets.ssh_key_inline;
    }
    auto encrypted = openssh_key_encrypted(text);
    if (!encrypted)
        return std::unexpected(db_error_from_message("failed to parse SSH private key: " + not_openssh_key(text)));
    if (*encrypted && !secrets.ssh_passphrase)
        return std::unexpected(db_error_from_message("this SSH private key is encrypted; a passphrase is required"));
    ssh_key key = nullptr;
    const char* pass = *encrypted ? secrets.ssh_passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), pass, nullptr, nullptr, &key) != SSH_OK) {
        if (*encrypted)
            return std::unexpected(db_error_from_message("failed to decrypt SSH private key: wrong passphrase?"));
        return std::unexpected(db_error_from_message("failed to parse SSH private key: the key does not decode"));
    }
    return key;
}

}  // namespace

DbResult<std::shared_ptr<JumpHostForward>> connect_ssh(const DataSourceConfig& config, const ConnectSecrets& secrets,
                                                       const HostKeyTrust& trust) {
    const SshConfig& ssh = *config.ssh;
    ssh_session s = ssh_new();
    if (!s) return std::unexpected(db_error_from_message("SSH error: out of memory"));
    auto fail = [&](DbError e) -> DbResult<std::shared_ptr<JumpHostForward>> {
        ssh_disconnect(s);
        ssh_free(s);
        return std::unexpected(std::move(e));
    };
    int no = 0;
    long timeout = config.connect_timeout_sec;
    const unsigned port = ssh.port;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, ssh.host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, ssh.user.c_str());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(
        s, SSH_OPTIONS_HOSTKEYS,
        "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa");
    // The algorithm preferences and re-key limits of the connection. libssh
    // keeps the names it knows of each list in their order and drops the rest
    // (its extension and strict key-exchange markers it adds itself).
    ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE,
                    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
                    "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,"
                    "diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,diffie-hellman-group15-sha512,"
                    "diffie-hellman-group14-sha256");
    for (auto dir : {SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C})
        ssh_options_set(s, dir,
                        "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr");
    for (auto dir : {SSH_OPTIONS_HMAC_C_S, SSH_OPTIONS_HMAC_S_C})
        ssh_options_set(s, dir,
                        "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256");
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION, "no");
    const std::uint64_t rekey_bytes = 1073741824;
    const std::uint32_t rekey_seconds = 3600;
    ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
    ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
    if (ssh_connect(s) != SSH_OK)
        return fail(db_error_from_message(
            mask_url_password(std::string("failed to establish SSH connection: ") + ssh_get_error(s))));
    auto presented = fingerprint(s);
    if (!presented) return fail(ssh_error(s));
    if (trust.stored) {
        if (*trust.stored != *presented)
            return fail(db_error_from_message("SSH_HOST_KEY_MISMATCH:" + *trust.stored + ":" + *presented));
    } else if (!trust.trusted || *trust.trusted != *presented) {
        return fail(db_error_from_message("SSH_HOST_KEY_UNKNOWN:" + *presented));
    }
    int rc = SSH_AUTH_DENIED;
    switch (ssh.auth) {
        case SshAuth::Agent: return fail(db_error_from_message("ssh-agent auth is not supported yet"));
        case SshAuth::Password:
            if (!secrets.ssh_password) return fail(db_error_from_message("SSH password is not set"));
            rc = ssh_userauth_password(s, nullptr, secrets.ssh_password->c_str());
            break;
        case SshAuth::KeyFile:
        case SshAuth::KeyInline: {
            auto key = load_key(ssh, secrets);
            if (!key) return fail(key.error());
            rc = ssh_userauth_publickey(s, nullptr, *key);
            ssh_key_free(*key);
            break;
        }
    }
    if (rc == SSH_AUTH_ERROR) return fail(ssh_error(s));
    if (rc != SSH_AUTH_SUCCESS) return fail(db_error_from_message("SSH authentication failed"));
    // The database connection's channel is opened now, so a jump host that
    // refuses it is reported as such rather than as a stream that ends.
    ssh_channel first = open_channel(s, config.host, config.port);
    if (!first) return fail(ssh_error(s));
    auto forward = std::make_shared<SshForward>(s, first, config.host, config.port);
    if (auto started = forward->start(); !started) return std::unexpected(started.error());
    return std::shared_ptr<JumpHostForward>(forward);
}

void use_ssh_jump_hosts() { set_jump_host_opener(connect_ssh); }

void set_ssh_keepalive_interval(std::chrono::milliseconds every) { keepalive_every_ms = every.count(); }

}  // namespace brevane_lib::infrastructure::db_client
