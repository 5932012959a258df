#include "infrastructure/mock_runtime/runtime.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

#include "infrastructure/mock_runtime/mock_store.hpp"
#include "support/json/strict.hpp"
#include "support/process/spawn.hpp"
#include "support/runtime/app_state.hpp"
#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::mock_runtime {

namespace {

using Clock = std::chrono::steady_clock;
using ReadyValue = std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string>;

// A one-shot ready signal from the output reader to the waiting start.
struct ReadySignal {
    std::mutex m;
    std::promise<ReadyValue> promise;
    bool sent = false;
    void send(ReadyValue v) {
        std::lock_guard lock(m);
        if (sent) return;
        sent = true;
        promise.set_value(std::move(v));
    }
};

std::string os_error(int err) { return std::strerror(err); }

// The C library's wrappers lack C linkage in its header; the calls themselves are plain.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Writes all of data to a non-blocking pipe before the deadline; a reader that
// went away gives EPIPE, never SIGPIPE. `timed_out` tells a reader that did not
// take the bytes in time from one that is gone.
std::expected<void, std::string> write_until(int fd, std::string_view data, Clock::time_point deadline,
                                             bool& timed_out) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    std::expected<void, std::string> out;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                out = std::unexpected(std::string("timed out"));
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
            continue;
        }
        if (err == EPIPE) {
            timespec zero{};
            (void)sigtimedwait(&pipe_set, nullptr, &zero);
        }
        out = std::unexpected(os_error(err));
        break;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return out;
}

// Reads fd line by line through an 8192-byte buffer; a line ends at "\n", a
// "\r" before it is dropped; the last line counts without "\n". Stops at end
// of file, a read error, or a line that is not valid UTF-8.
template <class F>
void for_each_line(int fd, F&& on_line) {
    char buf[8192];
    std::string line;
    auto deliver = [&](std::string& l) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!support::text::is_valid_utf8(l)) return false;
        on_line(std::string_view(l));
        return true;
    };
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        for (;;) {
            auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            if (!deliver(line)) return;
            line.clear();
        }
    }
    if (!line.empty()) deliver(line);
}

void start_thread(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
    } catch (const std::system_error&) {
        // No thread: the caller's wait (ready, exit) reports the runner as gone.
    }
}

}  // namespace

// The child process, held by a pidfd; `reaped` once its exit was collected.
struct MockRuntime::Child {
    std::mutex m;
    pid_t pid = -1;
    int pidfd = -1;
    bool reaped = false;
    ~Child() {
        if (pidfd >= 0) ::close(pidfd);
    }
    void kill_if_running() {
        std::lock_guard lock(m);
        if (!reaped && pidfd >= 0) (void)signal_pidfd(pidfd, SIGKILL);
    }
};

// The write end of a runner's standard input. Lines go out one at a time under
// its own lock, never under the runtime's, so a runner that stops reading holds
// up only the lines meant for it, and only until the write's time limit.
struct MockRuntime::Input {
    std::timed_mutex m;
    int fd = -1;
    // A write that timed out may have left half a line: nothing more can follow it.
    bool broken = false;
    ~Input() {
        if (fd >= 0) ::close(fd);
    }
};

struct MockRuntime::Runner {
    RuntimeStatus status;
    Clock::time_point window_start;
    std::shared_ptr<Child> child;
    std::shared_ptr<Input> input;
    std::uint64_t started_at = 0;
    unsigned restart_attempts = 0;
    bool stop_requested = false;
    bool start_pending = true;  // its start still waits for "ready"
};

struct MockRuntime::Batch {
    std::vector<Json> entries;
    std::uint64_t dropped = 0;
};

nlohmann::ordered_json RuntimeStatus::to_json() const {
    using O = nlohmann::ordered_json;
    return O{{"status", status},
             {"port", port ? O(*port) : O(nullptr)},
             {"requestedPort", requested_port ? O(*requested_port) : O(nullptr)},
             {"message", message ? O(*message) : O(nullptr)}};
}

