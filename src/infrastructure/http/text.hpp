#pragma once
// Body text helpers: UTF-8 validation and standard Base64.

#include <optional>
#include <string>
#include <string_view>

#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::http {

using support::text::is_valid_utf8;
std::string base64_encode(std::string_view s);
// Standard Base64 (padding optional, no other characters); nothing for any other text.
std::optional<std::string> base64_decode(std::string_view s);

}  // namespace brevane_lib::infrastructure::http
