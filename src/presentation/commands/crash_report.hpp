#pragma once
// Crash report and diagnostics commands: what the previous run left behind
// (the crash file, an unfinished start) and the end of the program's log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace brevane_lib::presentation::commands {

inline constexpr std::uint64_t kLogTailMax = 65536;

// The "panic" or "unclean_exit" report (members in the report's order), or null.
nlohmann::ordered_json pending_crash_report();
// The last `max_bytes` (at most 65536) of <dir>/brevane.log from a line
// start, secrets masked; the empty text on any failure.
std::string read_log_tail(const std::filesystem::path& dir, std::optional<std::uint64_t> max_bytes);

}  // namespace brevane_lib::presentation::commands
