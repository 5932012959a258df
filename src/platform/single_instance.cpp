#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/crash_stack.hpp"
#include "platform/log.hpp"
#include "platform/private_files.hpp"

namespace brevane_lib::platform {
namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;
// Launches read at one time; a further one closes the oldest.
constexpr std::size_t kMaxPending = 32;
// Folders tried after the wanted one when another user holds it.
constexpr int kFallbackFolders = 16;

std::string err(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The folder must be ours and closed to others, or another user could stand
// in for the running instance.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
    // The data folder, on a first start, may not be there yet.
    if (std::error_code ec; !std::filesystem::exists(dir.parent_path(), ec))
        std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(err("mkdir"));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(err("stat"));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected("single-instance folder " + dir.string() + " is not a folder of this user");
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(err("chmod"));
    return {};
}

bool write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_line(int fd, std::size_t limit, int timeout_ms) {
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (auto nl = out.find('\n'); nl != std::string::npos) {
            out.resize(nl);
            return out;
        }
    }
    return {};
}

// The socket's path: in `wanted`'s folder when that folder is (or can be made)
// ours, else in the first of "<folder>.1" ... "<folder>.16" that is. Another
// user who made the folder first (in a shared /tmp) can then neither stand in
// for the running instance nor leave the program without a guard; every
// launch walks the same list, so a second launch still finds the first.
std::expected<std::filesystem::path, std::string> private_socket_path(const std::filesystem::path& wanted) {
    auto first = ensure_private_dir(wanted.parent_path());
    if (first) return wanted;
    for (int i = 1; i <= kFallbackFolders; ++i) {
        auto dir = wanted.parent_path();
        dir += "." + std::to_string(i);
        if (ensure_private_dir(dir)) {
            log_warn("startup", first.error() + "; using " + dir.string());
            return dir / wanted.filename();
        }
    }
    return std::unexpected(first.error());
}

sockaddr_un make_addr(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

}  // namespace

std::filesystem::path SingleInstanceGuard::default_socket_path(const std::string& identifier,
                                                               const std::filesystem::path& data_folder) {
    // A folder of this user only: a name in the shared temporary folder could
    // be made first by another user (with every fallback beside it), who would
    // so turn the guard off. Without a runtime folder the data folder serves,
    // which is this user's too and names the same place for every launch of it.
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt && *rt && std::filesystem::path(rt).is_absolute())
        return std::filesystem::path(rt) / identifier / "instance.sock";
    std::filesystem::path data = data_folder.lexically_normal();
    if (data.has_filename() == false) data = data.parent_path();
    return data / "instance" / "instance.sock";
}

std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> SingleInstanceGuard::acquire(
    const std::filesystem::path& wanted_path, const std::vector<std::string>& argv, Callback on_second,
    uid_t allowed_uid, std::chrono::milliseconds time_limit) {
    auto chosen = private_socket_path(wanted_path);
    if (!chosen) return std::unexpected(chosen.error());
    const std::filesystem::path& socket_path = *chosen;
    // A socket's path has a short limit: a longer one is reached through the
    // descriptor of its (private, checked) folder.
    int folder = -1;
    std::filesystem::path reach = socket_path;
    if (socket_path.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
        folder = ::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (folder < 0 || ::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
            if (folder >= 0) ::close(folder);
            return std::unexpected("single-instance folder " + socket_path.parent_path().string() +
                                   " is not a private folder of this user");
        }
        reach = std::filesystem::path("/proc/self/fd") / std::to_string(folder) / socket_path.filename();
    }
    struct FolderFd {
        int fd;
        ~FolderFd() {
            if (fd >= 0) ::close(fd);
        }
    } folder_fd{folder};
    if (reach.string().size() >= sizeof(sockaddr_un{}.sun_path))
        return std::unexpected("single-instance socket path too long: " + socket_path.string());
    auto addr = make_addr(reach);

    // A running instance answers: hand the arguments over.
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return std::unexpected(err("socket"));
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        nlohmann::json msg = {{"argv", argv}, {"cwd", cwd.string()}};
        // Arguments and folders are bytes, not always UTF-8: invalid bytes go
        // over as U+FFFD rather than ending the launch.
        bool ok = write_all(c, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
                  read_line(c, 16, 5000) == "ok";
        ::close(c);
        if (!ok) return std::unexpected(std::string("the running instance did not take the launch"));
        return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard());
    }
    ::close(c);
    // Nobody listens: a stale socket from a crashed run is removed.
    ::unlink(socket_path.c_str());

    auto g = std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard());
    g->path_ = socket_path;
    g->on_second_ = std::move(on_second);
    g->allowed_uid_ = allowed_uid;
    g->time_limit_ = time_limit;
    g->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g->fd_ < 0) return std::unexpected(err("socket"));
    mode_t old = ::umask(0177);
    int b = ::bind(g->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (b != 0 || ::listen(g->fd_, 8) != 0) {
        auto e = err("bind");
        ::close(g->fd_);
        g->fd_ = -1;
        return std::unexpected(e);
    }
    if (::pipe2(g->wake_, O_CLOEXEC) != 0) return std::unexpected(err("pipe"));
    g->thread_ = std::thread([p = g.get()] { p->serve(); });
    return g;
}

