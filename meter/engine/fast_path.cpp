
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/engine_loop.hpp"

namespace brevane_meter::engine {

namespace {
using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;
using boost::beast::string_view;

constexpr size_t kMaxBody = 1 << 20;  // above this libcurl would ask for 100-continue first
constexpr size_t kReadChunk = 32 * 1024;
constexpr size_t kMaxSkip = 1 << 20;  // the most body bytes one read drops

// Where a URL points, read by libcurl's own URL parser so both paths agree.
struct Target {
    bool tls = false;
    std::string host;       // as written, brackets kept for IPv6
    std::string bare_host;  // for name checks and resolving
    int port = 0;
    std::string path;       // path and query as sent
    std::string authority;  // the Host header
    std::string url;
    std::string origin_key() const { return (tls ? "https://" : "http://") + bare_host + ":" + std::to_string(port); }
};

std::optional<Target> read_url(const std::string& url, std::string* why) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    struct Free {
        CURLU* u;
        ~Free() { curl_url_cleanup(u); }
    } free_u{u};
    auto part = [&](CURLUPart p, unsigned flags = 0) -> std::optional<std::string> {
        char* v = nullptr;
        if (curl_url_get(u, p, &v, flags) != CURLUE_OK || !v) return std::nullopt;
        std::string s = v;
        curl_free(v);
        return s;
    };
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        *why = "a URL libcurl reads differently";
        return std::nullopt;
    }
    Target t;
    const auto scheme = part(CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        *why = "a scheme other than http or https";
        return std::nullopt;
    }
    t.tls = *scheme == "https";
    if (part(CURLUPART_USER) || part(CURLUPART_OPTIONS)) {
        *why = "credentials in the URL";
        return std::nullopt;
    }
    const auto host = part(CURLUPART_HOST);
    const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port || part(CURLUPART_ZONEID)) {
        *why = "a URL without a plain host";
        return std::nullopt;
    }
    t.host = *host;
    t.bare_host = t.host.size() > 2 && t.host.front() == '[' ? t.host.substr(1, t.host.size() - 2) : t.host;
    t.port = std::atoi(port->c_str());
    t.path = part(CURLUPART_PATH).value_or("/");
    if (t.path.empty()) t.path = "/";
    if (auto q = part(CURLUPART_QUERY)) t.path += "?" + *q;
    const bool default_port = t.port == (t.tls ? 443 : 80);
    t.authority = default_port ? t.host : t.host + ":" + std::to_string(t.port);
    t.url = part(CURLUPART_URL).value_or(url);
    return t;
}

// The location of a redirect, resolved against the URL that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE) == CURLUE_OK) {
        char* v = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &v, 0) == CURLUE_OK && v) out = v;
        curl_free(v);
    }
    curl_url_cleanup(u);
    return out;
}

bool token(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    return true;
}
bool clean(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }
bool named(const httpfile::Header& h, const char* name) { return strcasecmp(h.key.c_str(), name) == 0; }

// One request as bytes on the wire, with the headers the libcurl path sends
// for it: its own, its Host, the gzip offer and its body's length. No Accept
// is added: a request says what it accepts, or says nothing.
std::string wire_form(const std::string& method, const Target& t, const std::vector<httpfile::Header>& headers,
                      const std::string& body, bool offer_gzip) {
    bool own_host = false, own_length = false;
    for (auto& h : headers) {
        own_host = own_host || named(h, "Host");
        own_length = own_length || named(h, "Content-Length");
    }
    std::string w = method + " " + t.path + " HTTP/1.1\r\n";
    if (!own_host) w += "Host: " + t.authority + "\r\n";
    if (offer_gzip) w += "Accept-Encoding: gzip\r\n";
    for (auto& h : headers) w += httpfile::canonical_key(h.key) + ": " + h.value + "\r\n";
    if (!body.empty() && !own_length) w += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    w += "\r\n";
    w += body;
    return w;
}

struct FastRequest {
    Target target;
    std::string method;
    std::vector<httpfile::Header> headers;
    std::string body;
    std::string wire;
    bool head = false;
    bool decode = false;  // gzip offered, so answers are inflated and counted decoded
    bool want_head = false;
    const httpfile::Request* source = nullptr;
};

int on_new_session(SSL* ssl, SSL_SESSION* sess);
}  // namespace

struct FastPlan {
    std::vector<FastRequest> reqs;
    bool insecure = false;
    // Made on first use: loading the trusted roots costs milliseconds that a
    // plain-text run should not pay, but a redirect may lead to TLS at any time.
    SSL_CTX* tls() const {
        std::call_once(tls_once_, [this] { tls_ = make_tls(insecure); });
        return tls_;
    }
    ~FastPlan() {
        if (tls_) SSL_CTX_free(tls_);
    }

