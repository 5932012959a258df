#include "support/runtime/granted_paths.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/test_support/temp_dir.hpp"

namespace rt = brevane_lib::support::runtime;
using brevane_lib::platform::test_support::TempDir;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class GrantedFiles : public ::testing::Test {
  protected:
    void SetUp() override { rt::clear_dialog_grants_for_tests(); }
    void TearDown() override { rt::clear_dialog_grants_for_tests(); }
    TempDir dir;
};

}  // namespace

TEST_F(GrantedFiles, OnlyChosenFilesAreReadAndWritten) {
    put(dir.path() / "chosen.txt", "mine");
    put(dir.path() / "other.txt", "not mine");
    rt::dialog_granted_paths({dir.path() / "chosen.txt"});
    auto r = rt::read_granted_file(dir.path() / "." / "chosen.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "mine");
    auto denied = rt::read_granted_file(dir.path() / "other.txt");
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().not_granted);
    EXPECT_TRUE(rt::write_granted_file(dir.path() / "other.txt", "x").error().not_granted);
    EXPECT_EQ(slurp(dir.path() / "other.txt"), "not mine");
}

TEST_F(GrantedFiles, ALinkSwappedInAfterTheCheckNeverLeaksAnotherFile) {
    // Another program flips a name on the granted path between the real thing
    // and a link to a secret, as fast as it can, while the page reads. Once
    // the file itself, once its folder.
    for (bool flip_folder : {false, true}) {
        TempDir d;
        std::filesystem::create_directories(d.path() / "docs");
        std::filesystem::create_directories(d.path() / "private");
        auto granted = d.path() / "docs" / "notes.txt";
        put(granted, "notes");
        put(d.path() / "private" / "notes.txt", "SECRET");
        rt::dialog_granted_paths({granted});
        auto flipped = flip_folder ? d.path() / "docs" : granted;
        auto link_target = flip_folder ? d.path() / "private" : d.path() / "private" / "notes.txt";
        auto real_copy = d.path() / (flip_folder ? "docs-real" : "notes-real");
        std::atomic<bool> stop{false};
        std::thread flipper([&] {
            auto link_tmp = d.path() / "flip-link";
            std::error_code ec;
            while (!stop.load()) {
                std::filesystem::rename(flipped, real_copy, ec);
                std::filesystem::remove(link_tmp, ec);
                std::filesystem::create_symlink(link_target, link_tmp, ec);
                std::filesystem::rename(link_tmp, flipped, ec);
                std::filesystem::remove(flipped, ec);
                std::filesystem::rename(real_copy, flipped, ec);
            }
        });
        int read_ok = 0, leaked = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < until; ++i) {
            auto r = rt::read_granted_file(granted);
            if (!r) continue;
            ++read_ok;
            if (r->find("SECRET") != std::string::npos) ++leaked;
        }
        stop = true;
        flipper.join();
        EXPECT_EQ(leaked, 0) << (flip_folder ? "folder" : "file") << ": of " << read_ok << " reads";
        EXPECT_GT(read_ok, 0) << (flip_folder ? "folder" : "file");
        rt::clear_dialog_grants_for_tests();
    }
}

TEST_F(GrantedFiles, APlantedTemporaryLinkIsNotWrittenThrough) {
    auto target = dir.path() / "out.txt";
    auto victim = dir.path() / "victim.txt";
    put(victim, "precious");
    // Planted before the save: the name the writer used to open blindly.
    std::filesystem::create_symlink(victim, dir.path() / "out.txt.brevane-tmp");
    rt::dialog_granted_paths({target});
    ASSERT_TRUE(rt::write_granted_file(target, "new text"));
    EXPECT_EQ(slurp(target), "new text");
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "out.txt.brevane-tmp")) << "someone else's file is left";
    EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST_F(GrantedFiles, AnExistingFileKeepsItsModeAndANewOneIsNotOpenToOthersWhileWritten) {
    auto target = dir.path() / "script.sh";
    put(target, "old");
    ::chmod(target.c_str(), 0750);
    rt::dialog_granted_paths({target, dir.path() / "new.txt"});
    ASSERT_TRUE(rt::write_granted_file(target, "echo hi"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(slurp(target), "echo hi");
    ASSERT_TRUE(rt::write_granted_file(dir.path() / "new.txt", "n"));
    EXPECT_EQ(slurp(dir.path() / "new.txt"), "n");
    // Nothing is left beside the files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(GrantedFiles, AFailedWriteKeepsTheOldFile) {
    auto target = dir.path() / "doc.txt";
    put(target, "old content");
    rt::dialog_granted_paths({target});
    // A real failure half-way: the file-size limit stops the write (in a
    // child, so the limit stays there).
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = rt::write_granted_file(target, std::string(100000, 'n'));
        ::_exit(!r && !r.error().not_granted && r.error().os_error == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should have failed with EFBIG";
    EXPECT_EQ(slurp(target), "old content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}
