#pragma once
// The query history: one row for every statement a console or explorer
// session ran, at most the newest 5000 per data source, listed newest first
// with an optional text search.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/ds_store.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

inline constexpr std::int64_t kHistoryRowsPerDataSource = 5000;
inline constexpr std::int64_t kDefaultHistoryListLimit = 200;

struct QueryHistoryEntry {
    std::string id;
    std::string ds_id;
    std::string account_id;
    std::optional<std::string> database;
    std::optional<std::string> console_id;
    std::string query;
    std::int64_t executed_at = 0;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> status;
    std::optional<std::int64_t> rows_affected;
    std::optional<std::string> error;
};
nlohmann::ordered_json to_json(const QueryHistoryEntry& e);

// The entry of one executed statement (without its id and time): "ok" for a
// rows or command outcome, "error" for an error outcome or none at all.
QueryHistoryEntry history_entry_for(const std::string& ds_id, const std::string& account_id,
                                    const std::optional<std::string>& database,
                                    const std::optional<std::string>& console_id, const std::string& query,
                                    std::int64_t duration_ms, const ExecResult* outcome);

// Writes the entry under a new id and drops the data source's rows beyond the newest 5000.
StoreResult<void> record_query_history(Connection& c, QueryHistoryEntry entry, const std::string& id,
                                       std::int64_t executed_at);

// The account's entries of the data source, newest first, at most `limit` (a
// negative limit lists all); a non-empty search keeps the statements that
// contain it literally. The data source must be the account's.
StoreResult<std::vector<QueryHistoryEntry>> list_query_history(Connection& c, const std::string& account_id,
                                                               const std::string& ds_id,
                                                               const std::optional<std::string>& search,
                                                               std::int64_t limit);
StoreResult<void> clear_query_history(Connection& c, const std::string& account_id, const std::string& ds_id);

}  // namespace brevane_lib::infrastructure::db_client
