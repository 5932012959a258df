#include "infrastructure/oauth/records.hpp"

#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::oauth {

namespace sj = support::json;

namespace {

using sj::finish;
using sj::into;
using sj::into_opt;
using sj::read_fields;
using Field = sj::FieldRule;

Field text(std::string_view key, std::string& t) { return {key, true, true, into(t, sj::as_text)}; }
Field opt_text(std::string_view key, std::optional<std::string>& t) {
    return {key, false, false, into_opt(t, sj::as_text)};
}
Field flag_or(std::string_view key, bool& t) { return {key, false, false, into(t, sj::as_flag)}; }
Field flag(std::string_view key, bool& t) { return {key, true, true, into(t, sj::as_flag)}; }

// Decodes one code point; a bad sequence counts as one non-space byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!is_unicode_space(next_code_point(s, i))) return false;
    return true;
}

bool takes_part(const ExtraParam& p) { return p.enabled.value_or(true) && !is_blank(p.key); }

std::expected<SaveOAuth2ProfileArgs, std::string> read_save_oauth2_profile_args(const Json& v) {
    SaveOAuth2ProfileArgs a;
    std::vector<Field> fields = {text("id", a.id),
                                 opt_text("workspaceId", a.workspace_id),
                                 text("name", a.name),
                                 text("grantType", a.grant_type),
                                 text("authUrl", a.auth_url),
                                 opt_text("tokenUrl", a.token_url),
                                 opt_text("refreshTokenUrl", a.refresh_token_url),
                                 text("clientId", a.client_id),
                                 opt_text("clientSecret", a.client_secret),
                                 text("redirectUri", a.redirect_uri),
                                 opt_text("scope", a.scope),
                                 opt_text("state", a.state),
                                 text("clientAuth", a.client_auth),
                                 text("headerPrefix", a.header_prefix),
                                 opt_text("username", a.username),
                                 opt_text("password", a.password),
                                 opt_text("authRequestParams", a.auth_request_params),
                                 opt_text("tokenRequestParams", a.token_request_params),
                                 opt_text("refreshRequestParams", a.refresh_request_params),
                                 flag("useBrowser", a.use_browser)};
    if (v.is_object()) fields.push_back(flag_or("shareSecrets", a.share_secrets));
    // The array form of this record has an element for every field.
    for (auto& f : fields) f.required_in_array = true;
    auto fault = read_fields(v, "SaveOAuth2ProfileArgs", fields);
    return finish(std::move(a), std::move(fault));
}

}  // namespace brevane_lib::infrastructure::oauth
