// Empty until their areas arrive; each area replaces its own function body.
#include "lib/setup_hooks.hpp"

#include "infrastructure/sync/startup_repairs.hpp"
#include "support/runtime/settings.hpp"

namespace brevane_lib::lib::hooks {

std::expected<std::int64_t, std::string> collapse_never_published_deletes(infrastructure::db::Connection& db) {
    return infrastructure::sync::collapse_never_published_deletes(db);
}

std::expected<std::int64_t, std::string> refresh_legacy_item_baselines(infrastructure::db::Connection& db) {
    return infrastructure::sync::refresh_legacy_item_baselines(db);
}

std::expected<void, std::string> ensure_mcp_token(infrastructure::db::Connection&) { return {}; }

std::expected<std::optional<std::string>, std::string> mcp_setting_get(infrastructure::db::Connection& db,
                                                                        const std::string& key) {
    return support::runtime::settings_get_on(db, key);
}

std::expected<void, std::string> start_mcp_server(platform::AppHandle&, support::runtime::AppState&) {
    return std::unexpected(std::string("the MCP endpoint is not part of this build"));
}

void reap_idle_sessions(platform::AppHandle&) {}
void close_all_sessions(support::runtime::AppState&) {}
void stop_mcp_server(support::runtime::AppState&) {}
void kill_load_test_children(support::runtime::AppState&) {}
void stop_all_tunnels(support::runtime::AppState&) {}

}  // namespace brevane_lib::lib::hooks