std::string exit_text(int code, bool signalled) {
    if (!signalled) return "ExitStatus(ExitStatus(" + std::to_string(code) + "))";
    const char* name = sigabbrev_np(code);
    return "ExitStatus(signal: " + std::to_string(code) + (name ? std::string(" (SIG") + name + ")" : "") + ")";
}

std::uint16_t read_port(const Json& v) {
    if (v.is_number_unsigned()) return static_cast<std::uint16_t>(v.get<std::uint64_t>() & 0xFFFF);
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint16_t>(n & 0xFFFF);
    }
    return 0;
}

std::optional<RunnerLine> parse_runner_line(std::string_view line) {
    static constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto b = line.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return std::nullopt;
    line = line.substr(b, line.find_last_not_of(kSpace) - b + 1);
    auto body = Json::parse(line, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    auto ev = body.find("ev");
    if (ev == body.end() || !ev->is_string()) return std::nullopt;
    std::string name = ev->get<std::string>();
    for (std::string_view known : {"ready", "state", "log", "console", "script-error", "fatal"})
        if (name == known) return RunnerLine{std::move(name), std::move(body)};
    return std::nullopt;
}

std::shared_ptr<MockRuntime> MockRuntime::create(std::shared_ptr<MockHost> host, Timings timings) {
    return std::shared_ptr<MockRuntime>(new MockRuntime(std::move(host), std::move(timings)));
}

MockRuntime::MockRuntime(std::shared_ptr<MockHost> host, Timings timings)
    : host_(std::move(host)), timings_(std::move(timings)) {}

MockRuntime::~MockRuntime() = default;

std::expected<RuntimeStatus, std::string> MockRuntime::start(
    const std::string& id, const std::optional<std::map<std::string, std::string>>& vars) {
    {
        std::lock_guard lock(m_);
        if (vars) variables_[id] = *vars;
        if (auto it = runners_.find(id); it != runners_.end()) return it->second->status;
    }
    auto st = spawn(id);
    if (!st) return st;
    std::lock_guard lock(m_);
    last_status_.erase(id);
    return st;
}

std::expected<void, std::string> MockRuntime::stop_runner(const std::string& id) {
    std::shared_ptr<Child> child;
    std::shared_ptr<Input> input;
    {
        std::lock_guard lock(m_);
        last_status_.erase(id);
        auto it = runners_.find(id);
        if (it == runners_.end()) {
            // A stop during a restart's delay holds: the runner does not come back.
            if (auto p = restart_pending_.find(id); p != restart_pending_.end()) p->second = true;
            return {};
        }
        it->second->stop_requested = true;
        child = it->second->child;
        input = it->second->input;
    }
    // The shutdown line goes out from the kill thread, so a runner that takes
    // no input holds up neither this stop nor anything else; the kill ends
    // such a runner all the same.
    auto grace = timings_.kill_grace;
    auto self = shared_from_this();
    start_thread([self, input, child, grace] {
        const auto until = Clock::now() + grace;
        (void)self->send_line(input, child, "{\"op\":\"shutdown\"}\n", false);
        std::this_thread::sleep_until(until);
        child->kill_if_running();
    });
    return {};
}

std::expected<RuntimeStatus, std::string> MockRuntime::restart(const std::string& id) {
    if (auto r = stop_runner(id); !r) return std::unexpected(r.error());
    for (int polls = 0;;) {
        std::this_thread::sleep_for(timings_.restart_poll);
        std::lock_guard lock(m_);
        if (!runners_.contains(id)) break;
        if (++polls >= timings_.restart_polls) break;
    }
    return spawn(id);
}

// The runner's input and process, when the mock has a runner.
std::optional<std::pair<std::shared_ptr<MockRuntime::Input>, std::shared_ptr<MockRuntime::Child>>> MockRuntime::pipe_of(
    const std::string& id) {
    std::lock_guard lock(m_);
    auto it = runners_.find(id);
    if (it == runners_.end()) return std::nullopt;
    return std::pair{it->second->input, it->second->child};
}

std::expected<void, std::string> MockRuntime::send_line(const std::shared_ptr<Input>& input,
                                                        const std::shared_ptr<Child>& child, std::string_view line,
                                                        bool restart_if_stuck) {
    const auto deadline = Clock::now() + (restart_if_stuck ? timings_.write_timeout : timings_.kill_grace);
    const auto limit_text =
        std::to_string((restart_if_stuck ? timings_.write_timeout : timings_.kill_grace).count()) + " ms";
    std::unique_lock lock(input->m, std::defer_lock);
    bool timed_out = false;
    std::expected<void, std::string> out;
    if (!lock.try_lock_until(deadline)) {
        timed_out = true;
    } else if (input->broken) {
        return std::unexpected(std::string("the mock runner is being restarted: it did not take its input in time"));
    } else {
        out = write_until(input->fd, line, deadline, timed_out);
        if (timed_out) input->broken = true;
    }
    if (!timed_out) return out;
    // A runner that takes no input is as good as crashed: it is ended, and its
    // watcher restarts it as it restarts one that exited by itself.
    if (restart_if_stuck) child->kill_if_running();
    return std::unexpected("the mock runner did not take its input within " + limit_text +
                           (restart_if_stuck ? "; it is restarted" : ""));
}

std::expected<void, std::string> MockRuntime::reload(const std::string& id) {
    std::map<std::string, std::string> vars;
    {
        std::lock_guard lock(m_);
        if (!runners_.contains(id)) return {};
        if (auto v = variables_.find(id); v != variables_.end()) vars = v->second;
    }
    std::expected<Json, std::string> msg = std::unexpected(std::string());
    auto locked = host_->with_db([&](db::Connection& c) { msg = build_mock_load_message(c, id, vars); });
    if (!locked) return locked;
    if (!msg) return std::unexpected(msg.error());
    (*msg)["op"] = "reload";
    // Taken after the database work: a runner replaced meanwhile gets the new
    // content from its own load line, and this one goes to whoever runs now.
    auto pipe = pipe_of(id);
    if (!pipe) return {};
    return send_line(pipe->first, pipe->second, support::json::write_canonical(*msg) + "\n", true);
}

std::expected<void, std::string> MockRuntime::send_config(const std::string& id, const std::string& config) {
    auto pipe = pipe_of(id);
    if (!pipe) return {};
    auto parsed = support::json::parse_strict(config);
    if (!parsed) return std::unexpected(parsed.error());
    return send_line(pipe->first, pipe->second,
                     support::json::write_canonical(Json{{"op", "set-config"}, {"config", *parsed}}) + "\n", true);
}

std::expected<void, std::string> MockRuntime::send_clear_state(const std::string& id,
                                                               const std::optional<std::string>& session) {
    auto pipe = pipe_of(id);
    if (!pipe) return {};
    return send_line(pipe->first, pipe->second,
                     support::json::write_canonical(
                         Json{{"op", "clear-state"}, {"session", session ? Json(*session) : Json(nullptr)}}) +
                         "\n",
                     true);
}

std::expected<RuntimeStatus, std::string> MockRuntime::status(const std::string& id) {
    std::lock_guard lock(m_);
    if (auto it = runners_.find(id); it != runners_.end()) return it->second->status;
    if (auto it = last_status_.find(id); it != last_status_.end()) return it->second;
    return RuntimeStatus{};
}

std::optional<std::uint16_t> MockRuntime::running_port(const std::string& id) {
    std::lock_guard lock(m_);
    auto it = runners_.find(id);
    if (it == runners_.end() || it->second->status.status != "running") return std::nullopt;
    return it->second->status.port;
}

std::expected<RuntimeStatus, std::string> MockRuntime::spawn(const std::string& id, unsigned attempts,
                                                             std::optional<Clock::time_point> window) {
    std::expected<std::int64_t, std::string> port = std::unexpected(std::string());
    if (auto locked = host_->with_db([&](db::Connection& c) { port = live_mock_port(c, id); }); !locked)
        return std::unexpected(locked.error());
    if (!port) return std::unexpected(port.error());
    // The runner takes --port as a 16-bit port; a larger number would come out
    // as a different port than the one the status reports.
    if (*port < 1 || *port > 65535)
        return std::unexpected("the mock's preferred port must be from 1 to 65535, not " + std::to_string(*port));
    auto command = host_->runner_command();
    if (!command) return std::unexpected(command.error());

    std::map<std::string, std::string> vars;
    {
        std::lock_guard lock(m_);
        if (auto it = variables_.find(id); it != variables_.end()) vars = it->second;
    }
    std::expected<Json, std::string> load = std::unexpected(std::string());
    if (auto locked = host_->with_db([&](db::Connection& c) { load = build_mock_load_message(c, id, vars); }); !locked)
        return std::unexpected(locked.error());
    if (!load) return std::unexpected(load.error());

    std::vector<std::string> argv = *command;
    argv.push_back("--port");
    argv.push_back(std::to_string(*port));
    support::process::SpawnOptions options;
    options.in = options.out = options.err = support::process::Stdio::pipe;
    auto started = support::process::spawn_child(argv, options);
    if (!started) return std::unexpected("failed to spawn mock runner: " + os_error(started.error()));
    const pid_t pid = started->pid;
    const int in_fd = started->in, out_fd = started->out, err_fd = started->err;
    // The write end never blocks: every line has a time limit (send_line).
    (void)::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    auto child = std::make_shared<Child>();
    child->pid = pid;
    // Our unreaped child keeps its pid, so this cannot name another process.
    child->pidfd = open_pidfd(pid);
    if (child->pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        for (int fd : {in_fd, out_fd, err_fd}) ::close(fd);
        return std::unexpected("failed to spawn mock runner: " + os_error(e));
    }

    auto ready = std::make_shared<ReadySignal>();
    auto ready_future = ready->promise.get_future();
    auto self = shared_from_this();
    std::uint64_t stamp = 0;
    {
        std::lock_guard lock(m_);
        // Stamps identify one process; two starts in one millisecond still differ.
        stamp = std::max<std::uint64_t>(static_cast<std::uint64_t>(support::runtime::now_ms()), last_stamp_ + 1);
        last_stamp_ = stamp;
    }
    // The readers run before the first line is written: a runner that writes
    // before it reads can never fill a pipe nobody empties.
    start_thread([self, id, err_fd] { self->read_stderr(id, err_fd); });
    start_thread([self, id, stamp, out_fd, ready] { self->read_stdout(id, stamp, out_fd, ready); });
    start_thread([self, id, stamp, child] { self->watch(id, stamp, child); });
    auto input = std::make_shared<Input>();
    input->fd = in_fd;
    {
        // The input's lock is taken before the entry exists, so no later line
        // can come before the load line; the runtime's lock is not held while
        // it is written.
        std::unique_lock first(input->m);
        {
            std::lock_guard lock(m_);
            auto r = std::make_unique<Runner>();
            r->status =
                RuntimeStatus{"starting", std::nullopt, static_cast<std::uint16_t>(*port & 0xFFFF), std::nullopt};
            r->window_start = window.value_or(Clock::now());
            r->restart_attempts = attempts;
            r->child = child;
            r->input = input;
            r->started_at = stamp;
            runners_[id] = std::move(r);
        }
        bool timed_out = false;
        auto w = write_until(input->fd, support::json::write_canonical(*load) + "\n",
                             Clock::now() + timings_.write_timeout, timed_out);
        if (!w) {
            input->broken = true;
            first.unlock();
            {
                std::lock_guard lock(m_);
                if (auto it = runners_.find(id); it != runners_.end() && it->second->started_at == stamp)
                    runners_.erase(it);
            }
            // A runner that would not take its load line is no runner to keep.
            child->kill_if_running();
            started_.notify_all();
            if (timed_out)
                return std::unexpected("the mock runner did not take its input within " +
                                       std::to_string(timings_.write_timeout.count()) + " ms");
            return std::unexpected(w.error());
        }
    }
    std::optional<ReadyValue> got;
    if (ready_future.wait_for(timings_.ready_timeout) == std::future_status::ready) got = ready_future.get();
    {
        std::lock_guard lock(m_);
        if (auto it = runners_.find(id); it != runners_.end() && it->second->started_at == stamp) {
            // A process that ended before it was ready is this start's failure, not a crash to restart.
            if (got && !*got)
                runners_.erase(it);
            else
                it->second->start_pending = false;
        }
    }
    started_.notify_all();
    if (!got) return std::unexpected(std::string("timed out waiting for the mock server to start"));
    if (!*got) return std::unexpected(got->error());
    return RuntimeStatus{"running", (*got)->first, (*got)->second, std::nullopt};
}

void MockRuntime::read_stdout(const std::string& id, std::uint64_t stamp, int fd, std::shared_ptr<void> ready) {
    bool ready_sent = false;
    for_each_line(fd, [&](std::string_view line) { on_line(id, stamp, line, ready_sent, ready); });
    ::close(fd);
    if (!ready_sent)
        static_cast<ReadySignal*>(ready.get())
            ->send(std::unexpected(std::string("the mock process exited before it was ready")));
}

void MockRuntime::on_line(const std::string& id, std::uint64_t stamp, std::string_view text, bool& ready_sent,
                          const std::shared_ptr<void>& ready) {
    auto line = parse_runner_line(text);
    if (!line) return;
    if (line->ev == "ready") {
        auto port = read_port(line->body.value("port", Json()));
        auto requested = read_port(line->body.value("requestedPort", Json()));
        {
            std::lock_guard lock(m_);
            if (auto it = runners_.find(id); it != runners_.end() && it->second->started_at == stamp)
                it->second->status = RuntimeStatus{"running", port, requested, std::nullopt};
        }
        if (!ready_sent) {
            ready_sent = true;
            static_cast<ReadySignal*>(ready.get())->send(std::pair{port, requested});
        }
        host_->emit(id, "ready", Json{{"port", port}, {"requestedPort", requested}});
        return;
    }
    if (line->ev == "state") {
        const Json& b = line->body;
        std::string session = b.contains("session") && b["session"].is_string() ? b["session"].get<std::string>() : "";
        std::string key = b.contains("key") && b["key"].is_string() ? b["key"].get<std::string>() : "";
        bool deleted = b.contains("deleted") && b["deleted"].is_boolean() && b["deleted"].get<bool>();
        std::optional<Json> value;
        if (!deleted && b.contains("value")) value = b["value"];
        (void)host_->with_db([&](db::Connection& c) {
            (void)persist_mock_state(c, id, session, key, value, support::runtime::now_ms());
        });
        host_->emit(id, "state", line->body);
        return;
    }
    if (line->ev == "log") {
        queue_log(id, std::move(line->body));
        return;
    }
    host_->emit(id, line->ev, line->body);
}

void MockRuntime::queue_log(const std::string& id, Json line) {
    bool start_flusher = false;
    {
        std::lock_guard lock(log_m_);
        auto& batch = logs_[id];
        batch.entries.push_back(line.contains("entry") ? std::move(line["entry"]) : Json::object());
        if (batch.entries.size() > kLogBatchLimit) {
            auto extra = batch.entries.size() - kLogBatchLimit;
            batch.entries.erase(batch.entries.begin(), batch.entries.begin() + static_cast<std::ptrdiff_t>(extra));
            batch.dropped += extra;
        }
        if (!flusher_running_) flusher_running_ = start_flusher = true;
    }
    if (start_flusher) {
        auto self = shared_from_this();
        start_thread([self] { self->flush_logs(); });
    }
}

// Sends what piled up, once per flush period, while entries keep coming.
void MockRuntime::flush_logs() {
    for (;;) {
        std::this_thread::sleep_for(timings_.log_flush);
        std::map<std::string, Batch> batches;
        {
            std::lock_guard lock(log_m_);
            if (logs_.empty()) {
                flusher_running_ = false;
                return;
            }
            batches.swap(logs_);
        }
        for (auto& [id, batch] : batches)
            host_->emit(id, "logs", Json{{"entries", std::move(batch.entries)}, {"dropped", batch.dropped}});
    }
}

void MockRuntime::read_stderr(const std::string& id, int fd) {
    for_each_line(fd, [&](std::string_view line) { host_->emit(id, "stderr", Json{{"line", line}}); });
    ::close(fd);
}

void MockRuntime::watch(const std::string& id, std::uint64_t stamp, std::shared_ptr<Child> child) {
    std::string text;
    for (;;) {
        pollfd p{child->pidfd, POLLIN, 0};
        int n = ::poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(child->m);
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(child->pidfd), &info, WEXITED) != 0) {
            if (errno == EINTR) continue;
            text = "wait error: " + os_error(errno);
        } else {
            text = exit_text(info.si_status, info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
        }
        child->reaped = true;
        break;
    }
    handle_exit(id, stamp, text);
}

