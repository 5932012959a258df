#include "infrastructure/meter_runtime/runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "infrastructure/meter_runtime/plan_secrets.hpp"
#include "support/runtime/app_state.hpp"
#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::meter_runtime {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

namespace {

constexpr const char* kPlanFile = "plan.meter.json";
constexpr const char* kNotVerified = "target is not a verified domain/IP";

std::string os_error(const std::error_code& ec) { return ec.message(); }

// Unicode white space, read from UTF-8 already checked to be well formed.
bool blank_line(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = support::text::utf8_sequence_length(s, i);
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len ? len : 1;
        const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                           cp == 0x205F || cp == 0x3000;
        if (!space) return false;
    }
    return true;
}

// The two readers of a run count themselves done here, so that its "exit"
// follows the last line the program wrote: a page that saves a run when it
// ends would otherwise save it before its summary arrived.
struct ReadersDone {
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    void one() {
        std::lock_guard l(m);
        ++done;
        cv.notify_all();
    }
    // A descendant of the program can hold a pipe open past its end: the
    // wait is bounded.
    void wait_both() {
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(2), [&] { return done >= 2; });
    }
};

void emit_event(const RunSetting& s, const std::string& run_id, const std::string& ev, Ordered payload) {
    Ordered e;
    e["runId"] = run_id;
    e["ev"] = ev;
    e["payload"] = std::move(payload);
    if (s.emit) s.emit(e);
}

// Calls on_line for each line of fd (8192-byte reads, "\n" ends a line, a
// "\r" before it goes) until the end of the stream, a read error or a line
// that is not UTF-8; then closes fd.
template <class OnLine>
void read_lines(int fd, OnLine on_line) {
    std::string pending;
    char buf[8192];
    bool go = true;
    auto deliver = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!support::text::is_valid_utf8(line)) return false;
        on_line(line);
        return true;
    };
    while (go) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!pending.empty()) deliver(std::move(pending));
            break;
        }
        std::size_t start = 0;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; go && (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
            pending.append(chunk.substr(start, nl - start));
            go = deliver(std::move(pending));
            pending.clear();
        }
        if (go) pending.append(chunk.substr(start));
    }
    ::close(fd);
}

void read_load_test_stdout(RunSetting setting, std::string run_id, int fd, std::shared_ptr<ReadersDone> done) {
    read_lines(fd, [&](const std::string& line) {
        if (blank_line(line)) return;
        Ordered v = Ordered::parse(line, nullptr, false);
        if (v.is_discarded() || !v.is_object()) return;
        auto ev = v.find("ev");
        if (ev == v.end() || !ev->is_string()) return;
        std::string name = ev->get<std::string>();
        v.erase("ev");
        emit_event(setting, run_id, name, std::move(v));
    });
    done->one();
}

void read_load_test_stderr(RunSetting setting, std::string run_id, int fd, std::shared_ptr<ReadersDone> done) {
    read_lines(fd, [&](const std::string& line) { emit_event(setting, run_id, "stderr", Ordered{{"line", line}}); });
    done->one();
}

void watch_load_test_exit(RunSetting setting, std::shared_ptr<LoadTestRuns> runs, std::string run_id,
                          std::shared_ptr<MeterChild> process, std::optional<fs::path> plan_path,
                          std::shared_ptr<ReadersDone> readers) {
    const ChildExit exit = process->wait();
    readers->wait_both();
    if (plan_path) {
        std::error_code ec;
        fs::remove(*plan_path, ec);
        if (ec)
            std::fprintf(stderr, "meter_runtime: failed to remove temp plan file %s: %s\n", plan_path->c_str(),
                         ec.message().c_str());
    }
    // A run folder keeps the run's report; it goes only when nothing is left in it.
    {
        std::error_code ec;
        fs::remove(load_tests_folder(setting.app_data_dir) / run_id, ec);
    }
    LoadTestStatus status;
    if (exit.kind == ChildExit::Kind::wait_failed)
        status = {"failed", exit.error};
    else if (exit.kind == ChildExit::Kind::exited && exit.code == 0)
        status = {"finished", std::nullopt};
    else if (exit.kind == ChildExit::Kind::exited && exit.code == 4)
        status = {"not_verified", kNotVerified};
    else
        status = {"failed", "exited with " + exit_status_text(exit)};
    {
        std::lock_guard l(runs->mutex);
        auto it = runs->live.find(run_id);
        const bool stopped = it != runs->live.end() && it->second.status == "stopped";
        if (it != runs->live.end()) runs->live.erase(it);
        if (!stopped) runs->finished[run_id] = status;
    }
    emit_event(setting, run_id, "exit", load_test_status_to_value(status));
}

std::expected<void, std::string> make_private_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("failed to create " + dir.string() + ": " + os_error(ec));
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return {};
}

