#include <chrono>
#include <system_error>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/migrations.hpp"
#include "infrastructure/db/schema.hpp"
#include "platform/log.hpp"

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

std::expected<std::unique_ptr<Connection>, std::string> open_app_database(const std::filesystem::path& db_file) {
    platform::log_info("startup", "opening database " + db_file.string());
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    if (db_file.has_parent_path()) std::filesystem::create_directories(db_file.parent_path(), ec);
    auto c = open_steps(db_file);
    if (!c) {
        platform::log_error("startup", "database init failed: " + c.error());
        return c;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    platform::log_info("startup", "database ready in " + std::to_string(ms) + " ms");
    return c;
}

}  // namespace brevane_lib::infrastructure::db
