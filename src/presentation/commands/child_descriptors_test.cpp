// The programs Brevane starts (the system browser through xdg-open, tar for
// an update) get none of its descriptors: a helper that outlives the program
// must not keep its sockets, database or log open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/oauth/authorize.hpp"
#include "infrastructure/updates/install.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brevane_lib;

// A program of this name on PATH that writes the numbers of its open
// descriptors to <dir>/<name>.fds and fails.
void fake_program(const fs::path& bin, const std::string& name, const fs::path& dir) {
    fs::path script = bin / name;
    std::ofstream(script) << "#!/bin/sh\nls /proc/$$/fd > '" << (dir / (name + ".fds")).string() << ".tmp'\nmv '"
                          << (dir / (name + ".fds")).string() << ".tmp' '" << (dir / (name + ".fds")).string()
                          << "'\nexit 1\n";
    fs::permissions(script, fs::perms::owner_all);
}

std::string wait_for(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool lists(const std::string& fds, int fd) {
    std::istringstream in(fds);
    std::string n;
    while (in >> n)
        if (n == std::to_string(fd)) return true;
    return false;
}

}  // namespace

TEST(ChildDescriptors, ProgramsWeStartSeeNoneOfOurs) {
    platform::test_support::TempDir dir;
    fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fake_program(bin, "xdg-open", dir.path());
    fake_program(bin, "tar", dir.path());
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    // A descriptor opened without close-on-exec (as a library may), placed
    // high so it cannot be one the child opens for itself.
    int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    int leaky = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(leaky, 200);

    ASSERT_TRUE(infrastructure::oauth::open_in_system_browser("http://127.0.0.1:1/authorize"));
    std::string browser = wait_for(dir.path() / "xdg-open.fds");

    fs::create_directories(dir.path() / "root" / "versions");
    auto installed = infrastructure::updates::install_package("not an archive", {dir.path() / "root"}, "9.9.9");
    std::string tar = wait_for(dir.path() / "tar.fds");

    ::close(leaky);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(installed);
    ASSERT_FALSE(browser.empty());
    ASSERT_FALSE(tar.empty());
    EXPECT_FALSE(lists(browser, leaky)) << "the browser got descriptor " << leaky << ":\n" << browser;
    EXPECT_FALSE(lists(tar, leaky)) << "tar got descriptor " << leaky << ":\n" << tar;
}
