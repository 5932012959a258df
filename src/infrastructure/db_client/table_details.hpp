#pragma once
// The structure of one table, view or materialized view: columns, keys,
// foreign keys, indexes, triggers, checks and comments, read from the
// catalogs with a fixed number of statements however large the relation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/catalog.hpp"

namespace brevane_lib::infrastructure::db_client {

struct ColumnDetail {
    std::string name;
    std::string data_type;
    bool nullable = true;
    std::optional<std::string> default_expr;
    std::optional<std::string> identity;   // "always" or "by_default"
    std::optional<std::string> generated;  // the expression of a stored generated column
    std::optional<std::string> comment;
    bool is_primary_key = false;
    bool is_foreign_key = false;
};

struct KeyConstraintInfo {
    std::string name;
    std::vector<std::string> columns;  // in key order
};

struct ForeignKeyInfo {
    std::string name;
    std::vector<std::string> columns;
    std::string ref_schema;
    std::string ref_table;
    std::vector<std::string> ref_columns;
    std::string on_update;
    std::string on_delete;
};

struct IndexInfo {
    std::string name;
    std::string definition;  // the CREATE INDEX statement as the server prints it
    bool is_unique = false;
    bool is_primary = false;
};

struct NamedDefinition {
    std::string name;
    std::string definition;
};

struct TableDetails {
    std::vector<ColumnDetail> columns;
    std::optional<KeyConstraintInfo> primary_key;
    std::vector<KeyConstraintInfo> unique_constraints;
    std::vector<ForeignKeyInfo> foreign_keys;
    std::vector<IndexInfo> indexes;
    std::vector<NamedDefinition> triggers;
    std::vector<NamedDefinition> checks;
    std::optional<std::string> comment;
};

// {columns, primaryKey, uniqueConstraints, foreignKeys, indexes, triggers, checks, comment}
nlohmann::ordered_json to_json(const TableDetails& t);
nlohmann::ordered_json to_json(const ColumnDetail& c);
nlohmann::ordered_json to_json(const KeyConstraintInfo& k);
nlohmann::ordered_json to_json(const ForeignKeyInfo& f);
nlohmann::ordered_json to_json(const IndexInfo& i);
nlohmann::ordered_json to_json(const NamedDefinition& n);

// The relation the reference names: its oid when it carries one, else the
// relation (of any kind) of that schema and name.
DbResult<std::int64_t> relation_oid(DbDriver& d, const ObjectRef& ref);
// The primary-key ("p") or unique ("u") constraints of a relation, by name.
DbResult<std::vector<KeyConstraintInfo>> key_constraints(DbDriver& d, std::int64_t relation, const std::string& type);
DbResult<TableDetails> table_details(DbDriver& d, std::int64_t relation);
// table_details of a table, view or materialized view; other kinds are refused.
DbResult<TableDetails> object_details(DbDriver& d, const ObjectRef& ref);

}  // namespace brevane_lib::infrastructure::db_client
