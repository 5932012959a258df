#pragma once
// The load-test runs of this process: one brevane-meter child per run, its
// two readers and its exit watcher, and the registry of live and finished
// runs. Lock order: the registry's mutex only; a child is signalled through
// its pidfd, which needs no lock of its own.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infrastructure/meter_runtime/child.hpp"
#include "infrastructure/meter_runtime/load_test_config.hpp"

namespace brevane_lib::infrastructure::meter_runtime {

struct LoadTestStatus {
    std::string status;
    std::optional<std::string> message;
    bool operator==(const LoadTestStatus&) const = default;
};

nlohmann::ordered_json load_test_status_to_value(const LoadTestStatus& s);

struct LoadTestRun {
    std::string status = "running";
    std::optional<std::string> message;
    std::shared_ptr<MeterChild> process;
};

struct LoadTestRuns {
    std::mutex mutex;
    std::map<std::string, LoadTestRun> live;
    std::map<std::string, LoadTestStatus> finished;
};

// Where and how a run reports: `emit` sends one "meter://event" payload
// {runId, ev, payload}, from any thread.
struct RunSetting {
    std::filesystem::path app_data_dir;
    std::optional<std::filesystem::path> exe_dir;  // none when it cannot be told
    std::function<void(const nlohmann::ordered_json&)> emit;
    std::function<void(const std::string&)> log;  // notes for the program's log
};

struct MeterProgram {
    std::string program;  // an absolute path, or the bare name for PATH
    bool beside_executable = false;
};

// The meter beside the executable (its platform name first, then the plain
// one), else `brevane-meter` from PATH once it answered "version".
std::expected<MeterProgram, std::string> find_meter(const std::optional<std::filesystem::path>& exe_dir);

std::filesystem::path load_tests_folder(const std::filesystem::path& app_data_dir);

struct StartedRun {
    std::string run_id;
    std::filesystem::path report_path;
};

std::expected<StartedRun, std::string> start_load_test_run(const std::shared_ptr<LoadTestRuns>& runs,
                                                           const RunSetting& setting, const LoadTestConfig& config,
                                                           const std::optional<std::string>& access_token,
                                                           const std::optional<std::string>& server_url);
void stop_load_test_run(LoadTestRuns& runs, const std::string& run_id);
LoadTestStatus load_test_status(LoadTestRuns& runs, const std::string& run_id);
void kill_load_test_children(LoadTestRuns& runs);

// A report of one of this program's runs: an existing regular file, no link,
// directly inside a run folder (load-tests/<run id>/) of the data directory.
std::expected<std::filesystem::path, std::string> report_to_open(const std::filesystem::path& app_data_dir,
                                                                 const std::string& path);

// Plan files left by a run this program could not finish (a crash, a kill)
// and the run folders they leave empty.
void remove_left_plan_files(const std::filesystem::path& app_data_dir);

}  // namespace brevane_lib::infrastructure::meter_runtime
