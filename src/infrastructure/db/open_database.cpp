#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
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

namespace {

std::uint32_t big_endian(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

std::string stamp_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

std::expected<KeptAside, std::string> keep_aside(const std::filesystem::path& db_file, std::string why) {
    auto target = db_file;
    target += ".damaged-" + stamp_now();
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n) {
        target = db_file;
        target += ".damaged-" + stamp_now() + "-" + std::to_string(n);
    }
    std::error_code ec;
    std::filesystem::rename(db_file, target, ec);
    if (ec) return std::unexpected(why + ", and it could not be renamed aside (" + ec.message() + ")");
    // Its journal files belong to it, not to the new database.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        auto from = db_file;
        from += suffix;
        auto to = target;
        to += suffix;
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(from, ignored)))
            std::filesystem::rename(from, to, ignored);
    }
    return KeptAside{target, std::move(why)};
}

}  // namespace

std::expected<std::optional<KeptAside>, std::string> vet_database_file(const std::filesystem::path& db_file) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(db_file, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) {
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
        return std::optional<KeptAside>{};
    }
    if (st.type() == std::filesystem::file_type::directory)
        return std::unexpected(std::string("it is a folder, not a file"));
    if (st.type() != std::filesystem::file_type::regular)
        return std::unexpected(std::string("it is not a regular file"));

    int fd = ::open(db_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("it cannot be read (") + std::strerror(errno) + ")");
    struct stat info {};
    unsigned char header[100] = {};
    ssize_t got = 0;
    if (::fstat(fd, &info) == 0) {
        while (got < static_cast<ssize_t>(sizeof header)) {
            ssize_t n = ::read(fd, header + got, sizeof header - static_cast<std::size_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
    }
    int read_errno = got < 0 ? errno : 0;
    ::close(fd);
    if (read_errno) return std::unexpected(std::string("it cannot be read (") + std::strerror(read_errno) + ")");
    const auto size = static_cast<std::uint64_t>(info.st_size);

    auto wal = db_file;
    wal += "-wal";
    std::error_code wal_ec;
    const auto wal_size = std::filesystem::exists(wal, wal_ec) ? std::filesystem::file_size(wal, wal_ec) : 0;
    const bool wal_holds_pages = !wal_ec && wal_size > 32;

    if (size == 0) return keep_aside(db_file, "it was empty");
    static constexpr char kMagic[] = "SQLite format 3";
    if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return keep_aside(db_file, "it is not a database");
    std::uint32_t page_size = big_endian(header + 16, 2);
    if (page_size == 1) page_size = 65536;
    if (page_size < 512 || (page_size & (page_size - 1)) != 0) return keep_aside(db_file, "it is not a database");
    if (size < page_size) return keep_aside(db_file, "it is shorter than one page of a database");
    // The page count in the header is valid when its stamp matches the
    // change counter; a file shorter than it was cut short. Pages the
    // write-ahead log still holds are not in the file yet, so with a log the
    // count says nothing.
    const std::uint32_t pages = big_endian(header + 28, 4);
    if (!wal_holds_pages && pages > 0 && big_endian(header + 92, 4) == big_endian(header + 24, 4) &&
        size < static_cast<std::uint64_t>(pages) * page_size)
        return std::unexpected("it was cut short: " + std::to_string(size / page_size) + " of its " +
                               std::to_string(pages) + " pages are there");
    return std::optional<KeptAside>{};
}

std::string unusable_database_message(const std::filesystem::path& db_file, const std::string& reason) {
    return "Brevane cannot use its database " + db_file.string() + ": " + reason +
           ". The file was left untouched. To start with a new database, move the file aside (Brevane then "
           "creates a new one), or put back a copy from a backup, and start Brevane again.";
}

// The setup hook logs the opening, its time and a failure around this call.
std::expected<std::unique_ptr<Connection>, std::string> open_app_database(const std::filesystem::path& db_file) {
    platform::prepare_private_database(db_file);  // a failure here shows up as the open's own error
    return open_steps(db_file);
}

}  // namespace brevane_lib::infrastructure::db
