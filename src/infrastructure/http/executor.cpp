#include "infrastructure/http/executor.hpp"

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "infrastructure/http/cookie_jar.hpp"
#include "infrastructure/http/decode.hpp"
#include "infrastructure/http/hop_rules.hpp"
#include "infrastructure/http/text.hpp"
#include "infrastructure/http/url.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::http {

namespace rt = support::runtime;

void CancelToken::cancel() {
    flag_.store(true);
    std::lock_guard lock(m_);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}
void CancelToken::attach(void* multi) {
    std::lock_guard lock(m_);
    multi_ = multi;
}
void CancelToken::detach() {
    std::lock_guard lock(m_);
    multi_ = nullptr;
}

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
void ensure_curl_global() { static CurlGlobal g; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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
    bool stop_at_head = false;       // set by the header callback for a followed redirect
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
    std::string name = lower(std::string(trimmed.substr(0, colon)));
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
        case CURLE_COULDNT_CONNECT: return "refused";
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
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out.push_back(c);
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
            std::ifstream in(*p.file_path, std::ios::binary);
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

struct CurlMulti {
    CURLM* m = curl_multi_init();
    ~CurlMulti() { curl_multi_cleanup(m); }
};
struct CurlEasy {
    CURL* e = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlEasy() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(e);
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
        std::string v = lower(std::string(trim_ascii(e)));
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
            std::string scheme = lower(with_scheme.substr(0, with_scheme.find("://")));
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
        s.timeout_ms = *o.timeout_ms > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(*o.timeout_ms);
    return s;
}

}  // namespace

