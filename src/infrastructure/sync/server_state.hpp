#pragma once
// What this device knows of the server's copy of each entity (the
// `sync_state` marks), the outbox folded per entity, and the conflict rule.
// All of it runs on the caller's connection and transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/sync/change_log.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::sync {

using Ordered = support::json::Ordered;

// A server version recorded without its number (a conflict reported with no
// version): the sync engine must fetch the version before the conflict is
// resolved on top of it.
constexpr std::int64_t kUnknownServerVersion = -1;

struct RemoteMarks {
    std::optional<std::string> actor_name;
    std::optional<std::int64_t> updated_at;
    std::optional<std::string> actor_id;
};

// The server version becomes the baseline; conflict marks are cleared.
Result store_applied_version(Connection& c, const std::string& workspace_id, std::string_view type,
                             const std::string& id, std::int64_t version, const std::optional<Json>& payload,
                             const RemoteMarks& marks);
// The same while a local draft stays: the replaced baseline goes to
// `prev_published_payload`.
Result stash_server_version(Connection& c, const std::string& workspace_id, std::string_view type,
                            const std::string& id, std::int64_t version, const std::optional<Json>& payload,
                            const RemoteMarks& marks);
// The server deleted the entity while a local draft stays.
Result mark_remote_deleted(Connection& c, const std::string& workspace_id, std::string_view type, const std::string& id,
                           const RemoteMarks& marks);
Result delete_sync_state_row(Connection& c, const std::string& workspace_id, std::string_view type,
                             const std::string& id);

// RFC 3339 date-time to milliseconds since the epoch; none when unreadable.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);
// A server time as this device orders it: an unreadable text is the oldest
// time there is (so it never wins over a readable one), and is logged.
std::int64_t server_time_ms(std::string_view text, std::string_view what);
// UTC text with milliseconds (trailing zeros dropped); empty outside the
// years 0 to 9999.
std::string format_rfc3339(std::int64_t ms);

// The payload version of a server payload: its integer `version`, else 0.
std::int64_t payload_version(const std::optional<Json>& payload);

// --- the outbox folded per entity ------------------------------------------------

enum class PendingView { NotPushed, NotPublished };

struct PendingRow {
    std::int64_t id = 0;
    std::string entity_type;
    std::string entity_id;
    std::string action;
    std::optional<Json> payload;
    std::int64_t base_version = 0;
    std::int64_t changed_at = 0;
    bool pushed = false;
};

struct PendingChange {
    std::string entity_type;
    std::string entity_id;
    std::string action;
    std::optional<Json> payload;
    std::int64_t base_version = 0;
    std::int64_t changed_at = 0;
    std::vector<std::int64_t> row_ids;
    bool pushed = false;
};

std::expected<std::vector<PendingRow>, std::string> query_pending_rows(Connection& c, const std::string& workspace_id,
                                                                       PendingView view);
std::expected<std::vector<PendingChange>, std::string> group_pending_rows(Connection& c,
                                                                          const std::string& workspace_id,
                                                                          std::vector<PendingRow> rows);
std::expected<std::vector<PendingChange>, std::string> pending_changes(Connection& c, const std::string& workspace_id,
                                                                       PendingView view);
Ordered pending_change_json(const PendingChange& p);

// --- conflicts ---------------------------------------------------------------------

// A SyncConflict record, keys in its own order; none when the draft does not
// conflict with the server's version.
std::optional<Ordered> build_conflict(const PendingChange& draft, const SyncStateRow& state,
                                      const std::string& my_user_id);
// Whether a draft's payload is the one a server version carries, its version
// number aside (the server adds it on publishing).
bool same_content(const std::optional<Json>& draft, const std::optional<Json>& server);
// The record of an entity whose draft is gone but whose server version was
// stashed by someone else; none otherwise.
std::optional<Ordered> draftless_conflict(std::string_view type, const std::string& id, const SyncStateRow& state,
                                          const std::string& my_user_id);

// Converts a sorted value into the ordered form (keys keep their sorted order).
Ordered to_ordered(const Json& v);

}  // namespace brevane_lib::infrastructure::sync
