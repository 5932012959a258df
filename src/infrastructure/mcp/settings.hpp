#pragma once
// The endpoint's settings (rows of the `settings` table) and its bearer
// token, kept in the credential store. Every function here runs while the
// caller holds the application database lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::app_auth {
class CredentialStore;
}

namespace brevane_lib::infrastructure::mcp {

using db::Connection;

inline constexpr std::string_view kEnabledKey = "mcp_enabled";
inline constexpr std::string_view kPortKey = "mcp_port";
inline constexpr std::string_view kAllowDeletesKey = "mcp_allow_deletes";
// Where releases before the credential store kept the token in clear text.
inline constexpr std::string_view kLegacyTokenKey = "mcp_token";
inline constexpr const char* kTokenAccount = "mcp-token";
inline constexpr std::uint16_t kDefaultPort = 4630;

std::expected<std::optional<std::string>, std::string> mcp_setting_get(Connection& conn, std::string_view key);
std::expected<void, std::string> mcp_setting_put(Connection& conn, std::string_view key, std::string_view value);

// The port text as the setting holds it: 4630 when it is no number, else
// clamped to 1024..65535.
std::uint16_t parse_port_setting(std::optional<std::string> value);
std::uint16_t mcp_port_setting(Connection& conn);
// On only for exactly "1".
bool mcp_flag(Connection& conn, std::string_view key);

// 32 random bytes, unpadded base64url: 43 characters.
std::string new_mcp_token();
// The installation's token, moved out of the settings table or made when missing.
std::expected<std::string, std::string> ensure_mcp_token(Connection& conn, app_auth::CredentialStore& store);
std::expected<std::string, std::string> store_new_mcp_token(Connection& conn, app_auth::CredentialStore& store);

}  // namespace brevane_lib::infrastructure::mcp
