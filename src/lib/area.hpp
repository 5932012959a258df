#pragma once
// An area is one feature of the program (items, cookies, sync, ...). It adds
// everything it brings in one registration of its own: its command bodies,
// the state it keeps, its start-up and exit steps and its clean-up after a
// workspace is deleted. The list of areas comes from the command description
// (src/commands/commands.txt, "provided"), so no central file names them.

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/areas.hpp"
#include "lib/command.hpp"
#include "platform/app.hpp"

#include "infrastructure/db/workspace_store.hpp"

namespace brevane_lib::lib {

// Order keys of the start-up and exit steps. Steps of all areas run in
// increasing key; the keys fix the order the program has always kept.
namespace step_order {
// On the open connection, before it is shared.
inline constexpr int kChangeLogCollapse = 100;
inline constexpr int kLegacyBaselines = 110;
inline constexpr int kClientProtocol = 120;
inline constexpr int kMcpToken = 130;
// Once the application state is managed.
inline constexpr int kCredentialStore = 90;
inline constexpr int kSessionReaper = 100;
inline constexpr int kMcpAutoStart = 110;
// At exit.
inline constexpr int kStopMcp = 100;
inline constexpr int kStopLoadTests = 110;
inline constexpr int kStopTunnels = 120;
inline constexpr int kCloseSessions = 130;
}  // namespace step_order

using DatabaseStep = std::function<void(infrastructure::db::Connection&)>;
using AppStep = std::function<void(platform::AppHandle&)>;
using WorkspaceCleanup = infrastructure::db::WorkspaceCleanup;

// What the areas registered, in run order.
struct AreaSteps {
    std::vector<std::pair<int, DatabaseStep>> on_database;
    std::vector<AppStep> manage;  // creates each area's own managed state
    std::vector<std::pair<int, AppStep>> on_started;
    std::vector<std::pair<int, AppStep>> on_exit;
    std::vector<WorkspaceCleanup> workspace_cleanups;
};

class AreaBuilder {
  public:
    AreaBuilder(CommandTable& table, AreaSteps& steps) : table_(table), steps_(steps) {}

    CommandTable& commands() { return table_; }
    // Runs on the open database before the application state shares it
    // (repairs, tokens). A step logs its own failures.
    void on_database(int order, DatabaseStep step) { steps_.on_database.emplace_back(order, std::move(step)); }
    // Runs once the application state is managed (background tasks).
    void on_started(int order, AppStep step) { steps_.on_started.emplace_back(order, std::move(step)); }
    // Runs while the loop ends; a step that throws does not stop the others.
    void on_exit(int order, AppStep step) { steps_.on_exit.emplace_back(order, std::move(step)); }
    // State the area keeps for itself, managed on the application handle
    // (AppHandle::manage) before any command can run.
    template <class T>
    void manage() {
        steps_.manage.push_back([](platform::AppHandle& app) { app.manage(std::make_shared<T>()); });
    }
    // Runs after a workspace deletion has committed, with what it removed.
    void on_workspace_deleted(WorkspaceCleanup fn) { steps_.workspace_cleanups.push_back(std::move(fn)); }

  private:
    CommandTable& table_;
    AreaSteps& steps_;
};

// Every area of the program, attached once.
struct ProgramAreas {
    CommandTable commands;
    AreaSteps steps;
};

// Attaches every area of `areas`, its steps sorted into run order.
ProgramAreas collect_areas(std::span<const cmd::AreaAttach> areas);
// Attaches the named areas of `areas` only: their commands to `table` and,
// when `app` is given, their managed state to it. A name outside `areas`
// ends the process (a test asked for an area that does not exist).
void attach_areas(std::span<const cmd::AreaAttach> areas, CommandTable& table, platform::AppHandle* app,
                  std::initializer_list<std::string_view> names);

// The program's own areas, those the command description marks "provided".
// The list names every area's registration, so it and these two are defined
// in the layer that holds the areas (src/presentation/program_areas.cpp),
// never called from this one.
const ProgramAreas& program_areas();
void attach_areas(CommandTable& table, platform::AppHandle* app, std::initializer_list<std::string_view> names);

}  // namespace brevane_lib::lib