void MockRuntime::handle_exit(const std::string& id, std::uint64_t stamp, const std::string& text) {
    bool stop_requested = false;
    unsigned attempts = 0;
    Clock::time_point window_start;
    auto now = Clock::now();
    {
        std::unique_lock lock(m_);
        auto mine = [&] {
            auto it = runners_.find(id);
            return it != runners_.end() && it->second->started_at == stamp ? it : runners_.end();
        };
        started_.wait(lock, [&] { return mine() == runners_.end() || !mine()->second->start_pending; });
        auto it = mine();
        if (it == runners_.end()) return;
        stop_requested = it->second->stop_requested;
        attempts = it->second->restart_attempts;
        window_start = it->second->window_start;
        if (stop_requested) runners_.erase(it);
    }
    if (stop_requested) {
        host_->emit(id, "stopped", Json::object());
        return;
    }
    bool expired = now - window_start > timings_.restart_window;
    unsigned index = expired ? 0 : attempts;
    if (index >= timings_.restart_delays.size()) {
        {
            std::lock_guard lock(m_);
            runners_.erase(id);
            last_status_[id] = RuntimeStatus{"crashed", std::nullopt, std::nullopt, "exited repeatedly: " + text};
        }
        host_->emit(id, "crashed", Json{{"exitStatus", text}});
        return;
    }
    // The runner is marked as waiting for its restart before anyone hears of
    // it: a stop that follows the "restarting" event must find the mark, not
    // the runner that just ended, or the restart would go ahead regardless.
    {
        std::lock_guard lock(m_);
        runners_.erase(id);
        restart_pending_[id] = false;
    }
    host_->emit(id, "restarting", Json{{"attempt", index + 1}, {"exitStatus", text}});
    std::this_thread::sleep_for(timings_.restart_delays[index]);
    {
        std::lock_guard lock(m_);
        bool stopped = restart_pending_[id];
        restart_pending_.erase(id);
        if (stopped) {
            host_->emit(id, "stopped", Json::object());
            return;
        }
    }
    auto st = spawn(id, index + 1, expired ? now : window_start);
    if (!st) {
        {
            std::lock_guard lock(m_);
            last_status_[id] = RuntimeStatus{"error", std::nullopt, std::nullopt, st.error()};
        }
        host_->emit(id, "error", Json{{"message", st.error()}});
    }
}

}  // namespace brevane_lib::infrastructure::mock_runtime
