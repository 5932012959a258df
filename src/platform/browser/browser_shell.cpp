#include "platform/browser/browser_shell.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/crash_stack.hpp"
#include "platform/log.hpp"
#include "ui_files.hpp"

namespace brevane_lib::platform::browser {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using Json = nlohmann::json;

constexpr std::size_t kMaxBody = 64ull * 1024 * 1024;
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr int kMaxConnections = 128;

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool same_secret(std::string_view given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

std::string new_launch_secret() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the launch secret");
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0, acc = 0;
    for (unsigned char c : raw) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            out += a[(acc >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    if (bits) out += a[(acc << (6 - bits)) & 63];
    return out;
}

BrowserShell::BrowserShell(Application& app, BrowserShellOptions options)
    : app_(app), options_(std::move(options)) {
    secret_ = options_.secret.empty() ? new_launch_secret() : options_.secret;
}

BrowserShell::~BrowserShell() { stop(); }

std::string BrowserShell::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/#secret=" + secret_;
}

std::expected<void, std::string> BrowserShell::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        std::string e = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return std::unexpected(e);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return {};
}

void BrowserShell::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;   // the listening socket was shut down
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || active_connections_ >= kMaxConnections) {
                ::close(fd);
                continue;
            }
            ++active_connections_;
            open_fds_.insert(fd);
        }
        std::thread([this, fd] {
            install_crash_stack_for_this_thread();  // a deep recursion here still leaves a crash record
            serve_connection(fd);
            std::lock_guard lock(mutex_);
            open_fds_.erase(fd);
            --active_connections_;
            connections_done_.notify_all();
        }).detach();
    }
}

void BrowserShell::serve_connection(int fd) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    boost::system::error_code ec;
    sock.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    beast::flat_buffer buf;
    const std::string port = std::to_string(port_);
    const std::set<std::string> hosts = {"127.0.0.1:" + port, "localhost:" + port};
    const std::set<std::string> origins = {"http://127.0.0.1:" + port, "http://localhost:" + port};

    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBody);
        http::read(sock, buf, parser, ec);
        if (ec == http::error::body_limit) {
            http::response<http::string_body> res{http::status::payload_too_large, 11};
            res.set(http::field::content_type, "text/plain");
            res.body() = "request body too large";
            res.prepare_payload();
            http::write(sock, res, ec);
            break;
        }
        if (ec) break;
        // Counted as busy until the answer is written, so an ending program
        // still answers the call that ended it.
        struct Busy {
            BrowserShell& s;
            explicit Busy(BrowserShell& sh) : s(sh) { std::lock_guard l(s.mutex_); ++s.busy_; }
            ~Busy() { std::lock_guard l(s.mutex_); --s.busy_; s.connections_done_.notify_all(); }
        } busy(*this);
        auto& req = parser.get();
        auto reply = [&](http::status status, std::string body, std::string type) {
            http::response<http::string_body> res{status, req.version()};
            res.set(http::field::content_type, type);
            res.set(http::field::cache_control, "no-store");
            res.set("X-Content-Type-Options", "nosniff");
            res.keep_alive(req.keep_alive());
            res.body() = std::move(body);
            res.prepare_payload();
            if (req.method() == http::verb::head) res.body().clear();
            http::write(sock, res, ec);
        };
        std::string target(req.target());
        std::string path = target.substr(0, target.find_first_of("?#"));

        if (!hosts.contains(std::string(req[http::field::host]))) {
            reply(http::status::forbidden, "wrong Host", "text/plain");
            break;
        }
        bool native = path.starts_with("/ipc/") || path == "/events";
        if (native) {
            auto origin = req[http::field::origin];
            if (!origin.empty() && !origins.contains(std::string(origin))) {
                reply(http::status::forbidden, "wrong Origin", "text/plain");
                break;
            }
            if (!same_secret(req["X-Brevane-Secret"], secret_)) {
                reply(http::status::unauthorized, "missing or wrong launch secret", "text/plain");
                if (ec || !req.keep_alive()) break;
                continue;
            }
        }
        if (path == "/events") {
            if (req.method() != http::verb::get) {
                reply(http::status::method_not_allowed, "use GET", "text/plain");
                continue;
            }
            auto stream = std::make_shared<EventStream>();
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                streams_.insert(stream);
            }
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\n\r\n: connected\n\n";
            asio::write(sock, asio::buffer(head), ec);
            while (!ec) {
                std::unique_lock l(stream->m);
                stream->cv.wait_for(l, kKeepAlive, [&] { return stream->closed || !stream->queue.empty(); });
                if (stream->closed) break;
                std::string out;
                while (!stream->queue.empty()) {
                    out += stream->queue.front();
                    stream->queue.pop_front();
                }
                l.unlock();
                if (out.empty()) out = ": keep-alive\n\n";
                asio::write(sock, asio::buffer(out), ec);
            }
            std::lock_guard lock(mutex_);
            streams_.erase(stream);
            break;
        }
        if (path.starts_with("/ipc/")) {
            if (req.method() != http::verb::post) {
                reply(http::status::method_not_allowed, "use POST", "text/plain");
                continue;
            }
            Json args = Json::object();
            if (!req.body().empty()) {
                args = Json::parse(req.body(), nullptr, false);
                if (args.is_discarded() || !args.is_object()) {
                    reply(http::status::bad_request, "the body must be a JSON object", "text/plain");
                    continue;
                }
            }
            PageCall call;
            call.key = percent_decode(path.substr(5));
            call.args = std::move(args);
            call.window_label = "main";
            call.webview_label = "main";
            call.origin = {true, "http://127.0.0.1:" + port + "/"};
            auto answer = std::make_shared<std::promise<Json>>();
            auto fut = answer->get_future();
            app_.handle_call(std::move(call), [answer](bool ok, Json value) {
                Json body = ok ? Json{{"ok", true}, {"value", std::move(value)}}
                               : Json{{"ok", false}, {"error", std::move(value)}};
                answer->set_value(std::move(body));
            });
            Json body = fut.get();
            reply(http::status::ok, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
            if (ec || !req.keep_alive()) break;
            continue;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            reply(http::status::method_not_allowed, "use GET", "text/plain");
            continue;
        }
        auto file = brevane_config::resolve_ui_file(app_.context().ui_files, path);
        if (!file) {
            log_error("startup", file.error());
            reply(http::status::not_found, file.error(), "text/plain");
        } else {
            bool page = file->key == "/index.html" && req.method() == http::verb::get;
            std::string page_url = "http://" + std::string(req[http::field::host]) + path;
            if (page) app_.on_page_load(false, page_url, "main");
            reply(http::status::ok, std::string(file->data), file->content_type);
            if (page && !ec) app_.on_page_load(true, page_url, "main");
        }
        if (ec || !req.keep_alive()) break;
    }
    sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
}

