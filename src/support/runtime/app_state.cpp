#include "support/runtime/app_state.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/app.hpp"

namespace brevane_lib::support::runtime {

DbGuard::DbGuard(PoisonMutex& m, infrastructure::db::Connection& c)
    : m_(&m), conn_(&c), exceptions_at_entry_(std::uncaught_exceptions()) {}

DbGuard::DbGuard(DbGuard&& o) noexcept : m_(o.m_), conn_(o.conn_), exceptions_at_entry_(o.exceptions_at_entry_) {
    o.m_ = nullptr;
    o.conn_ = nullptr;
}

DbGuard::~DbGuard() {
    if (!m_) return;
    // Leaving by exception may have left the connection mid-work (an open
    // transaction, a half-applied change): later holders must know.
    if (std::uncaught_exceptions() > exceptions_at_entry_) m_->poison();
    m_->unlock();
}

AppState::AppState(std::shared_ptr<infrastructure::db::Connection> connection) : db(std::move(connection)) {}
AppState::~AppState() = default;

std::expected<DbGuard, std::string> lock_app_db(AppState& state) {
    state.db_mutex.lock();
    if (state.db_mutex.poisoned() || !state.db) {
        bool poisoned = state.db_mutex.poisoned();
        state.db_mutex.unlock();
        if (poisoned) return std::unexpected(std::string(kPoisonedLock));
        return std::unexpected(std::string("database is not open"));
    }
    return DbGuard(state.db_mutex, *state.db);
}

std::expected<DbGuard, std::string> lock_app_db(platform::AppHandle& app) { return lock_app_db(app.state<AppState>()); }

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_secs() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string new_id() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out, 36);
}

void emit_data_changed(platform::AppHandle& app, std::string_view workspace_id, std::string_view entity_type,
                       std::string_view entity_id) {
    try {
        // Members in the event's order.
        app.emit_ordered("brevane://data-changed", nlohmann::ordered_json{{"workspaceId", std::string(workspace_id)},
                                                                          {"entityType", std::string(entity_type)},
                                                                          {"entityId", std::string(entity_id)}});
    } catch (...) {}
}

}  // namespace brevane_lib::support::runtime
