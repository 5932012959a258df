#include "platform/browser/browser_shell.hpp"

#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/crash_stack.hpp"
#include "platform/call_body.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "support/net/event_stream.hpp"
#include "support/net/server.hpp"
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
std::optional<std::string> split_answer(AnswerBlobs& blobs, bool ok, Json& value) {
    constexpr auto replace = Json::error_handler_t::replace;
    nlohmann::ordered_json list;
    std::string text;
    if (auto given = answer_json_text(value)) {
        if (given->size() < blobs.min_bytes()) return std::nullopt;
        auto rest = blobs.take_long_strings(*given, list);
        if (!rest) return std::nullopt;
        text = std::move(*rest);
    } else {
        list = blobs.take_long_strings(value);
        if (list.empty()) return std::nullopt;
        text = value.dump(-1, ' ', false, replace);
    }
    return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + text + R"(,"blobs":)" +
           list.dump(-1, ' ', false, replace) + "}";
}

bool same_secret(std::string_view given, const std::string& expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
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

BrowserShell::BrowserShell(Application& app, BrowserShellOptions options) : app_(app), options_(std::move(options)) {
    blobs_ = std::make_shared<AnswerBlobs>();
    secret_ = options_.secret.empty() ? new_launch_secret() : options_.secret;
}

BrowserShell::~BrowserShell() { stop(); }

support::net::Limits BrowserShellOptions::default_limits() {
    support::net::Limits l;
    l.header_timeout = std::chrono::seconds(10);
    l.idle_timeout = std::chrono::seconds(30);
    l.max_body = 64ull * 1024 * 1024;
    l.max_connections = 128;
    l.event_keepalive = std::chrono::seconds(15);
    return l;
}

std::string BrowserShell::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/#secret=" + secret_; }

std::size_t BrowserShell::open_connections() const { return server_ ? server_->stats().open_connections : 0; }

std::expected<void, std::string> BrowserShell::start() {
    net::Router router;
    router.add("POST", "/ipc/*", [this](net::Request& req, net::Reply reply) { serve_call(req, std::move(reply)); });
    router.add_sync("GET", "/events", [this](net::Request&) { return open_events(); });
    router.add_sync("GET", "/blob/*", [this](net::Request& req) { return serve_blob(req); });
    router.add_sync("GET", "/*", [this](net::Request& req) { return serve_file(req); });

    net::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = options_.port;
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
    server_ = std::make_unique<net::Server>(std::move(o));
    if (auto s = server_->start(); !s) {
        server_.reset();
        return std::unexpected(s.error());
    }
    port_ = server_->port();
    return {};
}

net::HeadVerdict BrowserShell::check_head(const net::Request& req) const {
    net::HeadVerdict v;
    const std::string port = std::to_string(port_);
    auto host = req.header("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
        v.refuse = plain(403, "wrong Host");
        v.refuse->close = true;
        return v;
    }
    bool native = req.path.starts_with("/ipc/") || req.path == "/events" || req.path.starts_with("/blob/");
    if (!native) return v;
    if (!origin_is_ours(req)) {
        v.refuse = plain(403, "wrong Origin");
        v.refuse->close = true;
        return v;
    }
    if (!same_secret(req.header("X-Brevane-Secret"), secret_)) {
        v.refuse = plain(401, "missing or wrong launch secret");
        return v;
    }
    v.trusted = true;
    return v;
}

bool BrowserShell::origin_is_ours(const net::Request& req) const {
    auto origin = req.header("Origin");
    const std::string port = std::to_string(port_);
    return origin.empty() || origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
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
    std::optional<DuplicateKey> duplicate;
    auto args = parse_call_body(req.body, &duplicate);
    if (!args) {
        reply(plain(400, args.error()));
        return;
    }
    if (auto refs = req.header("X-Brevane-Blob-Refs"); !refs.empty()) {
        if (auto put = blobs_->put_back(refs, *args, req.body.size(), options_.limits.max_body); !put) {
            reply(plain(put.error().status, put.error().message));
            return;
        }
    }
    const bool split = req.header("X-Brevane-Blobs") == "1";
    PageCall call;
    call.key = percent_decode(std::string_view(req.path).substr(5));
    call.args = std::move(*args);
    call.duplicate_key = std::move(duplicate);
    call.window_label = "main";
    call.webview_label = "main";
    call.origin = {true, "http://127.0.0.1:" + std::to_string(port_) + "/"};
    app_.handle_call(std::move(call), [reply, split, blobs = blobs_](bool ok, Json value) {
        if (split) {
            if (auto body = split_answer(*blobs, ok, value)) {
                reply(plain(200, std::move(*body), "application/json"));
                return;
            }
        }
        reply(plain(200, answer_body(ok, value), "application/json"));
    });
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
    if (is_page) {
        // The page holds the launch secret: no other site may frame it.
        res.set("Content-Security-Policy", "frame-ancestors 'none'");
        res.set("X-Frame-Options", "DENY");
    }
    // Only a load of the page itself is a page load; its assets and routes are not.
    bool page_load = ours && !fallback && is_page && req.method == "GET";
    if (page_load && !same_secret(req.header("X-Brevane-Secret"), secret_) && req.header("Sec-Fetch-Site").empty()) {
        std::uint64_t unlogged = 0;
        {
            std::lock_guard lock(plain_loads_m_);
            const auto now = std::chrono::steady_clock::now();
            if (plain_load_logged_ && now - *plain_load_logged_ < std::chrono::seconds(1)) {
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
    std::string msg = "event: message\ndata: " + event_message(event, payload, false) + "\n\n";
    std::lock_guard lock(mutex_);
    // A stream that ended, or whose reader fell too far behind, is dropped here.
    std::erase_if(streams_, [&](const auto& s) { return !s->send(msg); });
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
    }
    // Answers under way are written; then every connection and thread ends.
    if (server_) server_->stop();
}

}  // namespace brevane_lib::platform::browser
