#pragma once
// The arranged ER diagram of one schema: node positions, the canvas viewport
// and the hidden tables, one layout per account, data source, database and
// schema. The store keeps the three values as JSON text without looking in.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/ds_store.hpp"

namespace brevane_lib::infrastructure::db_client {

struct SaveLayoutArgs {
    std::string account_id;
    std::string ds_id;
    std::string database;
    std::string schema;
    Json positions;
    Json viewport;
    Json hidden;
};
ReadResult<SaveLayoutArgs> read_save_layout_args(const Json& v);

// A stored text as its JSON value; one that does not parse reads as `fallback`.
nlohmann::ordered_json parse_layout_json(const std::string& text, const char* fallback);

// The DiagramLayout {positions, viewport, hidden, updatedAt}, none when never
// saved. The data source must be the account's.
StoreResult<std::optional<nlohmann::ordered_json>> get_layout(Connection& c, const std::string& account_id,
                                                              const std::string& ds_id, const std::string& database,
                                                              const std::string& schema);
// Inserts or replaces the layout (a first save's row id stays); the answer is the layout as stored.
StoreResult<nlohmann::ordered_json> save_layout(Connection& c, const SaveLayoutArgs& args, const std::string& new_id,
                                                std::int64_t now);

}  // namespace brevane_lib::infrastructure::db_client
