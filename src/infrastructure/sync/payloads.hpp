#pragma once
// Payloads of the synced entities: built from local rows, written as JSON,
// read back from the team server's JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"
#include "infrastructure/db/sqlite/connection.hpp"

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

struct SnapshotPayload {
    std::string id;
    std::string request_id;
    std::string name;
    std::string method;
    std::string url;
    std::int64_t status = 0;
    std::string data;  // JSON text, carried unparsed
    std::int64_t created_at = 0;
    std::optional<std::int64_t> version;
};

struct MockPayload {
    std::string id;
    std::optional<std::string> source_collection_id;
    std::string name;
    std::string description;
    std::int64_t preferred_port = 0;
    std::optional<std::string> default_scenario_id;
    std::string config;  // JSON text, carried unparsed
    std::int64_t sort_order = 0;
    std::optional<std::int64_t> version;
};

struct MockScenarioPayload {
    std::string id;
    std::string mock_id;
    std::string name;
    std::string script;
    std::string examples;  // JSON text, carried unparsed
    std::int64_t sort_order = 0;
    std::optional<std::int64_t> version;
};

struct VaultPayload {
    std::string id;
    std::string name;
    std::string kind;
    std::string config;               // JSON text, carried unparsed
    std::optional<std::string> data;  // the stored ciphertext, as it stands
    std::int64_t sort_order = 0;
    std::optional<std::int64_t> version;
};

struct OAuth2ProfilePayload {
    std::string id;
    std::string name;
    std::optional<std::string> grant_type;
    std::string auth_url;
    std::optional<std::string> token_url;
    std::optional<std::string> refresh_token_url;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string redirect_uri;
    std::optional<std::string> scope;
    std::optional<std::string> state;
    std::optional<std::string> client_auth;
    std::optional<std::string> header_prefix;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> auth_request_params;  // the column text, unparsed
    std::optional<std::string> token_request_params;
    std::optional<std::string> refresh_request_params;
    std::optional<bool> use_browser;
    std::optional<std::int64_t> version;
};

// Value forms (objects keep keys in ascending byte order).
Json serialize_item_payload(const ItemPayload& p);
Json serialize_environment_var_payload(const EnvironmentVarPayload& v);
Json serialize_environment_payload(const EnvironmentPayload& p);
Json serialize_workspace_meta_payload(const WorkspaceMetaPayload& p);
Json serialize_snapshot_payload(const SnapshotPayload& p);
Json serialize_mock_payload(const MockPayload& p);
Json serialize_mock_scenario_payload(const MockScenarioPayload& p);
Json serialize_vault_payload(const VaultPayload& p);
Json serialize_oauth2_profile_payload(const OAuth2ProfilePayload& p);

// Text forms in declared field order.
std::string item_payload_to_text(const ItemPayload& p);
std::string workspace_meta_payload_to_text(const WorkspaceMetaPayload& p);
std::string snapshot_payload_to_text(const SnapshotPayload& p);
std::string mock_payload_to_text(const MockPayload& p);
std::string mock_scenario_payload_to_text(const MockScenarioPayload& p);
std::string vault_payload_to_text(const VaultPayload& p);
std::string oauth2_profile_payload_to_text(const OAuth2ProfilePayload& p);

// Readers (object by key, or array in declared order).
std::expected<ItemPayload, std::string> item_payload_from_value(const Json& v);
std::expected<EnvironmentVarPayload, std::string> environment_var_payload_from_value(const Json& v);
std::expected<EnvironmentPayload, std::string> environment_payload_from_value(const Json& v);
std::expected<WorkspaceMetaPayload, std::string> workspace_meta_payload_from_value(const Json& v);
std::expected<SnapshotPayload, std::string> snapshot_payload_from_value(const Json& v);
std::expected<MockPayload, std::string> mock_payload_from_value(const Json& v);
std::expected<MockScenarioPayload, std::string> mock_scenario_payload_from_value(const Json& v);
std::expected<VaultPayload, std::string> vault_payload_from_value(const Json& v);
std::expected<OAuth2ProfilePayload, std::string> oauth2_profile_payload_from_value(const Json& v);

