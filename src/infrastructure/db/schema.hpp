#pragma once
#include <string_view>

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::db {

// The base schema, run on every start. Every statement creates only what is
// missing, so an existing file is left as it is.
extern const std::string_view kBaseSchema;

// Indexes whose column an old file may lack until the column repair has run.
extern const std::string_view kLateIndexes;

// What the open file holds: a table by name, a column of a table.
bool table_exists(Connection& c, std::string_view table);
bool column_exists(Connection& c, std::string_view table, std::string_view column);

}  // namespace brevane_lib::infrastructure::db
