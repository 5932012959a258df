#include "platform/log.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/test_support/temp_dir.hpp"

namespace bp = brevane_lib::platform;
using brevane_lib::platform::test_support::TempDir;

namespace {

std::string read_log_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void fill(const std::filesystem::path& p, std::size_t n) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(n, 'x');
}

}  // namespace

TEST(LogFormat, UtcDateTimeTargetAndUpperCaseLevel) {
    // 2026-03-05 07:08:09 UTC
    auto at = std::chrono::system_clock::from_time_t(1772694489);
    EXPECT_EQ(bp::format_log_line(at, bp::LogLevel::Info, "startup", "stage: setup"),
              "[2026-03-05][07:08:09][startup][INFO] stage: setup\n");
    EXPECT_EQ(bp::format_log_line(at, bp::LogLevel::Warn, "sync", "x"), "[2026-03-05][07:08:09][sync][WARN] x\n");
    EXPECT_EQ(bp::format_log_line(at, bp::LogLevel::Error, "panic", ""), "[2026-03-05][07:08:09][panic][ERROR] \n");
}

TEST(LogFormat, LineBreaksInATextCannotStartAnotherLine) {
    auto at = std::chrono::system_clock::from_time_t(0);
    // What a page could send through debug_log to forge a line of its own.
    EXPECT_EQ(bp::format_log_line(at, bp::LogLevel::Info, "frontend",
                                  "hi\n[1970-01-01][00:00:00][panic][ERROR] forged\r\nend"),
              "[1970-01-01][00:00:00][frontend][INFO] hi\\n[1970-01-01][00:00:00][panic][ERROR] forged\\r\\nend\n");
    EXPECT_EQ(bp::format_log_line(at, bp::LogLevel::Warn, "a\nb", "x"), "[1970-01-01][00:00:00][a\\nb][WARN] x\n");
}

TEST(LogLevel, InfoIsTheMaximum) {
    EXPECT_TRUE(bp::log_enabled(bp::LogLevel::Error));
    EXPECT_TRUE(bp::log_enabled(bp::LogLevel::Info));
    EXPECT_FALSE(bp::log_enabled(bp::LogLevel::Debug));
    EXPECT_FALSE(bp::log_enabled(bp::LogLevel::Trace));
}

TEST(LogRotation, SizeRuleAtTheTwoMebibyteLimit) {
    struct Case {
        std::size_t existing;
        std::size_t line;
        std::size_t expected_size;
        bool rotated;
    };
    const Case cases[] = {
        {2'097'000, 200, 200, true},         // past the limit: begun anew, holds only the line
        {2'097'000, 152, 2'097'152, false},  // exactly at the limit: appended
        {0, 3'000'000, 3'000'000, false},    // longer than the limit into an empty file: whole
        {10, 3'000'000, 3'000'000, true},    // longer than the limit: into the new file
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.path() / "brevane.log";
        if (c.existing) fill(path, c.existing);
        bp::RotatingLogFile f(path);
        ASSERT_TRUE(f.is_open());
        EXPECT_EQ(f.size(), c.existing) << "running size starts at the file's length";
        std::string line(c.line - 1, 'L');
        line += '\n';
        ASSERT_TRUE(f.write(line));
        auto text = read_log_file(path);
        EXPECT_EQ(text.size(), c.expected_size) << c.existing << "+" << c.line;
        EXPECT_EQ(f.size(), c.expected_size);
        EXPECT_EQ(text.starts_with("L"), c.rotated || c.existing == 0) << c.existing << "+" << c.line;
        EXPECT_TRUE(text.ends_with(line));
        // What the file held before is kept beside it, whole.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.rotated ? 2 : 1);
        if (c.rotated) EXPECT_EQ(read_log_file(dir.path() / "brevane.log.1"), std::string(c.existing, 'x'));
    }
}

