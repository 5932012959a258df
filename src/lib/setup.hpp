#pragma once
// The setup hook (once, on the main thread, before the event loop runs) and
// the exit handler (the loop is ending).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace brevane_lib::platform {
class AppHandle;
}
namespace brevane_lib::infrastructure::db {
class Connection;
}

namespace brevane_lib::lib {

inline constexpr std::int64_t kClientProtocol = 2;

struct AreaSteps;

// Opens the database, runs the areas' start-up steps (`steps`, the program's
// are program_areas().steps), registers AppState, starts the background
// tasks and restores the main window. Fails only when a directory is missing;
// a database file that cannot be opened and migrated throws
// platform::StartRefused, whose message names the file and what to do.
std::expected<void, std::string> setup_app(platform::AppHandle& app, const AreaSteps& steps);

// Stops the background services and removes the session marker. Safe when
// setup never registered AppState.
void on_exit(platform::AppHandle& app, const AreaSteps& steps);

// A changed sync client protocol drops every stored sync cursor and epoch.
void check_client_protocol_upgrade(infrastructure::db::Connection& db);

// What the saved window settings ask for.
struct KeepWindow {};
struct MaximizeWindow {};
struct ResizeWindow {
    std::uint32_t width, height;
};
using WindowRestore = std::variant<KeepWindow, MaximizeWindow, ResizeWindow>;
WindowRestore plan_window_restore(const std::optional<std::string>& maximized, const std::optional<std::string>& width,
                                  const std::optional<std::string>& height);

}  // namespace brevane_lib::lib
