#include "infrastructure/http/executor.hpp"

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "infrastructure/http/cookie_jar.hpp"
#include "infrastructure/http/decode.hpp"
#include "infrastructure/http/hop_rules.hpp"
#include "infrastructure/http/request_loop.hpp"
#include "infrastructure/http/text.hpp"
#include "infrastructure/http/url.hpp"
#include "support/runtime/app_state.hpp"
#include "support/process/own_files.hpp"
#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::http {

namespace rt = support::runtime;

namespace {

using support::text::ascii_lower;

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (!(std::isalnum(b) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos)) return false;
    }
    return true;
}

// Control characters (tab aside) would split or end a header line on the wire.
bool is_valid_header_value(std::string_view s) {
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
    }
    return true;
}

struct Head {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> lines;  // lower-case name, raw value
    bool done = false;
    std::string http_major;
};

struct Transfer {
    Head head;
    std::string body;
    bool stop_at_head = false;  // set by the header callback for a followed redirect
    bool wrong_protocol = false;
    bool require_h2 = false;
    std::uint64_t expected_length = 0;
    std::function<bool(const Head&)> is_redirect;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) trimmed.remove_suffix(1);
    if (trimmed.rfind("HTTP/", 0) == 0) {
        t->head = Head{};
        auto sp = trimmed.find(' ');
        t->head.http_major = std::string(trimmed.substr(5, sp == std::string_view::npos ? 1 : sp - 5));
        if (sp != std::string_view::npos) t->head.status = std::atoi(std::string(trimmed.substr(sp + 1, 3)).c_str());
        if (t->require_h2 && t->head.http_major.rfind("2", 0) != 0) {
            t->wrong_protocol = true;
            return 0;
        }
        return line.size();
    }
    if (trimmed.empty()) {
        if (t->head.status >= 100 && t->head.status < 200 && t->head.status != 101) return line.size();
        t->head.done = true;
        if (t->is_redirect && t->is_redirect(t->head)) {
            t->stop_at_head = true;
            return 0;
        }
        return line.size();
    }
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name = ascii_lower(std::string(trimmed.substr(0, colon)));
    std::string value(trim_ascii(trimmed.substr(colon + 1)));
    if (name == "content-length") t->expected_length = std::strtoull(value.c_str(), nullptr, 10);
    t->head.lines.emplace_back(std::move(name), std::move(value));
    return line.size();
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->body.empty() && t->expected_length > 0)
        // Bounded so a false Content-Length cannot make us reserve it all.
        t->body.reserve(std::min<std::uint64_t>(t->expected_length, std::uint64_t{512} << 20));
    t->body.append(data, size * n);
    return size * n;
}

int only_h2_alpn(CURL*, void* ssl_ctx, void*) {
    static const unsigned char h2[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(static_cast<SSL_CTX*>(ssl_ctx), h2, sizeof h2);
    return CURLE_OK;
}

std::string cause_of(CURLcode code, const char* errbuf) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return "dns";
        case CURLE_COULDNT_RESOLVE_PROXY: return "proxy dns";
        case CURLE_COULDNT_CONNECT: return "connection refused";
        case CURLE_OPERATION_TIMEDOUT: return "timed out";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR: return "certificate";
        case CURLE_SSL_CONNECT_ERROR: return "tls handshake";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "connection closed";
        case CURLE_PROXY: return "proxy";
        // The peer answered something that is not HTTP.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY: return "invalid HTTP response";
        default: return errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    }
}

std::string boundary() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return std::string("----brevane") + buf;
}

// Quotes, CR and LF in names are percent-encoded as browsers do.
std::string form_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out.push_back(c);
    }
    return out;
}

