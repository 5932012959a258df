#pragma once
// The mock servers, their scenarios and their stored state in the app
// database. Mocks and scenarios are synced: a save or delete records the change
// in the change log when the row belongs to a workspace. State rows stay on
// this device.

#include <cstdint>
#include <map>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::mock_runtime {

using Connection = db::Connection;
using Result = std::expected<void, std::string>;

struct SaveMockArgs {
    std::string id;
    std::optional<std::string> workspace_id;
    std::string name;
    std::string description;
    std::optional<std::string> source_collection_id;
    std::int64_t preferred_port = 4500;
    std::optional<std::string> default_scenario_id;
    std::string config;
    std::int64_t sort_order = 0;
};

struct SaveMockScenarioArgs {
    std::string id;
    std::string mock_id;
    std::optional<std::string> workspace_id;
    std::string name;
    std::string script;
    std::string examples;
    std::int64_t sort_order = 0;
};

std::expected<SaveMockArgs, std::string> read_save_mock_args(const nlohmann::json& v);
std::expected<SaveMockScenarioArgs, std::string> read_save_mock_scenario_args(const nlohmann::json& v);

// What a save announces once committed: nothing for a row outside any workspace.
struct Announce {
    std::optional<std::string> workspace_id;
};

std::expected<nlohmann::ordered_json, std::string> load_mocks(Connection& c, const std::string& workspace_id);
std::expected<Announce, std::string> save_mock(Connection& c, const SaveMockArgs& a, std::int64_t now);
// The share is stopped by the caller first.
Result delete_mock(Connection& c, const std::string& id, std::int64_t now);
std::expected<nlohmann::ordered_json, std::string> load_mock_scenarios(Connection& c, const std::string& mock_id);
std::expected<Announce, std::string> save_mock_scenario(Connection& c, const SaveMockScenarioArgs& a, std::int64_t now);
Result delete_mock_scenario(Connection& c, const std::string& id);
std::expected<nlohmann::ordered_json, std::string> get_mock_state(Connection& c, const std::string& mock_id);
Result clear_mock_state_rows(Connection& c, const std::string& mock_id, const std::optional<std::string>& session);

// One "state" line of a runner: a value stores the row, none deletes it.
Result persist_mock_state(Connection& c, const std::string& mock_id, const std::string& session, const std::string& key,
                          const std::optional<nlohmann::json>& value, std::int64_t now);

// The preferred port of a live mock.
std::expected<std::int64_t, std::string> live_mock_port(Connection& c, const std::string& id);

// The "load" line for a runner (its "op" is "load").
std::expected<nlohmann::json, std::string> build_mock_load_message(Connection& c, const std::string& id,
                                                                   const std::map<std::string, std::string>& vars);

}  // namespace brevane_lib::infrastructure::mock_runtime
