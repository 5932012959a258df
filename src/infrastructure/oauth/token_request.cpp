#include "infrastructure/oauth/token_request.hpp"

#include <algorithm>
#include <map>

#include "infrastructure/app_auth/token_refresh.hpp"
#include "infrastructure/http/environment_proxy.hpp"
#include "infrastructure/http/executor.hpp"
#include "infrastructure/http/text.hpp"
#include "infrastructure/http/url.hpp"
#include "support/json/strict.hpp"
#include "support/text/ascii.hpp"
#include "support/text/form.hpp"
#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::oauth {

using support::text::form_encode;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return support::text::utf8_lossy(out);
}

std::string base64_decode(std::string_view s) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

void apply_client_auth(TokenRequest& r, const std::string& client_auth, const std::string& client_id,
                       const std::optional<std::string>& client_secret) {
    if (client_auth == "basic_header") {
        r.headers.emplace_back("Authorization",
                               "Basic " + http::base64_encode(client_id + ":" + client_secret.value_or("")));
        return;
    }
    r.form.emplace_back("client_id", client_id);
    if (client_secret && !client_secret->empty()) r.form.emplace_back("client_secret", *client_secret);
}

void apply_extra_params(TokenRequest& r, const std::vector<ExtraParam>& params) {
    for (const auto& p : params)
        if (takes_part(p) && p.send_in == "header") r.headers.emplace_back(p.key, p.value);
    for (const auto& p : params)
        if (takes_part(p) && p.send_in == "body") r.form.emplace_back(p.key, p.value);
}

TokenRequest finish_request(const std::string& token_url, Form form, const std::string& client_auth,
                            const std::string& client_id, const std::optional<std::string>& client_secret,
                            const std::vector<ExtraParam>& params) {
    TokenRequest r;
    r.url = append_url_params(token_url, params);
    r.form = std::move(form);
    r.headers.emplace_back("Accept", "application/json");
    apply_client_auth(r, client_auth, client_id, client_secret);
    apply_extra_params(r, params);
    const bool has_type = std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
        return support::text::ascii_iequals(h.first, "Content-Type");
    });
    if (!has_type) r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return r;
}

// A decimal integer text: digits, one optional sign, nothing else.
std::optional<std::int64_t> integer_text(const std::string& s) {
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    try {
        std::size_t used = 0;
        long long v = std::stoll(s, &used, 10);
        if (used != s.size()) return std::nullopt;
        return static_cast<std::int64_t>(v);
    } catch (...) {
        return std::nullopt;
    }
}

std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        std::size_t len = support::text::utf8_sequence_length(s, i);
        i += len ? len : 1;
        ++count;
    }
    return s.substr(0, i);
}

}  // namespace

nlohmann::ordered_json token_result_to_json(const OAuth2TokenResult& r) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["accessToken"] = r.access_token;
    if (r.refresh_token) o["refreshToken"] = *r.refresh_token;
    if (r.token_type) o["tokenType"] = *r.token_type;
    if (r.scope) o["scope"] = *r.scope;
    if (r.id_token) o["idToken"] = *r.id_token;
    if (r.expires_in) o["expiresIn"] = *r.expires_in;
    return o;
}

std::string form_serialize(const Form& form) {
    std::string out;
    for (const auto& [k, v] : form) {
        if (!out.empty()) out += '&';
        out += form_encode(k) + "=" + form_encode(v);
    }
    return out;
}

