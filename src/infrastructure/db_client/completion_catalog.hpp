#pragma once
// The names the SQL editor completes in a set of schemas: the session's
// search path, the relations with their columns, the routines with their
// arguments, the sequences and the types.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/catalog.hpp"

namespace brevane_lib::infrastructure::db_client {

struct CompletionColumn {
    std::string name;
    std::string data_type;
};

struct CompletionRelation {
    std::string schema;
    std::string name;
    ObjectKind kind = ObjectKind::Table;
    std::vector<CompletionColumn> columns;
};

struct CompletionFunction {
    std::string schema;
    std::string name;
    std::string args;
    std::string return_type;
};

struct CompletionObject {
    std::string schema;
    std::string name;
};

struct CompletionCatalog {
    std::vector<std::string> schemas;
    std::vector<std::string> search_path;
    std::vector<CompletionRelation> relations;
    std::vector<CompletionFunction> functions;
    std::vector<CompletionObject> sequences;
    std::vector<CompletionObject> types;
};

// {schemas, searchPath, relations, functions, sequences, types}
nlohmann::ordered_json to_json(const CompletionCatalog& c);
nlohmann::ordered_json to_json(const CompletionRelation& r);
nlohmann::ordered_json to_json(const CompletionFunction& f);
nlohmann::ordered_json to_json(const CompletionObject& o);

// The schemas are used as given (no default, no trimming, repeats kept in
// the answer); each list is ordered by schema name, then name.
DbResult<CompletionCatalog> completion_catalog(DbDriver& d, const std::vector<std::string>& schemas);

}  // namespace brevane_lib::infrastructure::db_client
