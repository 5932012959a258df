#pragma once
// The bodies of the sync commands, on the connection the caller holds under
// the database lock. Every operation that writes runs as one immediate
// transaction of its own and rolls it back on any error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/sync/payloads.hpp"
#include "infrastructure/sync/server_state.hpp"

namespace brevane_lib::infrastructure::sync {

// An entity whose local rows an operation wrote or removed.
struct Touched {
    std::string workspace_id;
    std::string entity_type;
    std::string entity_id;
};
using Touches = std::vector<Touched>;

struct ApplyHooks {
    // Whether pulled vault ciphertext can be read with this device's key for
    // the workspace's account. Unset: every ciphertext is taken as readable.
    std::function<bool(const std::string& workspace_id, const std::string& data)> vault_data_readable;
};

// --- the outbox ---------------------------------------------------------------
std::expected<Ordered, std::string> list_pending(Connection& c, const std::string& workspace_id, PendingView view);
std::expected<Ordered, std::string> list_unpushed_keys(Connection& c, const std::string& workspace_id);
std::expected<Ordered, std::string> list_change_log(Connection& c, const std::string& workspace_id);
std::expected<Ordered, std::string> list_pending_discards(Connection& c, const std::string& workspace_id);
std::expected<std::int64_t, std::string> max_pushed_row_id(Connection& c, const std::string& workspace_id);
std::expected<Ordered, std::string> list_sync_state_json(Connection& c, const std::string& workspace_id);

Result mark_pushed(Connection& c, const std::vector<std::int64_t>& ids, std::int64_t now);
Result mark_published(Connection& c, const std::string& workspace_id, const std::vector<PublishedEntityArg>& entities,
                      std::int64_t upto_row_id, std::int64_t now);
// Stamps the entity's unpublished rows up to the bound (by default the
// highest pushed row of the workspace): a save made while the publish ran
// stays a draft, now of an entity the server no longer has.
Result mark_published_deleted(Connection& c, const std::string& workspace_id, const std::string& type,
                              const std::string& id, std::optional<std::int64_t> upto_row_id, std::int64_t now);
Result discard_unpublished(Connection& c, const std::string& workspace_id, const std::string& type,
                           const std::string& id);
Result bootstrap_workspace(Connection& c, const std::string& workspace_id);
Result seed_workspace(Connection& c, const std::string& workspace_id, std::int64_t version);

// --- what the server sends ------------------------------------------------------
struct AppliedChanges {
    Ordered outcomes = Ordered::array();
    Touches touched;
};
std::expected<AppliedChanges, std::string> apply_published(Connection& c, const std::string& workspace_id,
                                                           const std::vector<ChangeEntryArg>& changes,
                                                           const std::string& my_user_id, std::int64_t now,
                                                           const ApplyHooks& hooks = {});
std::expected<Touches, std::string> apply_author_drafts(Connection& c, const std::string& workspace_id,
                                                        const std::vector<DraftEntryArg>& drafts, std::int64_t now,
                                                        const ApplyHooks& hooks = {});
std::expected<Touches, std::string> import_snapshot(Connection& c, const std::string& workspace_id,
                                                    const WorkspacePayload& snapshot, std::int64_t now,
                                                    const ApplyHooks& hooks = {});

// --- conflicts -----------------------------------------------------------------
std::expected<Ordered, std::string> list_conflicts(Connection& c, const std::string& workspace_id,
                                                   const std::string& my_user_id);
// The conflict record, or JSON null.
std::expected<Ordered, std::string> conflict_info(Connection& c, const std::string& workspace_id,
                                                  const std::string& type, const std::string& id,
                                                  const std::string& my_user_id);
Result record_server_conflicts(Connection& c, const std::string& workspace_id,
                               const std::vector<ServerConflictArg>& conflicts);
Result keep_mine(Connection& c, const std::string& workspace_id, const std::string& type, const std::string& id,
                 std::int64_t now);
std::expected<Touches, std::string> take_theirs(Connection& c, const std::string& workspace_id, const std::string& type,
                                                const std::string& id, const std::optional<Json>& server_payload,
                                                bool deleted, std::int64_t now, const ApplyHooks& hooks = {});

}  // namespace brevane_lib::infrastructure::sync