// A loaded item whose stored data no longer parses: it must not be
// published (the empty object would overwrite the server's copy).
struct LoadedItem {
    ItemPayload payload;
    bool data_unreadable = false;
};

using db::Connection;
std::expected<std::optional<LoadedItem>, std::string> load_item_payload(Connection& c, const std::string& id);
std::expected<std::optional<EnvironmentPayload>, std::string> load_environment_payload(Connection& c,
                                                                                       const std::string& id);
std::expected<std::optional<WorkspaceMetaPayload>, std::string> load_workspace_meta_payload(Connection& c,
                                                                                            const std::string& id);
std::expected<std::optional<SnapshotPayload>, std::string> load_snapshot_payload(Connection& c, const std::string& id);
std::expected<std::optional<VaultPayload>, std::string> load_vault_payload(Connection& c, const std::string& id);
// A mock deleted locally (kept as a tombstone) counts as not there.
std::expected<std::optional<MockPayload>, std::string> load_mock_payload(Connection& c, const std::string& id);
std::expected<std::optional<MockScenarioPayload>, std::string> load_mock_scenario_payload(Connection& c,
                                                                                          const std::string& id);
std::expected<std::optional<OAuth2ProfilePayload>, std::string> load_oauth2_profile_payload(Connection& c,
                                                                                            const std::string& id);
// The same five, loaded and written in their value form.
std::expected<std::optional<Json>, std::string> load_snapshot_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_vault_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_mock_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_mock_scenario_payload_value(Connection& c, const std::string& id);
std::expected<std::optional<Json>, std::string> load_oauth2_profile_payload_value(Connection& c, const std::string& id);

// --- records of the sync commands' arguments ---------------------------------------
// Each is read from an object by key or from an array in declared order (every
// position present); the texts are the strict reader's. PublishedEntityArg
// comes from the build (src/commands/commands.txt).

struct ChangeEntryArg {
    std::int64_t seq = 0;
    std::string entity_type;
    std::string entity_id;
    std::string action;
    std::optional<Json> payload;
    std::optional<std::string> actor_id;
    std::optional<std::string> actor_name;
    std::optional<std::string> updated_at;
};

struct DraftEntryArg {
    std::string entity_type;
    std::string entity_id;
    std::string action;
    std::optional<Json> payload;
    std::int64_t base_version = 0;
    std::string changed_at;
};

struct ServerConflictArg {
    std::string entity_type;
    std::string entity_id;
    std::optional<std::string> action;
    std::string reason;
    std::optional<Json> server_payload;
    std::optional<std::int64_t> server_version;
    std::optional<std::string> server_updated_by;
    std::optional<std::string> server_updated_by_name;
    std::optional<std::string> server_updated_at;
};

// The team server's whole-workspace snapshot.
struct WorkspacePayload {
    std::optional<std::string> workspace_id;
    std::optional<std::int64_t> version;
    std::optional<std::unordered_map<std::string, std::int64_t>> version_vector;
    std::optional<std::unordered_map<std::string, std::int64_t>> base_version_vector;
    std::vector<ItemPayload> items;
    std::vector<SnapshotPayload> snapshots;
    std::vector<EnvironmentPayload> environments;
    std::vector<OAuth2ProfilePayload> oauth2_profiles;
    std::vector<VaultPayload> vaults;
    std::vector<MockPayload> mocks;
    std::vector<MockScenarioPayload> mock_scenarios;
    std::unordered_map<std::string, Json> settings;
};

std::expected<std::vector<ChangeEntryArg>, std::string> change_entry_list_from_value(const Json& v);
std::expected<std::vector<DraftEntryArg>, std::string> draft_entry_list_from_value(const Json& v);
std::expected<std::vector<ServerConflictArg>, std::string> server_conflict_list_from_value(const Json& v);
std::expected<WorkspacePayload, std::string> read_workspace_payload_arg(const Json& v);

}  // namespace brevane_lib::infrastructure::sync