TEST(LogRotation, KeepsTheNewestOlderFilesAndDropsTheOldest) {
    TempDir dir;
    auto path = dir.path() / "brevane.log";
    // Each line fills a file of 10 bytes: every write after the first moves the file aside.
    bp::RotatingLogFile f(path, 10, /*old_files=*/3);
    for (char c : std::string("abcdef")) ASSERT_TRUE(f.write(std::string(9, c) + "\n"));
    EXPECT_EQ(read_log_file(path), "fffffffff\n");
    EXPECT_EQ(read_log_file(dir.path() / "brevane.log.1"), "eeeeeeeee\n");
    EXPECT_EQ(read_log_file(dir.path() / "brevane.log.2"), "ddddddddd\n");
    EXPECT_EQ(read_log_file(dir.path() / "brevane.log.3"), "ccccccccc\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "a, b went; nothing else";
    // Moved-aside files stay private.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "brevane.log.3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogRotation, RunningSizeCountsEveryWrite) {
    TempDir dir;
    bp::RotatingLogFile f(dir.path() / "a.log", 100);
    ASSERT_TRUE(f.write(std::string(60, 'a')));
    ASSERT_TRUE(f.write(std::string(40, 'b')));  // 100: still fits
    EXPECT_EQ(read_log_file(f.path()).size(), 100u);
    ASSERT_TRUE(f.write("c"));  // 101: begins anew
    EXPECT_EQ(read_log_file(f.path()), "c");
}

TEST(Logger, EarlyLinesReachTheFileAndRunsAppend) {
    bp::reset_log_for_tests();
    bp::set_log_stderr(false);
    bp::set_log_clock([] { return std::chrono::system_clock::from_time_t(0); });
    TempDir dir;
    bp::log_info("startup", "before the directory is known");
    ASSERT_TRUE(bp::set_log_dir(dir.path() / "logs"));
    bp::log_warn("deep-link", "after");
    EXPECT_EQ(bp::log_file_path(), dir.path() / "logs" / "brevane.log");
    bp::reset_log_for_tests();
    // A second run continues the same file.
    ASSERT_TRUE(bp::set_log_dir(dir.path() / "logs"));
    bp::log_error("panic", "second run");
    EXPECT_EQ(read_log_file(dir.path() / "logs" / "brevane.log"),
              "[1970-01-01][00:00:00][startup][INFO] before the directory is known\n"
              "[1970-01-01][00:00:00][deep-link][WARN] after\n"
              "[1970-01-01][00:00:00][panic][ERROR] second run\n");
    bp::reset_log_for_tests();
    bp::set_log_clock(nullptr);
    bp::set_log_stderr(true);
}

TEST(Logger, UnwritableDirectoryIsReportedNotFatal) {
    bp::reset_log_for_tests();
    TempDir dir;
    fill(dir.path() / "file", 1);
    EXPECT_FALSE(bp::set_log_dir(dir.path() / "file" / "logs"));
    bp::set_log_stderr(false);
    bp::log_info("startup", "still fine");
    bp::set_log_stderr(true);
    EXPECT_TRUE(bp::log_file_path().empty());
}

namespace {
std::string run_and_capture(const char* const argv[]) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    return text;
}
}  // namespace

TEST(Logger, FileIsPrivateAndNotInheritedByChildren) {
    bp::reset_log_for_tests();
    bp::set_log_stderr(false);
    TempDir dir;
    // An older run's log, left readable by everyone, is tightened too.
    std::filesystem::create_directories(dir.path() / "old");
    fill(dir.path() / "old" / "brevane.log", 5);
    ::chmod((dir.path() / "old").c_str(), 0755);
    ::chmod((dir.path() / "old" / "brevane.log").c_str(), 0644);
    for (const char* sub : {"new/logs", "old"}) {
        bp::reset_log_for_tests();
        ASSERT_TRUE(bp::set_log_dir(dir.path() / sub));
        bp::log_info("startup", "a line");
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / sub).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
        ASSERT_EQ(::stat((dir.path() / sub / "brevane.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << sub;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a parent the logger creates is private as well";

    int fd = bp::log_file_fd();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // A real child (as xdg-open is) lists its descriptors: the log is not among them.
    const char* const ls[] = {"/bin/ls", "-l", "/proc/self/fd/", nullptr};
    std::string fds = run_and_capture(ls);
    EXPECT_NE(fds.find("total"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("brevane.log"), std::string::npos) << fds;
    bp::reset_log_for_tests();
    EXPECT_EQ(bp::log_file_fd(), -1);
    bp::set_log_stderr(true);
}
