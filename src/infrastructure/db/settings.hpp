#pragma once
// The key/value `settings` table of brevane.db.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brevane_lib::platform {
class AppHandle;
}
namespace brevane_lib::support::runtime {
struct AppState;
}

namespace brevane_lib::infrastructure::db {

class Connection;

// The stored text (the empty text included), none when no row exists or the
// row's value is NULL, or the database's error text.
std::expected<std::optional<std::string>, std::string> settings_get(platform::AppHandle& app, std::string_view key);
std::expected<std::optional<std::string>, std::string> settings_get(support::runtime::AppState& state,
                                                                    std::string_view key);
// For code that already holds the connection (inside its own transaction).
std::expected<std::optional<std::string>, std::string> settings_get_on(Connection& db, std::string_view key);

std::expected<void, std::string> settings_put(platform::AppHandle& app, std::string_view key, std::string_view value);
std::expected<void, std::string> settings_put(support::runtime::AppState& state, std::string_view key,
                                              std::string_view value);
std::expected<void, std::string> settings_put_on(Connection& db, std::string_view key, std::string_view value);

}  // namespace brevane_lib::infrastructure::db
