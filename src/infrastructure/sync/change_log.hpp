#pragma once
// The outbox of local changes (`change_log`) and the published state of each
// entity (`sync_state`). Runs on the caller's connection and transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::sync {

using db::Connection;
using db::Result;
using Json = nlohmann::json;

bool is_sync_entity_type(std::string_view type);

// The entity's payload as its rows stand. `unpublishable` marks an entity
// whose rows exist but cannot be turned into a faithful payload.
struct BuiltPayload {
    std::optional<Json> value;
    bool unpublishable = false;
};
std::expected<BuiltPayload, std::string> build_entity_payload(Connection& c, std::string_view type,
                                                              const std::string& id);

Result delete_local_entity(Connection& c, std::string_view type, const std::string& id);
Result seed_workspace_state(Connection& c, const std::string& workspace_id, std::int64_t version);

std::optional<Json> comparable_payload(const std::optional<std::string>& text);
bool payloads_equivalent(const std::optional<std::string>& a, const std::optional<std::string>& b);

Result record_local_change(Connection& c, const std::string& workspace_id, std::string_view type, const std::string& id,
                           std::string_view action);
Result discard_local_drafts(Connection& c, const std::string& workspace_id, std::string_view type,
                            const std::string& id);
Result drop_unpublished_rows(Connection& c, const std::string& workspace_id, std::string_view type,
                             const std::string& id);
std::expected<std::int64_t, std::string> published_version_of(Connection& c, const std::string& workspace_id,
                                                              std::string_view type, const std::string& id);
std::expected<bool, std::string> has_unpublished_draft(Connection& c, const std::string& workspace_id,
                                                       std::string_view type, const std::string& id);

struct SyncStateRow {
    std::int64_t published_version = 0;
    std::optional<std::string> published_payload;
    bool remote_deleted = false;
    std::optional<std::string> remote_actor_name;
    std::optional<std::int64_t> remote_updated_at;
    std::optional<std::string> prev_published_payload;
    std::optional<std::string> remote_actor_id;
};
std::expected<std::optional<SyncStateRow>, std::string> read_sync_state_row(Connection& c,
                                                                            const std::string& workspace_id,
                                                                            std::string_view type,
                                                                            const std::string& id);
struct SyncStateEntry {
    std::string entity_type;
    std::string entity_id;
    std::int64_t published_version = 0;
};
std::expected<std::vector<SyncStateEntry>, std::string> list_sync_state(Connection& c, const std::string& workspace_id);

Result rebase_pending_rows(Connection& c, const std::string& workspace_id, std::string_view type, const std::string& id,
                           std::int64_t base_version);

}  // namespace brevane_lib::infrastructure::sync
