#pragma once
// Reading the body of a page call, the same in both shells.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane_lib::platform {

// The deepest nesting of arrays and objects a call's argument may have. A
// deeper body is refused before it is read into a tree: copying, printing
// and comparing a tree recurse once per level, and a call's body comes from
// outside the program.
inline constexpr int kMaxArgumentDepth = 512;

// A key given twice in one object of a call's arguments: the argument it is
// in (the key of the body's own object that holds it, or the key itself at
// the top) and the repeated key. The tree keeps only the last value, so the
// repeat is found while the text is read.
struct DuplicateKey {
    std::string argument;
    std::string key;
};

// An empty body is a call without arguments ({}); anything else must be one
// JSON object nested at most kMaxArgumentDepth deep. The error is the text
// the shells answer with 400. The first repeated key, if any, goes to
// `duplicate`; the command then answers it as its arguments' error.
std::expected<nlohmann::json, std::string> parse_call_body(std::string_view body,
                                                           std::optional<DuplicateKey>* duplicate = nullptr);

}  // namespace brevane_lib::platform
