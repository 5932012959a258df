#include "infrastructure/http/records.hpp"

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
         "disable_cookie_jar", "tls_disabled_protocols", "body_base64"});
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

}  // namespace brevane_lib::infrastructure::http
