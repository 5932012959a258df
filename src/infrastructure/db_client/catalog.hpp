#pragma once
// The objects of one schema, grouped by kind, for the explorer and the
// assistant; the kind of a catalog object and the reference to one object
// that the page sends. Every read here is a plain SELECT over the system
// catalogs with the caller's values bound as parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/records.hpp"

namespace brevane_lib::infrastructure::db_client {

enum class ObjectKind : std::uint8_t { Table, View, MaterializedView, Function, Procedure, Sequence, Type, Extension };
inline constexpr ObjectKind kObjectKinds[] = {ObjectKind::Table,    ObjectKind::View,      ObjectKind::MaterializedView,
                                              ObjectKind::Function, ObjectKind::Procedure, ObjectKind::Sequence,
                                              ObjectKind::Type,     ObjectKind::Extension};
const char* object_kind_name(ObjectKind k);
// A kind name ("table", ...), or an object whose one key is a kind name and
// whose value is null.
ReadResult<ObjectKind> read_object_kind(const Json& v);

struct ObjectRef {
    std::string schema;
    std::string name;
    ObjectKind kind = ObjectKind::Table;
    std::optional<std::int64_t> oid;
};
// {schema, name, kind, oid?}, or the array of those four.
ReadResult<ObjectRef> read_object_ref(const Json& v);

struct ObjectSummary {
    std::string schema;
    std::string name;
    ObjectKind kind = ObjectKind::Table;
    std::int64_t oid = 0;
    std::optional<std::int64_t> row_estimate;
    std::optional<std::string> comment;
};
// {schema, name, kind, oid, rowEstimate, comment}
nlohmann::ordered_json to_json(const ObjectSummary& o);

// The catalog reads of a session's own lists, each sent as one simple query:
// the databases one may connect to (no templates), by name; the schemas
// without the TOAST and temporary ones, by name; the installed extensions
// with their version, schema and oid, by name.
const char* list_databases_sql();
const char* list_schemas_sql();
const char* list_extensions_sql();
// pg_catalog, information_schema and any other name beginning with "pg_".
bool is_system_schema(std::string_view name);

// The oid of the schema of exactly this name.
DbResult<std::int64_t> schema_oid(DbDriver& d, const std::string& schema);

// The schema's objects of the wanted kinds (every kind for an empty list),
// in groups: tables, views, materialized views, sequences, functions,
// procedures, types, extensions; each group sorted by name.
DbResult<std::vector<ObjectSummary>> list_objects(DbDriver& d, const std::string& schema,
                                                  const std::vector<ObjectKind>& kinds);

}  // namespace brevane_lib::infrastructure::db_client
