#pragma once
// Writing a server payload into the local tables, and removing an entity's
// rows. The caller's transaction holds every statement; nothing here records
// a local change.

#include <cstdint>
#include <string>

#include "infrastructure/db/sqlite/connection.hpp"
#include "infrastructure/sync/payloads.hpp"

namespace brevane_lib::infrastructure::sync {

using db::Result;

// The row id written is always `id`, never the payload's own id.
Result upsert_item_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                const ItemPayload& p, std::int64_t now);
Result upsert_environment_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                       const EnvironmentPayload& p, std::int64_t now);
Result upsert_oauth2_profile_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                          const OAuth2ProfilePayload& p, std::int64_t now);
Result upsert_snapshot_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                    const SnapshotPayload& p);
Result upsert_vault_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                 const VaultPayload& p, std::int64_t now);
Result upsert_mock_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                const MockPayload& p, std::int64_t now);
Result upsert_mock_scenario_from_payload(Connection& c, const std::string& workspace_id, const std::string& id,
                                         const MockScenarioPayload& p, std::int64_t now);
// Updates the row of `workspace_id` (never inserts; a missing row is no error).
Result update_workspace_from_payload(Connection& c, const std::string& workspace_id, const WorkspaceMetaPayload& p,
                                     std::int64_t now);

Result delete_item_row(Connection& c, const std::string& id);
Result delete_environment_row(Connection& c, const std::string& id);
Result delete_oauth2_profile_rows(Connection& c, const std::string& id);
Result delete_snapshot_row(Connection& c, const std::string& id);
Result delete_vault_row(Connection& c, const std::string& id);
Result delete_mock_rows(Connection& c, const std::string& id);
Result delete_mock_scenario_row(Connection& c, const std::string& id);

}  // namespace brevane_lib::infrastructure::sync
