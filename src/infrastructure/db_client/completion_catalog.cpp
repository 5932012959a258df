#include "infrastructure/db_client/completion_catalog.hpp"

#include <unordered_map>

#include "infrastructure/db_client/catalog_values.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Ordered = nlohmann::ordered_json;

constexpr const char* kCompletionRelations =
    "SELECT n.nspname, c.relname, c.relkind::text, c.oid::bigint\n"
    "    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "    WHERE n.nspname = ANY($1) AND c.relkind IN ('r','p','v','m')\n"
    "    ORDER BY n.nspname, c.relname";
// The columns of all those relations at once, attached to them by oid.
constexpr const char* kCompletionColumns =
    "SELECT a.attrelid::bigint, a.attname, format_type(a.atttypid, a.atttypmod)\n"
    "    FROM pg_attribute a\n"
    "    JOIN pg_class c ON c.oid = a.attrelid\n"
    "    JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "    WHERE n.nspname = ANY($1) AND c.relkind IN ('r','p','v','m')\n"
    "    AND a.attnum > 0 AND NOT a.attisdropped\n"
    "    ORDER BY a.attrelid, a.attnum";
constexpr const char* kCompletionRoutines =
    "SELECT n.nspname, p.proname, pg_get_function_arguments(p.oid),\n"
    "    COALESCE(pg_get_function_result(p.oid), 'void')\n"
    "    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace\n"
    "    WHERE n.nspname = ANY($1) AND p.prokind IN ('f','p')\n"
    "    ORDER BY n.nspname, p.proname";
constexpr const char* kCompletionSequences =
    "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "    WHERE n.nspname = ANY($1) AND c.relkind = 'S' ORDER BY n.nspname, c.relname";
constexpr const char* kCompletionTypes =
    "SELECT n.nspname, t.typname\n"
    "    FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace\n"
    "    WHERE n.nspname = ANY($1)\n"
    "    AND t.typtype IN ('e','c','d','r')\n"
    "    AND (t.typtype != 'c' OR NOT EXISTS (SELECT 1 FROM pg_class c WHERE c.oid = t.typrelid AND c.relkind IN "
    "('r','p','v','m','S')))\n"
    "    ORDER BY n.nspname, t.typname";

DbResult<std::vector<CompletionObject>> objects(DbDriver& d, const char* sql, const std::string& schemas) {
    auto rows = d.query(sql, {schemas});
    if (!rows) return std::unexpected(rows.error());
    std::vector<CompletionObject> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        RowValues v(row);
        CompletionObject o{v.text(0), v.text(1)};
        if (v.fault()) return std::unexpected(*v.fault());
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const CompletionObject& o) {
    Ordered j;
    j["schema"] = o.schema;
    j["name"] = o.name;
    return j;
}

nlohmann::ordered_json to_json(const CompletionRelation& r) {
    Ordered columns = Ordered::array();
    for (const auto& c : r.columns) {
        Ordered col;
        col["name"] = c.name;
        col["dataType"] = c.data_type;
        columns.push_back(std::move(col));
    }
    Ordered j;
    j["schema"] = r.schema;
    j["name"] = r.name;
    j["kind"] = object_kind_name(r.kind);
    j["columns"] = std::move(columns);
    return j;
}

nlohmann::ordered_json to_json(const CompletionFunction& f) {
    Ordered j;
    j["schema"] = f.schema;
    j["name"] = f.name;
    j["args"] = f.args;
    j["returnType"] = f.return_type;
    return j;
}

nlohmann::ordered_json to_json(const CompletionCatalog& c) {
    Ordered j;
    j["schemas"] = c.schemas;
    j["searchPath"] = c.search_path;
    j["relations"] = json_list(c.relations);
    j["functions"] = json_list(c.functions);
    j["sequences"] = json_list(c.sequences);
    j["types"] = json_list(c.types);
    return j;
}

DbResult<CompletionCatalog> completion_catalog(DbDriver& d, const std::vector<std::string>& schemas) {
    CompletionCatalog cat;
    cat.schemas = schemas;
    const std::string names = text_array_literal(schemas);

    auto path = one_row(d.query("SELECT current_schemas(true)", {}));
    if (!path) return std::unexpected(path.error());
    RowValues pv(*path);
    cat.search_path = pv.text_array(0);
    if (pv.fault()) return std::unexpected(*pv.fault());

    auto relations = d.query(kCompletionRelations, {names});
    if (!relations) return std::unexpected(relations.error());
    std::unordered_map<std::int64_t, std::size_t> at;
    cat.relations.reserve(relations->size());
    for (const auto& row : *relations) {
        RowValues v(row);
        CompletionRelation r;
        r.schema = v.text(0);
        r.name = v.text(1);
        const auto relkind = v.text(2);
        r.kind = relkind == "v" ? ObjectKind::View : relkind == "m" ? ObjectKind::MaterializedView : ObjectKind::Table;
        const auto oid = v.int64(3);
        if (v.fault()) return std::unexpected(*v.fault());
        at.emplace(oid, cat.relations.size());
        cat.relations.push_back(std::move(r));
    }
    auto columns = d.query(kCompletionColumns, {names});
    if (!columns) return std::unexpected(columns.error());
    for (const auto& row : *columns) {
        RowValues v(row);
        const auto oid = v.int64(0);
        CompletionColumn c{v.text(1), v.text(2)};
        if (v.fault()) return std::unexpected(*v.fault());
        // A relation made after the relation list was read has no entry.
        if (auto it = at.find(oid); it != at.end()) cat.relations[it->second].columns.push_back(std::move(c));
    }

    auto routines = d.query(kCompletionRoutines, {names});
    if (!routines) return std::unexpected(routines.error());
    cat.functions.reserve(routines->size());
    for (const auto& row : *routines) {
        RowValues v(row);
        CompletionFunction f{v.text(0), v.text(1), v.text(2), v.text(3)};
        if (v.fault()) return std::unexpected(*v.fault());
        cat.functions.push_back(std::move(f));
    }

    auto sequences = objects(d, kCompletionSequences, names);
    if (!sequences) return std::unexpected(sequences.error());
    cat.sequences = std::move(*sequences);
    auto types = objects(d, kCompletionTypes, names);
    if (!types) return std::unexpected(types.error());
    cat.types = std::move(*types);
    return cat;
}

}  // namespace brevane_lib::infrastructure::db_client
