#pragma once
// Undoing a response's content codings. A coding that cannot be undone
// gives the body as received; only a decoded body past the cap is an error,
// so a small compressed body cannot expand into all of memory.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brevane_lib::infrastructure::http {

inline constexpr std::size_t kDecodedBodyCap = std::size_t{1} << 30;  // 1 GiB

std::vector<std::string> parse_content_encoding(const std::string& value);

// `raw` is consumed; the result is the decoded body, or `raw` itself when
// it cannot be decoded. Errors only when a decoded stage exceeds `cap`.
std::expected<std::string, std::string> decode_response_body(const std::optional<std::string>& content_encoding,
                                                             std::string raw, std::size_t cap = kDecodedBodyCap);

}  // namespace brevane_lib::infrastructure::http