void BrowserShell::deliver_event(const std::string& window_label, const std::string& event, const Json& payload) {
    if (!window_label.empty() && window_label != "main") return;   // the browser shell has one window
    std::string msg = "event: message\ndata: " +
                      Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace) +
                      "\n\n";
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_) {
        std::lock_guard l(s->m);
        s->queue.push_back(msg);
        s->cv.notify_all();
    }
}

std::expected<std::string, std::string> BrowserShell::clipboard_read() {
    std::lock_guard l(clip_m_);
    return clipboard_;
}

std::expected<void, std::string> BrowserShell::clipboard_write(const std::string& text) {
    std::lock_guard l(clip_m_);
    clipboard_ = text;
    return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> BrowserShell::dialog_open(const FileDialogOptions&) {
    return std::unexpected(std::string("Dialogs are not available in the browser shell"));
}

std::expected<std::vector<std::filesystem::path>, std::string> BrowserShell::dialog_save(const FileDialogOptions&) {
    return std::unexpected(std::string("Dialogs are not available in the browser shell"));
}

std::expected<void, std::string> BrowserShell::dialog_message(const std::string& title, const std::string& message,
                                                              const std::string& kind) {
    auto shown = app_.redact({title, message});  // a page's message can quote tokens and URLs
    log_info("dialog", "message (" + (kind.empty() ? std::string("info") : kind) + ") " + shown[0] + ": " + shown[1]);
    return {};
}

void BrowserShell::post_to_main(std::function<void()> fn) {
    std::lock_guard l(main_m_);
    main_tasks_.push_back(std::move(fn));
    main_cv_.notify_all();
}

void BrowserShell::quit() {
    std::lock_guard l(main_m_);
    quit_ = true;
    main_cv_.notify_all();
}

int BrowserShell::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock l(main_m_);
            main_cv_.wait(l, [&] { return quit_ || !main_tasks_.empty(); });
            if (main_tasks_.empty()) break;
            task = std::move(main_tasks_.front());
            main_tasks_.pop_front();
        }
        task();
    }
    return app_.exit_code();
}

void BrowserShell::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (const auto& s : streams_) {
            std::lock_guard l(s->m);
            s->closed = true;
            s->cv.notify_all();
        }
    }
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    std::unique_lock lock(mutex_);
    // Answers being written get a moment; idle keep-alive connections are cut.
    connections_done_.wait_for(lock, std::chrono::seconds(2), [&] { return busy_ == 0; });
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    connections_done_.wait_for(lock, std::chrono::seconds(1), [&] { return active_connections_ == 0; });
}

}  // namespace brevane_lib::platform::browser