  private:
    static SSL_CTX* make_tls(bool insecure);
    mutable std::once_flag tls_once_;
    mutable SSL_CTX* tls_ = nullptr;
};

void FastPlanDeleter::operator()(FastPlan* p) const { delete p; }

std::unique_ptr<FastPlan, FastPlanDeleter> make_fast_plan(const Options& opts,
                                                          const std::vector<httpfile::Request>& reqs,
                                                          std::string* why) {
    std::unique_ptr<FastPlan, FastPlanDeleter> plan(new FastPlan);
    plan->insecure = opts.insecure;
    bool any_tls = false;
    for (auto& r : reqs) {
        FastRequest f;
        auto t = read_url(r.url, why);
        if (!t) return nullptr;
        if (!token(r.method)) {
            *why = "a method that is not a plain token";
            return nullptr;
        }
        if (r.method == "HEAD" && !r.body.empty()) {
            *why = "a HEAD request with a body";
            return nullptr;
        }
        if (r.body.size() > kMaxBody) {
            *why = "a body over 1 MiB";
            return nullptr;
        }
        bool own_encoding = false;
        for (auto& h : r.headers) {
            if (!token(h.key) || !clean(h.value)) {
                *why = "a header that is not plain text";
                return nullptr;
            }
            if (named(h, "Transfer-Encoding") || named(h, "Expect") || named(h, "Upgrade") || named(h, "Connection")) {
                *why = "a " + httpfile::canonical_key(h.key) + " header of its own";
                return nullptr;
            }
            own_encoding = own_encoding || named(h, "Accept-Encoding");
        }
        any_tls = any_tls || t->tls;
        f.target = *t;
        f.method = r.method;
        f.headers = r.headers;
        f.body = r.body;
        f.head = r.method == "HEAD";
        f.decode = !own_encoding;
        f.want_head = static_cast<bool>(r.check);
        f.source = &r;
        f.wire = wire_form(f.method, f.target, f.headers, f.body, f.decode);
        plan->reqs.push_back(std::move(f));
    }
    if (any_tls && !plan->tls()) {
        *why = "no TLS context";
        return nullptr;
    }
    return plan;
}

SSL_CTX* FastPlan::make_tls(bool insecure) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (!insecure) {
        // The same trust as libcurl's: Debian's bundle, then OpenSSL's defaults.
        SSL_CTX_load_verify_locations(ctx, "/etc/ssl/certs/ca-certificates.crt", nullptr);
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    static const unsigned char alpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn - 1);
    // Sessions are kept per worker and host, so reconnects resume instead of a full handshake.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, on_new_session);
    return ctx;
}

namespace {

struct Conn;
struct FUser;

// Where requests go, per worker: resolved once, with idle connections kept for reuse.
struct Origin {
    Target target;
    bool resolved = false;
    std::string resolve_error;
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> lens;
    size_t preferred = 0;
    SSL_SESSION* session = nullptr;
    std::vector<Conn*> idle;
    ~Origin() {
        if (session) SSL_SESSION_free(session);
    }
};

struct Conn {
    int fd = -1;
    Origin* origin = nullptr;
    SSL* ssl = nullptr;
    enum class St { Connecting, Handshake, Open } st = St::Connecting;
    size_t addr = 0;
    bool used = false;  // an answer was read on it: a failure before any byte may be a stale close
    uint32_t events = 0;
    FUser* user = nullptr;
    size_t idle_at = SIZE_MAX;
    std::vector<char> in;
    size_t len = 0, off = 0;
};

// Inflates a gzip or deflate body only to count and sample it.
struct Inflater {
    z_stream z{};
    bool on = false, ended = false;
    ~Inflater() { stop(); }
    bool start() {
        stop();
        z = {};
        on = inflateInit2(&z, 15 + 32) == Z_OK;
        ended = false;
        return on;
    }
    void stop() {
        if (on) inflateEnd(&z);
        on = false;
    }
};

class Parser;

struct FUser {
    enum class State { Idle, InFlight, Ended };
    State state = State::Idle;
    bool stopping = false;
    // The exchange in flight.
    const FastRequest* req = nullptr;
    // Where the current hop goes and its method: the request's own, or a
    // redirect's, kept below; pointed at rather than copied for every request.
    const std::string* hop_url = nullptr;
    const std::string* hop_method = nullptr;
    bool hop_head = false;  // the hop's method is HEAD
    std::string redirect_url, redirect_method;
    std::string hop_wire;  // a redirect hop's own request
    const std::string* wire = nullptr;
    size_t written = 0;
    Conn* conn = nullptr;
    Origin* origin = nullptr;
    Clock::time_point started, timed_from, deadline, headers_at;
    // When the worker's last wait ended.
    const Clock::time_point* woke = nullptr;
    bool final_head = false;  // the final answer's head has arrived
    bool answered = false;    // some byte of an answer arrived on this hop
    bool retried = false;
    bool redirect = false;  // the message being read is a redirect to follow
    bool interim = false;   // a 1xx answer before the real one
    int hops = 0;
    int status = 0;
    int64_t bytes = 0;
    std::string head, location, encoding;
    BodySample sample;
    Inflater inflater;
    std::unique_ptr<Parser> parser;
    // In-flight list, ordered by deadline (every request has the same time-out).
    FUser* prev = nullptr;
    FUser* next = nullptr;
    bool listed = false;

