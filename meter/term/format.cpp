#include "format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brevane_meter::term {

std::string group(const std::string& d) {
    if (d.size() < 4) return d;
    std::string out;
    const size_t first = d.size() % 3;
    if (first) out = d.substr(0, first);
    for (size_t i = first; i < d.size(); i += 3) {
        if (!out.empty()) out += ',';
        out += d.substr(i, 3);
    }
    return out;
}

std::string fmt_count(int64_t n) {
    // the magnitude of the smallest int64 does not fit in an int64
    const uint64_t mag = n < 0 ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
    return (n < 0 ? "-" : "") + group(std::to_string(mag));
}

std::string fmt_float(int decimals, double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);  // exact ties go to the even digit
    std::string s = buf;
    const bool neg = !s.empty() && s[0] == '-';
    if (neg) s.erase(0, 1);
    const auto dot = s.find('.');
    const std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
    const std::string fp = dot == std::string::npos ? "" : s.substr(dot);
    return (neg ? "-" : "") + group(ip) + fp;
}

std::string fmt_bytes(int64_t n) {
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    if (n < 1024) return std::to_string(n) + " B";
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    return fmt_float(1, v) + " " + units[u];
}

std::string sparkline(const std::vector<double>& values, int width) {
    static const char* glyphs[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    if (width < 1 || values.empty()) return "";
    const size_t from = values.size() > size_t(width) ? values.size() - width : 0;
    double mx = 0;
    for (size_t i = from; i < values.size(); ++i) mx = std::max(mx, values[i]);
    std::string out;
    for (size_t i = from; i < values.size(); ++i) {
        int idx = 0;
        if (mx > 0 && std::isfinite(values[i])) idx = std::clamp(static_cast<int>(values[i] / mx * 7 + 0.5), 0, 7);
        out += glyphs[idx];
    }
    return out;
}

}  // namespace brevane_meter::term