// Written only by us and read only by us: 0600, never through a link.
std::expected<void, std::string> write_private_file(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(e)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::string report_file_name(const std::string& out_path) {
    std::string name = fs::path(out_path).filename().string();
    if (name.size() <= 5 || !name.ends_with(".html")) return "report.html";
    return name;
}

bool is_run_id(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

Ordered load_test_status_to_value(const LoadTestStatus& s) {
    Ordered v;
    v["status"] = s.status;
    v["message"] = s.message ? Ordered(*s.message) : Ordered(nullptr);
    return v;
}

fs::path load_tests_folder(const fs::path& app_data_dir) { return app_data_dir / "load-tests"; }

std::expected<MeterProgram, std::string> find_meter(const std::optional<fs::path>& exe_dir) {
    if (exe_dir) {
        for (const char* name : {"brevane-meter-x86_64-unknown-linux-gnu", "brevane-meter"}) {
            const fs::path p = *exe_dir / name;
            if (::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return MeterProgram{p.string(), true};
        }
    }
    if (answers_version("brevane-meter")) return MeterProgram{"brevane-meter", false};
    return std::unexpected(
        std::string("brevane-meter not found (no bundled sidecar, and `brevane-meter` is not on PATH). Build it with "
                    "`cmake --build build --target brevane-meter` and place it beside brevane, or put it on PATH."));
}

std::expected<StartedRun, std::string> start_load_test_run(const std::shared_ptr<LoadTestRuns>& runs,
                                                           const RunSetting& setting, const LoadTestConfig& config,
                                                           const std::optional<std::string>& access_token,
                                                           const std::optional<std::string>& server_url) {
    StartedRun started;
    started.run_id = support::runtime::new_id();
    auto program = find_meter(setting.exe_dir);
    if (!program) return std::unexpected(program.error());

    const fs::path folder = load_tests_folder(setting.app_data_dir) / started.run_id;
    if (auto made = make_private_folder(load_tests_folder(setting.app_data_dir)); !made)
        return std::unexpected(made.error());
    if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
    std::optional<fs::path> plan_path;
    SplitPlan split;
    if (config.plan_mode()) {
        plan_path = folder / kPlanFile;
        split = split_plan_secrets(*config.plan_json);
        if (auto w = write_private_file(*plan_path, split.file_text); !w)
            return std::unexpected("failed to write plan file " + plan_path->string() + ": " + w.error());
    }
    // The report lies in the run's own folder, so that only reports of this
    // program's runs are ever opened; the page's path gives its name.
    started.report_path = folder / report_file_name(config.out_path);

    std::map<std::string, std::string> env;
    if (access_token) env["BREVANE_ACCESS_TOKEN"] = *access_token;
    if (server_url && !server_url->empty()) env["BREVANE_SERVER_URL"] = *server_url;
    // Always set, so that no value of our own environment reaches the meter as one.
    env["BREVANE_PLAN_SECRETS"] = split.secrets.empty() ? std::string() : nlohmann::json(split.secrets).dump();
    const auto args = meter_arguments(config, plan_path.value_or(fs::path()), started.report_path.string(), server_url);
    if (setting.log)
        setting.log("run " + started.run_id + ": " + program->program +
                    (program->beside_executable ? " (beside the program)" : " (from PATH)"));
    auto spawned = MeterChild::spawn(program->program, args, environment_with(env));
    if (!spawned) {
        // Nothing will run it: a plan that may hold secrets does not stay behind.
        std::error_code ec;
        if (plan_path) fs::remove(*plan_path, ec);
        fs::remove(folder, ec);
        return std::unexpected("failed to spawn brevane-meter: " + spawned.error());
    }

    auto readers = std::make_shared<ReadersDone>();
    std::thread(read_load_test_stderr, setting, started.run_id, spawned->stderr_fd, readers).detach();
    std::thread(read_load_test_stdout, setting, started.run_id, spawned->stdout_fd, readers).detach();
    {
        std::lock_guard l(runs->mutex);
        runs->live[started.run_id] = LoadTestRun{"running", std::nullopt, spawned->child};
        runs->finished.erase(started.run_id);
    }
    std::thread(watch_load_test_exit, setting, runs, started.run_id, spawned->child, plan_path, readers).detach();
    return started;
}

void stop_load_test_run(LoadTestRuns& runs, const std::string& run_id) {
    std::lock_guard l(runs.mutex);
    auto it = runs.live.find(run_id);
    if (it == runs.live.end()) return;
    it->second.status = "stopped";
    it->second.message.reset();
    if (it->second.process) it->second.process->kill();
}

LoadTestStatus load_test_status(LoadTestRuns& runs, const std::string& run_id) {
    std::lock_guard l(runs.mutex);
    if (auto it = runs.live.find(run_id); it != runs.live.end()) return {it->second.status, it->second.message};
    if (auto it = runs.finished.find(run_id); it != runs.finished.end()) return it->second;
    return {"unknown", std::nullopt};
}

void kill_load_test_children(LoadTestRuns& runs) {
    std::lock_guard l(runs.mutex);
    for (auto& [id, run] : runs.live)
        if (run.process) run.process->kill();
}

std::expected<fs::path, std::string> report_to_open(const fs::path& app_data_dir, const std::string& path) {
    const std::string refused = "not a report of a load-test run of this program: " + path;
    std::error_code ec;
    const fs::path given(path);
    if (!given.is_absolute()) return std::unexpected(refused);
    const fs::path real = fs::weakly_canonical(given, ec);
    if (ec) return std::unexpected(refused);
    const fs::path root = fs::weakly_canonical(load_tests_folder(app_data_dir), ec);
    if (ec) return std::unexpected(refused);
    if (real.parent_path().parent_path() != root || !is_run_id(real.parent_path().filename().string()) ||
        real.extension() != ".html")
        return std::unexpected(refused);
    // The given spelling must itself be no link into the folder.
    if (!fs::is_regular_file(fs::symlink_status(given, ec)) || real != given.lexically_normal())
        return std::unexpected(refused);
    return real;
}

void remove_left_plan_files(const fs::path& app_data_dir) {
    std::error_code ec;
    const fs::path root = load_tests_folder(app_data_dir);
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
        fs::remove(it->path() / kPlanFile, e2);
        fs::remove(it->path(), e2);  // only when nothing else is in it
    }
}

}  // namespace brevane_lib::infrastructure::meter_runtime