std::expected<HttpResponse, std::string> execute_http_request(const HttpRequestOptions& options, const HttpCall& call,
                                                              const DbLocker& jar_db, CancelToken& cancel,
                                                              const ExecutorLimits& limits) {
    ensure_curl_global();
    auto setup = client_setup(options);
    if (!setup) return std::unexpected(setup.error());
    CurlMulti multi;
    if (!multi.m) return std::unexpected("builder error");
    cancel.attach(multi.m);
    struct Detach {
        CancelToken& c;
        ~Detach() { c.detach(); }
    } detach{cancel};

    const std::string account = options.account_id.value_or("");
    HeaderList caller;
    if (call.headers)
        for (const auto& [k, v] : *call.headers) caller.emplace_back(k, v);
    const auto start = std::chrono::steady_clock::now();
    const std::string first_host = url_host(call.url).value_or("");
    std::string current = call.url;
    std::string method = parse_http_method(call.method);
    bool body_kept = true, cross_host = false;
    std::optional<ParsedUrl> previous;
    std::uint32_t redirects = 0;

    for (;;) {
        if (cancel.cancelled()) return std::unexpected(kRequestCancelled);
        const std::string host = url_host(current).value_or("");
        if (lower(host) != lower(first_host)) cross_host = true;

        std::string jar_cookie;
        if (!options.disable_cookie_jar) {
            auto lease = jar_db();
            if (!lease) return std::unexpected(lease.error());
            if (!host.empty()) {
                auto c = cookie_header_for(lease->db, account, host, url_path(current), url_is_secure(current),
                                           rt::now_secs());
                if (c) jar_cookie = *c;
            }
        }

        // What the client would refuse to send.
        auto parsed = parse_url(current);
        if (!parsed) return std::unexpected("builder error");
        if (!parsed->is_http() || parsed->host.empty())
            return std::unexpected("builder error for url (" + parsed->serialize() + ")");
        const std::string url_text = parsed->serialize();

        HeaderList hop_headers;
        if (!jar_cookie.empty()) hop_headers.emplace_back("Cookie", jar_cookie);
        HopContext ctx{redirects, host, cross_host, options.follow_auth_header, body_kept};
        for (auto& h : build_hop_headers(caller, ctx)) hop_headers.push_back(std::move(h));
        if (redirects > 0 && !options.remove_referer_on_redirect && previous && referer_allowed(*previous, *parsed))
            hop_headers.emplace_back("Referer", referer_value(*previous));
        for (const auto& [k, v] : hop_headers)
            if (!is_token(k) || !is_valid_header_value(v)) return std::unexpected("builder error");

        std::optional<std::string> payload;
        if (body_kept) {
            if (call.form) {
                std::string b = boundary();
                auto mp = build_multipart(*call.form, b, cancel);
                if (!mp) return std::unexpected(mp.error());
                payload = std::move(*mp);
                hop_headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + b);
            } else if (call.body) {
                payload = *call.body;
            }
        }

        CurlEasy easy;
        if (!easy.e) return std::unexpected("builder error");
        Transfer t;
        t.require_h2 = setup->h2_only;
        const bool follow = options.follow_redirects;
        const bool original = options.follow_original_method;
        t.is_redirect = [&](const Head& h) {
            if (!follow || !redirect_method(h.status, method, original)) return false;
            for (const auto& [k, v] : h.lines)
                if (k == "location") return is_plain_header_text(v);
            return false;
        };
        char errbuf[CURL_ERROR_SIZE] = {0};
        CURL* e = easy.e;
        curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, setup->timeout_ms);
        curl_easy_setopt(e, CURLOPT_SSLVERSION, setup->ssl_version);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, setup->http_version);
        if (setup->h2_only && parsed->scheme == "https") curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, only_h2_alpn);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.verify_ssl ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.verify_ssl ? 2L : 0L);
        // No proxy from the environment: only the one the call names.
        curl_easy_setopt(e, CURLOPT_PROXY, setup->proxy.c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        if (!setup->proxy.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

        bool has_ct = false, has_expect = false;
        for (const auto& [k, v] : hop_headers) {
            std::string lk = lower(k);
            has_ct |= lk == "content-type";
            has_expect |= lk == "expect";
            // "Name;" is curl's spelling of a header with an empty value.
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            easy.headers = curl_slist_append(easy.headers, line.c_str());
        }
        if (!has_expect) easy.headers = curl_slist_append(easy.headers, "Expect:");
        if (!has_ct) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, easy.headers);

        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (payload) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload->data());
            }
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        curl_multi_add_handle(multi.m, e);
        CURLcode result = CURLE_OK;
        bool finished = false;
        while (!finished) {
            int running = 0;
            curl_multi_perform(multi.m, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.m, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                    result = msg->data.result;
                    finished = true;
                }
            }
            if (finished) break;
            if (cancel.cancelled()) {
                curl_multi_remove_handle(multi.m, e);
                return std::unexpected(kRequestCancelled);
            }
            curl_multi_poll(multi.m, nullptr, 0, 1000, nullptr);
            if (cancel.cancelled()) {
                curl_multi_remove_handle(multi.m, e);
                return std::unexpected(kRequestCancelled);
            }
        }
        curl_multi_remove_handle(multi.m, e);

        if (t.wrong_protocol)
            return std::unexpected("error sending request for url (" + url_text + "): http2 not negotiated");
        if (result != CURLE_OK && !t.stop_at_head) {
            if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT)
                return std::unexpected("builder error for url (" + url_text + ")");
            std::string cause = cause_of(result, errbuf);
            if (t.head.done)
                return std::unexpected("request or response body error for url (" + url_text + "): " + cause);
            return std::unexpected("error sending request for url (" + url_text + "): " + cause);
        }

        std::vector<std::string> set_cookies;
        for (const auto& [k, v] : t.head.lines)
            if (k == "set-cookie" && is_plain_header_text(v)) set_cookies.push_back(v);

        auto store = [&](const std::vector<std::string>& values) {
            if (options.disable_cookie_jar || values.empty()) return;
            auto lease = jar_db();
            if (!lease) return;
            store_cookies(lease->db, account, options.account_id, current, values, rt::now_ms(), rt::now_secs());
        };

        if (t.stop_at_head) {
            auto step = redirect_method(t.head.status, method, options.follow_original_method);
            std::string location;
            for (const auto& [k, v] : t.head.lines)
                if (k == "location") { location = v; break; }
            if (redirects >= options.max_redirects)
                return std::unexpected("Exceeded the maximum number of redirects (" +
                                       std::to_string(options.max_redirects) +
                                       "). The server may be stuck in a redirect loop.");
            store(set_cookies);
            auto next = resolve_url(*parsed, location);
            if (!next) return std::unexpected("invalid redirect Location " + location + ": " + next.error());
            method = step->method;
            body_kept = body_kept && step->keep_body;
            previous = *parsed;
            current = next->serialize();
            ++redirects;
            continue;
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
            if (it == r.headers.end() || k == "set-cookie") r.headers[k] = value;
            else it->second += ", " + value;
        }
        r.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        auto decoded = decode_response_body(content_encoding, std::move(t.body), limits.decoded_body_cap);
        if (!decoded) return std::unexpected(decoded.error() + " for url (" + url_text + ")");
        store(set_cookies);
        r.size = decoded->size();
        if (is_valid_utf8(*decoded)) {
            r.body = std::move(*decoded);
        } else {
            r.body = base64_encode(*decoded);
            r.is_base64 = true;
        }
        return r;
    }
}

}  // namespace brevane_lib::infrastructure::http