Form form_parse(std::string_view text) {
    Form out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(form_decode(pair), "");
            else
                out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::string TokenRequest::body() const { return form_serialize(form); }

std::string append_url_params(const std::string& url, const std::vector<ExtraParam>& params) {
    Form pairs;
    for (const auto& p : params)
        if (takes_part(p) && p.send_in == "url") pairs.emplace_back(p.key, p.value);
    if (pairs.empty()) return url;
    auto parsed = http::parse_url(url);
    if (!parsed) return url;
    std::string query = parsed->query.value_or("");
    const std::string extra = form_serialize(pairs);
    parsed->query = query.empty() ? extra : query + "&" + extra;
    return parsed->serialize();
}

TokenRequest build_exchange_code_request(const ExchangeCodeArgs& a) {
    Form form{{"grant_type", "authorization_code"}, {"code", a.code}, {"redirect_uri", a.redirect_uri}};
    if (a.code_verifier) form.emplace_back("code_verifier", *a.code_verifier);
    return finish_request(a.token_url, std::move(form), a.client_auth, a.client_id, a.client_secret, a.extra_params);
}

TokenRequest build_fetch_token_request(const FetchTokenArgs& a) {
    Form form{{"grant_type", a.grant_type}};
    if (a.scope && !a.scope->empty()) form.emplace_back("scope", *a.scope);
    if (a.grant_type == "password") {
        form.emplace_back("username", a.username.value_or(""));
        form.emplace_back("password", a.password.value_or(""));
    }
    return finish_request(a.token_url, std::move(form), a.client_auth, a.client_id, a.client_secret, a.extra_params);
}

TokenRequest build_refresh_token_request(const RefreshTokenArgs& a) {
    Form form{{"grant_type", "refresh_token"}, {"refresh_token", a.refresh_token}};
    return finish_request(a.token_url, std::move(form), a.client_auth, a.client_id, a.client_secret, a.extra_params);
}

std::expected<OAuth2TokenResult, std::string> read_token_response(unsigned status, const std::string& raw) {
    namespace sj = support::json;
    const std::string body = support::text::utf8_lossy(raw);
    Json doc;
    bool parsed_json = false;
    if (auto j = sj::parse_strict(body); j) {
        doc = std::move(*j);
        parsed_json = true;
    } else {
        // Duplicate keys are fine in an answer: the last one counts.
        try {
            doc = Json::parse(body);
            parsed_json = true;
        } catch (...) {}
    }
    if (!parsed_json) {
        doc = Json::object();
        for (auto& [k, v] : form_parse(body)) doc[k] = v;
    }
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!doc.is_object()) return std::nullopt;
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (status < 200 || status > 299) {
        const std::string code = text_of("error").value_or("token_request_failed");
        const std::string description = text_of("error_description").value_or("");
        if (!description.empty()) return std::unexpected(code + ": " + description);
        return std::unexpected(code + " (" + std::to_string(status) + " " + app_auth::reason_phrase(status) +
                               "): " + first_chars(body, 500));
    }
    auto access = text_of("access_token");
    if (!access) return std::unexpected(std::string("token response missing access_token"));
    OAuth2TokenResult r;
    r.access_token = *access;
    r.refresh_token = text_of("refresh_token");
    r.token_type = text_of("token_type");
    r.scope = text_of("scope");
    r.id_token = text_of("id_token");
    if (doc.is_object()) {
        auto it = doc.find("expires_in");
        if (it != doc.end()) {
            if (it->is_number_integer() && !it->is_number_unsigned())
                r.expires_in = it->get<std::int64_t>();
            else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
                r.expires_in = static_cast<std::int64_t>(it->get<std::uint64_t>());
            else if (it->is_string())
                r.expires_in = integer_text(it->get<std::string>());
        }
    }
    return r;
}

std::expected<OAuth2TokenResult, std::string> send_token_request(const TokenRequest& request,
                                                                 const SendOptions& options) {
    http::HttpRequestOptions opts;
    opts.timeout_ms = options.timeout_ms;
    opts.follow_redirects = false;
    opts.disable_cookie_jar = true;
    // A parameter named like a header already set goes as a line of its own beside it.
    http::HttpCall call{"POST", request.url, request.body(), std::nullopt, std::nullopt, request.headers};
    auto start = http::parse_url(request.url);
    const std::string first_origin = start ? start->origin() : std::string();
    const http::DbLocker no_jar = []() -> std::expected<http::DbLease, std::string> {
        return std::unexpected(std::string("no cookie jar"));
    };
    for (std::uint32_t hops = 0;; ++hops) {
        http::CancelToken cancel;
        auto target = http::parse_url(call.url);
        opts.proxy = target ? http::environment_proxy(*target) : std::nullopt;
        auto answer = http::execute_http_request(opts, call, no_jar, cancel);
        if (!answer) return std::unexpected(answer.error());
        const unsigned status = answer->status;
        auto location = answer->headers.find("location");
        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                              location != answer->headers.end();
        if (!redirect) {
            std::string body = answer->is_base64 ? base64_decode(answer->body) : std::move(answer->body);
            return read_token_response(status, body);
        }
        if (hops >= options.max_redirects)
            return std::unexpected("Exceeded the maximum number of redirects (" +
                                   std::to_string(options.max_redirects) + ") at the token endpoint");
        auto base = http::parse_url(call.url);
        if (!base) return std::unexpected(base.error());
        auto next = http::resolve_url(*base, location->second);
        if (!next) return std::unexpected("invalid redirect Location " + location->second + ": " + next.error());
        if (next->origin() != first_origin)
            return std::unexpected("token endpoint redirected to another origin (" + next->origin() +
                                   "); the request was not sent there");
        call.url = next->serialize();
        if (status != 307 && status != 308) {
            call.method = "GET";
            call.body.reset();
            std::erase_if(call.header_lines,
                          [](const auto& h) { return support::text::ascii_iequals(h.first, "Content-Type"); });
        }
    }
}

}  // namespace brevane_lib::infrastructure::oauth
