#include "support/runtime/granted_paths.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

namespace brevane_lib::support::runtime {

namespace {

std::mutex g_mutex;
std::set<std::filesystem::path> g_paths;

// Absolute and with "." / ".." and links resolved as far as the path exists,
// so another spelling of the same file matches and a link swapped in later
// does not.
std::filesystem::path key_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (ec) return p.lexically_normal();
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

std::unexpected<GrantedFileError> os_failure(int err) { return std::unexpected(GrantedFileError{false, err}); }

// The granted canonical path, or nothing when `path` is not granted.
std::optional<std::filesystem::path> granted_key(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    auto k = key_of(path);
    std::lock_guard l(g_mutex);
    if (!g_paths.count(k)) return std::nullopt;
    return k;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

  private:
    int fd_;
};

// The folder that holds `canonical`, walked from the root one component at a
// time, no link followed: the folder the grant was checked against, or -1.
int open_parent_exactly(const std::filesystem::path& canonical) {
    if (!canonical.is_absolute() || !canonical.has_filename()) {
        errno = EINVAL;
        return -1;
    }
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -1;
    for (const auto& part : canonical.parent_path().relative_path()) {
        if (part.empty()) continue;
        Fd next(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return -1;
        std::swap(dir, next);
    }
    return dir.release();
}

bool write_all(int fd, std::string_view data, int& err) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void dialog_granted_paths(const std::vector<std::filesystem::path>& paths) {
    std::lock_guard l(g_mutex);
    for (const auto& p : paths)
        if (!p.empty()) g_paths.insert(key_of(p));
}

bool is_dialog_granted(const std::filesystem::path& path) { return granted_key(path).has_value(); }

void clear_dialog_grants_for_tests() {
    std::lock_guard l(g_mutex);
    g_paths.clear();
}

std::expected<std::string, GrantedFileError> read_granted_file(const std::filesystem::path& path) {
    auto key = granted_key(path);
    if (!key) return std::unexpected(GrantedFileError{true, 0});
    Fd dir(open_parent_exactly(*key));
    if (dir.get() < 0) return os_failure(errno);
    Fd fd(::openat(dir.get(), key->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return os_failure(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, GrantedFileError> write_granted_file(const std::filesystem::path& path, std::string_view contents) {
    auto key = granted_key(path);
    if (!key) return std::unexpected(GrantedFileError{true, 0});
    // The grant names the file a link pointed at when the user chose it, so
    // the rename replaces that file, not the link.
    Fd dir(open_parent_exactly(*key));
    if (dir.get() < 0) return os_failure(errno);
    const std::string name = key->filename().string();

    mode_t mode = 0644;
    struct stat existing {};
    if (::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;

    // Created exclusively and never through a link: a file or link planted
    // at the temporary name is left alone and another name is taken.
    std::string tmp = name + ".brevane-tmp";
    Fd fd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fd = Fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() >= 0 || errno != EEXIST) break;
        unsigned int r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<unsigned>(::getpid()) * 2654435761u + attempt;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x", r);
        tmp = name + ".brevane-tmp" + suffix;
    }
    if (fd.get() < 0) return os_failure(errno);

    int err = 0;
    bool ok = write_all(fd.get(), contents, err);
    if (ok && ::fchmod(fd.get(), mode) != 0) ok = false, err = errno;
    if (ok && ::fsync(fd.get()) != 0) ok = false, err = errno;
    if (int f = fd.release(); ::close(f) != 0 && ok) ok = false, err = errno;
    if (ok && ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return os_failure(err);
    }
    return {};
}

}  // namespace brevane_lib::support::runtime
