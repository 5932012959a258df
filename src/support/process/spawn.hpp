#pragma once
// Starting helper programs (the file opener, the desktop's "show in folder").
// A child gets only standard input, output and error: every other descriptor
// of ours stays behind, so a helper that outlives us cannot keep our listening
// socket, the database or a connection open. Header-only: the load tester
// starts the browser for its dashboard with it too.

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <expected>
#include <string>
#include <vector>

extern "C" char** environ;

namespace brevane_lib::support::process {

// Starts argv[0] (looked up on PATH, no shell) with argv.
inline std::expected<pid_t, std::string> spawn_program(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to start"));
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
        return std::unexpected("could not start " + argv[0] + ": " + std::strerror(rc));
    // Descriptors opened without close-on-exec (sockets of the libraries,
    // files of the standard streams) would otherwise reach the child.
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected("could not start " + argv[0] + ": " + std::strerror(rc));
    return pid;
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

// Starts argv (as spawn_program does) and leaves it to the system, for
// programs that may run as long as they like (the file opener, the browser
// it starts): a short-lived shell starts it in the background and ends at
// once, and only that shell is waited for, here. The program is then no child
// of ours, so no thread of ours waits for it and it never stays a zombie.
inline std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to start"));
    // The arguments reach the program as the shell's own positional
    // parameters: nothing of them is read as shell text.
    std::vector<std::string> shell = {"/bin/sh", "-c", "command -v \"$1\" >/dev/null 2>&1 || exit 127; \"$@\" &", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    auto pid = spawn_program(shell);
    if (!pid) return std::unexpected(pid.error());
    int rc = wait_program(*pid);
    if (rc == 127) return std::unexpected("could not start " + argv[0] + ": " + std::strerror(ENOENT));
    if (rc != 0) return std::unexpected("could not start " + argv[0]);
    return {};
}

}  // namespace brevane_lib::support::process
