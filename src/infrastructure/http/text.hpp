#pragma once
// Body text helpers: UTF-8 validation and standard Base64.

#include <optional>
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::http {

bool is_valid_utf8(std::string_view s);
std::string base64_encode(std::string_view s);
// Standard Base64 (padding optional, no other characters); nothing for any other text.
std::optional<std::string> base64_decode(std::string_view s);

}  // namespace brevane_lib::infrastructure::http
