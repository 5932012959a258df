#pragma once
// Supervision of the mock-runner processes: one child per running mock, the
// JSON lines exchanged with it, its status as the page sees it, and restarts
// with back-off after an unexpected exit. Each child is held by a pidfd, so
// neither the exit watcher nor the kill after a stop can reach a process that
// reused its pid.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::mock_runtime {

using Json = nlohmann::json;

struct RuntimeStatus {
    std::string status = "stopped";  // starting, running, stopped, crashed, error
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> requested_port;
    std::optional<std::string> message;
    nlohmann::ordered_json to_json() const;
};

// What the runtime needs of the program around it.
class MockHost {
  public:
    virtual ~MockHost() = default;
    // "mock://event" {mockId, ev, payload}.
    virtual void emit(const std::string& mock_id, std::string_view ev, const Json& payload) = 0;
    // Runs fn on the locked app database; the lock's error otherwise.
    virtual std::expected<void, std::string> with_db(const std::function<void(db::Connection&)>& fn) = 0;
    // The runner program and its leading arguments (before "--port"), or why there is none.
    virtual std::expected<std::vector<std::string>, std::string> runner_command() = 0;
};

// How the supervision waits; the program uses the defaults, tests shorten them.
struct Timings {
    std::chrono::milliseconds ready_timeout{5000};
    std::chrono::milliseconds kill_grace{2000};
    std::chrono::milliseconds restart_window{60000};
    std::vector<std::chrono::milliseconds> restart_delays{
        std::chrono::milliseconds(500), std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
    std::chrono::milliseconds restart_poll{100};
    int restart_polls = 40;
    std::chrono::milliseconds log_flush{250};
    // How long a line to a runner may wait for the runner to take it.
    std::chrono::milliseconds write_timeout{2000};
};

// The log entries the page is sent at most once per flush period per mock;
// beyond this many waiting entries the oldest are dropped and counted.
inline constexpr std::size_t kLogBatchLimit = 1000;

// The status text of an exited child: its exit code, or the signal that ended it.
std::string exit_text(int code, bool signalled);

// One line of a child's standard output, as the supervision reads it: the
// event name, or nothing for a line that is skipped.
struct RunnerLine {
    std::string ev;
    Json body;
};
std::optional<RunnerLine> parse_runner_line(std::string_view line);
// A port field of a "ready" line: the low 16 bits of a non-negative integer, else 0.
std::uint16_t read_port(const Json& v);

class MockRuntime : public std::enable_shared_from_this<MockRuntime> {
  public:
    static std::shared_ptr<MockRuntime> create(std::shared_ptr<MockHost> host, Timings timings = {});
    ~MockRuntime();

    std::expected<RuntimeStatus, std::string> start(const std::string& id,
                                                    const std::optional<std::map<std::string, std::string>>& vars);
    std::expected<void, std::string> stop_runner(const std::string& id);
    std::expected<RuntimeStatus, std::string> restart(const std::string& id);
    std::expected<void, std::string> reload(const std::string& id);
    std::expected<void, std::string> send_config(const std::string& id, const std::string& config);
    std::expected<void, std::string> send_clear_state(const std::string& id, const std::optional<std::string>& session);
    std::expected<RuntimeStatus, std::string> status(const std::string& id);
    // The port of the running runner of this mock, if it runs.
    std::optional<std::uint16_t> running_port(const std::string& id);

  private:
    struct Child;
    struct Input;
    struct Runner;
    struct Batch;
    MockRuntime(std::shared_ptr<MockHost> host, Timings timings);

    // `attempts` and `window` carry a restart's count into the new entry before
    // its process can exit.
    std::expected<RuntimeStatus, std::string> spawn(const std::string& id, unsigned attempts = 0,
                                                    std::optional<std::chrono::steady_clock::time_point> window = {});
    void handle_exit(const std::string& id, std::uint64_t stamp, const std::string& text);
    std::optional<std::pair<std::shared_ptr<Input>, std::shared_ptr<Child>>> pipe_of(const std::string& id);
    // One line to a runner, within the write time limit; a runner that does
    // not take it in time is killed when `restart_if_stuck`, so it restarts.
    std::expected<void, std::string> send_line(const std::shared_ptr<Input>& input, const std::shared_ptr<Child>& child,
                                               std::string_view line, bool restart_if_stuck);
    void read_stdout(const std::string& id, std::uint64_t stamp, int fd, std::shared_ptr<void> ready);
    void read_stderr(const std::string& id, int fd);
    void watch(const std::string& id, std::uint64_t stamp, std::shared_ptr<Child> child);
    void on_line(const std::string& id, std::uint64_t stamp, std::string_view line, bool& ready_sent,
                 const std::shared_ptr<void>& ready);
    void queue_log(const std::string& id, Json entry);
    void flush_logs();

    std::shared_ptr<MockHost> host_;
    Timings timings_;
    std::mutex m_;
    // Signalled when a start has its answer: an exit during a start waits for it.
    std::condition_variable started_;
    std::map<std::string, std::unique_ptr<Runner>> runners_;
    std::map<std::string, RuntimeStatus> last_status_;
    std::map<std::string, std::map<std::string, std::string>> variables_;
    std::uint64_t last_stamp_ = 0;
    // Mocks waiting out a restart delay, and those a stop reached meanwhile.
    std::map<std::string, bool> restart_pending_;

    std::mutex log_m_;
    std::map<std::string, Batch> logs_;
    bool flusher_running_ = false;
};

}  // namespace brevane_lib::infrastructure::mock_runtime
