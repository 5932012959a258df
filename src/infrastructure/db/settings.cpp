#include "infrastructure/db/settings.hpp"

#include "infrastructure/db/connection.hpp"
#include "platform/app.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::db {

namespace rt = support::runtime;

std::expected<std::optional<std::string>, std::string> settings_get_on(Connection& db, std::string_view key) {
    auto s = db.cached("SELECT value FROM settings WHERE key = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, key);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    // A NULL value was never written by the program's own writers; reading it
    // as absent keeps a damaged row from breaking every reader of the key.
    if (!*row || s->is_null(0)) return std::optional<std::string>{};
    return std::optional<std::string>(s->text(0));
}

std::expected<void, std::string> settings_put_on(Connection& db, std::string_view key, std::string_view value) {
    auto s = db.cached("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=?2");
    if (!s) return std::unexpected(s.error());
    s->bind(1, key).bind(2, value);
    return s->run();
}

std::expected<std::optional<std::string>, std::string> settings_get(rt::AppState& state, std::string_view key) {
    auto db = rt::lock_app_db(state);
    if (!db) return std::unexpected(db.error());
    return settings_get_on(**db, key);
}

std::expected<void, std::string> settings_put(rt::AppState& state, std::string_view key, std::string_view value) {
    auto db = rt::lock_app_db(state);
    if (!db) return std::unexpected(db.error());
    return settings_put_on(**db, key, value);
}

std::expected<std::optional<std::string>, std::string> settings_get(platform::AppHandle& app, std::string_view key) {
    return settings_get(app.state<rt::AppState>(), key);
}

std::expected<void, std::string> settings_put(platform::AppHandle& app, std::string_view key, std::string_view value) {
    return settings_put(app.state<rt::AppState>(), key, value);
}

}  // namespace brevane_lib::infrastructure::db
