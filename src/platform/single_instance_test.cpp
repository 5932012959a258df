#include "platform/single_instance.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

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
