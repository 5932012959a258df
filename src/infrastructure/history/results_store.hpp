#pragma once
// What requests leave behind besides history: saved responses of a request
// item (device-local), snapshots (synced when they carry a workspace id) and
// test-run records (device-local, scoped by account).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/history/history_store.hpp"

namespace brevane_lib::infrastructure::history {

struct TestOutcomeArgs {
    std::string name;
    bool passed = false;
    std::optional<std::string> error;
};

struct SaveResponseArgs {
    std::string request_id;
    std::int64_t status = 0;
    std::optional<std::string> body;
    std::int64_t elapsed_ms = 0;
    std::int64_t size = 0;
    std::vector<HeaderArgs> headers;
    std::vector<TestOutcomeArgs> test_results;
    std::vector<std::string> cookies;
};

std::expected<SaveResponseArgs, std::string> read_save_response_args(const Json& v);

std::expected<std::string, std::string> save_response(db::Connection& c, const SaveResponseArgs& a,
                                                      const std::string& id, std::int64_t now_ms);
std::expected<std::vector<answers::SavedResponse>, std::string> load_responses(db::Connection& c,
                                                                               const std::string& request_id);

// Records "created" in the change log inside the insert's transaction when the
// snapshot carries a workspace id.
std::expected<std::string, std::string> save_snapshot(db::Connection& c, const SaveSnapshotArgs& a,
                                                      const std::string& id, std::int64_t now_ms);
// The lists leave each snapshot's data out.
std::expected<std::vector<answers::RequestSnapshot>, std::string> list_snapshots(db::Connection& c,
                                                                                 const std::string& request_id);
std::expected<std::vector<answers::RequestSnapshot>, std::string> list_workspace_snapshots(
    db::Connection& c, const std::string& workspace_id);
// None when no row has the id.
std::expected<std::optional<answers::RequestSnapshot>, std::string> get_snapshot(db::Connection& c,
                                                                                 const std::string& id);
db::Result delete_snapshot(db::Connection& c, const std::string& id);

inline constexpr std::int64_t kTestRunDefaultLimit = 50;
inline constexpr std::int64_t kTestRunMaxLimit = 500;

std::expected<std::string, std::string> save_test_run(db::Connection& c, const SaveTestRunArgs& a,
                                                      const std::string& id);
std::expected<std::vector<answers::TestRunSummary>, std::string> list_test_runs(
    db::Connection& c, const std::string& workspace_id, const std::string& account_id,
    const std::optional<std::string>& target_node_id, std::optional<std::int64_t> limit);
std::expected<std::optional<answers::TestRun>, std::string> get_test_run(db::Connection& c, const std::string& id,
                                                                         const std::string& account_id);
db::Result delete_test_run(db::Connection& c, const std::string& id, const std::string& account_id);
std::expected<std::int64_t, std::string> rekey_test_runs(db::Connection& c, const std::string& workspace_id,
                                                         const std::string& account_id, const std::string& from,
                                                         const std::string& to);

}  // namespace brevane_lib::infrastructure::history
