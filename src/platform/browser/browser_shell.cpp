// Over 800 lines on purpose: the listener, the page's files, the HTTP bridge
// and the bridge socket share one session's checks and state here; the call
// reader, the answer blobs and the page storage live in files of their own.
#include "platform/browser/browser_shell.hpp"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "platform/crash_stack.hpp"
#include "platform/call_body.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "support/net/event_stream.hpp"
#include "support/net/server.hpp"
#include "support/net/websocket.hpp"
#include "support/text/base64.hpp"
#include "ui_files.hpp"

namespace brevane_lib::platform::browser {
namespace {

namespace net = support::net;
using Json = nlohmann::json;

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

// The answer of a call with its long strings sent apart, or none when it has
// none (the plain answer then serves).
std::optional<std::string> split_answer(AnswerBlobs& blobs, bool ok, Json& value, std::uint64_t owner = 0) {
    constexpr auto replace = Json::error_handler_t::replace;
    nlohmann::ordered_json list;
    std::string text;
    if (auto given = answer_json_text(value)) {
        if (given->size() < blobs.min_bytes()) return std::nullopt;
        auto rest = blobs.take_long_strings(*given, list, owner);
        if (!rest) return std::nullopt;
        text = std::move(*rest);
    } else {
        list = blobs.take_long_strings(value, owner);
        if (list.empty()) return std::nullopt;
        text = value.dump(-1, ' ', false, replace);
    }
    return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + text + R"(,"blobs":)" +
           list.dump(-1, ' ', false, replace) + "}";
}

bool same_secret(std::string_view given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A browser's WebSocket cannot send headers of its own: the page offers the
// bridge's protocol and, as a second one, the secret
// ("Sec-WebSocket-Protocol: brevane-bridge, brevane-secret.<secret>").
constexpr std::string_view kBridgeProtocol = "brevane-bridge";
constexpr std::string_view kSecretProtocol = "brevane-secret.";

// The offered protocols of a Sec-WebSocket-Protocol value, trimmed.
std::vector<std::string_view> offered_protocols(std::string_view value) {
    std::vector<std::string_view> out;
    while (!value.empty()) {
        auto comma = value.find(',');
        auto item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// The page's own socket shows no secret: it offers a fresh nonce
// ("brevane-challenge.<nonce>"), and the program first proves it holds the
// secret (an HMAC of both nonces, keyed with the secret), then the page does.
// So the secret never travels, and a page whose program was replaced by
// someone else's server on the port tells them nothing.
constexpr std::string_view kChallengeProtocol = "brevane-challenge.";

bool is_token(std::string_view s) {
    return s.size() == 43 && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                                 std::string_view::npos;
}

std::string_view challenge_of(const net::Request& req) {
    if (req.path != "/bridge") return {};
    for (auto p : offered_protocols(req.header("Sec-WebSocket-Protocol")))
        if (p.starts_with(kChallengeProtocol) && is_token(p.substr(kChallengeProtocol.size())))
            return p.substr(kChallengeProtocol.size());
    return {};
}

std::string base64url(const unsigned char* raw, std::size_t n) {
    return support::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), n));
}

// HMAC-SHA-256 of `text` keyed with the secret, as unpadded base64url.
std::string keyed_proof(const std::string& secret, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    return base64url(mac, len);
}

std::string_view secret_of(const net::Request& req) {
    if (req.has_header("X-Brevane-Secret")) return req.header("X-Brevane-Secret");
    if (req.path != "/bridge") return {};
    for (auto p : offered_protocols(req.header("Sec-WebSocket-Protocol")))
        if (p.starts_with(kSecretProtocol)) return p.substr(kSecretProtocol.size());
    return {};
}

// Calls under way on one WebSocket at most; past it a call is refused (503)
// and the page sends it over HTTP instead.
constexpr int kBridgeCallsUnderWay = 64;

// A pool task's failure is logged, and the pool (or the ordered calls' turn) goes on.
void run_caught(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log_error("bridge", std::string("a call failed: ") + e.what());
    }
}

// An answer longer than this is kept as a blob and only named on the socket,
// so one answer never fills the socket's backlog.
constexpr std::size_t kInlineAnswerBytes = 1024 * 1024;

std::string refused_message(const Json& id, int status, std::string_view text) {
    return Json{{"id", id}, {"refused", status}, {"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Every answer of the shell: never cached, never sniffed.
net::Response plain(int status, std::string body, std::string type = "text/plain") {
    auto r = net::Response::text(status, std::move(body), std::move(type));
    r.set("Cache-Control", "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    return r;
}

// A path that names a file of its own (an extension in its last segment, or
// anything under /assets/) is not a route of the page: it gets 404, not the page.
bool names_a_file(std::string_view path) {
    if (path.starts_with("/assets/")) return true;
    auto last = path.substr(path.rfind('/') + 1);
    return last.find('.') != std::string_view::npos;
}

// Whether an Accept-Encoding value admits the "br" content coding: named
// (or "*") with a weight above zero, and not refused by name.
bool accepts_brotli(std::string_view accept) {
    std::optional<bool> named, any;
    while (!accept.empty()) {
        auto comma = accept.find(',');
        std::string_view item = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
        auto semi = item.find(';');
        std::string_view coding = item.substr(0, semi),
                         params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
        auto trim = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        coding = trim(coding);
        bool wanted = true;
        params = trim(params);
        if (params.size() >= 2 && (params[0] == 'q' || params[0] == 'Q') && trim(params.substr(1)).starts_with('=')) {
            auto q = trim(trim(params.substr(1)).substr(1));
            // A weight of zero ("0", "0.", "0.000") refuses the coding.
            wanted = !(q.starts_with('0') && q.find_first_not_of("0.") == std::string_view::npos);
        }
        if (net::iequals(coding, "br")) named = wanted;
        if (coding == "*") any = wanted;
    }
    return named ? *named : any.value_or(false);
}

}  // namespace

std::string new_launch_secret() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the launch secret");
    return base64url(raw, sizeof raw);
}

// The origin of a start's page is http://ADDRESS:PORT, and the port is kept
// across starts. Were the address fixed too, another local user could serve a
// page on that origin while this program is stopped (the user's open tab
// loads it) and leave a service worker there, which would answer the next
// start's printed address with its own page and read the secret from it.
std::string fresh_loopback_address() {
    unsigned char raw[3];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the loopback address");
    // 127.1-254.x.1-254: not 127.0.x.x (127.0.0.1, a resolver's 127.0.0.53,
    // a host name's 127.0.1.1) and no address ending in 0 or 255.
    return "127." + std::to_string(1 + raw[0] % 254) + "." + std::to_string(raw[1]) + "." +
           std::to_string(1 + raw[2] % 254);
}

// A restart of the program (plugin:process|restart) hands the launch secret
// and the listening socket to the program that replaces it, so the open page
// reconnects to it and goes on, and the port is never free for someone else
// to take meanwhile. Both go as inherited descriptors: the secret through a
// pipe (an environment variable would stay readable in /proc/<pid>/environ
// for the new program's life), named by this variable as "<pipe>,<socket>".
constexpr const char* kRestartVar = "BREVANE_RESTART_FDS";

namespace {

struct HandedOver {
    std::string secret;
    int listening = -1;
    std::string address;  // the listening socket's: the page's origin stays as it was
};

// What the program this one replaces handed over, taken at once (the
// variable goes, the pipe is read and closed); a descriptor that is not what
// it should be is left alone.
HandedOver take_handed_over() {
    HandedOver out;
    const char* v = std::getenv(kRestartVar);
    std::string text = v ? v : "";
    ::unsetenv(kRestartVar);
    int pipe_fd = -1, sock_fd = -1;
    if (text.empty() || std::sscanf(text.c_str(), "%d,%d", &pipe_fd, &sock_fd) != 2) return out;
    struct stat st {};
    if (pipe_fd > 2 && ::fstat(pipe_fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        ::fcntl(pipe_fd, F_SETFD, FD_CLOEXEC);
        char buf[64];
        std::string got;
        for (;;) {
            ssize_t n = ::read(pipe_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            if (got.size() > 64) break;
        }
        ::close(pipe_fd);
        if (is_token(got)) out.secret = std::move(got);
        OPENSSL_cleanse(got.data(), got.size());
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t olen = sizeof listening;
    if (sock_fd > 2 && ::fstat(sock_fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
        ::getsockname(sock_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
        (ntohl(addr.sin_addr.s_addr) >> 24) == 127 &&
        ::getsockopt(sock_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &olen) == 0 && listening) {
        ::fcntl(sock_fd, F_SETFD, FD_CLOEXEC);
        out.listening = sock_fd;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        out.address = text;
    }
    return out;
}

}  // namespace

BrowserShell::BrowserShell(Application& app, BrowserShellOptions options) : app_(app), options_(std::move(options)) {
    blobs_ = std::make_shared<AnswerBlobs>();
    launch_ = new_launch_secret().substr(0, 11);
    auto handed = take_handed_over();
    handed_listener_ = handed.listening;
    if (handed_listener_ >= 0)
        address_ = handed.address;
    else
        address_ = options_.address.empty() ? fresh_loopback_address() : options_.address;
    // The secret goes on only with its listening socket: it opens nothing once
    // its address is free for anyone to take (see docs/browser-shell.md).
    if (!options_.secret.empty())
        secret_ = options_.secret;
    else if (!handed.secret.empty() && handed_listener_ >= 0)
        secret_ = handed.secret;
    else
        secret_ = new_launch_secret();
}

BrowserShell::~BrowserShell() {
    stop();
    if (handed_listener_ >= 0) ::close(handed_listener_);
    if (listener_copy_ >= 0) ::close(listener_copy_);
}

support::net::Limits BrowserShellOptions::default_limits() {
    support::net::Limits l;
    l.header_timeout = std::chrono::seconds(10);
    l.idle_timeout = std::chrono::seconds(30);
    l.max_body = 64ull * 1024 * 1024;
    l.max_connections = 128;
    l.event_keepalive = std::chrono::seconds(15);
    // A call over the WebSocket is at most this long; the page sends a longer
    // one over HTTP, whose bodies may reach max_body.
    l.max_websocket_message = 1024 * 1024;
    return l;
}

// Each start's address differs before the "#" too: opened in a tab that shows
// a page of the same origin (a restart keeps the origin), it loads the page
// anew from this program instead of handing the secret to the page shown.
std::string BrowserShell::url() const { return "http://" + host() + "/?launch=" + launch_ + "#secret=" + secret_; }

std::size_t BrowserShell::open_connections() const { return server_ ? server_->stats().open_connections : 0; }

std::expected<void, std::string> BrowserShell::start() {
    net::Router router;
    router.add("POST", "/ipc/*", [this](net::Request& req, net::Reply reply) { serve_call(req, std::move(reply)); });
    router.add_sync("GET", "/events", [this](net::Request&) { return open_events(); });
    router.add_sync("GET", "/bridge", [this](net::Request& req) { return open_bridge(req); });
    router.add_sync("GET", "/blob/*", [this](net::Request& req) { return serve_blob(req); });
    router.add_sync("GET", "/*", [this](net::Request& req) { return serve_file(req); });

    net::ServerOptions o;
    o.address = address_;
    o.port = options_.port;
    o.listening_descriptor = handed_listener_;
    o.limits = options_.limits;
    o.io_threads = 2;
    o.handler_threads = 4;
    // A deep recursion on a connection still leaves a crash record.
    o.on_thread_start = [] { install_crash_stack_for_this_thread(); };
    o.head_check = [this](const net::Request& req) { return check_head(req); };
    o.handler = [router = std::move(router)](net::Request& req, net::Reply reply) {
        // The router's own answers (404, 405) carry the shell's headers too.
        router(req, reply.with([](net::Response& r) {
            if (r.header("Cache-Control").empty()) r.set("Cache-Control", "no-store");
            r.set("X-Content-Type-Options", "nosniff");
        }));
    };
    {
        std::lock_guard l(pool_m_);
        pool_done_ = false;
    }
    for (int i = 0; i < 4; ++i)
        pool_.emplace_back([this] {
            install_crash_stack_for_this_thread();
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock l(pool_m_);
                    // Idle, the pool lets go of the kept texts nobody asked for in time.
                    while (!pool_cv_.wait_for(l, std::chrono::seconds(10),
                                              [&] { return pool_done_ || !pool_tasks_.empty(); })) {
                        l.unlock();
                        blobs_->sweep();
                        l.lock();
                    }
                    if (pool_tasks_.empty()) return;
                    task = std::move(pool_tasks_.front());
                    pool_tasks_.pop_front();
                }
                run_caught(task);
            }
        });
    server_ = std::make_unique<net::Server>(std::move(o));
    if (auto s = server_->start(); !s) {
        server_.reset();
        return std::unexpected(s.error());
    }
    handed_listener_ = -1;  // the server has it now
    port_ = server_->port();
    // A copy of the listening socket that outlives the server's stop in the
    // exit sequence, for the program that replaces this one.
    if (int fd = server_->listening_descriptor(); fd >= 0 && listener_copy_ < 0)
        listener_copy_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    app_.exec_self = [this, base = app_.exec_self](const std::vector<std::string>& argv) {
        int p[2] = {-1, -1};
        if (listener_copy_ < 0 || ::pipe2(p, O_CLOEXEC) != 0) {
            if (base) base(argv);
            return;
        }
        // 43 bytes fit a pipe's buffer: the write never waits for the reader.
        bool written = ::write(p[1], secret_.data(), secret_.size()) == static_cast<ssize_t>(secret_.size());
        ::close(p[1]);
        if (written) {
            ::setenv(kRestartVar, (std::to_string(p[0]) + "," + std::to_string(listener_copy_)).c_str(), 1);
            app_.inherited_descriptors = {p[0], listener_copy_};
        }
        if (base) base(argv);
        // The exec failed: this program goes on.
        ::unsetenv(kRestartVar);
        app_.inherited_descriptors.clear();
        ::close(p[0]);
    };
    return {};
}

net::HeadVerdict BrowserShell::check_head(const net::Request& req) const {
    net::HeadVerdict v;
    // Only this start's own address: "localhost" and 127.0.0.1 name another.
    if (req.header("Host") != host()) {
        v.refuse = plain(403, "wrong Host");
        v.refuse->close = true;
        return v;
    }
    bool native = req.path.starts_with("/ipc/") || req.path == "/events" || req.path == "/bridge" ||
                  req.path.starts_with("/blob/");
    if (!native) return v;
    if (!origin_is_ours(req)) {
        v.refuse = plain(403, "wrong Origin");
        v.refuse->close = true;
        return v;
    }
    if (!same_secret(secret_of(req), secret_)) {
        // The page's socket opens without the secret and proves it on the socket.
        if (!challenge_of(req).empty() && secret_of(req).empty()) return v;
        v.refuse = plain(401, "missing or wrong launch secret");
        return v;
    }
    v.trusted = true;
    return v;
}

bool BrowserShell::origin_is_ours(const net::Request& req) const {
    auto origin = req.header("Origin");
    return origin.empty() || origin == "http://" + host();
}

// Page files are served to anyone who names this server (any site's page can
// fetch them without reading them), but only the page itself, or the user
// opening it, may write to the log: else a foreign page's flood of fetches
// fills the log and pushes everything before it out. A browser names who
// asks in Sec-Fetch-Site ("none" when the user opened the address); a client
// that sends neither it nor an Origin is taken at its word.
bool BrowserShell::from_the_page(const net::Request& req) const {
    if (same_secret(req.header("X-Brevane-Secret"), secret_)) return true;
    if (!origin_is_ours(req)) return false;
    auto site = req.header("Sec-Fetch-Site");
    return site.empty() || site == "none" || site == "same-origin";
}

void BrowserShell::serve_call(net::Request& req, net::Reply reply) {
    auto read = read_page_call(percent_decode(std::string_view(req.path).substr(5)), req.body);
    if (!read) {
        reply(plain(read.error().status, read.error().error));
        return;
    }
    if (auto refs = req.header("X-Brevane-Blob-Refs"); !refs.empty()) {
        if (auto put = blobs_->put_back(refs, read->args, req.body.size(), options_.limits.max_body); !put) {
            reply(plain(put.error().status, put.error().message));
            return;
        }
    }
    const bool split = req.header("X-Brevane-Blobs") == "1";
    PageCall call;
    call.key = std::move(read->cmd);
    call.args = std::move(read->args);
    call.duplicate_key = std::move(read->duplicate);
    call.window_label = "main";
    call.webview_label = "main";
    call.origin = {true, "http://" + host() + "/"};
    auto respond = [reply, split, blobs = blobs_](bool ok, Json value) {
        if (split) {
            if (auto body = split_answer(*blobs, ok, value)) {
                reply(plain(200, std::move(*body), "application/json"));
                return;
            }
        }
        reply(plain(200, answer_body(ok, value), "application/json"));
    };
    if (const auto line = app_.order_line(call.key); !line.empty())
        run_in_order(line, [this, call = std::move(call), respond = std::move(respond)]() mutable {
            app_.handle_call(std::move(call), std::move(respond));
        });
    else
        app_.handle_call(std::move(call), std::move(respond));
}

net::Response BrowserShell::serve_blob(const net::Request& req) const {
    auto text = blobs_->find(std::string(std::string_view(req.path).substr(6)));
    if (!text) return plain(404, "no such blob");
    return plain(200, *text, "text/plain; charset=utf-8");
}

net::Response BrowserShell::open_events() {
    auto stream = std::make_shared<net::EventStream>(options_.limits.max_backlog);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return plain(503, "the program is ending");
        streams_.insert(stream);
    }
    auto res = plain(200, ": connected\n\n", "text/event-stream");
    res.events = stream;
    return res;
}

void BrowserShell::run_on_pool(std::function<void()> task) {
    std::lock_guard l(pool_m_);
    pool_tasks_.push_back(std::move(task));
    pool_cv_.notify_one();
}

void BrowserShell::run_in_order(std::string_view name, std::function<void()> task) {
    OrderLine* line = nullptr;
    {
        std::lock_guard l(ordered_m_);
        auto it = order_lines_.find(name);
        if (it == order_lines_.end()) it = order_lines_.emplace(std::string(name), OrderLine{}).first;
        line = &it->second;  // a map's entries stay where they are
        line->tasks.push_back(std::move(task));
        if (line->running) return;
        line->running = true;
    }
    run_on_pool([this, line] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard l(ordered_m_);
                if (line->tasks.empty()) {
                    line->running = false;
                    return;
                }
                next = std::move(line->tasks.front());
                line->tasks.pop_front();
            }
            run_caught(next);
        }
    });
}

net::Response BrowserShell::open_bridge(const net::Request& req) {
    if (!req.websocket_upgrade) return plain(426, "a WebSocket upgrade is required");
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return plain(503, "the program is ending");
    }
    auto handler = std::make_shared<net::WebSocketHandler>();
    auto held = std::make_shared<std::weak_ptr<net::WebSocketPeer>>();
    // A socket opened without the secret shown carries nothing (no calls, no
    // events) until the page has answered the program's challenge.
    struct Proof {
        std::string page_nonce, program_nonce;
        std::atomic<bool> shown{false};
    };
    auto proof = std::make_shared<Proof>();
    proof->page_nonce = std::string(challenge_of(req));
    proof->shown = same_secret(secret_of(req), secret_);
    handler->on_open = [this, held, proof](const std::shared_ptr<net::WebSocketPeer>& peer) {
        *held = peer;
        if (!proof->shown) {
            proof->program_nonce = new_launch_secret();
            peer->send(Json{
                {"challenge", proof->program_nonce},
                {"proof", keyed_proof(secret_, "brevane-program\n" + proof->page_nonce + "\n" + proof->program_nonce)}}
                           .dump());
            return;
        }
        std::lock_guard lock(mutex_);
        if (stopping_)
            peer->close();
        else
            sockets_.insert(peer);
    };
    auto calls = std::make_shared<SocketCalls>();
    calls->owner = next_socket_++;
    handler->on_message = [this, calls, proof](const std::shared_ptr<net::WebSocketPeer>& peer, std::string message,
                                               bool binary) {
        if (!proof->shown) {
            // The answer to the challenge is a short object: nothing longer is parsed.
            Json msg = message.size() <= 1024 ? Json::parse(message, nullptr, false) : Json();
            const auto want = keyed_proof(secret_, "brevane-page\n" + proof->program_nonce + "\n" + proof->page_nonce);
            if (binary || !msg.is_object() || !msg.contains("auth") || !msg["auth"].is_string() ||
                !same_secret(msg["auth"].get<std::string>(), want)) {
                peer->close();
                return;
            }
            proof->shown = true;
            peer->send(R"({"authenticated":true})");
            std::lock_guard lock(mutex_);
            if (stopping_)
                peer->close();
            else
                sockets_.insert(peer);
            return;
        }
        if (binary) {
            peer->send(refused_message(nullptr, 400, "a call is a text message"));
            return;
        }
        serve_bridge_message(peer, std::move(message), calls);
    };
    handler->on_close = [this, held, calls, blobs = blobs_] {
        {
            std::lock_guard lock(mutex_);
            if (auto p = held->lock()) sockets_.erase(p);
        }
        // Nobody is left to read the socket's answers: what they kept goes,
        // and the work still under way for them stops.
        blobs->drop_owner(calls->owner);
        calls->gone->close();
    };
    net::Response res;
    res.status = 101;
    // Offered by a browser: it must come back chosen, or the browser drops the socket.
    for (auto p : offered_protocols(req.header("Sec-WebSocket-Protocol")))
        if (p == kBridgeProtocol) res.set("Sec-WebSocket-Protocol", std::string(kBridgeProtocol));
    res.websocket = std::move(handler);
    return res;
}

// One call over the WebSocket: {"id", "cmd", "args"?, "refs"?}, answered by
// {"id", "ok", "value" | "error", "blobs"?}, by {"id", "answer": <blob id>}
// for an answer too long to send inline, or by {"id", "refused", "error"}
// where the HTTP bridge would answer a status.
void BrowserShell::serve_bridge_message(const std::shared_ptr<net::WebSocketPeer>& peer, std::string message,
                                        const std::shared_ptr<SocketCalls>& calls) {
    if (calls->underway.fetch_add(1) >= kBridgeCallsUnderWay) {
        calls->underway.fetch_sub(1);
        // Read on the connection's own thread: only the id, no tree.
        peer->send(refused_message(page_call_id(message), 503, "too many calls under way"));
        return;
    }
    // Bookkeeping commands (a page's answer to a forwarded call) run here,
    // on the thread that read them: a hand-over to the pool would cost each
    // a wake-up of another thread, on the path of the call's answer.
    const auto cmd = page_call_cmd(message);
    const bool here = cmd && app_.runs_inline(*cmd);
    const std::string_view line = cmd ? app_.order_line(*cmd) : std::string_view{};
    auto task = [this, peer, calls, message = std::move(message)]() mutable {
        // The count goes down when the call is answered, or refused here.
        auto answered = std::shared_ptr<void>(nullptr, [calls](void*) { calls->underway.fetch_sub(1); });
        // The same reader as the HTTP bridge's, so the same calls are refused.
        auto read = read_page_call(message);
        if (!read) {
            peer->send(refused_message(read.error().id, read.error().status, read.error().error));
            return;
        }
        Json id = std::move(read->id);
        if (!read->refs.empty()) {
            if (auto put = blobs_->put_back(read->refs, read->args, message.size(), options_.limits.max_body); !put) {
                peer->send(refused_message(id, put.error().status, put.error().message));
                return;
            }
        }
        PageCall call;
        call.key = std::move(read->cmd);
        call.args = std::move(read->args);
        call.duplicate_key = std::move(read->duplicate);
        call.window_label = "main";
        call.webview_label = "main";
        call.origin = {true, "http://" + host() + "/"};
        call.connection = calls->gone;
        // A call whose every responder is dropped unanswered answers 500, as
        // on HTTP: the page would wait for it for ever.
        struct Answer {
            std::shared_ptr<net::WebSocketPeer> peer;
            std::string head;
            std::shared_ptr<void> counted;
            std::atomic<bool> sent{false};
            ~Answer() {
                if (!sent && peer) peer->send(head + R"("refused":500,"error":"the command gave no answer"})");
            }
        };
        auto ans = std::make_shared<Answer>();
        ans->peer = peer;
        ans->head = R"({"id":)" + id.dump() + ",";
        ans->counted = std::move(answered);
        app_.handle_call(std::move(call), [ans, blobs = blobs_, owner = calls->owner](bool ok, Json value) {
            if (ans->sent.exchange(true)) return;
            const auto& peer = ans->peer;
            const auto& head = ans->head;
            auto body = split_answer(*blobs, ok, value, owner);
            std::string text = body ? std::move(*body) : answer_body(ok, value);
            if (text.size() > kInlineAnswerBytes) {
                auto kept = blobs->keep(std::move(text), owner);
                peer->send(head + R"("answer":")" + kept + "\"}");
                return;
            }
            peer->send(head + text.substr(1));
        });
    };
    if (here)
        task();
    else if (!line.empty())
        run_in_order(line, std::move(task));
    else
        run_on_pool(std::move(task));
}

