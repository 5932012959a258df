#include "infrastructure/meter_runtime/child.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/process/spawn.hpp"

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
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    support::process::SpawnOptions o;
    o.in = support::process::Stdio::null;
    o.out = o.err = support::process::Stdio::pipe;
    o.environment = &env;
    auto started = support::process::spawn_child(argv, o);
    if (!started) return std::unexpected(errno_text(started.error()));
    const pid_t pid = started->pid;
    int out = started->out, err = started->err;
    // Our child is not reaped before we wait for it, so its pid still names it here.
    int pidfd = pidfd_open_of(pid);
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        int st;
        ::waitpid(pid, &st, 0);
        close_fd(out);
        close_fd(err);
        return std::unexpected("pidfd_open: " + errno_text(e));
    }
    Spawned s;
    s.child = std::shared_ptr<MeterChild>(new MeterChild(pid, pidfd));
    s.stdout_fd = out;
    s.stderr_fd = err;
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
    support::process::SpawnOptions o;
    o.in = o.out = o.err = support::process::Stdio::null;
    auto started = support::process::spawn_child({program, "version"}, o);
    return started && support::process::wait_program(started->pid) == 0;
}

}  // namespace brevane_lib::infrastructure::meter_runtime
