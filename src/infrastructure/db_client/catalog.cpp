#include "infrastructure/db_client/catalog.hpp"

#include <algorithm>

#include "infrastructure/db_client/catalog_values.hpp"
#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace sj = support::json;

namespace {

const std::vector<std::string_view>& kind_names() {
    static const std::vector<std::string_view> names = {
        "table", "view", "materialized_view", "function", "procedure", "sequence", "type", "extension"};
    return names;
}

ObjectKind kind_of(std::string_view name) {
    const auto& names = kind_names();
    auto it = std::find(names.begin(), names.end(), name);
    return static_cast<ObjectKind>(it - names.begin());
}

}  // namespace

const char* list_databases_sql() {
    return "SELECT datname FROM pg_catalog.pg_database WHERE datallowconn AND NOT datistemplate ORDER BY datname";
}

const char* list_schemas_sql() {
    return "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_toast%' AND nspname NOT LIKE "
           "'pg\\_temp\\_%' ORDER BY nspname";
}

const char* list_extensions_sql() {
    return "SELECT e.extname, e.extversion, n.nspname, e.oid::int8 FROM pg_catalog.pg_extension e JOIN "
           "pg_catalog.pg_namespace n ON n.oid = e.extnamespace ORDER BY e.extname";
}

bool is_system_schema(std::string_view name) {
    return name == "pg_catalog" || name == "information_schema" || name.starts_with("pg_");
}

const char* object_kind_name(ObjectKind k) { return kind_names()[static_cast<std::size_t>(k)].data(); }

ReadResult<ObjectKind> read_object_kind(const Json& v) {
    if (v.is_string()) {
        auto t = sj::as_variant(v, kind_names());
        if (!t) return std::unexpected(t.error());
        return kind_of(*t);
    }
    if (v.is_object()) {
        if (v.size() != 1) return std::unexpected(sj::invalid_type(v, "map with a single key"));
        auto it = v.begin();
        auto t = sj::as_variant(Json(it.key()), kind_names());
        if (!t) return std::unexpected(t.error());
        if (!it.value().is_null()) return std::unexpected(sj::invalid_type(it.value(), "unit variant"));
        return kind_of(*t);
    }
    return std::unexpected(sj::invalid_type(v, "string or map"));
}

ReadResult<ObjectRef> read_object_ref(const Json& v) {
    ObjectRef r;
    auto fault = sj::read_fields(v, "ObjectRef",
                                 {{"schema", true, true, sj::into(r.schema, sj::as_text)},
                                  {"name", true, true, sj::into(r.name, sj::as_text)},
                                  {"kind", true, true, sj::into(r.kind, read_object_kind)},
                                  {"oid", false, true, sj::into_opt(r.oid, sj::as_int<std::int64_t>)}});
    return sj::finish(std::move(r), std::move(fault));
}

nlohmann::ordered_json to_json(const ObjectSummary& o) {
    nlohmann::ordered_json j;
    j["schema"] = o.schema;
    j["name"] = o.name;
    j["kind"] = object_kind_name(o.kind);
    j["oid"] = o.oid;
    j["rowEstimate"] = json_or_null(o.row_estimate);
    j["comment"] = json_or_null(o.comment);
    return j;
}

DbResult<std::int64_t> schema_oid(DbDriver& d, const std::string& schema) {
    auto row = at_most_one_row(d.query("SELECT oid::bigint FROM pg_namespace WHERE nspname = $1", {schema}));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(db_error_from_message("schema \"" + schema + "\" not found"));
    RowValues v(**row);
    auto oid = v.int64(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return oid;
}

namespace {

// One group's statement: its parameters and how its rows map.
struct Group {
    ObjectKind kind;
    const char* sql;
    std::optional<std::string> code;  // the one-letter catalog code, $2
    bool estimate = false;            // column 3 is the row estimate, the comment follows
};

constexpr const char* kListTables =
    "SELECT c.relname, c.oid::bigint, c.reltuples::bigint, obj_description(c.oid, 'pg_class')\n"
    "FROM pg_class c WHERE c.relnamespace = $1::bigint::oid AND c.relkind IN ('r','p') ORDER BY c.relname";
constexpr const char* kListRelationsByRelkind =
    "SELECT c.relname, c.oid::bigint, obj_description(c.oid, 'pg_class')\n"
    "FROM pg_class c WHERE c.relnamespace = $1::bigint::oid AND c.relkind::text = $2 ORDER BY c.relname";
constexpr const char* kListRoutinesByProkind =
    "SELECT p.proname, p.oid::bigint, obj_description(p.oid, 'pg_proc')\n"
    "FROM pg_proc p WHERE p.pronamespace = $1::bigint::oid AND p.prokind::text = $2 ORDER BY p.proname";
constexpr const char* kListTypes =
    "SELECT t.typname, t.oid::bigint, obj_description(t.oid, 'pg_type')\n"
    "FROM pg_type t\n"
    "WHERE t.typnamespace = $1::bigint::oid\n"
    "AND t.typtype IN ('e','c','d','r')\n"
    "AND (t.typtype != 'c' OR NOT EXISTS (SELECT 1 FROM pg_class c WHERE c.oid = t.typrelid AND c.relkind IN "
    "('r','p','v','m','S')))\n"
    "ORDER BY t.typname";
constexpr const char* kListExtensions =
    "SELECT e.extname, e.oid::bigint, obj_description(e.oid, 'pg_extension')\n"
    "FROM pg_extension e WHERE e.extnamespace = $1::bigint::oid ORDER BY e.extname";

}  // namespace

DbResult<std::vector<ObjectSummary>> list_objects(DbDriver& d, const std::string& schema,
                                                  const std::vector<ObjectKind>& kinds) {
    auto ns = schema_oid(d, schema);
    if (!ns) return std::unexpected(ns.error());
    const Group groups[] = {
        {ObjectKind::Table, kListTables, std::nullopt, true},
        {ObjectKind::View, kListRelationsByRelkind, "v"},
        {ObjectKind::MaterializedView, kListRelationsByRelkind, "m"},
        {ObjectKind::Sequence, kListRelationsByRelkind, "S"},
        {ObjectKind::Function, kListRoutinesByProkind, "f"},
        {ObjectKind::Procedure, kListRoutinesByProkind, "p"},
        {ObjectKind::Type, kListTypes, std::nullopt},
        {ObjectKind::Extension, kListExtensions, std::nullopt},
    };
    const std::string oid_text = std::to_string(*ns);
    std::vector<ObjectSummary> out;
    for (const auto& g : groups) {
        if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), g.kind) == kinds.end()) continue;
        std::vector<std::optional<std::string>> params = {oid_text};
        if (g.code) params.push_back(g.code);
        auto rows = d.query(g.sql, params);
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : *rows) {
            RowValues v(row);
            ObjectSummary o;
            o.schema = schema;
            o.name = v.text(0);
            o.kind = g.kind;
            o.oid = v.int64(1);
            if (g.estimate) {
                // -1: never analysed. The count is unknown, not zero, and
                // is left out as for the other kinds.
                if (const auto n = v.int64(2); n >= 0) o.row_estimate = n;
                o.comment = v.opt_text(3);
            } else {
                o.comment = v.opt_text(2);
            }
            if (v.fault()) return std::unexpected(*v.fault());
            out.push_back(std::move(o));
        }
    }
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client
