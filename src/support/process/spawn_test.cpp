#include "support/process/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sp = brevane_lib::support::process;

namespace {

std::filesystem::path temp_file(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
}

}  // namespace

// A descriptor without close-on-exec must not reach the child: a helper that
// outlives the program would keep the program's sockets and files open.
TEST(Spawn, ChildGetsOnlyTheStandardDescriptors) {
    // Deliberately without close-on-exec, and high, so it cannot be the
    // descriptor the child's own directory listing opens.
    int opened = open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    int leaky = fcntl(opened, F_DUPFD, 100);
    close(opened);
    ASSERT_GE(leaky, 100);
    auto out = temp_file("brevane-spawn-fds");
    auto pid = sp::spawn_program({"sh", "-c", "ls /proc/self/fd > '" + out.string() + "'"});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    EXPECT_EQ(sp::wait_program(*pid), 0);
    close(leaky);

    std::ifstream in(out);
    std::string fd;
    bool saw_leaky = false;
    while (in >> fd) saw_leaky = saw_leaky || fd == std::to_string(leaky);
    std::filesystem::remove(out);
    EXPECT_FALSE(saw_leaky) << "descriptor " << leaky << " reached the child";
}

TEST(Spawn, ExitStatusAndErrors) {
    auto ok = sp::spawn_program({"sh", "-c", "exit 7"});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(sp::wait_program(*ok), 7);

    auto killed = sp::spawn_program({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(sp::wait_program(*killed), -1);

    auto missing = sp::spawn_program({"brevane-no-such-program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("could not start brevane-no-such-program"), std::string::npos);

    EXPECT_FALSE(sp::spawn_program({}).has_value());
}