std::expected<std::string, std::string> build_multipart(const std::vector<FormDataPart>& parts, const std::string& b,
                                                        CancelToken& cancel) {
    std::string out;
    for (const auto& p : parts) {
        std::string name(trim_ascii(p.key));
        if (name.empty()) continue;
        if (p.type == "file") {
            if (!p.file_path) continue;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(*p.file_path, ec)) continue;
            support::process::InFile in(*p.file_path);
            if (!in) continue;
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.bad()) continue;
            if (cancel.cancelled()) return std::unexpected(kRequestCancelled);
            const std::string& path = *p.file_path;
            auto slash = path.find_last_of("/\\");
            std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
            if (file.empty()) file = "file";
            out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + form_escape(name) + "\"; filename=\"" +
                   form_escape(file) + "\"\r\n\r\n";
            out += data;
            out += "\r\n";
        } else {
            out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + form_escape(name) + "\"\r\n\r\n";
            out += p.value.value_or("");
            out += "\r\n";
        }
    }
    out += "--" + b + "--\r\n";
    return out;
}

struct CurlEasy {
    CURL* e = curl_easy_init();
    CURLU* url = curl_url();
    curl_slist* headers = nullptr;
    curl_slist* proxy_headers = nullptr;
    curl_slist* resolve = nullptr;
    ~CurlEasy() {
        curl_easy_cleanup(e);
        curl_url_cleanup(url);
        curl_slist_free_all(headers);
        curl_slist_free_all(proxy_headers);
        curl_slist_free_all(resolve);
    }
};

struct Setup {
    long ssl_version = CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3;
    long http_version = CURL_HTTP_VERSION_2TLS;
    bool h2_only = false;
    std::string proxy;
    long timeout_ms = 300000;
};

std::expected<Setup, std::string> client_setup(const HttpRequestOptions& o) {
    Setup s;
    bool no12 = false, no13 = false;
    for (const auto& e : o.tls_disabled_protocols) {
        std::string v = ascii_lower(std::string(trim_ascii(e)));
        if (v == "tlsv1.2") no12 = true;
        if (v == "tlsv1.3") no13 = true;
    }
    if (no12 && no13)
        return std::unexpected("TLS 1.2 and TLS 1.3 are both disabled \xE2\x80\x94 at least one must stay enabled");
    if (no12) s.ssl_version = CURL_SSLVERSION_TLSv1_3 | CURL_SSLVERSION_MAX_TLSv1_3;
    if (no13) s.ssl_version = CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2;
    if (o.proxy) {
        std::string p(trim_ascii(*o.proxy));
        if (!p.empty()) {
            std::string with_scheme = p.find("://") == std::string::npos ? "http://" + p : p;
            std::string scheme = ascii_lower(with_scheme.substr(0, with_scheme.find("://")));
            if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" &&
                scheme != "socks5" && scheme != "socks5h")
                return std::unexpected("invalid proxy: builder error: unknown proxy scheme");
            auto parsed = parse_url("http" + with_scheme.substr(with_scheme.find("://")));
            if (!parsed) return std::unexpected("invalid proxy: builder error: " + parsed.error());
            s.proxy = with_scheme;
        }
    }
    if (o.http_version) {
        std::string v(trim_ascii(*o.http_version));
        if (v == "http1") s.http_version = CURL_HTTP_VERSION_1_1;
        if (v == "http2") {
            s.http_version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
            s.h2_only = true;
        }
    }
    if (o.timeout_ms && *o.timeout_ms > 0)
        s.timeout_ms =
            *o.timeout_ms > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(*o.timeout_ms);
    return s;
}

