// The load-test commands: runs of brevane-meter started by the page, their
// registry, and the reports they write. The bodies are thin; the runs
// themselves are infrastructure/meter_runtime.
#include <chrono>
#include <filesystem>

#include "commands/areas.gen.hpp"
#include "commands/args/load_tests.gen.hpp"
#include "infrastructure/meter_runtime/runs.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "platform/log.hpp"
#include "support/process/spawn.hpp"
#include "support/runtime/granted_paths.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace meter = infrastructure::meter_runtime;

namespace {

// The registry lives as long as the process; the runs' threads share it.
struct LoadTestArea {
    std::shared_ptr<meter::LoadTestRuns> runs = std::make_shared<meter::LoadTestRuns>();
};

meter::LoadTestRuns& runs_of(platform::AppHandle& app) { return *app.state<LoadTestArea>().runs; }

std::optional<std::filesystem::path> executable_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

meter::RunSetting setting_of(platform::AppHandle& app) {
    meter::RunSetting s;
    s.app_data_dir = app.paths().app_data_dir;
    s.exe_dir = executable_folder();
    s.emit = [&app](const nlohmann::ordered_json& payload) { app.emit_ordered("meter://event", payload); };
    s.log = [](const std::string& line) { platform::log_info("meter_runtime", line); };
    return s;
}

Json status_json(const meter::LoadTestStatus& s) { return lib::ordered_answer(meter::load_test_status_to_value(s)); }

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_load_tests(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    area.manage<LoadTestArea>();
    // Plan files of runs that never reached their end (a crash, a kill).
    area.on_started(lib::step_order::kSessionReaper,
                    [](platform::AppHandle& app) { meter::remove_left_plan_files(app.paths().app_data_dir); });
    area.on_exit(lib::step_order::kStopLoadTests,
                 [](platform::AppHandle& app) { meter::kill_load_test_children(runs_of(app)); });
    auto& table = area.commands();

    table.bind<cmd::start_load_test>([](CommandCall& call, const cmd::start_load_test::Args& a) -> Outcome {
        auto& app = call.app();
        auto started = meter::start_load_test_run(app.state<LoadTestArea>().runs, setting_of(app), a.config,
                                                  a.access_token, a.server_url);
        if (!started) return std::unexpected(started.error());
        // The page may copy the report elsewhere ("Save report…").
        support::runtime::dialog_granted_paths({started->report_path});
        return Json(started->run_id);
    });

    table.bind<cmd::stop_load_test>([](CommandCall& call, const cmd::stop_load_test::Args& a) -> Outcome {
        meter::stop_load_test_run(runs_of(call.app()), a.run_id);
        return Json(nullptr);
    });

    table.bind<cmd::get_load_test_status>([](CommandCall& call, const cmd::get_load_test_status::Args& a) -> Outcome {
        return status_json(meter::load_test_status(runs_of(call.app()), a.run_id));
    });

    table.bind<cmd::load_test_open_report>([](CommandCall& call, const cmd::load_test_open_report::Args& a) -> Outcome {
        auto report = meter::report_to_open(call.app().paths().app_data_dir, a.path);
        if (!report) return std::unexpected(report.error());
        auto opened =
            support::process::start_detached_checked({"xdg-open", report->string()}, std::chrono::milliseconds(1500));
        if (!opened) return std::unexpected(opened.error());
        return Json(nullptr);
    });
}
