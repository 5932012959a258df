#pragma once
// Registering the endpoint with the assistant's command-line tool `claude`
// (its own `mcp add` and `mcp remove` sub-commands), run as a child with a
// time limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_lib::infrastructure::mcp {

inline constexpr std::chrono::seconds kClaudeTimeLimit{60};

std::vector<std::string> claude_mcp_args(std::uint16_t port, std::string_view token, std::string_view scope);
std::vector<std::string> claude_mcp_remove_args(std::string_view scope);

// The tool on PATH (entries split at ':', empty ones skipped), else under
// ~/.local/bin. Only an executable regular file counts.
std::optional<std::filesystem::path> find_claude_executable(std::optional<std::string_view> path,
                                                            std::optional<std::string_view> home);

struct ChildRun {
    int exit_code = -1;
    std::string out, err;  // trimmed
};
// Runs program with args (standard input empty, the two outputs captured);
// a child still running at `limit` is killed and the run fails saying so.
std::expected<ChildRun, std::string> run_captured(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit);

// The tool's trimmed output (or `confirmation` when it printed nothing), or
// the failure text.
std::expected<std::string, std::string> run_claude_cli(const std::vector<std::string>& args,
                                                       std::string_view confirmation,
                                                       std::chrono::milliseconds limit = kClaudeTimeLimit);

std::expected<std::string, std::string> add_to_claude_code(std::uint16_t port, std::string_view token,
                                                           std::string_view scope,
                                                           std::chrono::milliseconds limit = kClaudeTimeLimit);
std::expected<std::string, std::string> remove_from_claude_code(std::string_view scope,
                                                                std::chrono::milliseconds limit = kClaudeTimeLimit);

}  // namespace brevane_lib::infrastructure::mcp
