#pragma once
// The application database: the SQLite connection (db/sqlite) and the
// opening of brevane.db with its schema and migrations.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::db {

// Opens `db_file` (creating its folders), switches on WAL and foreign keys,
// runs the base schema and the ordered migrations.
std::expected<std::unique_ptr<Connection>, std::string> open_app_database(const std::filesystem::path& db_file);

}  // namespace brevane_lib::infrastructure::db
