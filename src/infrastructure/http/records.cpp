#include "infrastructure/http/records.hpp"

#include "infrastructure/http/text.hpp"
#include "support/expected/try.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::http {

namespace sj = support::json;

namespace {

// Absent keeps the default; any present value, null included, must be a boolean.
std::expected<void, std::string> read_flag(const sj::RecordReader& r, std::string_view key, bool& out) {
    const sj::Json* v = r.field(key);
    if (!v) return {};
    auto b = sj::as_flag(*v);
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
}

}  // namespace

std::expected<HttpRequestOptions, std::string> read_http_request_options(const nlohmann::json& value) {
    auto r = sj::RecordReader::open(
        value, "HttpRequestOptions",
        {"verify_ssl", "timeout_ms", "proxy", "request_id", "accountId", "http_version", "follow_redirects",
         "follow_original_method", "follow_auth_header", "remove_referer_on_redirect", "max_redirects",
         "disable_cookie_jar", "tls_disabled_protocols", "body_base64", "same_origin_redirects"});
    if (!r) return std::unexpected(r.error());
    HttpRequestOptions o;
    BREVANE_TRY(read_flag(*r, "verify_ssl", o.verify_ssl));
    auto t = r->opt_u64("timeout_ms");
    if (!t) return std::unexpected(t.error());
    o.timeout_ms = *t;
    for (auto [key, dst] : {std::pair{"proxy", &o.proxy}, std::pair{"request_id", &o.request_id},
                            std::pair{"accountId", &o.account_id}, std::pair{"http_version", &o.http_version}}) {
        auto s = r->opt_text(key);
        if (!s) return std::unexpected(s.error());
        *dst = *s;
    }
    BREVANE_TRY(read_flag(*r, "follow_redirects", o.follow_redirects));
    BREVANE_TRY(read_flag(*r, "follow_original_method", o.follow_original_method));
    BREVANE_TRY(read_flag(*r, "follow_auth_header", o.follow_auth_header));
    BREVANE_TRY(read_flag(*r, "remove_referer_on_redirect", o.remove_referer_on_redirect));
    if (r->has("max_redirects")) {
        auto m = r->req_u32("max_redirects");
        if (!m) return std::unexpected(m.error());
        o.max_redirects = *m;
    }
    BREVANE_TRY(read_flag(*r, "disable_cookie_jar", o.disable_cookie_jar));
    BREVANE_TRY(read_flag(*r, "body_base64", o.body_base64));
    BREVANE_TRY(read_flag(*r, "same_origin_redirects", o.same_origin_redirects));
    if (r->has("tls_disabled_protocols")) {
        auto l = r->req_text_list("tls_disabled_protocols");
        if (!l) return std::unexpected(l.error());
        o.tls_disabled_protocols = *l;
    }
    return o;
}

std::expected<FormDataPart, std::string> read_form_data_part(const nlohmann::json& value) {
    auto r = sj::RecordReader::open(value, "FormDataPart", {"key", "type", "value", "file_path"});
    if (!r) return std::unexpected(r.error());
    FormDataPart p;
    auto k = r->req_text("key");
    if (!k) return std::unexpected(k.error());
    auto t = r->req_text("type");
    if (!t) return std::unexpected(t.error());
    auto v = r->opt_text("value");
    if (!v) return std::unexpected(v.error());
    auto f = r->opt_text("file_path");
    if (!f) return std::unexpected(f.error());
    return FormDataPart{*k, *t, *v, *f};
}

std::expected<std::vector<FormDataPart>, std::string> read_form_data(const nlohmann::json& value) {
    return sj::as_list<FormDataPart>(read_form_data_part)(value);
}

nlohmann::ordered_json http_response_to_json(HttpResponse&& r) {
    // The body is moved, not copied.
    nlohmann::ordered_json j;
    j["status"] = r.status;
    j["headers"] = r.headers;
    if (!r.set_cookie_headers.empty()) j["set_cookie_headers"] = std::move(r.set_cookie_headers);
    j["body"] = std::move(r.body);
    j["isBase64"] = r.is_base64;
    j["elapsed_ms"] = r.elapsed_ms;
    j["size"] = r.size;
    return j;
}

namespace {

// The escape of one byte of a JSON string, as the JSON library writes it
// (without escaping what is not ASCII); empty for a byte that stands as itself.
std::string_view escape_of(unsigned char c, char (&buf)[7]) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (c >= 0x20) return {};
    static constexpr char hex[] = "0123456789abcdef";
    buf[0] = '\\';
    buf[1] = 'u';
    buf[2] = '0';
    buf[3] = '0';
    buf[4] = hex[c >> 4];
    buf[5] = hex[c & 15];
    return {buf, 6};
}

// Appends the JSON string of valid UTF-8 text; `out` has room for it already.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    char buf[7];
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto e = escape_of(static_cast<unsigned char>(s[i]), buf);
        if (e.empty()) continue;
        out.append(s.data() + run, i - run);
        out.append(e);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::size_t json_string_size(std::string_view s) {
    std::size_t n = s.size() + 2;
    char buf[7];
    for (unsigned char c : s)
        if (c < 0x20 || c == '"' || c == '\\') n += escape_of(c, buf).size() - 1;
    return n;
}

}  // namespace

std::string http_response_json_text(HttpResponse&& r) {
    constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
    // The small members as the JSON library writes them; only the body is written here.
    std::string head = R"({"status":)" + std::to_string(r.status) + R"(,"headers":)" +
                       nlohmann::ordered_json(r.headers).dump(-1, ' ', false, replace);
    if (!r.set_cookie_headers.empty())
        head += R"(,"set_cookie_headers":)" +
                nlohmann::ordered_json(std::move(r.set_cookie_headers)).dump(-1, ' ', false, replace);
    head += R"(,"body":)";
    std::string tail = std::string(R"(,"isBase64":)") + (r.is_base64 ? "true" : "false") + R"(,"elapsed_ms":)" +
                       std::to_string(r.elapsed_ms) + R"(,"size":)" + std::to_string(r.size) + "}";
    // A body that is not valid UTF-8 (never so from the executor) is written with its faults replaced.
    const bool plain = is_valid_utf8(r.body);
    std::string body = plain ? std::string() : nlohmann::ordered_json(r.body).dump(-1, ' ', false, replace);
    std::string out;
    out.reserve(head.size() + (plain ? json_string_size(r.body) : body.size()) + tail.size());
    out += head;
    if (plain)
        append_json_string(out, r.body);
    else
        out += body;
    out += tail;
    return out;
}

}  // namespace brevane_lib::infrastructure::http
