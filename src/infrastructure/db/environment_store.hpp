#pragma once
// Environments of a workspace with their ordered variables.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"

namespace brevane_lib::infrastructure::db {

struct SaveEnvVariableArgs {
    std::optional<std::string> id;
    std::string key;
    std::string value;
    bool secret = false;
    bool enabled = true;
    std::int64_t sort_order = 0;
};

struct SaveEnvironmentArgs {
    std::string id;
    std::optional<std::string> workspace_id;
    std::string name;
    bool is_global = false;
    std::int64_t sort_order = 0;
    std::vector<SaveEnvVariableArgs> variables;
};

std::expected<SaveEnvVariableArgs, std::string> read_save_env_variable_args(const Json& v);
std::expected<SaveEnvironmentArgs, std::string> read_save_environment_args(const Json& v);

std::expected<Json, std::string> load_environments(Connection& c, const std::string& workspace_id);
// `make_id` gives the ids of variables sent without one.
std::expected<std::vector<Changed>, std::string> save_environment(Connection& c, const SaveEnvironmentArgs& a,
                                                                  std::int64_t now,
                                                                  const std::function<std::string()>& make_id);
Result delete_environment(Connection& c, const std::string& id);

// A random version-4 UUID text.
std::string random_uuid();

}  // namespace brevane_lib::infrastructure::db
