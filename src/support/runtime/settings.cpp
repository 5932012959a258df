#include "support/runtime/settings.hpp"

#include <sqlite3.h>

#include "infrastructure/db/connection.hpp"
#include "platform/app.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::support::runtime {

namespace {

struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
};

}  // namespace

std::expected<std::optional<std::string>, std::string> settings_get_on(infrastructure::db::Connection& db,
                                                                       std::string_view key) {
    sqlite3* raw = db.raw();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT value FROM settings WHERE key = ?1", -1, &s, nullptr) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(raw)));
    Finalize f{s};
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return std::optional<std::string>{};
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(raw)));
    // A NULL value was never written by the program's own writers; reading it
    // as absent keeps a damaged row from breaking every reader of the key.
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return std::optional<std::string>{};
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    int n = sqlite3_column_bytes(s, 0);
    return std::optional<std::string>(std::string(text ? text : "", static_cast<std::size_t>(n)));
}

std::expected<void, std::string> settings_put_on(infrastructure::db::Connection& db, std::string_view key,
                                                 std::string_view value) {
    sqlite3* raw = db.raw();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=?2",
                           -1, &s, nullptr) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(raw)));
    Finalize f{s};
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(raw)));
    return {};
}

std::expected<std::optional<std::string>, std::string> settings_get(AppState& state, std::string_view key) {
    auto db = lock_app_db(state);
    if (!db) return std::unexpected(db.error());
    return settings_get_on(**db, key);
}

std::expected<void, std::string> settings_put(AppState& state, std::string_view key, std::string_view value) {
    auto db = lock_app_db(state);
    if (!db) return std::unexpected(db.error());
    return settings_put_on(**db, key, value);
}

std::expected<std::optional<std::string>, std::string> settings_get(platform::AppHandle& app, std::string_view key) {
    return settings_get(app.state<AppState>("brevane_lib::support::runtime::AppState"), key);
}

std::expected<void, std::string> settings_put(platform::AppHandle& app, std::string_view key, std::string_view value) {
    return settings_put(app.state<AppState>("brevane_lib::support::runtime::AppState"), key, value);
}

}  // namespace brevane_lib::support::runtime
