#pragma once
// Reading the body of a page call, the same in both shells.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane_lib::platform {

// The deepest nesting of arrays and objects a call's argument may have. A
// deeper body is refused before it is read into a tree: copying, printing
// and comparing a tree recurse once per level, and a call's body comes from
// outside the program.
inline constexpr int kMaxArgumentDepth = 512;

// An empty body is a call without arguments ({}); anything else must be one
// JSON object nested at most kMaxArgumentDepth deep. The error is the text
// the shells answer with 400.
std::expected<nlohmann::json, std::string> parse_call_body(std::string_view body);

}  // namespace brevane_lib::platform
