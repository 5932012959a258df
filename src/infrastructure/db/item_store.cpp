#include "infrastructure/db/item_store.hpp"
#include "infrastructure/db/ordered_rows.hpp"

#include <tuple>

#include "infrastructure/sync/change_log.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::db {

namespace sj = support::json;

namespace {
constexpr std::string_view kCols = "id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at";

std::expected<std::optional<std::string>, std::string> workspace_of(Connection& c, const std::string& id) {
    auto s = c.cached("SELECT workspace_id FROM items WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>{};
    return std::optional<std::string>(s->text(0));
}

Result record_deleted(Connection& c, const std::string& id) {
    auto w = workspace_of(c, id);
    if (!w) return std::unexpected(w.error());
    if (!*w) return {};
    return sync::record_local_change(c, **w, "item", id, "deleted");
}
}  // namespace

std::expected<SaveItemArgs, std::string> read_save_item_args(const Json& v) {
    auto r = sj::RecordReader::open(v, "SaveItemArgs",
                                    {"id", "workspaceId", "parentId", "kind", "name", "sortOrder", "data"});
    if (!r) return std::unexpected(r.error());
    SaveItemArgs a;
    auto id = r->req_text("id");
    if (!id) return std::unexpected(id.error());
    a.id = *id;
    auto w = r->req_text("workspaceId");
    if (!w) return std::unexpected(w.error());
    a.workspace_id = *w;
    if (v.is_array() && v.size() < 3)
        return std::unexpected("invalid length " + std::to_string(v.size()) +
                               ", expected struct SaveItemArgs with 7 elements");
    auto p = r->opt_text("parentId");
    if (!p) return std::unexpected(p.error());
    a.parent_id = *p;
    auto k = r->req_text("kind");
    if (!k) return std::unexpected(k.error());
    a.kind = *k;
    auto n = r->req_text("name");
    if (!n) return std::unexpected(n.error());
    a.name = *n;
    auto so = r->req_i64("sortOrder");
    if (!so) return std::unexpected(so.error());
    a.sort_order = *so;
    a.data = r->opt_json("data");
    return a;
}

namespace {

using ColumnType = Stmt::ColumnType;

OrderedRows item_row_ordered(const Stmt& s) {
    using Row = nlohmann::ordered_json;
    // A stored value of another kind fails the row rather than answering a guess.
    auto want = [&](int col, ColumnType type, bool nullable) -> std::optional<std::string> {
        auto t = s.column_type(col);
        if (t == type || (nullable && t == ColumnType::null)) return std::nullopt;
        return std::string("Invalid column type at index: ") + std::to_string(col) + ", name: " + s.column_name(col);
    };
    for (auto [col, type, nullable] : {std::tuple{0, ColumnType::text, false},
                                       {1, ColumnType::text, false},
                                       {2, ColumnType::text, true},
                                       {3, ColumnType::text, false},
                                       {4, ColumnType::text, false},
                                       {5, ColumnType::integer, false},
                                       {6, ColumnType::text, false},
                                       {7, ColumnType::integer, false},
                                       {8, ColumnType::integer, false}})
        if (auto e = want(col, type, nullable)) return std::unexpected(*e);
    // The content's own objects are answered with their keys sorted.
    Json data = Json::parse(s.text(6), nullptr, false);
    if (data.is_discarded()) data = Json::object();
    Row o = Row::object();
    o["id"] = s.text(0);
    o["workspaceId"] = s.text(1);
    o["parentId"] = s.is_null(2) ? Row(nullptr) : Row(s.text(2));
    o["kind"] = s.text(3);
    o["name"] = s.text(4);
    o["sortOrder"] = s.int64(5);
    o["data"] = Row(data);
    o["createdAt"] = s.int64(7);
    o["updatedAt"] = s.int64(8);
    return o;
}

}  // namespace

std::expected<Json, std::string> item_row(const Stmt& s) {
    auto r = item_row_ordered(s);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}

OrderedRows load_items_ordered(Connection& c, const std::string& workspace_id) {
    static const std::string sql =
        "SELECT " + std::string(kCols) + " FROM items WHERE workspace_id = ?1 ORDER BY sort_order";
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, workspace_id);
    auto out = nlohmann::ordered_json::array();
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        auto row = item_row_ordered(*s);
        if (!row) return std::unexpected(row.error());
        out.push_back(std::move(*row));
    }
    return out;
}

OrderedRows load_item_tree_ordered(Connection& c, const std::string& workspace_id) {
    using Row = nlohmann::ordered_json;
    // Stored content that is not JSON reads as an empty object, as in item_row.
    static const std::string sql =
        "SELECT id, parent_id, kind, name, sort_order,"
        " CASE WHEN kind = 'folder' THEN data END,"
        " CASE WHEN kind <> 'folder' AND json_valid(data) AND json_type(data, '$.method') = 'text'"
        " THEN json_extract(data, '$.method') END"
        " FROM items WHERE workspace_id = ?1 ORDER BY sort_order";
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, workspace_id);
    auto rows = Row::array();
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        for (auto [col, type, nullable] : {std::tuple{0, ColumnType::text, false},
                                           {1, ColumnType::text, true},
                                           {2, ColumnType::text, false},
                                           {3, ColumnType::text, false},
                                           {4, ColumnType::integer, false}}) {
            auto t = s->column_type(col);
            if (t != type && !(nullable && t == ColumnType::null))
                return std::unexpected(std::string("Invalid column type at index: ") + std::to_string(col) +
                                       ", name: " + s->column_name(col));
        }
        Row data(nullptr);
        if (!s->is_null(5)) {
            Json parsed = Json::parse(s->text(5), nullptr, false);
            data = parsed.is_discarded() ? Row::object() : Row(parsed);
        }
        Row row = Row::array();
        row.push_back(s->text(0));
        row.push_back(s->is_null(1) ? Row(nullptr) : Row(s->text(1)));
        row.push_back(s->text(2));
        row.push_back(s->text(3));
        row.push_back(s->int64(4));
        row.push_back(std::move(data));
        row.push_back(s->is_null(6) ? Row(nullptr) : Row(s->text(6)));
        rows.push_back(std::move(row));
    }
    Row out = Row::object();
    out["fields"] = {"id", "parentId", "kind", "name", "sortOrder", "data", "method"};
    out["rows"] = std::move(rows);
    return out;
}

