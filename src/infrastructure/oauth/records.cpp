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
Field text_or(std::string_view key, std::string& t) { return {key, false, false, into(t, sj::as_text)}; }
Field opt_text(std::string_view key, std::optional<std::string>& t) {
    return {key, false, false, into_opt(t, sj::as_text)};
}
Field flag_or(std::string_view key, bool& t) { return {key, false, false, into(t, sj::as_flag)}; }
Field flag(std::string_view key, bool& t) { return {key, true, true, into(t, sj::as_flag)}; }
Field opt_flag(std::string_view key, std::optional<bool>& t) { return {key, false, false, into_opt(t, sj::as_flag)}; }
Field i64(std::string_view key, std::int64_t& t) { return {key, true, true, into(t, sj::as_int<std::int64_t>)}; }
Field opt_i64(std::string_view key, std::optional<std::int64_t>& t) {
    return {key, false, false, into_opt(t, sj::as_int<std::int64_t>)};
}
Field params_or(std::string_view key, std::vector<ExtraParam>& t) {
    static const auto list = sj::as_list<ExtraParam>(read_extra_param);
    return {key, false, false, into(t, list)};
}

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

bool ExtraParam::takes_part() const { return enabled.value_or(true) && !is_blank(key); }

std::expected<ExtraParam, std::string> read_extra_param(const Json& v) {
    ExtraParam p;
    auto fault = read_fields(
        v, "ExtraParam",
        {text("key", p.key), text("value", p.value), text_or("sendIn", p.send_in), opt_flag("enabled", p.enabled)});
    return finish(std::move(p), std::move(fault));
}

std::expected<AuthorizeArgs, std::string> read_authorize_args(const Json& v) {
    AuthorizeArgs a;
    auto fault =
        read_fields(v, "AuthorizeArgs",
                    {text("authUrl", a.auth_url), text("clientId", a.client_id), text("redirectUri", a.redirect_uri),
                     opt_text("scope", a.scope), opt_text("state", a.state), flag_or("pkce", a.pkce),
                     text_or("responseType", a.response_type), flag_or("useBrowser", a.use_browser),
                     params_or("extraParams", a.extra_params)});
    return finish(std::move(a), std::move(fault));
}

std::expected<ExchangeCodeArgs, std::string> read_exchange_code_args(const Json& v) {
    ExchangeCodeArgs a;
    auto fault = read_fields(v, "ExchangeCodeArgs",
                             {text("tokenUrl", a.token_url), text("code", a.code), text("redirectUri", a.redirect_uri),
                              opt_text("codeVerifier", a.code_verifier), text("clientId", a.client_id),
                              opt_text("clientSecret", a.client_secret), text_or("clientAuth", a.client_auth),
                              params_or("extraParams", a.extra_params)});
    return finish(std::move(a), std::move(fault));
}

std::expected<FetchTokenArgs, std::string> read_fetch_token_args(const Json& v) {
    FetchTokenArgs a;
    auto fault =
        read_fields(v, "FetchTokenArgs",
                    {text("tokenUrl", a.token_url), text("grantType", a.grant_type), opt_text("scope", a.scope),
                     opt_text("username", a.username), opt_text("password", a.password), text("clientId", a.client_id),
                     opt_text("clientSecret", a.client_secret), text_or("clientAuth", a.client_auth),
                     params_or("extraParams", a.extra_params)});
    return finish(std::move(a), std::move(fault));
}

std::expected<RefreshTokenArgs, std::string> read_refresh_token_args(const Json& v) {
    RefreshTokenArgs a;
    auto fault = read_fields(v, "RefreshTokenArgs",
                             {text("tokenUrl", a.token_url), text("refreshToken", a.refresh_token),
                              text("clientId", a.client_id), opt_text("clientSecret", a.client_secret),
                              text_or("clientAuth", a.client_auth), params_or("extraParams", a.extra_params)});
    return finish(std::move(a), std::move(fault));
}

std::expected<SaveTokensArgs, std::string> read_save_tokens_args(const Json& v) {
    SaveTokensArgs a;
    auto fault = read_fields(
        v, "SaveTokensArgs",
        {text("profileId", a.profile_id), text("accessToken", a.access_token),
         opt_text("refreshToken", a.refresh_token), opt_text("tokenType", a.token_type), opt_text("scope", a.scope),
         opt_text("idToken", a.id_token), opt_i64("expiresAt", a.expires_at), i64("obtainedAt", a.obtained_at)});
    return finish(std::move(a), std::move(fault));
}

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
