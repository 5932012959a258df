#include "summary.hpp"

#include <cstdio>

namespace brevane_meter::tui {

namespace {
std::string f(const char* fmt, double v) {
    char b[64];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}
std::string pad(const std::string& s, size_t n) {
    const int w = term::display_width(s);
    return w >= int(n) ? s : s + std::string(n - w, ' ');
}
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}
}  // namespace

std::string fmt_ms(double x) {
    if (x <= 0) return "0ms";
    return x < 10 ? f("%.1fms", x) : f("%.0fms", x);
}
std::string fmt_pct(double v) { return f("%.1f", v * 100) + "%"; }
std::string fmt_rate(double x) { return x >= 100 ? f("%.0f", x) : f("%.1f", x); }

std::string first_line(const std::string& s, size_t n) {
    std::string line = s.substr(0, s.find('\n'));
    size_t cps = 0, i = 0;
    for (; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
            if (cps == n) return line.substr(0, i) + "…";
            ++cps;
        }
    }
    return line;
}

std::string render_summary(const std::string& target, const std::string& scenario, const scenario::Verdict& v,
                           const term::Theme& th, const metrics::Snapshot& s) {
    std::string out = "\n" + th.title("Summary") + "\n";
    auto row = [&](const std::string& label, const std::string& value) {
        char b[64];
        std::snprintf(b, sizeof b, "%-11s", label.c_str());
        out += "  " + th.key(b) + " " + value + "\n";
    };
    auto fail_style = [&](int64_t n) { return n >= 1 ? th.error : th.subtle; };
    row("Target", th.subtle(target));
    row("Scenario", scenario);
    if (!s.stage.empty()) row("Stage", th.subtle(s.stage));
    row("Requests", term::fmt_count(s.total) + "  (" + th.success(term::fmt_count(s.success)) + " ok, " +
                        fail_style(s.failed)(term::fmt_count(s.failed)) + " failed, " +
                        fail_style(s.timeouts)(term::fmt_count(s.timeouts)) + " timeouts)");
    const auto& ss = s.success_rate >= 0.99 ? th.success : s.success_rate >= 0.95 ? th.warn : th.error;
    row("Success", ss(fmt_pct(s.success_rate)));
    row("Throughput", fmt_rate(s.rps) + th.subtle(" req/s"));
    const auto& L = s.latency;
    row("Latency", "min " + fmt_ms(L.min) + " · mean " + fmt_ms(L.mean) + " · p50 " + fmt_ms(L.p50) + " · p90 " +
                       fmt_ms(L.p90) + " · p95 " + fmt_ms(L.p95) + " · p99 " + fmt_ms(L.p99) + " · max " +
                       fmt_ms(L.max));
    row("Data", term::fmt_bytes(s.bytes));
    auto code_style = [&](char c) -> const term::Style& {
        switch (c) {
            case '2': return th.success;
            case '3': return th.accent;
            case '4': return th.warn;
            case '5': return th.error;
            default: return th.subtle;
        }
    };
    if (!s.status.empty()) {
        out += "\n" + th.title("Status codes") + "\n";
        for (auto& [code, n] : s.status)
            out += "  " + code_style(code.empty() ? ' ' : code[0])(pad(code, 4)) + "  " +
                   th.subtle(term::fmt_count(n)) + "\n";
    }
    if (!s.responses.empty()) {
        out += "\n" + th.title("Responses") + "\n";
        for (size_t i = 0; i < s.responses.size() && i < 5; ++i) {
            const auto& g = s.responses[i];
            const auto& st = (g.status == 0 || g.status >= 500) ? th.error
                             : g.status >= 400                  ? th.warn
                             : g.status >= 300                  ? th.accent
                                                                : th.success;
            const std::string sample = g.binary ? "(binary)" : trim(g.sample);
            out += "  " + st(std::to_string(g.status)) + " ×" + term::fmt_count(g.count) + "  " +
                   th.subtle(term::printable(first_line(sample, 60))) + "\n";
        }
        if (s.responses_other >= 1) out += th.subtle("  (+" + term::fmt_count(s.responses_other) + " more)") + "\n";
    }
    if (!s.capacity.empty()) {
        out += "\n" + th.title("Capacity curve") + "\n";
        for (auto& p : s.capacity) {
            char b[128];
            std::snprintf(b, sizeof b, " users %-5lld  rps %-7s  p99 %s", (long long)p.users, fmt_rate(p.rps).c_str(),
                          fmt_ms(p.p99).c_str());
            out += "  " + (p.probe ? th.accent("▸") : std::string(" ")) + b + "\n";
        }
    }
    if (!v.summary.empty() || !v.fields.empty()) {
        out += "\n" + th.title("Verdict") + "\n";
        if (!v.summary.empty()) out += "  " + th.val(v.summary) + "\n";
        for (auto& [k, val] : v.fields) row(k, th.subtle(val));
    }
    return out;
}

std::string progress_line(const metrics::Snapshot& s) {
    char b[256];
    std::snprintf(b, sizeof b, "[%3.0fs] users=%lld rps=%.0f total=%lld ok=%lld fail=%lld p95=%.0fms",
                  s.elapsed_seconds, (long long)s.active_users, s.rps, (long long)s.total, (long long)s.success,
                  (long long)s.failed, s.latency.p95);
    return b;
}

}  // namespace brevane_meter::tui
