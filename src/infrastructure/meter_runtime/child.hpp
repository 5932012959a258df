#pragma once
// One brevane-meter process, held by a pidfd from the moment it is started:
// signals and the wait go through the descriptor, so neither can reach
// another process that later gets the same pid.

#include <sys/types.h>

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brevane_lib::infrastructure::meter_runtime {

struct ChildExit {
    enum class Kind { exited, signalled, wait_failed };
    Kind kind = Kind::exited;
    int code = 0;  // the exit code, or the signal number
    std::string error;
};

// "exit code: 3", "signal: 9 (SIGKILL)".
std::string exit_status_text(const ChildExit& e);

class MeterChild {
  public:
    struct Spawned {
        std::shared_ptr<MeterChild> child;
        int stdout_fd = -1;  // the reading ends, owned by the caller
        int stderr_fd = -1;
    };
    // Starts `program` (a path, or a bare name looked up on PATH) with `args`
    // and the environment `env` (replacing the whole environment); standard
    // input from the null device, output and error into pipes.
    static std::expected<Spawned, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env);

    ~MeterChild();
    MeterChild(const MeterChild&) = delete;
    MeterChild& operator=(const MeterChild&) = delete;

    // SIGKILL through the pidfd; false once the process is gone.
    bool kill();
    // Blocks until the process ends and reaps it. Call from one thread only.
    ChildExit wait();
    pid_t pid() const { return pid_; }

  private:
    MeterChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    pid_t pid_;
    int pidfd_;
};

// The environment of this process with `set` added or replacing.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set);

// Runs `program version` with its output discarded: true when it started and
// ended with exit code 0.
bool answers_version(const std::string& program);

}  // namespace brevane_lib::infrastructure::meter_runtime