OrderedRows get_item_ordered(Connection& c, const std::string& id) {
    static const std::string sql = "SELECT " + std::string(kCols) + " FROM items WHERE id = ?1";
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return nlohmann::ordered_json(nullptr);
    return item_row_ordered(*s);
}

std::expected<Json, std::string> load_items(Connection& c, const std::string& workspace_id) {
    auto r = load_items_ordered(c, workspace_id);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}

std::expected<Json, std::string> get_item(Connection& c, const std::string& id) {
    auto r = get_item_ordered(c, id);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}

Result upsert_item(Connection& c, const SaveItemArgs& a, std::int64_t now) {
    Value parent = a.parent_id ? Value(*a.parent_id) : Value(std::monostate{});
    if (!a.data || a.data->is_null()) {
        return c.run(
            "INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, '{}', ?7, ?7) ON CONFLICT(id) DO UPDATE SET workspace_id = ?2,"
            " parent_id = ?3, kind = ?4, name = ?5, sort_order = ?6, updated_at = ?7",
            {a.id, a.workspace_id, parent, a.kind, a.name, a.sort_order, now});
    }
    return c.run(
        "INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) ON CONFLICT(id) DO UPDATE SET workspace_id = ?2,"
        " parent_id = ?3, kind = ?4, name = ?5, sort_order = ?6, data = ?7, updated_at = ?8",
        {a.id, a.workspace_id, parent, a.kind, a.name, a.sort_order, sj::write_canonical(*a.data), now});
}

std::expected<std::vector<Changed>, std::string> save_items(Connection& c, const std::vector<SaveItemArgs>& list,
                                                            std::int64_t now) {
    return in_immediate(c, [&]() -> std::expected<std::vector<Changed>, std::string> {
        std::vector<Changed> events;
        events.reserve(list.size());
        auto exists = c.cached("SELECT 1 FROM items WHERE id = ?1");
        if (!exists) return std::unexpected(exists.error());
        for (const auto& a : list) {
            auto found = query_exists_row(*exists, {a.id});
            if (!found) return std::unexpected(found.error());
            if (auto r = upsert_item(c, a, now); !r) return std::unexpected(r.error());
            if (auto r = sync::record_local_change(c, a.workspace_id, "item", a.id, *found ? "updated" : "created"); !r)
                return std::unexpected(r.error());
            events.push_back({a.workspace_id, "item", a.id});
        }
        return events;
    });
}

std::expected<std::vector<Changed>, std::string> duplicate_item(Connection& c, const std::string& id,
                                                                const std::string& new_id,
                                                                const std::optional<std::string>& new_parent_id,
                                                                const std::string& name, std::int64_t now) {
    auto done = in_immediate(c, [&]() -> std::expected<std::string, std::string> {
        auto s = c.cached("SELECT workspace_id, kind, data, sort_order FROM items WHERE id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return std::unexpected("duplicate_item: source item " + id + " not found");
        std::string ws = s->text(0), kind = s->text(1), data = s->text(2);
        std::int64_t sort = s->int64(3);
        s->reset();
        Value parent = new_parent_id ? Value(*new_parent_id) : Value(std::monostate{});
        if (auto ins = c.run("INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at,"
                             " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
                             {new_id, ws, parent, kind, name, sort, data, now});
            !ins)
            return std::unexpected(ins.error());
        if (auto rec = sync::record_local_change(c, ws, "item", new_id, "created"); !rec)
            return std::unexpected(rec.error());
        return ws;
    });
    if (!done) return std::unexpected(done.error());
    std::vector<Changed> events;
    auto w = workspace_of(c, new_id);
    if (w && *w) events.push_back({**w, "item", new_id});
    return events;
}

Result delete_item(Connection& c, const std::string& id) {
    return in_immediate(c, [&]() -> Result {
        if (auto r = record_deleted(c, id); !r) return r;
        return c.run("DELETE FROM items WHERE id = ?1", {id});
    });
}

namespace {
// UNION (not UNION ALL) drops ids already reached, so a parent cycle ends.
constexpr std::string_view kSubtree =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT i.id FROM items i INNER JOIN sub ON i.parent_id = sub.id)"
    " SELECT id FROM sub";
}  // namespace

Result delete_item_subtree(Connection& c, const std::string& id) {
    return in_immediate(c, [&]() -> Result {
        std::vector<std::string> ids;
        {
            auto s = c.cached(kSubtree);
            if (!s) return std::unexpected(s.error());
            s->bind(1, id);
            for (;;) {
                auto r = s->step();
                if (!r) return std::unexpected(r.error());
                if (!*r) break;
                ids.push_back(s->text(0));
            }
        }
        for (const auto& each : ids)
            if (auto r = record_deleted(c, each); !r) return r;
        static const std::string del = "DELETE FROM items WHERE id IN (" + std::string(kSubtree) + ")";
        return c.run(del, {id});
    });
}

}  // namespace brevane_lib::infrastructure::db
