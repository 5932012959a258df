#pragma once
// The records the OAuth 2.0 commands read from the page. src/commands/commands.txt
// describes them; the build writes the request records and their readers
// (order=document: object members are visited in ascending byte order of
// their keys, the first bad value wins, then the first absent required key in
// declared order is reported; an array is read positionally). The profile's
// record is read here by the same rules, its array form wanting every field.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"

namespace brevane_lib::infrastructure::oauth {

using Json = nlohmann::json;

// Enabled (or unset) and a key that is not blank.
bool takes_part(const ExtraParam& p);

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

std::expected<SaveOAuth2ProfileArgs, std::string> read_save_oauth2_profile_args(const Json& v);

// Empty, or only Unicode white space.
bool is_blank(std::string_view s);

}  // namespace brevane_lib::infrastructure::oauth
