#include "infrastructure/http/test_support/servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace brevane_lib::infrastructure::http::test_support {

Child::Child(const std::vector<std::string>& argv, bool pipe_stdin) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        if (pipe_stdin) dup2(in[0], 0);
        int devnull = open("/dev/null", O_RDWR);
        if (!pipe_stdin) dup2(devnull, 0);
        close(out[0]);
        close(out[1]);
        close(in[0]);
        close(in[1]);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
}

Child::~Child() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
    }
    if (out_ >= 0) close(out_);
}

std::string Child::read_line(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return line;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return "";
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
        char tmp[4096];
        ssize_t n = read(out_, tmp, sizeof tmp);
        if (n <= 0) return "";
        buf_.append(tmp, static_cast<std::size_t>(n));
    }
}

bool may_skip_without(const std::string& tool) {
    std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return false;
    if (std::getenv("CI")) throw std::runtime_error(tool + " is required in CI");
    return true;
}

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool wait_for_port(int port, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

TestCert make_cert(const std::filesystem::path& dir) {
    TestCert c{dir / "cert.pem", dir / "key.pem"};
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
        c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    return c;
}

NodeServer::NodeServer() {
    cert = make_cert(dir_.path());
    std::string script = std::string(BREVANE_SOURCE_DIR) + "/stand-ins/http-test-server/server.js";
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"node", script, "--cert", cert.cert.string(), "--key", cert.key.string()});
    auto line = child_->read_line(15000);
    if (line.empty()) throw std::runtime_error("the node test server did not start");
    auto j = nlohmann::json::parse(line);
    http_port = j.at("http");
    https_port = j.at("https");
    h2_port = j.at("h2");
    h2c_port = j.at("h2c");
}

TestDb::TestDb() {
    auto c = db::open_app_database(dir_.path() / "brevane.db");
    if (!c) throw std::runtime_error("database: " + c.error());
    conn_ = std::move(*c);
}

DbLocker TestDb::locker() {
    return [this]() -> std::expected<DbLease, std::string> {
        auto lock = std::make_shared<std::unique_lock<std::mutex>>(mutex);
        return DbLease{conn_.get(), lock};
    };
}

}  // namespace brevane_lib::infrastructure::http::test_support