    void take(string_view b) {
        bytes += static_cast<int64_t>(b.size());
        sample.add(b);
    }
    void on_body(string_view b) {
        if (!final_head) return;  // a redirect's or an interim answer's body is not the answer's
        if (!inflater.on) return take(b);
        if (inflater.ended) return;
        char out[kReadChunk];
        inflater.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
        inflater.z.avail_in = static_cast<uInt>(b.size());
        while (inflater.z.avail_in > 0) {
            inflater.z.next_out = reinterpret_cast<Bytef*>(out);
            inflater.z.avail_out = sizeof out;
            const int rc = inflate(&inflater.z, Z_NO_FLUSH);
            take(string_view(out, sizeof out - inflater.z.avail_out));
            if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
                // The end, or a broken stream: what was decoded so far is the body.
                inflater.ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR && inflater.z.avail_out != 0) break;
        }
    }
};

class Parser final : public http::basic_parser<false> {
  public:
    Parser(FUser& u, bool follow_ok) : u_(u), follow_ok_(follow_ok) {
        eager(true);
        header_limit(128 * 1024);
        body_limit(boost::none);
    }

  private:
    void on_request_impl(http::verb, string_view, string_view, int, boost::beast::error_code&) override {}
    void on_response_impl(int code, string_view reason, int version, boost::beast::error_code&) override {
        u_.status = code;
        u_.location.clear();
        u_.encoding.clear();
        if (u_.req->want_head) {
            u_.head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
            u_.head += std::to_string(code) + " " + std::string(reason) + "\r\n";
        }
    }
    void on_field_impl(http::field f, string_view name, string_view value, boost::beast::error_code&) override {
        if (f == http::field::location) u_.location = std::string(value);
        if (f == http::field::content_encoding) u_.encoding = std::string(value);
        if (u_.req->want_head) {
            u_.head.append(name.data(), name.size());
            u_.head += ": ";
            u_.head.append(value.data(), value.size());
            u_.head += "\r\n";
        }
    }
    void on_header_impl(boost::beast::error_code&) override {
        const int s = u_.status;
        u_.interim = s >= 100 && s < 200 && s != 101;
        u_.redirect = follow_ok_ && !u_.location.empty() && is_redirect(s);
        if (u_.interim || u_.redirect) return;
        u_.final_head = true;
        u_.headers_at = *u_.woke;  // the headers were there when the wait ended
        u_.bytes = 0;
        if (u_.req->decode && !u_.encoding.empty() && !u_.hop_head) {
            std::string e = u_.encoding;
            for (auto& c : e) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (e == "gzip" || e == "x-gzip" || e == "deflate") u_.inflater.start();
        }
        u_.sample.begin(metrics::kBodySampleLimit);
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
    std::size_t on_body_impl(string_view body, boost::beast::error_code&) override {
        u_.on_body(body);
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, boost::beast::error_code&) override {
        u_.on_body(body);
        return body.size();
    }
    void on_finish_impl(boost::beast::error_code&) override {}

    FUser& u_;
    bool follow_ok_;
};

// Sessions arrive after the handshake (TLS 1.3 sends them later); each goes to its host.
int on_new_session(SSL* ssl, SSL_SESSION* sess) {
    auto* c = static_cast<Conn*>(SSL_get_app_data(ssl));
    if (!c || !c->origin) return 0;
    if (c->origin->session) SSL_SESSION_free(c->origin->session);
    c->origin->session = sess;
    return 1;
}

bool is_ip(const std::string& h) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

}  // namespace

