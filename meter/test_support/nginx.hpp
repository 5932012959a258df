#pragma once
// Starts a real nginx on a free loopback port with its own config, for tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace brevane_meter::meter_testing {

inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A socket listening on 127.0.0.1 at a port of the system's choosing; the
// port goes to *port. Nothing accepts on it unless the caller does.
inline int listen_loopback(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

inline bool can_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline std::string find_nginx() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

class Nginx {
  public:
    // extra: more location blocks inside the server.
    // http_extra: more server blocks; "@PORT2@" in it becomes a second free port.
    explicit Nginx(const std::string& extra = "", std::string http_extra = "") {
        bin_ = find_nginx();
        if (bin_.empty()) return;
        char tmpl[] = "/tmp/brevane-meter-nginx-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // A free port can be taken by another test between our look and
        // nginx's bind; nginx then exits, and we try again on new ports.
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(extra, http_extra);
    }
    ~Nginx() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT);
            int st;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }
    bool available() const { return !bin_.empty() && pid_ > 0; }
    int port() const { return port_; }
    int port2() const { return port2_; }
    const std::string& dir() const { return dir_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Requests nginx logged so far.
    long logged_requests() const {
        std::ifstream in(dir_ + "/access.log");
        long n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    }
    std::string access_log() const {
        std::ifstream in(dir_ + "/access.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    void start(const std::string& extra, std::string http_extra) {
        port_ = free_port();
        port2_ = free_port();
        for (size_t p; (p = http_extra.find("@PORT2@")) != std::string::npos;)
            http_extra.replace(p, 7, std::to_string(port2_));
        for (size_t p; (p = http_extra.find("@DIR@")) != std::string::npos;) http_extra.replace(p, 5, dir_);
        std::filesystem::remove(dir_ + "/nginx.pid");
        std::ofstream conf(dir_ + "/nginx.conf");
        conf << "daemon off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_
             << "/error.log;\nevents { worker_connections 4096; }\nhttp {\n"
             << "  access_log " << dir_ << "/access.log;\n"
             << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
             << "  fastcgi_temp_path " << dir_ << "/fcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
             << "  scgi_temp_path " << dir_ << "/scgi;\n  keepalive_requests 1000000;\n"
             << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
             << "    location / { default_type text/plain; return 200 \"ok\\n\"; }\n"
             << "    location /missing { return 404 \"nope\\n\"; }\n"
             << extra << "  }\n"
             << http_extra << "}\n";
        conf.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(bin_.c_str(), bin_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-p", dir_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // nginx writes its pid file only once it holds its ports, so a
        // connection before that may reach whoever else has the port.
        for (int i = 0; i < 200; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            if (std::filesystem::exists(dir_ + "/nginx.pid") && can_connect(port_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string bin_, dir_;
    int port_ = 0, port2_ = 0;
    pid_t pid_ = -1;
};

// Skips by hand when nginx is missing; fails in CI.
#define BREVANE_REQUIRE_NGINX(ng)                                              \
    do {                                                                       \
        if (!(ng).available()) {                                               \
            if (std::getenv("CI")) FAIL() << "nginx is required in CI";        \
            GTEST_SKIP() << "nginx not installed; skipping the loopback test"; \
        }                                                                      \
    } while (0)

}  // namespace brevane_meter::meter_testing
