#pragma once
// UTF-8 checks for text that comes from outside (files, launch arguments,
// server answers) before it goes into JSON or the log.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevane_lib::support::text {

// Length of the well-formed UTF-8 sequence starting at s[i] (1 to 4), or 0
// when the bytes there are not one (overlong forms, surrogates and code points
// past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 form of one code point (the caller has checked it is one).
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace brevane_lib::support::text