struct Engine::FastLoop final : Engine::Loop {
    const FastPlan& plan;
    int ep = -1;
    int wake_fd = -1;
    std::vector<std::unique_ptr<FUser>> users;
    std::unordered_map<std::string, std::unique_ptr<Origin>> origins;
    std::vector<Origin*> req_origin;  // per request of the plan
    FUser* first = nullptr;           // in flight, earliest deadline first
    FUser* last = nullptr;
    int64_t transfers = 0;

    FastLoop(Engine& e, const FastPlan& p) : Loop(e), plan(p) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd, &ev);
        for (auto& r : plan.reqs) req_origin.push_back(&origin_for(r.target));
    }
    ~FastLoop() override {
        for (auto& [k, o] : origins)
            while (!o->idle.empty()) close_conn(o->idle.back());
        for (auto& u : users)
            if (u->conn) close_conn(u->conn);
        if (ep >= 0) ::close(ep);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() override {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    Origin& origin_for(const Target& t) {
        auto& slot = origins[t.origin_key()];
        if (!slot) {
            slot = std::make_unique<Origin>();
            slot->target = t;
        }
        return *slot;
    }
    bool resolve(Origin& o) {
        if (o.resolved) return o.resolve_error.empty();
        o.resolved = true;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const std::string port = std::to_string(o.target.port);
        if (int rc = getaddrinfo(o.target.bare_host.c_str(), port.c_str(), &hints, &res); rc != 0) {
            o.resolve_error = gai_strerror(rc);
            return false;
        }
        for (auto* a = res; a; a = a->ai_next) {
            sockaddr_storage s{};
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
            o.addrs.push_back(s);
            o.lens.push_back(a->ai_addrlen);
        }
        freeaddrinfo(res);
        if (o.addrs.empty()) o.resolve_error = "no address";
        return o.resolve_error.empty();
    }

    // ---- connections ----
    // Plain-text connections are watched edge-triggered: each is read until
    // the kernel has no more and written until it takes no more, so an event
    // is needed only when something new comes, and the wait no longer polls
    // every socket it reported last time again only to find it drained (a
    // twentieth of a request's cost). A change of what is watched looks at
    // the socket afresh, so nothing that came meanwhile is missed. TLS keeps
    // level-triggered events: the library decides how much it reads.
    void set_events(Conn& c, uint32_t ev) {
        if (c.events == ev) return;
        epoll_event e{};
        e.events = c.origin->target.tls ? ev : ev | EPOLLET;
        e.data.ptr = &c;
        epoll_ctl(ep, c.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &e);
        c.events = ev;
    }
    void unpark(Conn& c) {
        auto& idle = c.origin->idle;
        if (c.idle_at == SIZE_MAX) return;
        idle[c.idle_at] = idle.back();
        idle[c.idle_at]->idle_at = c.idle_at;
        idle.pop_back();
        c.idle_at = SIZE_MAX;
    }
    void close_conn(Conn* c) {
        unpark(*c);
        if (c->ssl) SSL_free(c->ssl);    // no close_notify: the socket goes at once either way
        if (c->fd >= 0) ::close(c->fd);  // closing takes it out of the epoll set
        if (c->user && c->user->conn == c) c->user->conn = nullptr;
        delete c;
    }
    void park(Conn* c) {
        c->user = nullptr;
        c->idle_at = c->origin->idle.size();
        c->origin->idle.push_back(c);
        set_events(*c, EPOLLIN | EPOLLRDHUP);  // it only becomes readable when the peer closes it
    }
    bool far = false;  // a connection went to an address that is not loopback
    static bool loopback(const sockaddr_storage& a) {
        if (a.ss_family == AF_INET)
            return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
        if (a.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&in6)) return true;
            return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
        }
        return false;
    }
    bool open_socket(Conn& c) {
        const auto& a = c.origin->addrs[c.addr];
        c.fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) return false;
        int one = 1, idle = 30;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(c.fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&a), c.origin->lens[c.addr]) != 0 && errno != EINPROGRESS)
            return false;
        far = far || !loopback(a);
        server_here = !far;
        c.st = Conn::St::Connecting;
        set_events(c, EPOLLOUT);
        return true;
    }
    // Next address of the host after a refused connect; false when none is left.
    bool next_address(Conn& c) {
        while (c.addr + 1 < c.origin->addrs.size()) {
            ::close(c.fd);
            c.fd = -1;
            c.events = 0;
            ++c.addr;
            if (open_socket(c)) return true;
        }
        return false;
    }

    // ---- exchanges ----
    void list_in_flight(FUser& u) {
        u.prev = last;
        u.next = nullptr;
        if (last)
            last->next = &u;
        else
            first = &u;
        last = &u;
        u.listed = true;
    }
    void unlist(FUser& u) {
        if (!u.listed) return;
        (u.prev ? u.prev->next : first) = u.next;
        (u.next ? u.next->prev : last) = u.prev;
        u.prev = u.next = nullptr;
        u.listed = false;
    }

    void launch(FUser& u, std::optional<Clock::time_point> due) {
        const size_t i = pick();
        const FastRequest& r = plan.reqs[i];
        if (eng.opts_.timeout.count() <= 0) {
            record_unsent({.err = true, .timeout = true});
            return;
        }
        u.req = &r;
        u.hop_url = &r.target.url;
        u.hop_method = &r.method;
        u.hop_head = r.head;
        u.wire = &r.wire;
        u.origin = req_origin[i];
        u.hops = 0;
        u.retried = false;
        ++in_flight_delta;
        u.started = Clock::now();
        u.timed_from = due ? std::min(*due, u.started) : u.started;
        u.deadline = u.started + eng.opts_.timeout;
        u.state = FUser::State::InFlight;
        ++transfers;
        list_in_flight(u);
        start_hop(u);
    }

    // Sends the current hop's request on an idle connection to its host, or a new one.
    void start_hop(FUser& u, bool fresh = false) {
        u.written = 0;
        u.final_head = u.answered = u.redirect = u.interim = false;
        u.status = 0;
        u.bytes = 0;
        u.sample.clear();
        u.head.clear();
        u.inflater.stop();
        u.parser = std::make_unique<Parser>(u, true);
        if (u.hop_head) u.parser->skip(true);
        Origin& o = *u.origin;
        if (!fresh && !o.idle.empty()) {
            Conn* c = o.idle.back();
            unpark(*c);
            c->user = &u;
            u.conn = c;
            write_some(u);
            return;
        }
        if (!resolve(o)) return fail(u, false);
        auto* c = new Conn;
        c->origin = &o;
        c->addr = o.preferred < o.addrs.size() ? o.preferred : 0;
        c->user = &u;
        u.conn = c;
        if (!open_socket(*c) && !next_address(*c)) return fail(u, false);
    }

    void on_connected(Conn& c) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        FUser& u = *c.user;
        if (err != 0) {
            if (next_address(c)) return;
            return fail(u, false);
        }
        c.origin->preferred = c.addr;
        if (!c.origin->target.tls) {
            c.st = Conn::St::Open;
            return write_some(u);
        }
        SSL_CTX* tls = plan.tls();
        c.ssl = tls ? SSL_new(tls) : nullptr;
        if (!c.ssl) return fail(u, false);
        SSL_set_app_data(c.ssl, &c);
        SSL_set_fd(c.ssl, c.fd);
        const std::string& host = c.origin->target.bare_host;
        const bool ip = is_ip(host);
        if (!ip) SSL_set_tlsext_host_name(c.ssl, host.c_str());
        if (!plan.insecure) {
            X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
            if (ip)
                X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
            else
                SSL_set1_host(c.ssl, host.c_str());
        }
        if (c.origin->session) SSL_set_session(c.ssl, c.origin->session);
        c.st = Conn::St::Handshake;
        handshake(c);
    }
    void handshake(Conn& c) {
        FUser& u = *c.user;
        ERR_clear_error();
        const int rc = SSL_connect(c.ssl);
        if (rc == 1) {
            c.st = Conn::St::Open;
            return write_some(u);
        }
        const int e = SSL_get_error(c.ssl, rc);
        if (e == SSL_ERROR_WANT_READ) return set_events(c, EPOLLIN | EPOLLRDHUP);
        if (e == SSL_ERROR_WANT_WRITE) return set_events(c, EPOLLOUT);
        fail(u, false);
    }

    void write_some(FUser& u) {
        Conn& c = *u.conn;
        const std::string& w = *u.wire;
        while (u.written < w.size()) {
            ssize_t n;
            if (c.ssl) {
                ERR_clear_error();
                const int rc = SSL_write(c.ssl, w.data() + u.written, static_cast<int>(w.size() - u.written));
                if (rc <= 0) {
                    const int e = SSL_get_error(c.ssl, rc);
                    if (e == SSL_ERROR_WANT_WRITE) return set_events(c, EPOLLOUT);
                    if (e == SSL_ERROR_WANT_READ) return set_events(c, EPOLLIN | EPOLLRDHUP);
                    return lost(u);
                }
                n = rc;
            } else {
                n = ::send(c.fd, w.data() + u.written, w.size() - u.written, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR) return set_events(c, EPOLLOUT);
                    return lost(u);
                }
            }
            u.written += static_cast<size_t>(n);
        }
        set_events(c, EPOLLIN | EPOLLRDHUP);
    }

    // The connection failed under an exchange. A kept connection the server
    // closed before answering gets one more try on a fresh one, as libcurl does.
    void lost(FUser& u) {
        Conn* c = u.conn;
        const bool stale = c && c->used && !u.answered && !u.retried;
        if (c) close_conn(c);
        u.conn = nullptr;
        if (stale) {
            // Not on another kept one: the server may have closed that too, and
            // its close may not have been read yet.
            u.retried = true;
            return start_hop(u, /*fresh=*/true);
        }
        if (u.final_head) return complete(u);  // a cut body: what arrived counts
        fail(u, false);
    }

    // `ev`: what the wait reported. A short read means nothing more has come,
    // except when the peer has closed as well: that comes with the last bytes
    // and is told only once, so then the socket is read until its end.
    void on_readable(Conn& c, uint32_t ev) {
        FUser& u = *c.user;
        const bool ending = ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        for (;;) {
            if (c.in.size() - c.len < kReadChunk / 2) {
                if (c.off > 0) {
                    std::memmove(c.in.data(), c.in.data() + c.off, c.len - c.off);
                    c.len -= c.off;
                    c.off = 0;
                }
                if (c.in.size() - c.len < kReadChunk / 2) c.in.resize(std::max(kReadChunk, c.in.size() * 2));
            }
            ssize_t n;
            const size_t room = c.in.size() - c.len;
            if (const size_t skip = skippable(u); skip > 0) {
                // Body bytes past the sample are only counted: the kernel drops
                // them instead of copying them out, which was most of what a
                // large answer cost; the parser counts the same number.
                // On TCP, MSG_TRUNC writes nothing to the buffer, whatever
                // the length; made as a plain system call, so a sanitizer's
                // recv() (which takes the length for bytes written) does not
                // report the buffer, shorter than the discard, as overrun.
                n = static_cast<ssize_t>(
                    ::syscall(SYS_recvfrom, c.fd, c.in.data() + c.len, skip, MSG_TRUNC, nullptr, nullptr));
                if (n == 0) return at_end(u, true);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR) return;
                    return at_end(u, false);
                }
                u.answered = true;
                if (!feed_skipped(u, static_cast<size_t>(n))) return;
                if (static_cast<size_t>(n) < skip && !ending) return;  // drained
                continue;
            }
            if (c.ssl) {
                ERR_clear_error();
                const int rc = SSL_read(c.ssl, c.in.data() + c.len, static_cast<int>(room));
                if (rc <= 0) {
                    const int e = SSL_get_error(c.ssl, rc);
                    if (e == SSL_ERROR_WANT_READ) return;
                    if (e == SSL_ERROR_WANT_WRITE) return set_events(c, EPOLLIN | EPOLLOUT);
                    return at_end(u, e == SSL_ERROR_ZERO_RETURN);
                }
                n = rc;
            } else {
                n = ::recv(c.fd, c.in.data() + c.len, room, 0);
                if (n == 0) return at_end(u, true);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR) return;
                    return at_end(u, false);
                }
            }
            c.len += static_cast<size_t>(n);
            u.answered = true;
            if (!feed(u)) return;  // the exchange moved on (done, failed or off to another host)
            if (!c.ssl && !ending && static_cast<size_t>(n) < room) return;  // drained
        }
    }

    // How many bytes of the final answer's body may be dropped unread: those
    // of a plain-text body of known length once the sample is full and nothing
    // is to be inflated, with no bytes of it waiting unparsed in the buffer;
    // all that is left of it, as nothing is copied. 0 when the bytes must be read.
    static size_t skippable(const FUser& u) {
        const Conn& c = *u.conn;
        if (c.ssl || c.off != c.len || !u.final_head || u.inflater.on || !u.sample.full()) return 0;
        const auto& p = *u.parser;
        if (!p.is_header_done() || p.is_done() || p.chunked()) return 0;
        const auto left = p.content_length_remaining();
        if (!left) return 0;
        return static_cast<size_t>(std::min<uint64_t>(*left, kMaxSkip));
    }

    // Hands the parser `n` stand-in bytes for body bytes the kernel dropped;
    // false once this exchange no longer reads the connection.
    bool feed_skipped(FUser& u, size_t n) {
        static const char zeros[kReadChunk] = {};
        while (n > 0) {
            const size_t piece = std::min(n, sizeof zeros);
            boost::beast::error_code ec;
            u.parser->put(boost::asio::const_buffer(zeros, piece), ec);
            if (ec && ec != http::error::need_more) {
                close_conn(u.conn);
                complete(u);
                return false;
            }
            n -= piece;
        }
        return !(u.parser->is_done() && !message_done(u));
    }

    // Parses what the connection holds; false once this exchange no longer reads it.
    bool feed(FUser& u) {
        Conn& c = *u.conn;
        while (c.off < c.len) {
            boost::beast::error_code ec;
            const size_t used = u.parser->put(boost::asio::const_buffer(c.in.data() + c.off, c.len - c.off), ec);
            c.off += used;
            if (ec == http::error::need_more) break;
            if (ec) {
                close_conn(&c);
                if (u.final_head) {
                    complete(u);
                } else {
                    fail(u, false);
                }
                return false;
            }
            if (u.parser->is_done() && !message_done(u)) return false;  // an interim answer reads on
        }
        if (c.off == c.len) c.off = c.len = 0;
        return true;
    }

    void at_end(FUser& u, bool clean_eof) {
        Conn& c = *u.conn;
        if (clean_eof && u.answered) {
            boost::beast::error_code ec;
            u.parser->put_eof(ec);
            if (!ec && u.parser->is_done()) {
                // A body that ran to the close.
                c.used = true;
                message_done(u, /*closed=*/true);
                return;
            }
        }
        lost(u);
    }

    // A whole message was read. Returns whether the connection still serves this user.
    bool message_done(FUser& u, bool closed = false) {
        Conn* c = u.conn;
        c->used = true;
        if (u.interim && !closed) {
            u.parser = std::make_unique<Parser>(u, true);
            if (u.hop_head) u.parser->skip(true);
            return true;
        }
        const bool reusable = !closed && u.parser->keep_alive() && c->off == c->len;
        if (reusable) {
            c->off = c->len = 0;
            park(c);
        } else {
            close_conn(c);
        }
        u.conn = nullptr;
        if (u.redirect) {
            follow(u);
            return false;
        }
        if (!u.final_head) {
            fail(u, false);  // closed after an interim answer
            return false;
        }
        complete(u);
        return false;
    }

    void follow(FUser& u) {
        if (++u.hops > kMaxRedirects) return fail(u, false);
        auto next = resolve_location(*u.hop_url, u.location);
        if (next && eng.opts_.allowed && !eng.opts_.allowed(*next)) return fail(u, false);  // not a verified target
        std::string why;
        auto t = next ? read_url(*next, &why) : std::nullopt;
        if (!t) return fail(u, false);
        const int s = u.status;
        const bool same_host =
            t->tls == u.req->target.tls && t->bare_host == u.req->target.bare_host && t->port == u.req->target.port;
        std::string method = *u.hop_method;
        const bool keep_body = redirect_keeps_body(s, method);
        std::vector<httpfile::Header> headers;
        for (auto& h : u.req->headers) {
            if (!same_host && (named(h, "Authorization") || named(h, "Cookie"))) continue;
            if (!keep_body && (named(h, "Content-Type") || named(h, "Content-Length"))) continue;
            headers.push_back(h);
        }
        u.redirect_url = t->url;
        u.hop_url = &u.redirect_url;
        u.redirect_method = method;
        u.hop_method = &u.redirect_method;
        u.hop_head = method == "HEAD";
        u.hop_wire = wire_form(method, *t, headers, keep_body ? u.req->body : std::string(), u.req->decode);
        u.wire = &u.hop_wire;
        u.origin = &origin_for(*t);
        u.retried = false;
        start_hop(u);
    }

    void end_exchange(FUser& u) {
        unlist(u);
        --transfers;
        u.parser.reset();
        u.inflater.stop();
        u.state = FUser::State::Idle;
        if (u.conn) close_conn(u.conn);
        u.conn = nullptr;
        if (!u.stopping) freed.push_back(&u);
    }

    void complete(FUser& u) {
        const auto now = woke;
        metrics::Result r;
        r.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(u.headers_at - u.timed_from).count();
        r.status = u.status;
        r.bytes = u.bytes;
        r.err = u.status >= 400;
        if (const auto& check = u.req->source->check; check && !r.err)
            r.err = !check(httpfile::ResponseView{r.status, u.head, u.sample.text(), r.latency_ns, r.bytes});
        groups.hand_over(r, u.sample.text());
        end_exchange(u);
        record(std::move(r), now);
    }

    void fail(FUser& u, bool timeout) {
        const auto now = Clock::now();
        metrics::Result r;
        r.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - u.timed_from).count();
        r.err = true;
        r.timeout = timeout;
        end_exchange(u);
        record(std::move(r), now);
    }

    void expire(Clock::time_point now) {
        while (first && first->deadline <= now) {
            FUser& u = *first;
            if (u.final_head)
                complete(u);  // the deadline cut the body: what arrived counts
            else
                fail(u, true);
        }
    }

    void on_event(Conn& c, uint32_t ev) {
        if (!c.user) {
            close_conn(&c);  // an idle connection the peer closed (or sent something unasked)
            return;
        }
        switch (c.st) {
            case Conn::St::Connecting:
                if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) on_connected(c);
                return;
            case Conn::St::Handshake: handshake(c); return;
            case Conn::St::Open: break;
        }
        FUser& u = *c.user;
        if ((ev & EPOLLOUT) && u.written < u.wire->size()) {
            write_some(u);
            if (!u.conn || u.conn != &c) return;
        }
        if (ev & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)) on_readable(c, ev);
    }

    void drive(Clock::time_point next_wake) {
        auto until = next_wake;
        if (first) until = std::min(until, first->deadline);
        epoll_event events[256];
        const int n = wait_events(ep, events, 256, until, transfers);
        for (int k = 0; k < n; ++k) {
            auto* c = static_cast<Conn*>(events[k].data.ptr);
            if (!c) {
                uint64_t v;
                [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
                continue;
            }
            // A connection closed by an earlier event of this batch cannot be told
            // apart here, so closing defers nothing: events are taken one at a time.
            on_event(*c, events[k].events);
        }
        expire(woke);
    }

    // Users that may send: `ready` now, `freed` once the loop comes round
    // again (an exchange that ended while the loop was sending or waiting).
    // A wake-up thus costs the users it finished, not a look at every user:
    // at 256 connections three passes over all of them were a tenth of the
    // loop's own time. A user that failed at once goes again only next round,
    // after a wait, so a host that refuses everything cannot spin the loop.
    std::vector<FUser*> ready, freed;
    int64_t shaped = -1;  // the user count `users`, `stopping` and `ready` were last shaped for
    int64_t ended = 0;    // users in `users` that are done for good (budget spent, run cancelled)

    void reshape(int64_t w) {
        shaped = w;
        while (static_cast<int64_t>(users.size()) < w) {
            users.push_back(std::make_unique<FUser>());
            users.back()->woke = &woke;
        }
        ready.clear();
        freed.clear();
        for (size_t k = 0; k < users.size(); ++k) {
            auto& u = *users[k];
            u.stopping = static_cast<int64_t>(k) >= w;
            if (!u.stopping && u.state == FUser::State::Idle) ready.push_back(&u);
        }
    }

    void run() override {
        precise_timers_if_paced();
        auto& ctx = *eng.ctx_;
        bool cut = false;
        for (;;) {
            const bool cancelled = ctx.cancelled();
            if (cancelled && !cut) {
                // Cut short by the run's end: failures, never time-outs.
                cut = true;
                for (auto& u : users) {
                    if (u->state == FUser::State::InFlight) fail(*u, false);
                    u->state = FUser::State::Ended;
                }
                ended = static_cast<int64_t>(users.size());
            }
            const int64_t w = cancelled ? 0 : want.load();
            if (w != shaped) reshape(w);
            ready.insert(ready.end(), freed.begin(), freed.end());
            freed.clear();
            auto next_wake = Clock::time_point::max();
            while (!ready.empty()) {
                FUser& u = *ready.back();
                std::optional<Clock::time_point> due;
                if (!paced(next_wake, due)) break;  // the next send is not due yet: none after it is either
                ready.pop_back();
                if (!take_budget()) {
                    u.state = FUser::State::Ended;
                    ++ended;
                    continue;
                }
                launch(u, due);
                if (u.state == FUser::State::Idle && !u.stopping && (freed.empty() || freed.back() != &u))
                    freed.push_back(&u);  // not sent (no time at all to send in): next round
            }
            while (!users.empty() && users.back()->stopping && users.back()->state != FUser::State::InFlight) {
                if (users.back()->state == FUser::State::Ended) --ended;
                users.pop_back();
            }
            alive.store(static_cast<int64_t>(users.size()) - ended, std::memory_order_relaxed);
            if (eng.manager_ended_.load() && transfers == 0 && (w == 0 || cancelled)) break;
            drive(next_wake);
            flush_if_due(woke);
        }
        flush();
        alive.store(0);
    }
};

std::unique_ptr<Engine::Loop> make_fast_loop(Engine& eng, const FastPlan& plan) {
    return std::make_unique<Engine::FastLoop>(eng, plan);
}

}  // namespace brevane_meter::engine
