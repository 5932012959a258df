#include "support/process/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// A program started to run on its own (the file opener) is no child of ours
// once the call returns: no thread waits for it and it leaves no zombie; it
// gets none of our descriptors, and its arguments are never shell text.
TEST(Spawn, ADetachedProgramIsNoChildOfOursAndGetsNoneOfOurDescriptors) {
    int opened = open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    int leaky = fcntl(opened, F_DUPFD, 100);
    close(opened);
    auto out = temp_file("brevane-detached-fds");
    std::filesystem::remove(out);
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    auto children = [] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(e.path() / "status");
            std::string line;
            while (std::getline(status, line))
                if (line == "PPid:\t" + std::to_string(getpid())) found.push_back(e.path().filename().string());
        }
        return found;
    };
    const auto before = threads();
    // The script waits a little, so it surely still runs when the call returns.
    const std::string script = "sleep 0.3; ls /proc/self/fd > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"";
    ASSERT_TRUE(sp::start_detached({"sh", "-c", script, "sh", out.string() + " $(touch pwned)"}));
    EXPECT_EQ(children(), std::vector<std::string>{});
    EXPECT_EQ(threads(), before);
    close(leaky);

    std::filesystem::path written = out.string() + " $(touch pwned)";
    for (int i = 0; i < 500 && !std::filesystem::exists(written); ++i) usleep(10000);
    std::ifstream in(written);
    std::string fd;
    bool listed = false, saw_leaky = false;
    while (in >> fd) {
        listed = true;
        saw_leaky = saw_leaky || fd == std::to_string(leaky);
    }
    std::filesystem::remove(written);
    EXPECT_TRUE(listed) << "the program did not run";
    EXPECT_FALSE(saw_leaky) << "descriptor " << leaky << " reached the program";
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    auto missing = sp::start_detached({"brevane-no-such-program", "x"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "could not start brevane-no-such-program: No such file or directory");
    EXPECT_FALSE(sp::start_detached({}).has_value());
}

#include "support/process/own_files.hpp"

// The program's own files are opened close-on-exec, and read and write as
// the standard streams do.
TEST(OwnFiles, OpenCloseOnExecAndBehaveAsFileStreams) {
    auto path = temp_file("brevane-own-file");
    auto flags_of = [&](const std::filesystem::path& target) {
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(e.path(), ec) == target)
                return fcntl(std::stoi(e.path().filename().string()), F_GETFD);
        }
        return -1;
    };
    {
        sp::OutFile out(path);
        ASSERT_TRUE(out);
        EXPECT_EQ(flags_of(path) & FD_CLOEXEC, FD_CLOEXEC);
        out << "line one\n";
        out.close();
        EXPECT_TRUE(out);
    }
    {
        sp::OutFile more(path, true);
        more << "line two\n";
    }
    {
        sp::InFile in(path);
        ASSERT_TRUE(in);
        EXPECT_EQ(flags_of(path) & FD_CLOEXEC, FD_CLOEXEC);
        in.seekg(5);
        std::string word;
        in >> word;
        EXPECT_EQ(word, "one");
        std::ostringstream rest;
        rest << in.rdbuf();
        EXPECT_EQ(rest.str(), "\nline two\n");
    }
    {
        std::FILE* f = sp::fopen_own(path, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        std::fclose(f);
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(sp::InFile(path));
    EXPECT_FALSE(sp::OutFile(std::filesystem::path("/nonexistent-dir/x")));
}

// The checked start hears a failure that comes at once, and for a program that
// keeps running returns without waiting for it: the program is then no child
// of ours and has none of our descriptors (not even the one its status comes
// back on), and its later end is nobody's business here.
TEST(Spawn, ACheckedStartHearsAQuickFailureAndLeavesALongRunToTheSystem) {
    using namespace std::chrono_literals;
    EXPECT_TRUE(sp::start_detached_checked({"sh", "-c", "exit 0"}, 5s));
    auto failed = sp::start_detached_checked({"sh", "-c", "exit 4"}, 5s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "sh failed with exit status 4");
    auto killed = sp::start_detached_checked({"sh", "-c", "kill -9 $$"}, 5s);
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error(), "sh failed with exit status 137");
    auto missing = sp::start_detached_checked({"brevane-no-such-program"}, 5s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "could not start brevane-no-such-program: No such file or directory");

    auto pid_file = temp_file("brevane-checked-pid");
    auto release = temp_file("brevane-checked-release");
    std::filesystem::remove(pid_file);
    std::filesystem::remove(release);
    // Runs until released, then fails: too late to count.
    const std::string script =
        "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.05; done; exit 5";
    auto started = sp::start_detached_checked({"sh", "-c", script, "sh", pid_file.string(), release.string()}, 300ms);
    EXPECT_TRUE(started) << started.error();
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) usleep(10000);
    std::ifstream in(pid_file);
    std::string pid;
    in >> pid;
    ASSERT_FALSE(pid.empty()) << "the program did not run";
    std::vector<std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd"))
        fds.push_back(e.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("PPid:")) EXPECT_NE(line, "PPid:\t" + std::to_string(getpid()));
    std::ofstream(release).put('x');
    for (int i = 0; i < 500 && std::filesystem::exists("/proc/" + pid); ++i) usleep(10000);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "the program did not end when released";
    std::filesystem::remove(pid_file);
    std::filesystem::remove(release);
}

namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

// Each standard stream is ours, /dev/null or a pipe, as asked.
TEST(SpawnChild, StreamsAreInheritedNullOrPiped) {
    struct Case {
        const char* what;
        sp::Stdio in, out, err;
        std::string script, input, want_out, want_err;
    };
    using S = sp::Stdio;
    const Case cases[] = {
        {"all three piped", S::pipe, S::pipe, S::pipe, "read l; echo \"out:$l\"; echo \"err:$l\" >&2", "hi\n",
         "out:hi\n", "err:hi\n"},
        {"input from /dev/null ends at once", S::null, S::pipe, S::pipe, "cat; echo done", "", "done\n", ""},
        {"output to /dev/null", S::null, S::null, S::pipe, "echo lost; echo kept >&2", "", "", "kept\n"},
        {"errors to /dev/null", S::null, S::pipe, S::null, "echo kept; echo lost >&2", "", "kept\n", ""},
    };
    for (const auto& c : cases) {
        sp::SpawnOptions o;
        o.in = c.in, o.out = c.out, o.err = c.err;
        auto started = sp::spawn_child({"sh", "-c", c.script}, o);
        ASSERT_TRUE(started.has_value()) << c.what << ": " << std::strerror(started.error());
        EXPECT_EQ(started->in >= 0, c.in == S::pipe) << c.what;
        EXPECT_EQ(started->out >= 0, c.out == S::pipe) << c.what;
        EXPECT_EQ(started->err >= 0, c.err == S::pipe) << c.what;
        if (started->in >= 0) {
            EXPECT_EQ(::write(started->in, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
            ::close(started->in);
        }
        std::string err;
        std::thread reader([&] {
            if (started->err >= 0) err = read_all(started->err);
        });
        std::string out = started->out >= 0 ? read_all(started->out) : "";
        reader.join();
        EXPECT_EQ(out, c.want_out) << c.what;
        EXPECT_EQ(err, c.want_err) << c.what;
        EXPECT_EQ(sp::wait_program(started->pid), 0) << c.what;
    }
}

TEST(SpawnChild, EnvironmentProcessGroupAndPathAreAsAsked) {
    // An environment of its own holds only what it is given (the program is
    // still found on our PATH).
    const std::vector<std::string> env = {"ONLY=1"};
    sp::SpawnOptions own_env;
    own_env.out = sp::Stdio::pipe;
    own_env.environment = &env;
    auto e = sp::spawn_child({"sh", "-c", "echo \"$ONLY:${HOME:-none}\""}, own_env);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(read_all(e->out), "1:none\n");
    EXPECT_EQ(sp::wait_program(e->pid), 0);

    // A group of its own, or ours; the child waits on its input, so it is alive while asked.
    for (bool own : {true, false}) {
        sp::SpawnOptions o;
        o.in = sp::Stdio::pipe;
        o.own_process_group = own;
        auto g = sp::spawn_child({"sh", "-c", "read l"}, o);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(::getpgid(g->pid), own ? g->pid : ::getpgrp()) << own;
        ::close(g->in);
        EXPECT_EQ(sp::wait_program(g->pid), 1) << own;  // read at end of input fails
    }

    // Without the PATH search a bare name is no program; a path is.
    sp::SpawnOptions exact;
    exact.search_path = false;
    auto bare = sp::spawn_child({"sh", "-c", "exit 3"}, exact);
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error(), ENOENT);
    auto path = sp::spawn_child({"/bin/sh", "-c", "exit 3"}, exact);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(sp::wait_program(path->pid), 3);
}

// A start that fails leaves none of its pipes open behind it.
TEST(SpawnChild, AFailedStartClosesItsPipes) {
    sp::SpawnOptions o;
    o.in = o.out = o.err = sp::Stdio::pipe;
    const auto before = open_descriptors();
    auto r = sp::spawn_child({"brevane-no-such-program"}, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ENOENT);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(sp::spawn_child({}, o).has_value());
    EXPECT_EQ(open_descriptors(), before);
}