// The state of one call from its first hop to its answer. Steps that touch
// the jar, files or the CPU run through `work_`; the waits on the network
// are transfers on the shared loop.
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    Exchange(HttpRequestOptions options, HttpCall call, DbLocker jar_db, std::shared_ptr<CancelToken> cancel,
             ExecutorLimits limits, WorkPoster work, ResultHandler done, std::shared_ptr<CallRegistry> calls)
        : options_(std::move(options)),
          call_(std::move(call)),
          jar_db_(std::move(jar_db)),
          cancel_(std::move(cancel)),
          limits_(std::move(limits)),
          work_(std::move(work)),
          done_(std::move(done)),
          calls_(std::move(calls)) {}

    void begin();
    void cancel_now();

  private:
    void next_hop();
    void after_transfer();
    void hop_done(CURLcode rc);
    void finish(std::expected<HttpResponse, std::string> result);
    void post(void (Exchange::*step)()) {
        auto self = shared_from_this();
        work_([self, step] { ((*self).*step)(); });
    }

    const HttpRequestOptions options_;
    const HttpCall call_;
    const DbLocker jar_db_;
    const std::shared_ptr<CancelToken> cancel_;
    const ExecutorLimits limits_;
    const WorkPoster work_;
    ResultHandler done_;
    const std::shared_ptr<CallRegistry> calls_;
    std::atomic<bool> finished_{false};

    Setup setup_;
    std::string account_;
    HeaderList caller_;
    std::chrono::steady_clock::time_point start_;
    std::string first_host_;
    std::string first_origin_;
    std::string current_;
    std::string method_;
    bool body_kept_ = true, cross_host_ = false;
    std::optional<ParsedUrl> previous_;
    std::uint32_t redirects_ = 0;

    // The hop under way.
    std::optional<ParsedUrl> parsed_;
    std::string url_text_;
    std::unique_ptr<CurlEasy> easy_;
    std::optional<std::string> payload_;
    Transfer transfer_;
    char errbuf_[CURL_ERROR_SIZE] = {0};
    CURLcode rc_ = CURLE_OK;
    std::mutex m_;
    CURL* on_loop_ = nullptr;  // the transfer on the loop, if any
};

void Exchange::begin() {
    // Filed with its owner, so the owner's exit ends it.
    auto weak = weak_from_this();
    if (!calls_->add(this, [weak] {
            if (auto self = weak.lock()) self->cancel_now();
        }))
        return finish(std::unexpected(kRequestCancelled));
    // A cancel filed before the call started ends it here.
    cancel_->on_cancel([weak] {
        if (auto self = weak.lock()) self->cancel_now();
    });
    if (cancel_->cancelled()) return finish(std::unexpected(kRequestCancelled));
    auto setup = client_setup(options_);
    if (!setup) return finish(std::unexpected(setup.error()));
    setup_ = *setup;
    account_ = options_.account_id.value_or("");
    if (call_.headers)
        for (const auto& [k, v] : *call_.headers) caller_.emplace_back(k, v);
    caller_.insert(caller_.end(), call_.header_lines.begin(), call_.header_lines.end());
    start_ = std::chrono::steady_clock::now();
    first_host_ = url_host(call_.url).value_or("");
    current_ = call_.url;
    method_ = parse_http_method(call_.method);
    next_hop();
}

void Exchange::cancel_now() {
    CURL* on_loop;
    {
        std::lock_guard lock(m_);
        on_loop = on_loop_;
    }
    finish(std::unexpected(kRequestCancelled));
    if (on_loop) RequestLoop::shared().remove(on_loop);
}

void Exchange::finish(std::expected<HttpResponse, std::string> result) {
    if (finished_.exchange(true)) return;
    calls_->remove(this);
    cancel_->on_cancel(nullptr);
    auto done = std::move(done_);
    done(std::move(result));
}

