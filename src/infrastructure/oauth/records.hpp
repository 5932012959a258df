#pragma once
// The records the OAuth 2.0 commands read from the page, and the one reader
// they share: object members are visited in ascending byte order of their
// keys (the first bad value wins), then the first absent required key in
// declared order is reported; an array is read positionally.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::oauth {

using Json = nlohmann::json;

// One extra parameter of a request; `send_in` is kept as given ("url",
// "header", "body"; anything else goes nowhere).
struct ExtraParam {
    std::string key;
    std::string value;
    std::string send_in = "url";
    std::optional<bool> enabled;

    // Enabled (or unset) and a key that is not blank.
    bool takes_part() const;
};

struct AuthorizeArgs {
    std::string auth_url;
    std::string client_id;
    std::string redirect_uri;
    std::optional<std::string> scope;
    std::optional<std::string> state;
    bool pkce = false;
    std::string response_type = "code";
    bool use_browser = false;
    std::vector<ExtraParam> extra_params;
};

struct ExchangeCodeArgs {
    std::string token_url;
    std::string code;
    std::string redirect_uri;
    std::optional<std::string> code_verifier;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string client_auth = "basic_header";
    std::vector<ExtraParam> extra_params;
};

struct FetchTokenArgs {
    std::string token_url;
    std::string grant_type;
    std::optional<std::string> scope;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string client_auth = "basic_header";
    std::vector<ExtraParam> extra_params;
};

struct RefreshTokenArgs {
    std::string token_url;
    std::string refresh_token;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string client_auth = "basic_header";
    std::vector<ExtraParam> extra_params;
};

struct SaveTokensArgs {
    std::string profile_id;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> expires_at;
    std::int64_t obtained_at = 0;
};

struct SaveOAuth2ProfileArgs {
    std::string id;
    std::optional<std::string> workspace_id;
    std::string name;
    std::string grant_type;
    std::string auth_url;
    std::optional<std::string> token_url;
    std::optional<std::string> refresh_token_url;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string redirect_uri;
    std::optional<std::string> scope;
    std::optional<std::string> state;
    std::string client_auth;
    std::string header_prefix;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> auth_request_params;
    std::optional<std::string> token_request_params;
    std::optional<std::string> refresh_request_params;
    bool use_browser = false;
    // Whether the client secret and password travel with the synced profile.
    // Only read by key: the positional form keeps its twenty elements.
    bool share_secrets = false;
};

std::expected<ExtraParam, std::string> read_extra_param(const Json& v);
std::expected<AuthorizeArgs, std::string> read_authorize_args(const Json& v);
std::expected<ExchangeCodeArgs, std::string> read_exchange_code_args(const Json& v);
std::expected<FetchTokenArgs, std::string> read_fetch_token_args(const Json& v);
std::expected<RefreshTokenArgs, std::string> read_refresh_token_args(const Json& v);
std::expected<SaveTokensArgs, std::string> read_save_tokens_args(const Json& v);
std::expected<SaveOAuth2ProfileArgs, std::string> read_save_oauth2_profile_args(const Json& v);

// Empty, or only Unicode white space.
bool is_blank(std::string_view s);

}  // namespace brevane_lib::infrastructure::oauth