namespace {

// One launch's connection while its message comes in.
struct Launch {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string data;
};

// The launch's arguments, or none when the message is not one.
std::optional<std::pair<std::vector<std::string>, std::string>> parse_launch(const std::string& line) {
    auto msg = nlohmann::json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("argv") || !msg["argv"].is_array()) return std::nullopt;
    std::vector<std::string> argv;
    for (const auto& a : msg["argv"]) {
        if (!a.is_string()) return std::nullopt;
        argv.push_back(a.get<std::string>());
    }
    std::string cwd;
    if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
    return std::pair{std::move(argv), std::move(cwd)};
}

}  // namespace

// Every launch is read side by side with the others, each within the time
// limit, so connections that send nothing (or send slowly) cannot keep a real
// launch waiting past its own patience.
void SingleInstanceGuard::serve() {
    using Clock = std::chrono::steady_clock;
    install_crash_stack_for_this_thread();
    std::vector<Launch> launches;
    auto drop = [&](std::size_t i) {
        ::close(launches[i].fd);
        launches.erase(launches.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        auto now = Clock::now();
        for (std::size_t i = launches.size(); i-- > 0;)
            if (launches[i].deadline <= now) drop(i);
        int timeout = -1;
        std::vector<pollfd> p{{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (const auto& l : launches) {
            p.push_back({l.fd, POLLIN, 0});
            auto left = std::chrono::ceil<std::chrono::milliseconds>(l.deadline - now).count();
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        if (::poll(p.data(), p.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) break;
        // Launches first, by their place in `p`, before a new one shifts them.
        for (std::size_t i = launches.size(); i-- > 0;) {
            if (!p[i + 2].revents) continue;
            char buf[4096];
            ssize_t n = ::recv(launches[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            auto& data = launches[i].data;
            if (n > 0) data.append(buf, static_cast<std::size_t>(n));
            auto nl = data.find('\n');
            if (nl == std::string::npos) {
                if (n <= 0 || data.size() >= kMaxMessage) drop(i);
                continue;
            }
            data.resize(nl);
            auto launch = nl < kMaxMessage ? parse_launch(data) : std::nullopt;
            if (launch) write_all(launches[i].fd, "ok\n");
            drop(i);
            if (launch && on_second_) on_second_(launch->first, launch->second);
        }
        if (p[0].revents & POLLIN) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != allowed_uid_) {
                log_warn("deep-link", "refused a launch hand-over from uid " + std::to_string(cred.uid));
                ::close(c);
                continue;
            }
            if (launches.size() >= kMaxPending) drop(0);
            launches.push_back({c, Clock::now() + time_limit_, {}});
        }
    }
    for (std::size_t i = launches.size(); i-- > 0;) drop(i);
}

void SingleInstanceGuard::release() {
    if (fd_ < 0) return;
    if (wake_[1] >= 0) {
        char x = 1;
        (void)!::write(wake_[1], &x, 1);
    }
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    for (int& w : wake_) {
        if (w >= 0) ::close(w);
        w = -1;
    }
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

std::expected<std::unique_ptr<DataFolderLock>, DataFolderLock::Failure> DataFolderLock::take(
    const std::filesystem::path& folder) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(Failure{false, "cannot lock the data folder " + folder.string() + ": " + why});
    };
    if (auto made = make_private_dir(folder); !made) return fail(made.error());
    auto file = folder / "brevane.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return fail(err("open brevane.lock"));
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        bool busy = errno == EWOULDBLOCK;
        auto e = err("flock");
        ::close(fd);
        if (busy)
            return std::unexpected(
                Failure{true, "another instance of the program is using the data folder " + folder.string()});
        return fail(e);
    }
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(fd));
}

DataFolderLock::~DataFolderLock() { ::close(fd_); }

}  // namespace brevane_lib::platform
