#pragma once
// Regular expressions that run over outside text: answers' bodies and
// messages. The matcher does not recurse on the stack, so a long text cannot
// crash the process, and a search that outgrows its budget is no match.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/regex.hpp>

namespace brevane_meter::base {

using Pattern = boost::regex;

// ECMAScript syntax; the error is the library's first sentence.
std::expected<std::shared_ptr<const Pattern>, std::string> compile_pattern(const std::string& source);

bool pattern_found(const Pattern& p, const std::string& text);
// The text of capture `group` of the first match; nothing when there is none.
std::optional<std::string> pattern_capture(const Pattern& p, const std::string& text, size_t group);

}  // namespace brevane_meter::base
