#include <system_error>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/migrations.hpp"
#include "infrastructure/db/schema.hpp"
#include "platform/private_files.hpp"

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
    platform::prepare_private_database(db_file);  // a failure here shows up as the open's own error
    return open_steps(db_file);
}

}  // namespace brevane_lib::infrastructure::db
