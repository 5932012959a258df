#include "infrastructure/mcp/claude_cli.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "infrastructure/mcp/test_support/claude_stand_in.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::mcp;
using namespace std::chrono_literals;
using brevane_lib::infrastructure::mcp::testing::ClaudeStandIn;
using brevane_lib::platform::test_support::TempDir;

namespace {

// PATH (and HOME) for one test, put back after it.
struct PathFor {
    std::string old_path, old_home;
    PathFor(const std::string& path, const std::string& home) {
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
    }
    ~PathFor() {
        ::setenv("PATH", old_path.c_str(), 1);
        ::setenv("HOME", old_home.c_str(), 1);
    }
};

}  // namespace

TEST(ClaudeCli, FindsTheToolOnPathThenUnderTheHome) {
    TempDir t;
    auto a = t.path() / "a", b = t.path() / "b", home = t.path() / "home";
    std::filesystem::create_directories(a / "claude");  // a folder of that name is no tool
    ClaudeStandIn in_b(b);
    ClaudeStandIn in_home(home / ".local" / "bin");
    auto plain = t.path() / "plain";
    std::filesystem::create_directories(plain);
    std::ofstream(plain / "claude") << "not executable";

    const auto path = [&](std::initializer_list<std::filesystem::path> dirs) {
        std::string p;
        for (const auto& d : dirs) p += (p.empty() ? "" : ":") + d.string();
        return p;
    };
    EXPECT_EQ(find_claude_executable(path({a, plain}) + "::" + b.string(), home.string()), b / "claude");
    EXPECT_EQ(find_claude_executable(path({a, plain}), home.string()), home / ".local/bin/claude");
    EXPECT_EQ(find_claude_executable(std::nullopt, home.string()), home / ".local/bin/claude");
    EXPECT_EQ(find_claude_executable(path({a}), std::nullopt), std::nullopt);
}

TEST(ClaudeCli, RegistersAndRemovesThroughTheToolAndExplainsItsRefusals) {
    TempDir t;
    ClaudeStandIn tool(t.path() / "bin");
    PathFor env((t.path() / "bin").string(), (t.path() / "nohome").string());
    auto token = std::string(43, 'T');

    struct Case {
        const char* mode;
        bool add;
        std::expected<std::string, std::string> answer;
    };
    const std::vector<Case> cases = {
        {"ok", true, "Added HTTP MCP server brevane"},
        {"quiet", true, "Added Brevane to Claude Code."},
        {"quiet", false, "Removed Brevane from Claude Code."},
        {"exists", true,
         std::unexpected(std::string("Brevane is already registered with Claude Code for this scope. Run `claude mcp "
                                     "remove brevane -s user` first if you want to re-add it.\n\nMCP server brevane "
                                     "Already Exists in user config"))},
        {"missing", false,
         std::unexpected(std::string("Brevane is not registered with Claude Code for the `user` scope."))},
        {"stdout-only", true, std::unexpected(std::string("`claude mcp add` failed: something odd happened"))},
        {"stdout-only", false, std::unexpected(std::string("`claude mcp remove` failed: something odd happened"))},
    };
    for (const auto& c : cases) {
        tool.mode(c.mode);
        auto got = c.add ? add_to_claude_code(5000, token, "user") : remove_from_claude_code("user");
        EXPECT_EQ(got, c.answer) << c.mode << (c.add ? " add" : " remove");
    }
    auto calls = tool.calls();
    ASSERT_EQ(calls.size(), cases.size());
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"mcp", "add", "--transport", "http", "--scope", "user", "brevane",
                                        "http://127.0.0.1:5000/mcp", "--header", "Authorization: Bearer " + token}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"mcp", "remove", "brevane", "--scope", "user"}));
}

TEST(ClaudeCli, StopsAToolThatDoesNotFinishAndReportsOneThatCannotStartOrBeFound) {
    TempDir t;
    ClaudeStandIn tool(t.path() / "bin");
    PathFor env((t.path() / "bin").string(), (t.path() / "nohome").string());
    tool.mode("hang");
    auto hung = add_to_claude_code(5000, "tok", "user", 200ms);
    EXPECT_EQ(hung.error(), "`claude mcp add` failed: `claude` did not finish within 200ms and was stopped");
    auto hung_long = run_claude_cli({"x"}, "", 1000ms);
    EXPECT_EQ(hung_long.error(), "`claude` did not finish within 1s and was stopped");

    ClaudeStandIn broken(t.path() / "broken", "#!/nonexistent/interpreter\n");
    PathFor broken_env((t.path() / "broken").string(), (t.path() / "nohome").string());
    auto failed = add_to_claude_code(5000, "tok", "user");
    EXPECT_EQ(failed.error(), "`claude mcp add` failed: failed to run `" + (t.path() / "broken/claude").string() +
                                  "`: No such file or directory");

    PathFor none((t.path() / "empty").string(), (t.path() / "nohome").string());
    EXPECT_EQ(remove_from_claude_code("user").error(),
              "`claude mcp remove` failed: Could not find `claude` on PATH or in common install locations. Use the "
              "Copy button and run the command yourself.");
}
