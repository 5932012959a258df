#pragma once
// The saved SQL consoles of each account: a console's name, its SQL text and
// the database and search path it works in, one row per console in the local
// database, under the data source it belongs to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"
#include "infrastructure/db_client/ds_store.hpp"

namespace brevane_lib::infrastructure::db_client {

struct Console {
    std::string id;
    std::string ds_id;
    std::string account_id;
    std::optional<std::string> database;
    std::optional<std::string> search_path;
    std::string name;
    std::string content;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};
nlohmann::ordered_json to_json(const Console& c);

// The account's consoles (of one data source when given), by sort order, then name.
StoreResult<std::vector<Console>> list_consoles(Connection& c, const std::string& account_id,
                                                const std::optional<std::string>& ds_id);
StoreResult<std::optional<Console>> load_console(Connection& c, const std::string& id);
StoreResult<bool> check_console_owner(Connection& c, const std::string& id, const std::string& account_id);

// Inserts the console or rewrites it (keeping its creation time and sort
// order); the data source, and an existing console of the id, must be the
// account's. The answer is the row as stored.
StoreResult<Console> save_console(Connection& c, const SaveConsoleArgs& args, std::int64_t now);
StoreResult<void> delete_console(Connection& c, const std::string& id, const std::string& account_id);
StoreResult<void> rename_console(Connection& c, const std::string& id, const std::string& account_id,
                                 const std::string& name, std::int64_t now);

}  // namespace brevane_lib::infrastructure::db_client
