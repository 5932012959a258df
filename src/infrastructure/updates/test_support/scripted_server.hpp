#pragma once
// A loopback HTTP server that answers each request with the next scripted
// reply: raw bytes, optionally cut off after a prefix. It records requests.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevane_lib::infrastructure::updates::test_support {

struct Reply {
    std::string head;  // status line and headers, without the blank line
    std::string body;
    std::size_t cut_after = std::string::npos;  // close after this many body bytes
};

class ScriptedServer {
  public:
    // `next` gets the request's head and gives the reply.
    explicit ScriptedServer(std::function<Reply(const std::string& request)> next);
    ~ScriptedServer();
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() const;

  private:
    void serve();
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::function<Reply(const std::string&)> next_;
    mutable std::mutex m_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace brevane_lib::infrastructure::updates::test_support