void Exchange::next_hop() {
    if (finished_ || cancel_->cancelled()) return finish(std::unexpected(kRequestCancelled));
    // What the client would refuse to send.
    auto parsed = parse_url(current_);
    if (!parsed) return finish(std::unexpected("builder error"));
    if (!parsed->is_http() || parsed->host.empty())
        return finish(std::unexpected("builder error for url (" + parsed->serialize() + ")"));
    parsed_ = *parsed;
    url_text_ = parsed->serialize();
    if (redirects_ == 0) first_origin_ = parsed_->origin();
    // The jar, the hop rules and the connection all use this one host.
    const std::string& host = parsed_->host;
    if (ascii_lower(host) != ascii_lower(first_host_)) cross_host_ = true;

    std::string jar_cookie;
    if (!options_.disable_cookie_jar) {
        auto lease = jar_db_();
        if (!lease) return finish(std::unexpected(lease.error()));
        auto c =
            cookie_header_for(*lease->db, account_, host, parsed_->path, parsed_->scheme == "https", rt::now_secs());
        if (c) jar_cookie = *c;
    }

    HeaderList hop_headers;
    if (!jar_cookie.empty()) hop_headers.emplace_back("Cookie", jar_cookie);
    HopContext ctx{redirects_, host, cross_host_, options_.follow_auth_header, body_kept_};
    for (auto& h : build_hop_headers(caller_, ctx)) {
        // The body's framing is the client's own: a caller's length or
        // transfer coding would let the body's tail pass for a second request.
        std::string n = ascii_lower(h.first);
        if (n == "content-length" || n == "transfer-encoding") continue;
        hop_headers.push_back(std::move(h));
    }
    if (redirects_ > 0 && !options_.remove_referer_on_redirect && previous_ && referer_allowed(*previous_, *parsed_))
        hop_headers.emplace_back("Referer", referer_value(*previous_));
    for (const auto& [k, v] : hop_headers)
        if (!is_token(k) || !is_valid_header_value(v)) return finish(std::unexpected("builder error"));

    payload_.reset();
    if (body_kept_) {
        if (call_.form) {
            std::string b = boundary();
            auto mp = build_multipart(*call_.form, b, *cancel_);
            if (!mp) return finish(std::unexpected(mp.error()));
            payload_ = std::move(*mp);
            hop_headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + b);
        } else if (call_.body) {
            payload_ = *call_.body;
        }
    }

    easy_ = std::make_unique<CurlEasy>();
    if (!easy_->e || !easy_->url) return finish(std::unexpected("builder error"));
    // libcurl gets the URL already parsed, and must read the same host in it.
    if (curl_url_set(easy_->url, CURLUPART_URL, url_text_.c_str(), 0) != CURLUE_OK)
        return finish(std::unexpected("builder error for url (" + url_text_ + ")"));
    char* curl_host = nullptr;
    bool same_host = curl_url_get(easy_->url, CURLUPART_HOST, &curl_host, 0) == CURLUE_OK && curl_host &&
                     ascii_lower(curl_host) == host;
    curl_free(curl_host);
    if (!same_host) return finish(std::unexpected("builder error for url (" + url_text_ + ")"));

    transfer_ = Transfer{};
    Transfer& t = transfer_;
    t.require_h2 = setup_.h2_only;
    const bool follow = options_.follow_redirects;
    const bool original = options_.follow_original_method;
    const std::string method = method_;
    t.is_redirect = [follow, original, method](const Head& h) {
        if (!follow || !redirect_method(h.status, method, original)) return false;
        for (const auto& [k, v] : h.lines)
            if (k == "location") return is_plain_header_text(v);
        return false;
    };
    errbuf_[0] = 0;
    CURL* e = easy_->e;
    curl_easy_setopt(e, CURLOPT_CURLU, easy_->url);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, setup_.timeout_ms);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, setup_.ssl_version);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, setup_.http_version);
    // One client per call: no connection, name or TLS session outlives it.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (setup_.h2_only && parsed_->scheme == "https") curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, only_h2_alpn);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options_.verify_ssl ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options_.verify_ssl ? 2L : 0L);
    // No proxy from the environment: only the one the call names.
    curl_easy_setopt(e, CURLOPT_PROXY, setup_.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (!setup_.proxy.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Nothing the caller did not ask for goes to the proxy.
        easy_->proxy_headers = curl_slist_append(easy_->proxy_headers, "Proxy-Connection:");
        curl_easy_setopt(e, CURLOPT_PROXYHEADER, easy_->proxy_headers);
    }
    if (!limits_.resolve.empty()) {
        for (const auto& r : limits_.resolve) easy_->resolve = curl_slist_append(easy_->resolve, r.c_str());
        curl_easy_setopt(e, CURLOPT_RESOLVE, easy_->resolve);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    bool has_ct = false, has_expect = false, has_proxy_connection = false;
    for (const auto& [k, v] : hop_headers) {
        std::string lk = ascii_lower(k);
        has_ct |= lk == "content-type";
        has_expect |= lk == "expect";
        has_proxy_connection |= lk == "proxy-connection";
        // "Name;" is curl's spelling of a header with an empty value.
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        easy_->headers = curl_slist_append(easy_->headers, line.c_str());
    }
    if (!has_expect) easy_->headers = curl_slist_append(easy_->headers, "Expect:");
    if (!has_ct) easy_->headers = curl_slist_append(easy_->headers, "Content-Type:");
    if (!has_proxy_connection && !setup_.proxy.empty())
        easy_->headers = curl_slist_append(easy_->headers, "Proxy-Connection:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, easy_->headers);

    if (method_ == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (payload_) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload_->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload_->data());
        }
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    {
        std::lock_guard lock(m_);
        if (finished_) return;
        on_loop_ = e;
    }
    auto self = shared_from_this();
    RequestLoop::shared().add(e, [self](CURLcode rc) {
        {
            std::lock_guard lock(self->m_);
            self->on_loop_ = nullptr;
        }
        if (self->finished_) return;
        self->rc_ = rc;
        self->post(&Exchange::after_transfer);
    });
}

void Exchange::after_transfer() { hop_done(rc_); }

void Exchange::hop_done(CURLcode result) {
    if (finished_ || cancel_->cancelled()) return finish(std::unexpected(kRequestCancelled));
    Transfer& t = transfer_;
    const std::string& url_text = url_text_;
    if (t.wrong_protocol)
        return finish(std::unexpected("error sending request for url (" + url_text + "): http2 not negotiated"));
    if (result != CURLE_OK && !t.stop_at_head) {
        if (result == CURLE_URL_MALFORMAT) return finish(std::unexpected("builder error for url (" + url_text + ")"));
        std::string cause = cause_of(result, errbuf_);
        if (t.head.done)
            return finish(std::unexpected("request or response body error for url (" + url_text + "): " + cause));
        return finish(std::unexpected("error sending request for url (" + url_text + "): " + cause));
    }

    std::vector<std::string> set_cookies;
    for (const auto& [k, v] : t.head.lines)
        if (k == "set-cookie" && is_plain_header_text(v)) set_cookies.push_back(v);

    auto store = [&](const std::vector<std::string>& values) {
        if (options_.disable_cookie_jar || values.empty()) return;
        auto lease = jar_db_();
        if (!lease) return;
        store_cookies(*lease->db, account_, options_.account_id, current_, values, rt::now_ms(), rt::now_secs());
    };

    if (t.stop_at_head) {
        auto step = redirect_method(t.head.status, method_, options_.follow_original_method);
        std::string location;
        for (const auto& [k, v] : t.head.lines)
            if (k == "location") {
                location = v;
                break;
            }
        if (redirects_ >= options_.max_redirects)
            return finish(std::unexpected("Exceeded the maximum number of redirects (" +
                                          std::to_string(options_.max_redirects) +
                                          "). The server may be stuck in a redirect loop."));
        store(set_cookies);
        auto next = resolve_url(*parsed_, location);
        if (!next) return finish(std::unexpected("invalid redirect Location " + location + ": " + next.error()));
        if (options_.same_origin_redirects && next->origin() != first_origin_)
            return finish(std::unexpected("the server redirected to another origin (" + next->origin() +
                                          "); the request was not sent there"));
        method_ = step->method;
        body_kept_ = body_kept_ && step->keep_body;
        previous_ = *parsed_;
        current_ = next->serialize();
        ++redirects_;
        return next_hop();
    }

    // The final response.
    HttpResponse r;
    r.status = static_cast<std::uint16_t>(t.head.status);
    r.set_cookie_headers = set_cookies;
    std::optional<std::string> content_encoding;
    bool seen_ce = false;
    for (const auto& [k, v] : t.head.lines) {
        std::string value = is_plain_header_text(v) ? v : "";
        if (k == "content-encoding" && !seen_ce) {
            seen_ce = true;
            if (is_plain_header_text(v)) content_encoding = v;
        }
        auto it = r.headers.find(k);
        // Repeated fields are joined as HTTP allows; Set-Cookie values
        // cannot be joined and are all in set_cookie_headers.
        if (it == r.headers.end() || k == "set-cookie")
            r.headers[k] = value;
        else
            it->second += ", " + value;
    }
    r.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    auto decoded = decode_response_body(content_encoding, std::move(t.body), limits_.decoded_body_cap);
    if (!decoded) return finish(std::unexpected(decoded.error() + " for url (" + url_text + ")"));
    store(set_cookies);
    r.size = decoded->size();
    if (is_valid_utf8(*decoded)) {
        r.body = std::move(*decoded);
    } else {
        r.body = base64_encode(*decoded);
        r.is_base64 = true;
    }
    finish(std::move(r));
}

}  // namespace

