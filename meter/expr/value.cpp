#include "expr/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace brevane_meter::expr::detail {

std::optional<double> read_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars also takes "inf", "nan" and hex-like forms; only plain
    // decimal text counts as a number here.
    bool digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            return std::nullopt;
    }
    if (!digit) return std::nullopt;
    std::size_t start = (s[0] == '+') ? 1 : 0;
    if (start == 1 && s.size() > 1 && s[1] == '-') return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string write_number(double v) {
    if (v == 0) return "0";  // also -0
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
        return std::to_string(static_cast<std::int64_t>(v));
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? p : buf);
}

}  // namespace brevane_meter::expr::detail
