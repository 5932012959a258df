#pragma once
// A small HTTP/1.1 server on a loopback port that answers every request with
// a canned reply and keeps what it received: the stand-in for online services.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/nginx.hpp"

namespace brevane_meter::meter_testing {

struct StubRequest {
    std::string method, path, headers, body;
};
struct StubReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class HttpStub {
  public:
    using Handler = std::function<StubReply(const StubRequest&)>;
    explicit HttpStub(Handler h) : handler_(std::move(h)) {
        fd_ = listen_loopback(16, &port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~HttpStub() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<StubRequest> requests() {
        std::lock_guard lk(mu_);
        return seen_;
    }

  private:
    void loop() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string buf;
            char tmp[4096];
            size_t head_end;
            while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
                if (n <= 0) break;
                buf.append(tmp, size_t(n));
            }
            if (head_end == std::string::npos) {
                ::close(c);
                continue;
            }
            StubRequest r;
            std::string head = buf.substr(0, head_end);
            r.method = head.substr(0, head.find(' '));
            auto p1 = head.find(' ') + 1;
            r.path = head.substr(p1, head.find(' ', p1) - p1);
            r.headers = head;
            size_t want = 0;
            for (std::string key : {"Content-Length: ", "content-length: "})
                if (auto p = head.find(key); p != std::string::npos) want = std::stoul(head.substr(p + key.size()));
            r.body = buf.substr(head_end + 4);
            while (r.body.size() < want) {
                ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
                if (n <= 0) break;
                r.body.append(tmp, size_t(n));
            }
            {
                std::lock_guard lk(mu_);
                seen_.push_back(r);
            }
            StubReply rep = handler_(r);
            std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " X\r\nContent-Type: " + rep.content_type +
                              "\r\nContent-Length: " + std::to_string(rep.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + rep.body;
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<StubRequest> seen_;
};

}  // namespace brevane_meter::meter_testing
