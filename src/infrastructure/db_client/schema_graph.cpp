#include "infrastructure/db_client/schema_graph.hpp"

#include <unordered_map>

#include "infrastructure/db_client/catalog.hpp"
#include "infrastructure/db_client/catalog_values.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Ordered = nlohmann::ordered_json;

std::optional<std::string> diagram_kind(const std::string& relkind) {
    if (relkind == "r") return "table";
    if (relkind == "v") return "view";
    if (relkind == "m") return "matview";
    if (relkind == "p") return "partitioned";
    return std::nullopt;
}

constexpr const char* kGraphRelations =
    "SELECT c.oid::bigint, c.relname, c.relkind::text, obj_description(c.oid, 'pg_class')\n"
    "FROM pg_class c WHERE c.relnamespace = $1::bigint::oid AND c.relkind IN ('r','p','v','m')\n"
    "ORDER BY c.relname";

constexpr const char* kGraphColumns =
    "SELECT a.attrelid::bigint, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull,\n"
    "EXISTS (SELECT 1 FROM pg_constraint pk WHERE pk.conrelid = a.attrelid AND pk.contype = 'p' AND a.attnum = "
    "ANY(pk.conkey)) AS is_pk,\n"
    "EXISTS (SELECT 1 FROM pg_constraint fk WHERE fk.conrelid = a.attrelid AND fk.contype = 'f' AND a.attnum = "
    "ANY(fk.conkey)) AS is_fk\n"
    "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid\n"
    "WHERE c.relnamespace = $1::bigint::oid AND c.relkind IN ('r','p','v','m')\n"
    "AND a.attnum > 0 AND NOT a.attisdropped\n"
    "ORDER BY a.attrelid, a.attnum";

constexpr const char* kGraphForeignKeys =
    "SELECT con.oid::bigint, con.conname, con.conrelid::bigint, a.attname,\n"
    "con.confrelid::bigint, rn.nspname, rc.relname, ra.attname,\n"
    "con.confupdtype::text, con.confdeltype::text\n"
    "FROM pg_constraint con\n"
    "JOIN pg_class c ON c.oid = con.conrelid\n"
    "JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord) ON true\n"
    "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum\n"
    "JOIN pg_class rc ON rc.oid = con.confrelid\n"
    "JOIN pg_namespace rn ON rn.oid = rc.relnamespace\n"
    "JOIN LATERAL unnest(con.confkey) WITH ORDINALITY AS rk(attnum, ord) ON rk.ord = k.ord\n"
    "JOIN pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = rk.attnum\n"
    "WHERE c.relnamespace = $1::bigint::oid AND con.contype = 'f'\n"
    "ORDER BY con.oid, k.ord";

}  // namespace

nlohmann::ordered_json to_json(const DiagramTable& t) {
    Ordered columns = Ordered::array();
    for (const auto& c : t.columns) {
        Ordered col;
        col["name"] = c.name;
        col["dataType"] = c.data_type;
        col["nullable"] = c.nullable;
        col["isPrimaryKey"] = c.is_primary_key;
        col["isForeignKey"] = c.is_foreign_key;
        columns.push_back(std::move(col));
    }
    Ordered j;
    j["oid"] = t.oid;
    j["schema"] = t.schema;
    j["name"] = t.name;
    j["kind"] = t.kind;
    j["columns"] = std::move(columns);
    j["comment"] = json_or_null(t.comment);
    return j;
}

nlohmann::ordered_json to_json(const DiagramEdge& e) {
    Ordered to;
    to["oid"] = e.to_table.oid;
    to["schema"] = e.to_table.schema;
    to["name"] = e.to_table.name;
    Ordered j;
    j["name"] = e.name;
    j["fromTable"] = e.from_table;
    j["fromColumns"] = e.from_columns;
    j["toTable"] = std::move(to);
    j["toColumns"] = e.to_columns;
    j["onDelete"] = e.on_delete;
    j["onUpdate"] = e.on_update;
    return j;
}

nlohmann::ordered_json to_json(const SchemaGraph& g) {
    Ordered j;
    j["tables"] = json_list(g.tables);
    j["foreignKeys"] = json_list(g.foreign_keys);
    return j;
}

DbResult<SchemaGraph> schema_graph(DbDriver& d, const std::string& schema) {
    auto ns = schema_oid(d, schema);
    if (!ns) return std::unexpected(ns.error());
    const std::string oid = std::to_string(*ns);
    SchemaGraph g;

    auto relations = d.query(kGraphRelations, {oid});
    if (!relations) return std::unexpected(relations.error());
    std::unordered_map<std::int64_t, std::size_t> at;
    g.tables.reserve(relations->size());
    for (const auto& row : *relations) {
        RowValues v(row);
        DiagramTable t;
        t.oid = v.int64(0);
        t.schema = schema;
        t.name = v.text(1);
        auto kind = diagram_kind(v.text(2));
        t.comment = v.opt_text(3);
        if (v.fault()) return std::unexpected(*v.fault());
        if (!kind) continue;
        t.kind = *kind;
        at.emplace(t.oid, g.tables.size());
        g.tables.push_back(std::move(t));
    }

    auto columns = d.query(kGraphColumns, {oid});
    if (!columns) return std::unexpected(columns.error());
    for (const auto& row : *columns) {
        RowValues v(row);
        const auto rel = v.int64(0);
        DiagramColumn c{v.text(1), v.text(2), v.flag(3), v.flag(4), v.flag(5)};
        if (v.fault()) return std::unexpected(*v.fault());
        if (auto it = at.find(rel); it != at.end()) g.tables[it->second].columns.push_back(std::move(c));
    }

    auto keys = d.query(kGraphForeignKeys, {oid});
    if (!keys) return std::unexpected(keys.error());
    std::optional<std::int64_t> last;
    for (const auto& row : *keys) {
        RowValues v(row);
        const auto constraint = v.int64(0);
        auto name = v.text(1);
        const auto from = v.int64(2);
        auto from_column = v.text(3);
        DiagramTableRef to{v.int64(4), v.text(5), v.text(6)};
        auto to_column = v.text(7);
        auto on_update = action_word(v.text(8));
        auto on_delete = action_word(v.text(9));
        if (v.fault()) return std::unexpected(*v.fault());
        if (last && *last == constraint) {
            g.foreign_keys.back().from_columns.push_back(std::move(from_column));
            g.foreign_keys.back().to_columns.push_back(std::move(to_column));
            continue;
        }
        last = constraint;
        g.foreign_keys.push_back(DiagramEdge{std::move(name),
                                             from,
                                             {std::move(from_column)},
                                             std::move(to),
                                             {std::move(to_column)},
                                             std::move(on_delete),
                                             std::move(on_update)});
    }
    return g;
}

}  // namespace brevane_lib::infrastructure::db_client
