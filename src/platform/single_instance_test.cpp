#include "platform/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::platform;
using brevane_lib::platform::test_support::TempDir;

namespace {
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> calls;
    void add(const std::vector<std::string>& a) {
        std::lock_guard l(m);
        calls.push_back(a);
        cv.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(5), [&] { return calls.size() >= n; });
    }
};
}  // namespace

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOver) {
    TempDir dir;
    auto sock = dir.path() / "rt" / "instance.sock";
    Received got;
    auto first = SingleInstanceGuard::acquire(
        sock, {"brevane"}, [&](auto& argv, auto&) { got.add(argv); }, ::geteuid());
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE((*first)->handed_over());
    struct stat st {};
    ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A real second process, as a second launch is.
    pid_t pid = ::fork();
    if (pid == 0) {
        auto second =
            SingleInstanceGuard::acquire(sock, {"brevane", "brevane://invite?token=s3cret"}, nullptr, ::geteuid());
        ::_exit(second && (*second)->handed_over() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.calls[0], (std::vector<std::string>{"brevane", "brevane://invite?token=s3cret"}));
}

// The guard's folder is one no other user can make first: a runtime folder too
// long for a socket's path is reached through its descriptor, and without a
// runtime folder the data folder serves. Folders another user made in the
// temporary folder under the names an older guard fell back to change nothing:
// the guard holds and a second launch with a link reaches the first.
TEST(SingleInstance, TheGuardsFolderIsThisUsersAndNoFolderInTmpCanBlockIt) {
    TempDir dir;
    struct Env {
        std::string name;
        std::optional<std::string> old;
        Env(std::string n, const std::optional<std::string>& v) : name(std::move(n)) {
            if (const char* o = std::getenv(name.c_str())) old = o;
            v ? (void)::setenv(name.c_str(), v->c_str(), 1) : (void)::unsetenv(name.c_str());
        }
        ~Env() { old ? (void)::setenv(name.c_str(), old->c_str(), 1) : (void)::unsetenv(name.c_str()); }
    };
    const std::string id = "com.ravokin.brevane";
    // Another user's folders in the (shared, sticky) temporary folder, under
    // every name an older guard would have tried.
    auto shared = dir.path() / "tmp";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ::chmod(shared.c_str(), 01777);
    Env tmp("TMPDIR", shared.string());
    const uid_t other = 65534;
    auto squat = [&](const std::string& base) {
        for (int i = 0; i <= 16; ++i) {
            auto d = shared / (i ? base + "." + std::to_string(i) : base);
            ::mkdir(d.c_str(), 0777);
            if (::geteuid() == 0) (void)!::chown(d.c_str(), other, other);
        }
    };
    squat(id + "-" + std::to_string(::geteuid()));
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        std::filesystem::path data;
        std::filesystem::path expected;
    };
    const auto long_rt = dir.path() / std::string(100, 'r');
    std::filesystem::create_directories(long_rt);
    const std::vector<Case> cases = {
        {"a short runtime folder", (dir.path() / "rt").string(), dir.path() / "data-a",
         dir.path() / "rt" / id / "instance.sock"},
        {"a runtime folder too long for a socket", long_rt.string(), dir.path() / "data-b",
         long_rt / id / "instance.sock"},
        {"no runtime folder", std::nullopt, dir.path() / "data-c" / id,
         dir.path() / "data-c" / id / "instance" / "instance.sock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env rt("XDG_RUNTIME_DIR", c.runtime);
        auto sock = SingleInstanceGuard::default_socket_path(id, c.data);
        EXPECT_EQ(sock, c.expected);
        Received got;
        auto first = SingleInstanceGuard::acquire(
            sock, {"brevane"}, [&](auto& argv, auto&) { got.add(argv); }, ::geteuid());
        ASSERT_TRUE(first) << first.error();
        ASSERT_FALSE((*first)->handed_over());
        struct stat st {};
        ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        pid_t pid = ::fork();
        if (pid == 0) {
            auto second = SingleInstanceGuard::acquire(SingleInstanceGuard::default_socket_path(id, c.data),
                                                       {"brevane", "brevane://auth-callback"}, nullptr, ::geteuid());
            ::_exit(second && (*second)->handed_over() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(got.wait_for(1));
        EXPECT_EQ(got.calls[0], (std::vector<std::string>{"brevane", "brevane://auth-callback"}));
        (*first)->release();
        EXPECT_FALSE(std::filesystem::exists(sock));
    }
}

TEST(SingleInstance, LaunchFromAnotherUserIsRefused) {
    TempDir dir;
    auto sock = dir.path() / "rt" / "instance.sock";
    Received got;
    // The running instance accepts only a user that is not us.
    auto first = SingleInstanceGuard::acquire(
        sock, {"brevane"}, [&](auto& argv, auto&) { got.add(argv); }, ::geteuid() + 1);
    ASSERT_TRUE(first);
    auto second = SingleInstanceGuard::acquire(sock, {"brevane", "x"}, nullptr, ::geteuid());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("did not take"), std::string::npos);
    std::lock_guard l(got.m);
    EXPECT_TRUE(got.calls.empty());
}

TEST(SingleInstance, StaleSocketIsTakenOverAndReleaseFreesIt) {
    TempDir dir;
    auto sock = dir.path() / "rt" / "instance.sock";
    {
        auto a = SingleInstanceGuard::acquire(sock, {"brevane"}, nullptr, ::geteuid());
        ASSERT_TRUE(a);
    }
    // A file left at the socket's place (as after a crash) does not block a start.
    ::mkdir((dir.path() / "rt").c_str(), 0700);
    {
        FILE* f = std::fopen(sock.c_str(), "w");
        std::fclose(f);
    }
    auto b = SingleInstanceGuard::acquire(sock, {"brevane"}, nullptr, ::geteuid());
    ASSERT_TRUE(b) << b.error();
    EXPECT_FALSE((*b)->handed_over());
    (*b)->release();
    EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(SingleInstance, FolderOpenToOthersIsClosed) {
    TempDir dir;
    auto rt = dir.path() / "rt";
    ::mkdir(rt.c_str(), 0777);
    ::chmod(rt.c_str(), 0777);
    auto a = SingleInstanceGuard::acquire(rt / "instance.sock", {"brevane"}, nullptr, ::geteuid());
    ASSERT_TRUE(a);
    struct stat st {};
    ::stat(rt.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ArgumentsAndFolderThatAreNotUtf8AreHandedOverWithReplacements) {
    TempDir dir;
    auto sock = dir.path() / "rt" / "instance.sock";
    struct Got {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> argv;
        std::string cwd;
        bool done = false;
    } got;
    auto first = SingleInstanceGuard::acquire(
        sock, {"brevane"},
        [&](const std::vector<std::string>& argv, const std::string& cwd) {
            std::lock_guard l(got.m);
            got.argv = argv;
            got.cwd = cwd;
            got.done = true;
            got.cv.notify_all();
        },
        ::geteuid());
    ASSERT_TRUE(first) << first.error();
    // A second launch started from a folder whose name is Latin-1, with a
    // Latin-1 argument: a real second process, as a second launch is.
    auto odd = dir.path() / "caf\xE9";
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(odd.c_str()) != 0) ::_exit(3);
        auto second = SingleInstanceGuard::acquire(sock, {"brevane", "na\xEFve\xFF.txt"}, nullptr, ::geteuid());
        ::_exit(second && (*second)->handed_over() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second launch must hand over, not abort";
    std::unique_lock l(got.m);
    ASSERT_TRUE(got.cv.wait_for(l, std::chrono::seconds(5), [&] { return got.done; }));
    EXPECT_EQ(got.argv, (std::vector<std::string>{"brevane", "na\xEF\xBF\xBDve\xEF\xBF\xBD.txt"}));
    EXPECT_EQ(got.cwd, (dir.path() / "caf\xEF\xBF\xBD").string());
}

TEST(SingleInstance, AFolderAnotherUserMadeFirstIsPassedOverAndTheGuardStillHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
    TempDir dir;
    ::chmod(dir.path().c_str(), 01777);  // a shared, sticky folder, as /tmp is
    auto squatted = dir.path() / "com.example.brevane-1000";
    // Another user got there first, with a folder open to all and a socket of
    // their own in it.
    ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
    ::chmod(squatted.c_str(), 0777);
    const uid_t other = 65534;
    ASSERT_EQ(::chown(squatted.c_str(), other, other), 0);
    auto sock = squatted / "instance.sock";

    Received got;
    auto first = SingleInstanceGuard::acquire(
        sock, {"brevane"}, [&](auto& argv, auto&) { got.add(argv); }, ::geteuid());
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE((*first)->handed_over());
    struct stat st {};
    ASSERT_EQ(::stat(squatted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other) << "the other user's folder is left as it is";
    EXPECT_FALSE(std::filesystem::exists(sock)) << "nothing of ours goes into it";
    auto fresh = dir.path() / "com.example.brevane-1000.1";
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second launch asks for the same path and still finds the first.
    pid_t pid = ::fork();
    if (pid == 0) {
        auto second = SingleInstanceGuard::acquire(sock, {"brevane", "again"}, nullptr, ::geteuid());
        ::_exit(second && (*second)->handed_over() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.calls[0], (std::vector<std::string>{"brevane", "again"}));
}

namespace {
int connect_unix(const std::filesystem::path& path) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        return -1;
    }
    return c;
}

// Whether the other end has closed (or sent anything), without waiting.
bool closed_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

// A real second launch in a process of its own; true when it handed over.
bool launch_in_child(const std::filesystem::path& sock, const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        auto second = SingleInstanceGuard::acquire(sock, argv, nullptr, ::geteuid());
        ::_exit(second && (*second)->handed_over() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST(SingleInstance, ConnectionsThatSendNothingDoNotHoldUpAHandOver) {
    TempDir dir;
    auto sock = dir.path() / "rt" / "instance.sock";
    Received got;
    // A limit far beyond the second launch's own patience: a guard that read
    // one connection after the other would make the launch give up.
    auto first = SingleInstanceGuard::acquire(
        sock, {"brevane"}, [&](auto& argv, auto&) { got.add(argv); }, ::geteuid(), std::chrono::minutes(5));
    ASSERT_TRUE(first) << first.error();
    int idle[2] = {connect_unix(sock), connect_unix(sock)};
    ASSERT_GE(idle[0], 0);
    ASSERT_GE(idle[1], 0);
    EXPECT_TRUE(launch_in_child(sock, {"brevane", "brevane://open"}));
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.calls[0], (std::vector<std::string>{"brevane", "brevane://open"}));
    EXPECT_FALSE(closed_now(idle[0]) || closed_now(idle[1])) << "the idle ones are still waited for, side by side";
    // Release ends the connections still waiting.
    (*first)->release();
    for (int fd : idle) {
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
        ::close(fd);
    }
}

TEST(SingleInstance, AConnectionIsClosedAtItsTimeLimitAndTheGuardServesOn) {
    TempDir dir;
    auto sock = dir.path() / "rt" / "instance.sock";
    Received got;
    auto first = SingleInstanceGuard::acquire(
        sock, {"brevane"}, [&](auto& argv, auto&) { got.add(argv); }, ::geteuid(), std::chrono::milliseconds(50));
    ASSERT_TRUE(first) << first.error();
    // One that sends nothing and one that never ends its line: both are
    // closed unanswered (the read waits for the close, however long it takes).
    int silent = connect_unix(sock), endless = connect_unix(sock);
    ASSERT_TRUE(silent >= 0 && endless >= 0);
    ASSERT_EQ(::send(endless, "{\"argv\":[\"x\"]", 13, MSG_NOSIGNAL), 13);
    for (int fd : {silent, endless}) {
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_TRUE(launch_in_child(sock, {"brevane", "after"}));
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.calls.size(), 1u);
    EXPECT_EQ(got.calls[0], (std::vector<std::string>{"brevane", "after"}));
}

TEST(DataFolderLock, OneProcessAtATimeAndFreedWhenItEndsOrReplacesItself) {
    TempDir dir;
    auto folder = dir.path() / "data" / "com.example.brevane";
    // A real other process takes the lock, says so, then replaces itself with
    // a program that waits (as a restart does) and ends when told.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        auto lock = DataFolderLock::take(folder);
        char r = lock ? 'y' : 'n';
        (void)!::write(ready[1], &r, 1);
        char g;
        (void)!::read(go[0], &g, 1);
        if (g == 'x') {
            ::dup2(go[0], 0);
            ::dup2(ready[1], 1);
            ::execl("/bin/sh", "sh", "-c", "echo up; read line", static_cast<char*>(nullptr));
        }
        ::_exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ASSERT_EQ(r, 'y');
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "brevane.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto busy = DataFolderLock::take(folder);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().busy);
    EXPECT_EQ(busy.error().message, "another instance of the program is using the data folder " + folder.string());

    // The process goes on as another program: the lock is not carried over.
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    char up[3];
    ASSERT_EQ(::read(ready[0], up, 3), 3) << "the shell runs in the process's place";
    auto mine = DataFolderLock::take(folder);
    EXPECT_TRUE(mine) << mine.error().message;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the replaced process is still running";
    ASSERT_EQ(::write(go[1], "\n", 1), 1);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    if (mine) mine->reset();  // let go of it
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

    // A process that ends frees it too.
    pid = ::fork();
    if (pid == 0) ::_exit(DataFolderLock::take(folder) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(DataFolderLock::take(folder));
}
