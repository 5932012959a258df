#include "duration.hpp"

#include <cstdio>

namespace brevane_meter::base {

namespace {
std::string frac(uint64_t v, uint64_t unit) {
    std::string s = std::to_string(v / unit);
    uint64_t rest = v % unit;
    if (rest == 0) return s;
    std::string digits;
    for (uint64_t u = unit / 10; u > 0; u /= 10) {
        digits += char('0' + rest / u);
        rest %= u;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return s + "." + digits;
}
}  // namespace

std::string format_duration(Nanos d) {
    int64_t n = d.count();
    if (n == 0) return "0s";
    const bool neg = n < 0;
    uint64_t u = neg ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
    std::string out;
    if (u < 1'000'000'000ULL) {
        if (u < 1000)
            out = std::to_string(u) + "ns";
        else if (u < 1'000'000)
            out = frac(u, 1000) + "µs";
        else
            out = frac(u, 1'000'000) + "ms";
    } else {
        const uint64_t h = u / 3'600'000'000'000ULL;
        u %= 3'600'000'000'000ULL;
        const uint64_t m = u / 60'000'000'000ULL;
        u %= 60'000'000'000ULL;
        if (h > 0) out += std::to_string(h) + "h";
        if (h > 0 || m > 0) out += std::to_string(m) + "m";
        out += frac(u, 1'000'000'000ULL) + "s";
    }
    return neg ? "-" + out : out;
}

std::expected<Nanos, std::string> parse_duration(const std::string& text) {
    auto bad = [&] { return std::unexpected("invalid duration " + quote(text)); };
    std::string s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    if (s == "0") return Nanos(0);
    if (s.empty()) return bad();
    long double total = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        while (i < s.size() && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        if (i == start) return bad();
        long double num;
        try {
            num = std::stold(s.substr(start, i - start));
        } catch (...) {
            return bad();
        }
        size_t ustart = i;
        while (i < s.size() && !isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') ++i;
        const std::string unit = s.substr(ustart, i - ustart);
        long double mul;
        if (unit == "ns")
            mul = 1;
        else if (unit == "us" || unit == "µs" || unit == "μs")
            mul = 1e3;
        else if (unit == "ms")
            mul = 1e6;
        else if (unit == "s")
            mul = 1e9;
        else if (unit == "m")
            mul = 60e9;
        else if (unit == "h")
            mul = 3600e9;
        else
            return bad();
        total += num * mul;
    }
    if (total > 9.2e18L) return bad();
    auto n = static_cast<int64_t>(total + 0.5L);
    return Nanos(neg ? -n : n);
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace brevane_meter::base
