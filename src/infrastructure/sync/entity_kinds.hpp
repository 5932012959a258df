#pragma once
// The eight synced entity kinds, each described once: its type name, the
// local table that holds it, and how its payload is built from the local
// rows, written back into them and removed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "infrastructure/sync/change_log.hpp"

namespace brevane_lib::infrastructure::sync {

struct EntityKind {
    std::string_view type;
    // The table of the entity's main row (it has `id` and `workspace_id`);
    // empty for the workspace entity, whose row is the workspace itself.
    std::string_view table;
    std::expected<BuiltPayload, std::string> (*build)(Connection& c, const std::string& id);
    // Reads the payload value and writes its record under `id`.
    Result (*apply)(Connection& c, const std::string& workspace_id, const std::string& id, const Json& payload,
                    std::int64_t now);
    Result (*remove)(Connection& c, const std::string& id);
};

// In the order the stores' tables depend on each other: a parent kind comes
// before the kinds whose rows refer to it.
std::span<const EntityKind> entity_kinds();
// None for a name outside the eight (matched byte for byte).
const EntityKind* find_entity_kind(std::string_view type);

Result apply_entity_payload(Connection& c, const std::string& workspace_id, std::string_view type,
                            const std::string& id, const Json& payload, std::int64_t now);

// The local workspace the entity's row belongs to: none when there is no row
// or its workspace is not set. The workspace entity belongs to itself.
std::expected<std::optional<std::string>, std::string> entity_row_workspace(Connection& c, std::string_view type,
                                                                            const std::string& id);
// True when a row of the entity exists under another local workspace than
// `workspace_id`: sync of one workspace must not rewrite or remove it. Never
// for the workspace entity, which is always the workspace being synced.
std::expected<bool, std::string> belongs_elsewhere(Connection& c, const std::string& workspace_id,
                                                   std::string_view type, const std::string& id);
// delete_local_entity, but only for a row of `workspace_id` (a row of
// another workspace stays; that is no error).
Result delete_local_entity_in(Connection& c, const std::string& workspace_id, std::string_view type,
                              const std::string& id);

}  // namespace brevane_lib::infrastructure::sync
