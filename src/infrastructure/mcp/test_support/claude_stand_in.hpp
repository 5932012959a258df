#pragma once
// A stand-in for the assistant's command-line tool: a script named `claude`
// that records each argument on a line of its own and answers as `mode` (a
// file beside it) says.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brevane_lib::infrastructure::mcp::testing {

inline constexpr const char* kClaudeStandIn = R"sh(#!/bin/sh
# Builtins only: the tests give it a PATH of its own folder.
dir="${0%/*}"
mode=
read -r mode < "$dir/mode" 2>/dev/null
for a in "$@"; do printf '%s\n' "$a"; done >> "$dir/calls"
echo --- >> "$dir/calls"
case "$mode" in
  quiet) exit 0 ;;
  exists) echo "MCP server brevane Already Exists in user config" >&2; exit 1 ;;
  missing) echo "No MCP server found with name: brevane" >&2; exit 1 ;;
  stdout-only) echo "  something odd happened  "; exit 3 ;;
  hang) exec /bin/sleep 1000 ;;
  *) echo "Added HTTP MCP server brevane"; exit 0 ;;
esac
)sh";

struct ClaudeStandIn {
    std::filesystem::path dir;
    explicit ClaudeStandIn(std::filesystem::path d, const char* script = kClaudeStandIn) : dir(std::move(d)) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "claude") << script;
        ::chmod((dir / "claude").c_str(), 0755);
    }
    void mode(const std::string& m) const { std::ofstream(dir / "mode") << m; }
    // The argument lists of the calls so far.
    std::vector<std::vector<std::string>> calls() const {
        std::ifstream in(dir / "calls");
        std::vector<std::vector<std::string>> out(1);
        for (std::string line; std::getline(in, line);) {
            if (line == "---")
                out.emplace_back();
            else
                out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }
};

}  // namespace brevane_lib::infrastructure::mcp::testing
