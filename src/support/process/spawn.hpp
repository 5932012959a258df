#pragma once
// Starting helper programs (the file opener, the desktop's "show in folder",
// the mock runner, the load tester, tar).
// A child gets only standard input, output and error: every other descriptor
// of ours stays behind, so a helper that outlives us cannot keep our listening
// socket, the database or a connection open. Header-only: the load tester
// starts the browser for its dashboard with it too.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

extern "C" char** environ;

namespace brevane_lib::support::process {

// What one of a started program's standard streams is.
enum class Stdio {
    inherit,  // ours
    null,     // /dev/null
    pipe,     // a pipe whose other end the caller gets
};

struct SpawnOptions {
    Stdio in = Stdio::inherit, out = Stdio::inherit, err = Stdio::inherit;
    // "NAME=value" entries in place of our environment.
    const std::vector<std::string>* environment = nullptr;
    // Its own process group (its pid), so a kill of the group ends whatever it started too.
    bool own_process_group = false;
    // argv[0] is looked up on PATH; without, it is the program's path.
    bool search_path = true;
    // Becomes the child's descriptor 3 when not -1.
    int report = -1;
};

// A started program and our ends of its piped streams (close-on-exec; -1
// where the stream is not a pipe). The caller closes them and waits for pid.
struct Started {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

// Starts argv (no shell) as the options say; the error is the errno value.
// The child gets nothing of ours but the streams it is given.
inline std::expected<Started, int> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& o = {}) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(ENOENT);
    int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto close_all = [&] {
        for (auto& e : ends)
            for (int& fd : e)
                if (fd >= 0) ::close(fd), fd = -1;
    };
    const Stdio kinds[3] = {o.in, o.out, o.err};
    for (int i = 0; i < 3; ++i) {
        if (kinds[i] != Stdio::pipe) continue;
        if (::pipe2(ends[i], O_CLOEXEC) != 0) {
            int e = errno;
            close_all();
            return std::unexpected(e);
        }
    }
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    if (o.environment) {
        for (const auto& e : *o.environment) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        close_all();
        return std::unexpected(rc);
    }
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; ++i) {
        if (kinds[i] == Stdio::null)
            rc = posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (kinds[i] == Stdio::pipe)
            rc = posix_spawn_file_actions_adddup2(&actions, ends[i][i == 0 ? 0 : 1], i);
    }
    if (rc == 0 && o.report >= 0) rc = posix_spawn_file_actions_adddup2(&actions, o.report, 3);
    // Descriptors opened without close-on-exec (sockets of the libraries,
    // files of the standard streams) would otherwise reach the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, o.report >= 0 ? 4 : 3);
    posix_spawnattr_t attr;
    bool attr_made = false;
    if (rc == 0 && o.own_process_group) {
        rc = posix_spawnattr_init(&attr);
        attr_made = rc == 0;
        if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = 0;
    if (rc == 0) {
        char** env = o.environment ? cenv.data() : environ;
        rc = o.search_path ? posix_spawnp(&pid, cargv[0], &actions, attr_made ? &attr : nullptr, cargv.data(), env)
                           : posix_spawn(&pid, cargv[0], &actions, attr_made ? &attr : nullptr, cargv.data(), env);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (attr_made) posix_spawnattr_destroy(&attr);
    // The child's ends are its own now (or no one's).
    for (int i = 0; i < 3; ++i) {
        int& child_end = ends[i][i == 0 ? 0 : 1];
        if (child_end >= 0) ::close(child_end), child_end = -1;
    }
    if (rc != 0) {
        close_all();
        return std::unexpected(rc);
    }
    return Started{pid, ends[0][1], ends[1][0], ends[2][0]};
}

namespace detail {

// Starts argv[0] (looked up on PATH, no shell) with argv; `report`, when not
// -1, becomes the child's descriptor 3.
inline std::expected<pid_t, std::string> spawn_with(const std::vector<std::string>& argv, int report) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to start"));
    SpawnOptions o;
    o.report = report;
    auto started = spawn_child(argv, o);
    if (!started) return std::unexpected("could not start " + argv[0] + ": " + std::strerror(started.error()));
    return started->pid;
}

}  // namespace detail

// Starts argv[0] (looked up on PATH, no shell) with argv.
inline std::expected<pid_t, std::string> spawn_program(const std::vector<std::string>& argv) {
    return detail::spawn_with(argv, -1);
}

// Waits for a started program and gives its exit status, or -1 when it was
// killed or could not be waited for.
inline int wait_program(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace detail {

// The short-lived shell of start_detached: it starts "$@" in the background
// and ends at once. With `report`, the background part writes the program's
// exit status to descriptor 3 when the program ends (the program itself does
// not get that descriptor).
inline std::expected<void, std::string> start_in_background(const std::vector<std::string>& argv, int report) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to start"));
    // The arguments reach the program as the shell's own positional
    // parameters: nothing of them is read as shell text.
    const char* script = report >= 0 ? "command -v \"$1\" >/dev/null 2>&1 || exit 127; ( \"$@\" 3>&-; echo $? >&3 ) &"
                                     : "command -v \"$1\" >/dev/null 2>&1 || exit 127; \"$@\" &";
    std::vector<std::string> shell = {"/bin/sh", "-c", script, "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    auto pid = spawn_with(shell, report);
    if (!pid) return std::unexpected(pid.error());
    int rc = wait_program(*pid);
    if (rc == 127) return std::unexpected("could not start " + argv[0] + ": " + std::strerror(ENOENT));
    if (rc != 0) return std::unexpected("could not start " + argv[0]);
    return {};
}

}  // namespace detail

// Starts argv (as spawn_program does) and leaves it to the system, for
// programs that may run as long as they like (the file opener, the browser
// it starts): a short-lived shell starts it in the background and ends at
// once, and only that shell is waited for, here. The program is then no child
// of ours, so no thread of ours waits for it and it never stays a zombie.
inline std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
    return detail::start_in_background(argv, -1);
}

// As start_detached, and a program that ends with a failure within `grace`
// (an opener that finds no handler, no desktop) fails the call. A program
// still running at `grace` counts as started: the call returns then and the
// program is left to the system, as with start_detached.
inline std::expected<void, std::string> start_detached_checked(const std::vector<std::string>& argv,
                                                               std::chrono::milliseconds grace) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected("could not start " + (argv.empty() ? std::string() : argv[0]) + ": " +
                               std::strerror(errno));
    auto started = detail::start_in_background(argv, fds[1]);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return started;
    }
    // The status line comes when the program ends; end of file without one
    // means the reporting shell itself was ended.
    std::string line;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[32];
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        line.append(buf, static_cast<std::size_t>(got));
        if (line.find('\n') != std::string::npos) ended = true;
    }
    // Closed before the status is written, the reporting shell just ends.
    ::close(fds[0]);
    if (!ended) return {};
    if (line.empty() || line.front() == '\n') return std::unexpected(argv[0] + " was ended");
    int status = std::atoi(line.c_str());
    if (status == 0) return {};
    return std::unexpected(argv[0] + " failed with exit status " + std::to_string(status));
}

}  // namespace brevane_lib::support::process
