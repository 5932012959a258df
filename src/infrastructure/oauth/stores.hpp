#pragma once
// The OAuth 2.0 profiles (synced per workspace) and their device-local token
// sets. Run on the caller's locked connection.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/answers.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/oauth/records.hpp"

namespace brevane_lib::infrastructure::oauth {

using db::Connection;

// Saves one profile; gives whether a change was recorded (the caller then
// announces it once the connection is handed back).
std::expected<bool, std::string> save_oauth2_profile(Connection& c, const SaveOAuth2ProfileArgs& a,
                                                     std::int64_t now_ms);
// The workspace's profiles as the page reads them, with the secrets that stay
// on this device filled in from its credential store.
std::expected<std::vector<answers::OAuth2Profile>, std::string> load_oauth2_profiles(Connection& c,
                                                                                     const std::string& workspace_id);
std::expected<void, std::string> delete_oauth2_profile(Connection& c, const std::string& id);

// The token sets of the workspace's profiles; a set that cannot be opened is left out.
std::expected<std::vector<answers::OAuth2TokenRow>, std::string> get_oauth2_tokens(Connection& c,
                                                                                   const std::string& workspace_id);
std::expected<void, std::string> save_oauth2_tokens(Connection& c, const SaveTokensArgs& a);
// The account whose vault key seals a profile's tokens (none: the local key).
std::expected<std::optional<std::string>, std::string> token_key_owner(Connection& c, const std::string& profile_id);
std::expected<void, std::string> clear_oauth2_tokens(Connection& c, const std::string& profile_id);

// The "name" member of a synced payload, when it is a text.
std::optional<std::string> profile_payload_name(const nlohmann::json& payload);
std::optional<std::string> profile_payload_string_field(const std::optional<std::string>& found,
                                                        const nlohmann::json* payload);

}  // namespace brevane_lib::infrastructure::oauth
