#include "infrastructure/db_client/console_store.hpp"

#include "infrastructure/db_client/store_rows.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Ordered = nlohmann::ordered_json;

constexpr const char* kConsoleColumns =
    "id, ds_id, account_id, database, search_path, name, content, sort_order, created_at, updated_at";

StoreResult<Console> read_console_row(const db::Stmt& s) {
    RowReader r(s);
    Console out;
    out.id = r.text(0);
    out.ds_id = r.text(1);
    out.account_id = r.text(2);
    out.database = r.opt_text(3);
    out.search_path = r.opt_text(4);
    out.name = r.text(5);
    out.content = r.text(6);
    out.sort_order = r.int64(7);
    out.created_at = r.int64(8);
    out.updated_at = r.int64(9);
    if (r.fault()) return std::unexpected(*r.fault());
    return out;
}

StoreResult<void> require_console_owner(Connection& c, const std::string& id, const std::string& account_id) {
    auto own = check_console_owner(c, id, account_id);
    if (!own) return std::unexpected(own.error());
    if (!*own) return std::unexpected(std::string(kNotInAccount));
    return {};
}

}  // namespace

Ordered to_json(const Console& c) {
    Ordered j;
    j["id"] = c.id;
    j["dsId"] = c.ds_id;
    j["accountId"] = c.account_id;
    j["database"] = json_or_null(c.database);
    j["searchPath"] = json_or_null(c.search_path);
    j["name"] = c.name;
    j["content"] = c.content;
    j["sortOrder"] = c.sort_order;
    j["createdAt"] = c.created_at;
    j["updatedAt"] = c.updated_at;
    return j;
}

StoreResult<std::vector<Console>> list_consoles(Connection& c, const std::string& account_id,
                                                const std::optional<std::string>& ds_id) {
    const std::string sql = std::string("SELECT ") + kConsoleColumns + " FROM db_consoles WHERE account_id = ?1" +
                            (ds_id ? " AND ds_id = ?2" : "") + " ORDER BY sort_order, name";
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, account_id);
    if (ds_id) s->bind(2, *ds_id);
    return gather_rows(*s, read_console_row);
}

StoreResult<std::optional<Console>> load_console(Connection& c, const std::string& id) {
    auto s = c.cached(std::string("SELECT ") + kConsoleColumns + " FROM db_consoles WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Console>{};
    auto console = read_console_row(*s);
    if (!console) return std::unexpected(console.error());
    return std::optional<Console>(std::move(*console));
}

StoreResult<bool> check_console_owner(Connection& c, const std::string& id, const std::string& account_id) {
    auto s = c.cached("SELECT 1 FROM db_consoles WHERE id = ?1 AND account_id = ?2");
    if (!s) return std::unexpected(s.error());
    return db::query_exists_row(*s, {id, account_id});
}

StoreResult<Console> save_console(Connection& c, const SaveConsoleArgs& a, std::int64_t now) {
    if (auto own = require_ds_owner(c, a.ds_id, a.account_id); !own) return std::unexpected(own.error());
    auto count = c.scalar_int("SELECT COUNT(*) FROM db_consoles WHERE id = ?1", {a.id});
    if (!count) return std::unexpected(count.error());
    if (*count > 0)
        if (auto r = require_console_owner(c, a.id, a.account_id); !r) return std::unexpected(r.error());
    const std::vector<db::Value> values = {
        a.id, a.ds_id, a.account_id, nullable(a.database), nullable(a.search_path), a.name, a.content, now};
    auto written = *count > 0 ? c.run(
                                    "UPDATE db_consoles SET ds_id = ?2, account_id = ?3, database = ?4, search_path = "
                                    "?5, name = ?6, content = ?7, updated_at = ?8 WHERE id = ?1",
                                    values)
                              : c.run(
                                    "INSERT INTO db_consoles (id, ds_id, account_id, database, search_path, name, "
                                    "content, sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                    "0, ?8, ?8)",
                                    values);
    if (!written) return std::unexpected(written.error());
    auto back = load_console(c, a.id);
    if (!back) return std::unexpected(back.error());
    if (!*back) return std::unexpected(std::string("console vanished immediately after upsert"));
    return std::move(**back);
}

StoreResult<void> delete_console(Connection& c, const std::string& id, const std::string& account_id) {
    if (auto r = require_console_owner(c, id, account_id); !r) return r;
    return c.run("DELETE FROM db_consoles WHERE id = ?1", {id});
}

StoreResult<void> rename_console(Connection& c, const std::string& id, const std::string& account_id,
                                 const std::string& name, std::int64_t now) {
    if (auto r = require_console_owner(c, id, account_id); !r) return r;
    return c.run("UPDATE db_consoles SET name = ?1, updated_at = ?2 WHERE id = ?3", {name, now, id});
}

}  // namespace brevane_lib::infrastructure::db_client
