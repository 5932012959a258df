#include "infrastructure/app_auth/token_refresh.hpp"

#include "infrastructure/http/environment_proxy.hpp"
#include "support/text/form.hpp"
#include "support/text/utf8.hpp"

#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <map>
#include <memory>

namespace brevane_lib::infrastructure::app_auth {

using support::text::form_encode;

namespace {

constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

struct Answer {
    long status = 0;
    std::string body;
    std::string location;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* out = static_cast<std::string*>(user);
    const std::size_t len = size * n;
    if (out->size() + len > kMaxBody) return 0;  // ends the transfer with a write error
    out->append(data, len);
    return len;
}

std::string origin_of(const std::string& url) {
    auto u = boost::urls::parse_absolute_uri(url);
    if (!u) return {};
    std::string port = u->has_port() ? std::string(u->port()) : "";
    std::string scheme = u->scheme();
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    std::string host = u->host();
    for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return scheme + "://" + host + ":" + port;
}

std::expected<Answer, std::string> send_once(CURL* c, const std::string& url, const std::string* body,
                                             std::chrono::milliseconds left) {
    Answer a;
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The proxy of the environment, by the same rule as the token requests of request profiles.
    auto target = http::parse_url(url);
    const std::string proxy = target ? http::environment_proxy(*target).value_or("") : "";
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    curl_slist* h = curl_slist_append(nullptr, "Accept: */*");
    if (body) {
        h = curl_slist_append(h, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    headers.reset(h);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(std::string("Token refresh timed out"));
    if (rc == CURLE_WRITE_ERROR) return std::unexpected(std::string("Token refresh answer is too large"));
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    char* loc = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) a.location = loc;
    return a;
}

std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::string reason_phrase(unsigned code) {
    // The registered phrases only: codes that some servers use on their own (499, 598...) have none.
    static const std::map<unsigned, const char*> kPhrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto it = kPhrases.find(code);
    return it == kPhrases.end() ? "<unknown status code>" : it->second;
}

std::expected<TokenResponse, std::string> refresh_app_token(const std::string& refresh_token,
                                                            const RefreshOptions& options) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return std::unexpected(std::string("Could not create the HTTP client"));
    const std::string form = "grant_type=refresh_token&refresh_token=" + form_encode(refresh_token);
    const std::string origin = origin_of(options.token_endpoint);
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;

    std::string url = options.token_endpoint;
    bool post = true;
    Answer a;
    for (int hop = 0;; ++hop) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("Token refresh timed out"));
        auto r = send_once(c.get(), url, post ? &form : nullptr, left);
        if (!r) {
            if (r.error() == "Token refresh timed out")
                return std::unexpected("Token refresh timed out after " + limit_text(options.time_limit));
            return std::unexpected(r.error());
        }
        a = std::move(*r);
        const bool redirect =
            a.status == 301 || a.status == 302 || a.status == 303 || a.status == 307 || a.status == 308;
        if (!redirect || a.location.empty()) break;
        if (hop + 1 > options.max_redirects) return std::unexpected(std::string("too many redirects"));
        // The refresh token must not travel to another origin.
        if (origin_of(a.location) != origin)
            return std::unexpected("Token endpoint redirected to another origin (" + origin_of(a.location) +
                                   "); the redirect was not followed");
        if (a.status == 301 || a.status == 302 || a.status == 303) post = false;
        url = a.location;
    }

    std::string text = support::text::utf8_lossy(a.body);
    if (a.status >= 200 && a.status <= 299) {
        auto t = read_token_response(text);
        if (!t) return std::unexpected("Invalid refresh response: " + t.error());
        return *t;
    }
    return std::unexpected("Refresh token error " + std::to_string(a.status) + " " +
                           reason_phrase(static_cast<unsigned>(a.status)) + ": " + text);
}

}  // namespace brevane_lib::infrastructure::app_auth
