#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace brevane_lib::platform {
namespace {

std::string fail(const std::string& what, const std::filesystem::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir_in) {
    auto dir = dir_in.lexically_normal();
    if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
        if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
            return std::unexpected(fail("cannot make private", dir));
        return {};
    }
    std::vector<std::filesystem::path> missing;
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fail("cannot create", *it));
    return {};
}

std::expected<void, std::string> tighten_private_file(const std::filesystem::path& file) {
    // By path, never through a descriptor: closing a descriptor of a database
    // file would drop the locks this process holds on it.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(fail("cannot read", file));
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return {};
    if (::chmod(file.c_str(), st.st_mode & 0700) != 0) return std::unexpected(fail("cannot make private", file));
    return {};
}

void prepare_private_database(const std::filesystem::path& db_file) {
    if (db_file.has_parent_path()) (void)make_private_dir(db_file.parent_path());
    // Only a new file is opened here (an empty file is a new database to
    // SQLite); an existing one is tightened by path below.
    int fd = ::open(db_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto p = db_file;
        p += suffix;
        (void)tighten_private_file(p);
    }
}

}  // namespace brevane_lib::platform
