#include "infrastructure/mcp/claude_cli.hpp"

#include "infrastructure/mcp/bridge.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/process/spawn.hpp"

namespace brevane_lib::infrastructure::mcp {

namespace {

std::string trim(std::string s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    return s.substr(i);
}

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string lowered(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string_view>(v) : std::nullopt;
}

}  // namespace

std::vector<std::string> claude_mcp_args(std::uint16_t port, std::string_view token, std::string_view scope) {
    return {"mcp",         "add",
            "--transport", "http",
            "--scope",     std::string(scope),
            "brevane",     "http://127.0.0.1:" + std::to_string(port) + "/mcp",
            "--header",    "Authorization: Bearer " + std::string(token)};
}

std::vector<std::string> claude_mcp_remove_args(std::string_view scope) {
    return {"mcp", "remove", "brevane", "--scope", std::string(scope)};
}

std::optional<std::filesystem::path> find_claude_executable(std::optional<std::string_view> path,
                                                            std::optional<std::string_view> home) {
    if (path) {
        std::size_t start = 0;
        for (;;) {
            auto colon = path->find(':', start);
            auto entry = path->substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (!entry.empty()) {
                auto candidate = std::filesystem::path(std::string(entry)) / "claude";
                if (executable_file(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    if (home && !home->empty()) {
        auto candidate = std::filesystem::path(std::string(*home)) / ".local" / "bin" / "claude";
        if (executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::expected<ChildRun, std::string> run_captured(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit) {
    auto failed = [&](int e) {
        return std::unexpected("failed to run `" + program.string() + "`: " + std::strerror(e));
    };
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    support::process::SpawnOptions o;
    o.in = support::process::Stdio::null;
    o.out = o.err = support::process::Stdio::pipe;
    // Its own process group, so a time-out ends whatever it started too.
    o.own_process_group = true;
    o.search_path = false;
    auto started = support::process::spawn_child(argv, o);
    if (!started) return failed(started.error());
    const pid_t pid = started->pid;

    ChildRun run;
    std::string bytes[2];
    pollfd fds[2] = {{started->out, POLLIN, 0}, {started->err, POLLIN, 0}};
    int open = 2;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                // Output past a megabyte is of no use to anyone reading the error.
                if (bytes[i].size() < (1u << 20)) bytes[i].append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (timed_out)
        return std::unexpected("`" + program.filename().string() + "` did not finish within " + short_duration(limit) +
                               " and was stopped");
    run.exit_code = w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = trim(utf8_lossy(bytes[0]));
    run.err = trim(utf8_lossy(bytes[1]));
    return run;
}

std::expected<std::string, std::string> run_claude_cli(const std::vector<std::string>& args,
                                                       std::string_view confirmation, std::chrono::milliseconds limit) {
    auto tool = find_claude_executable(env("PATH"), env("HOME"));
    if (!tool)
        return std::unexpected(
            std::string("Could not find `claude` on PATH or in common install locations. Use the "
                        "Copy button and run the command yourself."));
    auto run = run_captured(*tool, args, limit);
    if (!run) return std::unexpected(run.error());
    if (run->exit_code == 0) return run->out.empty() ? std::string(confirmation) : run->out;
    return std::unexpected(run->err.empty() ? run->out : run->err);
}

std::expected<std::string, std::string> add_to_claude_code(std::uint16_t port, std::string_view token,
                                                           std::string_view scope, std::chrono::milliseconds limit) {
    auto r = run_claude_cli(claude_mcp_args(port, token, scope), "Added Brevane to Claude Code.", limit);
    if (r) return r;
    if (lowered(r.error()).find("already exists") != std::string::npos)
        return std::unexpected(
            "Brevane is already registered with Claude Code for this scope. Run `claude mcp remove "
            "brevane -s " +
            std::string(scope) + "` first if you want to re-add it.\n\n" + r.error());
    return std::unexpected("`claude mcp add` failed: " + r.error());
}

std::expected<std::string, std::string> remove_from_claude_code(std::string_view scope,
                                                                std::chrono::milliseconds limit) {
    auto r = run_claude_cli(claude_mcp_remove_args(scope), "Removed Brevane from Claude Code.", limit);
    if (r) return r;
    auto t = lowered(r.error());
    if (t.find("no mcp server") != std::string::npos || t.find("not found") != std::string::npos ||
        t.find("no such") != std::string::npos)
        return std::unexpected("Brevane is not registered with Claude Code for the `" + std::string(scope) +
                               "` scope.");
    return std::unexpected("`claude mcp remove` failed: " + r.error());
}

}  // namespace brevane_lib::infrastructure::mcp
