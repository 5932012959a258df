#pragma once
// The application database: the SQLite connection (db/sqlite) and the
// opening of brevane.db with its schema and migrations.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::db {

// Opens `db_file` (creating its folders), switches on WAL and foreign keys,
// runs the base schema and the ordered migrations.
std::expected<std::unique_ptr<Connection>, std::string> open_app_database(const std::filesystem::path& db_file);

// A file in the database's place that holds no database at all (empty,
// shorter than one page, or without the database header) was renamed beside
// it with a time stamp, so the start goes on with a new database.
struct KeptAside {
    std::filesystem::path moved_to;
    std::string why;
};

// Looks at `db_file` before it is opened. A missing file is fine (a new
// database); a file that holds no database is kept aside; a file that cannot
// be used as it is (a folder, unreadable, cut short) answers the reason, and
// the start stops with the file left untouched.
std::expected<std::optional<KeptAside>, std::string> vet_database_file(const std::filesystem::path& db_file);

// What the user is told when the database file cannot be used: the file, the
// reason, that it was left untouched and what to do.
std::string unusable_database_message(const std::filesystem::path& db_file, const std::string& reason);

}  // namespace brevane_lib::infrastructure::db
