#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace brevane_meter::base {

using Nanos = std::chrono::nanoseconds;

// Text forms such as 30s, 1m30s, 500ms, 2h0m0s, 1.5s.
std::string format_duration(Nanos d);
std::expected<Nanos, std::string> parse_duration(const std::string& text);

// Double-quoted with backslash escapes for quotes, backslashes and control characters.
std::string quote(const std::string& s);

}  // namespace brevane_meter::base
