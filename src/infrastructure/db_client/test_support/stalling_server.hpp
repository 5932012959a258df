#pragma once
// A stand-in for a PostgreSQL server that logs anyone in and then stops
// answering, as a server does that hangs after the login: it answers the
// first `answered` simple queries with "SET" and then nothing. A cancel
// request either ends the waiting request with the error a real server gives
// (57014), or, with `ignores_cancel`, goes unanswered like everything else:
// even its connection is held open.
// Only the parts of the protocol the driver's connect and its simple and
// extended queries need are spoken; it listens on a loopback port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brevane_lib::infrastructure::db_client::test_support {

class StallingServer {
  public:
    explicit StallingServer(int answered = 0, bool ignores_cancel = false)
        : answered_(answered), ignores_cancel_(ignores_cancel) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("stalling server: cannot listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~StallingServer() {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(listen_fd_);
        {
            std::lock_guard lk(m_);
            for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        for (auto& c : conns_) ::close(c->fd);
    }

    std::uint16_t port() const { return port_; }
    // Cancel requests received so far.
    int cancels() const { return cancels_; }

  private:
    struct Conn {
        int fd;
        std::int32_t pid = 0, key = 0;
        bool waiting = false;  // a request it has not answered
        std::mutex write_m;
    };

    static bool read_full(int fd, void* buf, std::size_t n) {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static std::int32_t be32(const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<std::int32_t>(ntohl(v));
    }
    static void put32(std::string& out, std::int32_t v) {
        std::uint32_t n = htonl(static_cast<std::uint32_t>(v));
        out.append(reinterpret_cast<const char*>(&n), 4);
    }
    static std::string message(char type, const std::string& body) {
        std::string out(1, type);
        put32(out, static_cast<std::int32_t>(body.size() + 4));
        return out + body;
    }
    static void send_all(Conn& c, const std::string& bytes) {
        std::lock_guard lk(c.write_m);
        (void)!::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void accept_loop() {
        while (!stop_) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            auto c = std::make_shared<Conn>();
            c->fd = fd;
            std::lock_guard lk(m_);
            conns_.push_back(c);
            workers_.emplace_back([this, c] {
                serve(*c);
                // The end of the connection, which a cancel request waits for.
                ::shutdown(c->fd, SHUT_RDWR);
            });
        }
    }

    void serve(Conn& c) {
        // The start: SSL and GSS requests are declined, a cancel request is
        // taken, a start-up packet is logged in.
        while (true) {
            char head[8];
            if (!read_full(c.fd, head, 8)) return;
            const std::int32_t len = be32(head), code = be32(head + 4);
            if (len < 8 || len > 10000) return;
            std::string rest(static_cast<std::size_t>(len - 8), '\0');
            if (!rest.empty() && !read_full(c.fd, rest.data(), rest.size())) return;
            if (code == 80877103 || code == 80877104) {
                send_all(c, "N");
                continue;
            }
            if (code == 80877102) {
                ++cancels_;
                if (ignores_cancel_) {
                    char byte;
                    while (::recv(c.fd, &byte, 1, 0) > 0) {}
                } else if (rest.size() >= 8) {
                    cancel(be32(rest.data()), be32(rest.data() + 4));
                }
                return;
            }
            break;
        }
        {
            std::lock_guard lk(m_);
            c.pid = next_pid_++;
            c.key = c.pid * 7919;
        }
        std::string hello = message('R', std::string(4, '\0'));
        for (const auto& [k, v] : std::map<std::string, std::string>{{"server_version", "15.0"},
                                                                     {"server_encoding", "UTF8"},
                                                                     {"client_encoding", "UTF8"},
                                                                     {"DateStyle", "ISO, MDY"},
                                                                     {"integer_datetimes", "on"},
                                                                     {"standard_conforming_strings", "on"}})
            hello += message('S', k + '\0' + v + '\0');
        std::string keys;
        put32(keys, c.pid);
        put32(keys, c.key);
        hello += message('K', keys) + message('Z', "I");
        send_all(c, hello);
        // The session: the first queries are answered, the rest wait for ever.
        while (true) {
            char head[5];
            if (!read_full(c.fd, head, 5)) return;
            const std::int32_t len = be32(head + 1);
            if (len < 4) return;
            std::string body(static_cast<std::size_t>(len - 4), '\0');
            if (!body.empty() && !read_full(c.fd, body.data(), body.size())) return;
            if (head[0] == 'X') return;
            if (head[0] == 'Q' && answered_ > 0) {
                --answered_;
                send_all(c, message('C', std::string("SET") + '\0') + message('Z', "I"));
                continue;
            }
            std::lock_guard lk(m_);
            c.waiting = true;
        }
    }

    // Ends the waiting request of the connection the key names, as a server
    // does when it cancels a statement.
    void cancel(std::int32_t pid, std::int32_t key) {
        std::shared_ptr<Conn> target;
        {
            std::lock_guard lk(m_);
            for (auto& c : conns_)
                if (c->pid == pid && c->key == key && c->waiting) {
                    c->waiting = false;
                    target = c;
                }
        }
        if (!target) return;
        std::string fields;
        for (const auto& [k, v] : std::vector<std::pair<char, std::string>>{
                 {'S', "ERROR"}, {'V', "ERROR"}, {'C', "57014"}, {'M', "canceling statement due to user request"}})
            fields += k + v + '\0';
        fields += '\0';
        send_all(*target, message('E', fields) + message('Z', "I"));
    }

    std::atomic<int> answered_;
    const bool ignores_cancel_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> cancels_{0};
    std::mutex m_;
    std::int32_t next_pid_ = 4242;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace brevane_lib::infrastructure::db_client::test_support