net::Response BrowserShell::serve_file(const net::Request& req) {
    const bool brotli = accepts_brotli(req.header("Accept-Encoding"));
    const bool ours = from_the_page(req);
    auto file = brevane_config::resolve_ui_file(app_.context().ui_files, req.path, brotli);
    if (!file) {
        if (ours) log_error("startup", file.error());
        return plain(404, file.error());
    }
    bool fallback = file->key == "/index.html" && req.path != "/" && req.path != "/index.html";
    if (fallback && names_a_file(req.path)) return plain(404, "asset not found: " + req.path.substr(1));
    bool is_page = file->key == "/index.html";
    const bool compressed = !file->brotli.empty();
    auto res = plain(200, compressed ? std::string(file->brotli) : std::move(file->data),
                     is_page ? "text/html" : file->content_type);
    // Files are stored compressed: a client that takes "br" gets them as stored.
    if (compressed) res.set("Content-Encoding", "br");
    res.set("Vary", "Accept-Encoding");
    // The build names every file under /assets/ by a hash of its content, so a
    // name never stands for other bytes: the browser keeps them, and a page
    // loaded again reads its scripts from its cache (and their compiled code)
    // instead of fetching every one anew. The page itself names them, and is
    // never kept: a new build's page names its new files.
    if (!is_page && file->key.starts_with("/assets/")) res.set("Cache-Control", "public, max-age=31536000, immutable");
    if (is_page) {
        // The page holds the launch secret: no other site may frame it.
        res.set("Content-Security-Policy", "frame-ancestors 'none'");
        res.set("X-Frame-Options", "DENY");
    }
    // Only a load of the page itself is a page load; its assets and routes are not.
    bool page_load = ours && !fallback && is_page && req.method == "GET";
    // Any local client can send what a browser would ("Sec-Fetch-Site: none"):
    // every load without the launch secret is throttled alike.
    if (page_load && !same_secret(req.header("X-Brevane-Secret"), secret_)) {
        std::uint64_t unlogged = 0;
        {
            std::lock_guard lock(plain_loads_m_);
            const auto now = std::chrono::steady_clock::now();
            if (plain_load_logged_ && now - *plain_load_logged_ < options_.plain_load_log_interval) {
                ++plain_loads_unlogged_;
                page_load = false;
            } else {
                plain_load_logged_ = now;
                unlogged = std::exchange(plain_loads_unlogged_, 0);
            }
        }
        if (unlogged)
            log_info("startup",
                     std::to_string(unlogged) +
                         " more page loads without the launch secret were not logged (at most one a second is)");
    }
    if (page_load) {
        std::string page_url = "http://" + std::string(req.header("Host")) + req.path;
        app_.on_page_load(false, page_url, "main");
        app_.on_page_load(true, page_url, "main");
    }
    return res;
}

void BrowserShell::deliver_event(const std::string& window_label, const std::string& event, const Json& payload) {
    if (!window_label.empty() && window_label != "main") return;  // the browser shell has one window
    std::string record = event_message(event, payload, false);
    std::string msg = "event: message\ndata: " + record + "\n\n";
    std::lock_guard lock(mutex_);
    // A stream that ended, or whose reader fell too far behind, is dropped here.
    std::erase_if(streams_, [&](const auto& s) { return !s->send(msg); });
    std::erase_if(sockets_, [&](const auto& s) { return !s->send(record); });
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
    log_info("dialog", "message (" + (kind.empty() ? std::string("info") : kind) + ") " + title + ": " + message);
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
        for (const auto& s : streams_) s->close();
        streams_.clear();
        for (const auto& s : sockets_) s->close();
        sockets_.clear();
    }
    // Answers under way are written; then every connection and thread ends.
    if (server_) server_->stop();
    {
        std::lock_guard l(pool_m_);
        pool_done_ = true;
        pool_cv_.notify_all();
    }
    for (auto& t : pool_) t.join();
    pool_.clear();
}

}  // namespace brevane_lib::platform::browser
