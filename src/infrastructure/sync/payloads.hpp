#pragma once
// Payloads of the synced entities: built from local rows, written as JSON,
// read back from the team server's JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::sync {

using Json = nlohmann::json;

struct ItemPayload {
    std::string id;
    std::optional<std::string> parent_id;
    std::string kind;
    std::string name;
    std::int64_t sort_order = 0;
    Json data;
    std::optional<std::int64_t> version;
};

struct EnvironmentVarPayload {
    std::string key;
    std::string value;
    bool secret = false;
    bool enabled = true;
    std::int64_t sort_order = 0;
};

struct EnvironmentPayload {
    std::string id;
    std::string name;
    bool is_global = false;
    std::int64_t sort_order = 0;
    std::vector<EnvironmentVarPayload> variables;
    std::optional<std::int64_t> version;
};

struct WorkspaceMetaPayload {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string visibility;
    std::optional<Json> settings;
    std::optional<std::int64_t> version;
};

// Value forms (objects keep keys in ascending byte order).
Json serialize_item_payload(const ItemPayload& p);
Json serialize_environment_var_payload(const EnvironmentVarPayload& v);
Json serialize_environment_payload(const EnvironmentPayload& p);
Json serialize_workspace_meta_payload(const WorkspaceMetaPayload& p);

// Text forms in declared field order.
std::string item_payload_to_text(const ItemPayload& p);
std::string workspace_meta_payload_to_text(const WorkspaceMetaPayload& p);

// Readers (object by key, or array in declared order).
std::expected<ItemPayload, std::string> item_payload_from_value(const Json& v);
std::expected<EnvironmentVarPayload, std::string> environment_var_payload_from_value(const Json& v);
std::expected<EnvironmentPayload, std::string> environment_payload_from_value(const Json& v);
std::expected<WorkspaceMetaPayload, std::string> workspace_meta_payload_from_value(const Json& v);

// A loaded item whose stored data no longer parses: it must not be
// published (the empty object would overwrite the server's copy).
struct LoadedItem {
    ItemPayload payload;
    bool data_unreadable = false;
};

using db::Connection;
std::expected<std::optional<LoadedItem>, std::string> load_item_payload(Connection& c, const std::string& id);
std::expected<std::optional<EnvironmentPayload>, std::string> load_environment_payload(Connection& c, const std::string& id);
std::expected<std::optional<WorkspaceMetaPayload>, std::string> load_workspace_meta_payload(Connection& c, const std::string& id);
// The other five types are carried as their value form directly.
std::expected<std::optional<Json>, std::string> load_snapshot_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_vault_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_mock_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_mock_scenario_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_oauth2_profile_payload_value(Connection& c, const std::string& id);

}  // namespace brevane_lib::infrastructure::sync
