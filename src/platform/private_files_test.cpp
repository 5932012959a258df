#include "platform/private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "platform/application.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace bp = brevane_lib::platform;
using bp::test_support::TempDir;

namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 01000;  // missing
    return st.st_mode & 0777;
}

// Runs `fn` with HOME pointing at `home` and no XDG_DATA_HOME.
template <typename Fn>
void with_home(const std::filesystem::path& home, Fn fn) {
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    bool had_xdg = std::getenv("XDG_DATA_HOME") != nullptr;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    fn();
    ::setenv("HOME", old_home.c_str(), 1);
    if (had_xdg) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

}  // namespace

TEST(PrivateFiles, DataFolderChainAndDatabaseFilesAreForThisUserOnly) {
    TempDir home;
    ::chmod(home.path().c_str(), 0755);
    with_home(home.path(), [&] {
        auto paths = bp::resolve_app_paths("com.example.private-test");
        ASSERT_TRUE(paths) << paths.error();
        // As at start: the logger makes the folders first, then the database opens.
        ASSERT_TRUE(bp::make_private_dir(paths->log_dir));
        auto db_file = paths->app_data_dir / "brevane.db";
        auto db = brevane_lib::infrastructure::db::open_app_database(db_file);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE((*db)->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));

        EXPECT_EQ(mode_of(home.path()), 0755u) << "the home folder is not the program's to change";
        for (auto p : {home.path() / ".local", home.path() / ".local" / "share", paths->app_data_dir, paths->log_dir})
            EXPECT_EQ(mode_of(p), 0700u) << p;
        for (const char* f : {"brevane.db", "brevane.db-wal", "brevane.db-shm"})
            EXPECT_EQ(mode_of(paths->app_data_dir / f), 0600u) << f;
    });
}

TEST(PrivateFiles, AnOlderRunsOpenFolderAndFilesAreTightenedAtStart) {
    TempDir base;
    auto data = base.path() / "com.example.brevane";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0755);
    {
        auto db = brevane_lib::infrastructure::db::open_app_database(data / "brevane.db");
        ASSERT_TRUE(db) << db.error();
    }
    for (const char* f : {"brevane.db", "brevane.db-wal", "brevane.db-shm"}) {
        std::ofstream(data / f, std::ios::app).flush();
        ::chmod((data / f).c_str(), 0644);
    }
    auto db = brevane_lib::infrastructure::db::open_app_database(data / "brevane.db");
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* f : {"brevane.db", "brevane.db-wal", "brevane.db-shm"}) EXPECT_EQ(mode_of(data / f), 0600u) << f;

    // A link is left alone: its target is not the program's to change.
    std::ofstream(base.path() / "elsewhere") << "x";
    ::chmod((base.path() / "elsewhere").c_str(), 0644);
    std::filesystem::create_symlink(base.path() / "elsewhere", base.path() / "link");
    EXPECT_TRUE(bp::tighten_private_file(base.path() / "link"));
    EXPECT_EQ(mode_of(base.path() / "elsewhere"), 0644u);
}

TEST(PrivateFiles, APathThatIsAFileIsReported) {
    TempDir base;
    std::ofstream(base.path() / "f") << "x";
    auto r = bp::make_private_dir(base.path() / "f");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("is not a folder"), std::string::npos) << r.error();
    EXPECT_FALSE(bp::make_private_dir(base.path() / "f" / "sub"));
}
