#include <system_error>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/migrations.hpp"
#include "infrastructure/db/schema.hpp"

namespace brevane_lib::infrastructure::db {

namespace {
std::expected<std::unique_ptr<Connection>, std::string> open_steps(const std::filesystem::path& db_file) {
    auto c = Connection::open(db_file);
    if (!c) return c;
    if (auto r = (*c)->exec("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(r.error());
    if (auto r = (*c)->exec("PRAGMA foreign_keys=ON;"); !r) return std::unexpected(r.error());
    if (auto r = (*c)->exec(kBaseSchema); !r) return std::unexpected(r.error());
    if (auto r = migrations::run(**c); !r) return std::unexpected(r.error());
    return c;
}
}  // namespace

// The setup hook logs the opening, its time and a failure around this call.
std::expected<std::unique_ptr<Connection>, std::string> open_app_database(const std::filesystem::path& db_file) {
    std::error_code ec;  // a folder that cannot be made shows up as the open's own error
    if (db_file.has_parent_path()) std::filesystem::create_directories(db_file.parent_path(), ec);
    return open_steps(db_file);
}

}  // namespace brevane_lib::infrastructure::db
