#include "infrastructure/http/text.hpp"

#include <cstdint>
#include <cstring>

#include "support/text/base64.hpp"

namespace brevane_lib::infrastructure::http {

std::string base64_encode(std::string_view s) { return support::text::base64_encode(s); }

std::optional<std::string> base64_decode(std::string_view s) {
    std::size_t n = s.size();
    if (n % 4 == 0 && n > 0 && s[n - 1] == '=') n -= (s[n - 2] == '=') ? 2 : 1;
    if (n % 4 == 1) return std::nullopt;
    auto out = support::text::base64_decode_symbols(s.substr(0, n));
    if (!out) return std::nullopt;
    return std::move(*out);
}

}  // namespace brevane_lib::infrastructure::http