void CancelToken::cancel() {
    flag_.store(true);
    std::function<void()> fn;
    {
        std::lock_guard lock(m_);
        fn = hook_;
    }
    if (fn) fn();
}

void CancelToken::on_cancel(std::function<void()> fn) {
    std::lock_guard lock(m_);
    hook_ = std::move(fn);
}

void start_http_request(const HttpRequestOptions& options, const HttpCall& call, DbLocker jar_db,
                        std::shared_ptr<CancelToken> cancel, WorkPoster work, ResultHandler done,
                        const ExecutorLimits& limits, std::shared_ptr<CallRegistry> calls) {
    HttpCall c = call;
    // A body that is not text arrives as Base64 and leaves as its bytes.
    if (options.body_base64 && c.body) {
        auto bytes = base64_decode(*c.body);
        if (!bytes) return done(std::unexpected("invalid body: bodyBase64 is set but the body is not Base64"));
        c.body = std::move(*bytes);
    }
    auto x = std::make_shared<Exchange>(options, std::move(c), std::move(jar_db), std::move(cancel), limits, work,
                                        std::move(done), calls ? std::move(calls) : default_call_registry());
    x->begin();
}

std::expected<HttpResponse, std::string> execute_http_request(const HttpRequestOptions& options, const HttpCall& call,
                                                              const DbLocker& jar_db, CancelToken& cancel,
                                                              const ExecutorLimits& limits) {
    auto inner = std::make_shared<CancelToken>();
    cancel.on_cancel([inner] { inner->cancel(); });
    if (cancel.cancelled()) inner->cancel();
    std::promise<std::expected<HttpResponse, std::string>> promise;
    auto answer = promise.get_future();
    start_http_request(
        options, call, jar_db, inner, [](std::function<void()> fn) { fn(); },
        [&promise](std::expected<HttpResponse, std::string> r) { promise.set_value(std::move(r)); }, limits);
    auto r = answer.get();
    cancel.on_cancel(nullptr);
    return r;
}

bool CallRegistry::add(const void* key, std::function<void()> cancel) {
    std::lock_guard lock(m_);
    if (closed_) return false;
    calls_[key] = std::move(cancel);
    return true;
}

void CallRegistry::remove(const void* key) {
    std::lock_guard lock(m_);
    calls_.erase(key);
}

void CallRegistry::cancel_all() {
    std::vector<std::function<void()>> cancels;
    {
        std::lock_guard lock(m_);
        closed_ = true;
        for (auto& [key, cancel] : calls_) cancels.push_back(cancel);
    }
    // Outside the lock: a cancel ends its call, which removes it here.
    for (auto& cancel : cancels) cancel();
}

std::size_t CallRegistry::size() const {
    std::lock_guard lock(m_);
    return calls_.size();
}

std::shared_ptr<CallRegistry> default_call_registry() {
    static const auto calls = std::make_shared<CallRegistry>();
    return calls;
}

void cancel_all_http_requests() { default_call_registry()->cancel_all(); }

}  // namespace brevane_lib::infrastructure::http
