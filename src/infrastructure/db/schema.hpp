#pragma once
#include <string_view>

namespace brevane_lib::infrastructure::db {

// The base schema, run on every start. Every statement creates only what is
// missing, so an existing file is left as it is.
extern const std::string_view kBaseSchema;

// Indexes whose column an old file may lack until the column repair has run.
extern const std::string_view kLateIndexes;

}  // namespace brevane_lib::infrastructure::db
