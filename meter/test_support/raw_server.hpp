#pragma once
// An HTTP/1.1 server on a loopback port that answers with exactly the bytes a
// test gives it: keep-alive, cut bodies, chunked bodies, closes at any point
// and stalls. One thread per connection; requests on a connection are read
// one after another (a request body is skipped by its Content-Length).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "test_support/nginx.hpp"

namespace brevane_meter::meter_testing {

struct RawReply {
    std::string bytes;                                   // written as given
    bool close = false;                                  // close the connection after writing
    std::chrono::steady_clock::time_point not_before{};  // hold the answer until then
};

class RawServer {
  public:
    // Gets the request head and the request's number (from 0, over all connections).
    using Handler = std::function<RawReply(const std::string& head, int64_t index)>;
    explicit RawServer(Handler h) : handler_(std::move(h)) {
        fd_ = listen_loopback(512, &port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~RawServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        std::lock_guard lk(mu_);
        for (auto& t : conns_) t.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int64_t requests() const { return count_.load(); }
    int64_t connections() const { return accepted_.load(); }

    // A plain answer with a body; `extra` header lines end in CRLF.
    static std::string answer(int status, const std::string& body, const std::string& extra = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
               extra + "\r\n" + body;
    }

  private:
    void accept_loop() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            ++accepted_;
            std::lock_guard lk(mu_);
            conns_.emplace_back([this, c] { serve(c); });
        }
    }
    // Waits for data up to 100 ms at a time so the server can stop.
    ssize_t receive(int c, char* buf, size_t n) {
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r < 0) return -1;
            if (r > 0) return ::recv(c, buf, n, 0);
        }
        return -1;
    }
    void serve(int c) {
        std::string buf;
        char tmp[16384];
        for (;;) {
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = receive(c, tmp, sizeof tmp);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(tmp, size_t(n));
            }
            const std::string head = buf.substr(0, end);
            size_t body = 0;
            for (const char* key : {"\r\nContent-Length: ", "\r\ncontent-length: "})
                if (auto p = head.find(key); p != std::string::npos)
                    body = std::stoul(head.substr(p + std::strlen(key)));
            while (buf.size() < end + 4 + body) {
                const ssize_t n = receive(c, tmp, sizeof tmp);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(tmp, size_t(n));
            }
            buf.erase(0, end + 4 + body);
            RawReply rep = handler_(head, count_.fetch_add(1));
            if (rep.not_before != std::chrono::steady_clock::time_point{})
                std::this_thread::sleep_until(rep.not_before);
            ::send(c, rep.bytes.data(), rep.bytes.size(), MSG_NOSIGNAL);
            if (rep.close) {
                ::shutdown(c, SHUT_WR);
                ::close(c);
                return;
            }
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> count_{0}, accepted_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::list<std::thread> conns_;
};

}  // namespace brevane_meter::meter_testing
