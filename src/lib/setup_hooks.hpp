#pragma once
// The start-up and exit steps whose areas fill them in. Each is called at
// one fixed place of the setup hook or the exit handler; until its area
// provides it, it does nothing (and reports nothing).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace brevane_lib::platform {
class AppHandle;
}
namespace brevane_lib::infrastructure::db {
class Connection;
}
namespace brevane_lib::support::runtime {
struct AppState;
}

namespace brevane_lib::lib::hooks {

// Sync change-log repairs on the connection before it is shared; each gives
// the number of rows changed.
std::expected<std::int64_t, std::string> collapse_never_published_deletes(infrastructure::db::Connection& db);
std::expected<std::int64_t, std::string> refresh_legacy_item_baselines(infrastructure::db::Connection& db);

// MCP endpoint: the token check and the stored `mcp_enabled` value.
std::expected<void, std::string> ensure_mcp_token(infrastructure::db::Connection& db);
std::expected<std::optional<std::string>, std::string> mcp_setting_get(infrastructure::db::Connection& db,
                                                                        const std::string& key);
// Runs on a worker thread; a failure is logged by the caller.
std::expected<void, std::string> start_mcp_server(platform::AppHandle& app, support::runtime::AppState& state);

// Database sessions: the idle sweep (runs for the life of the process) and
// closing everything at exit.
void reap_idle_sessions(platform::AppHandle& app);
void close_all_sessions(support::runtime::AppState& state);

// Exit: stop what holds outside resources.
void stop_mcp_server(support::runtime::AppState& state);
void kill_load_test_children(support::runtime::AppState& state);
void stop_all_tunnels(support::runtime::AppState& state);

}  // namespace brevane_lib::lib::hooks
