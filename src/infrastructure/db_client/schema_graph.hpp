#pragma once
// One schema's tables, partitioned tables, views and materialized views with
// their columns, and the foreign keys declared on them, for the ER diagram;
// four statements however many relations the schema holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

struct DiagramColumn {
    std::string name;
    std::string data_type;
    bool nullable = true;
    bool is_primary_key = false;
    bool is_foreign_key = false;
};

struct DiagramTable {
    std::int64_t oid = 0;
    std::string schema;
    std::string name;
    std::string kind;  // "table", "view", "matview" or "partitioned"
    std::vector<DiagramColumn> columns;
    std::optional<std::string> comment;
};

struct DiagramTableRef {
    std::int64_t oid = 0;
    std::string schema;
    std::string name;
};

struct DiagramEdge {
    std::string name;
    std::int64_t from_table = 0;
    std::vector<std::string> from_columns;
    DiagramTableRef to_table;
    std::vector<std::string> to_columns;
    std::string on_delete;
    std::string on_update;
};

struct SchemaGraph {
    std::vector<DiagramTable> tables;
    std::vector<DiagramEdge> foreign_keys;
};

// {tables, foreignKeys}
nlohmann::ordered_json to_json(const SchemaGraph& g);
nlohmann::ordered_json to_json(const DiagramTable& t);
nlohmann::ordered_json to_json(const DiagramEdge& e);

DbResult<SchemaGraph> schema_graph(DbDriver& d, const std::string& schema);

}  // namespace brevane_lib::infrastructure::db_client
