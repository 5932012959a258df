#include "infrastructure/db_client/history_store.hpp"

#include "infrastructure/db_client/masking.hpp"
#include "infrastructure/db_client/store_rows.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Ordered = nlohmann::ordered_json;

constexpr const char* kHistoryColumns =
    "id, ds_id, account_id, database, console_id, query, executed_at, duration_ms, status, rows_affected, error";

StoreResult<QueryHistoryEntry> read_history_row(const db::Stmt& s) {
    RowReader r(s);
    QueryHistoryEntry e;
    e.id = r.text(0);
    e.ds_id = r.text(1);
    e.account_id = r.text(2);
    e.database = r.opt_text(3);
    e.console_id = r.opt_text(4);
    e.query = r.text(5);
    e.executed_at = r.int64(6);
    e.duration_ms = r.opt_int64(7);
    e.status = r.opt_text(8);
    e.rows_affected = r.opt_int64(9);
    e.error = r.opt_text(10);
    if (r.fault()) return std::unexpected(*r.fault());
    return e;
}

// The search text as a LIKE pattern with the backslash as escape character.
std::string contains_pattern(const std::string& text) {
    std::string out = "%";
    for (char ch : text) {
        if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('%');
    return out;
}

}  // namespace

Ordered to_json(const QueryHistoryEntry& e) {
    Ordered j;
    j["id"] = e.id;
    j["dsId"] = e.ds_id;
    j["accountId"] = e.account_id;
    j["database"] = json_or_null(e.database);
    j["consoleId"] = json_or_null(e.console_id);
    j["query"] = e.query;
    j["executedAt"] = e.executed_at;
    j["durationMs"] = json_or_null(e.duration_ms);
    j["status"] = json_or_null(e.status);
    j["rowsAffected"] = json_or_null(e.rows_affected);
    j["error"] = json_or_null(e.error);
    return j;
}

QueryHistoryEntry history_entry_for(const std::string& ds_id, const std::string& account_id,
                                    const std::optional<std::string>& database,
                                    const std::optional<std::string>& console_id, const std::string& query,
                                    std::int64_t duration_ms, const ExecResult* outcome) {
    QueryHistoryEntry e;
    e.ds_id = ds_id;
    e.account_id = account_id;
    e.database = database;
    e.console_id = console_id;
    e.query = query;
    e.duration_ms = duration_ms;
    e.status = "error";
    if (!outcome) return e;
    switch (outcome->kind) {
        case ExecResult::Kind::Error: e.error = outcome->error.message; break;
        case ExecResult::Kind::Command:
            e.status = "ok";
            if (outcome->rows_affected) e.rows_affected = static_cast<std::int64_t>(*outcome->rows_affected);
            break;
        case ExecResult::Kind::Rows: e.status = "ok"; break;
    }
    return e;
}

StoreResult<void> record_query_history(Connection& c, QueryHistoryEntry e, const std::string& id,
                                       std::int64_t executed_at) {
    auto inserted = c.run(
        "INSERT INTO db_query_history (id, ds_id, account_id, database, console_id, query, executed_at, duration_ms, "
        "status, rows_affected, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        {id, e.ds_id, e.account_id, nullable(e.database), nullable(e.console_id), mask_sql_passwords(e.query),
         executed_at, nullable(e.duration_ms), nullable(e.status), nullable(e.rows_affected), nullable(e.error)});
    if (!inserted) return inserted;
    return c.run(
        "DELETE FROM db_query_history WHERE ds_id = ?1 AND id NOT IN (SELECT id FROM db_query_history WHERE ds_id = "
        "?1 ORDER BY executed_at DESC LIMIT ?2)",
        {e.ds_id, kHistoryRowsPerDataSource});
}

StoreResult<std::vector<QueryHistoryEntry>> list_query_history(Connection& c, const std::string& account_id,
                                                               const std::string& ds_id,
                                                               const std::optional<std::string>& search,
                                                               std::int64_t limit) {
    if (auto own = require_ds_owner(c, ds_id, account_id); !own) return std::unexpected(own.error());
    const bool filtered = search && !search->empty();
    const std::string sql = std::string("SELECT ") + kHistoryColumns +
                            " FROM db_query_history WHERE account_id = ?1 AND ds_id = ?2" +
                            (filtered ? " AND query LIKE ?3 ESCAPE '\\' ORDER BY executed_at DESC LIMIT ?4"
                                      : " ORDER BY executed_at DESC LIMIT ?3");
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    std::vector<db::Value> values = {account_id, ds_id};
    if (filtered) values.emplace_back(contains_pattern(*search));
    values.emplace_back(limit);
    if (auto b = s->bind_all(values); !b) return std::unexpected(b.error());
    return gather_rows(*s, read_history_row);
}

StoreResult<void> clear_query_history(Connection& c, const std::string& account_id, const std::string& ds_id) {
    if (auto own = require_ds_owner(c, ds_id, account_id); !own) return own;
    return c.run("DELETE FROM db_query_history WHERE account_id = ?1 AND ds_id = ?2", {account_id, ds_id});
}

}  // namespace brevane_lib::infrastructure::db_client
