#include "infrastructure/meter_runtime/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" char** environ;

namespace brevane_lib::infrastructure::meter_runtime {

namespace {

int pidfd_open_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string errno_text(int e) { return std::strerror(e); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string exit_status_text(const ChildExit& e) {
    if (e.kind == ChildExit::Kind::signalled) {
        const char* abbrev = ::sigabbrev_np(e.code);
        return "signal: " + std::to_string(e.code) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : "");
    }
    return "exit code: " + std::to_string(e.code);
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& set) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && set.count(entry.substr(0, eq))) continue;
        out.push_back(std::move(entry));
    }
    for (const auto& [k, v] : set) out.push_back(k + "=" + v);
    return out;
}

std::expected<MeterChild::Spawned, std::string> MeterChild::spawn(const std::string& program,
                                                                  const std::vector<std::string>& args,
                                                                  const std::vector<std::string>& env) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        close_fd(out[0]);
        close_fd(out[1]);
        return std::unexpected(errno_text(e));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int rc = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Descriptors of the libraries opened without close-on-exec stay behind.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = 0;
    if (rc == 0) rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        close_fd(out[0]);
        close_fd(err[0]);
        return std::unexpected(errno_text(rc));
    }
    // Our child is not reaped before we wait for it, so its pid still names it here.
    int pidfd = pidfd_open_of(pid);
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        int st;
        ::waitpid(pid, &st, 0);
        close_fd(out[0]);
        close_fd(err[0]);
        return std::unexpected("pidfd_open: " + errno_text(e));
    }
    Spawned s;
    s.child = std::shared_ptr<MeterChild>(new MeterChild(pid, pidfd));
    s.stdout_fd = out[0];
    s.stderr_fd = err[0];
    return s;
}

MeterChild::~MeterChild() { close_fd(pidfd_); }

bool MeterChild::kill() { return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0; }

ChildExit MeterChild::wait() {
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED);
    } while (r < 0 && errno == EINTR);
    ChildExit e;
    if (r < 0) {
        e.kind = ChildExit::Kind::wait_failed;
        e.error = errno_text(errno);
        return e;
    }
    if (info.si_code == CLD_EXITED) {
        e.code = info.si_status;
    } else {
        e.kind = ChildExit::Kind::signalled;
        e.code = info.si_status;
    }
    return e;
}

bool answers_version(const std::string& program) {
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    char arg[] = "version";
    char* argv[] = {const_cast<char*>(program.c_str()), arg, nullptr};
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int st = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &st, 0);
    } while (w < 0 && errno == EINTR);
    return w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace brevane_lib::infrastructure::meter_runtime
