#include "thresholds.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/compare.hpp"
#include "httpfile/request.hpp"
#include "plan/model.hpp"

namespace brevane_meter::cmd {

using nlohmann::json;

std::optional<RuleText> read_rule_text(const std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    size_t i = 0;
    auto skip_space = [&] {
        while (i < s.size() && space(s[i])) ++i;
    };
    RuleText r;
    skip_space();
    size_t start = i;
    if (i >= s.size() || !letter(s[i])) return std::nullopt;
    while (i < s.size() && (letter(s[i]) || digit(s[i]))) ++i;
    r.metric = s.substr(start, i - start);
    skip_space();
    for (std::string_view op : {"<=", ">=", "==", "!=", "<", ">", "="})
        if (std::string_view(s).substr(i).starts_with(op)) {
            r.op = op;
            i += op.size();
            break;
        }
    if (r.op.empty()) return std::nullopt;
    skip_space();
    start = i;
    if (i < s.size() && s[i] == '-') ++i;
    const size_t digits = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == digits) return std::nullopt;
    if (i + 1 < s.size() && s[i] == '.' && digit(s[i + 1])) {
        ++i;
        while (i < s.size() && digit(s[i])) ++i;
    }
    r.number = s.substr(start, i - start);
    skip_space();
    if (std::string_view(s).substr(i).starts_with("ms")) {
        r.unit = "ms";
        i += 2;
    } else if (i < s.size() && (s[i] == 's' || s[i] == '%')) {
        r.unit = s.substr(i, 1);
        ++i;
    }
    skip_space();
    if (i != s.size()) return std::nullopt;
    return r;
}

std::expected<std::vector<Threshold>, std::string> read_thresholds(const json& list) {
    static const std::vector<std::string> metrics{"p50",      "p90",    "p95",     "p99",        "avg",
                                                  "min",      "max",    "rps",     "error_rate", "success_rate",
                                                  "requests", "failed", "timeouts"};
    std::vector<Threshold> out;
    if (!list.is_array()) return out;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string where = "thresholds[" + std::to_string(i) + "]: ";
        const json& t = list[i];
        if (!t.is_object()) return std::unexpected(where + "expected an object");
        Threshold th;
        std::string expr = httpfile::trim(t.value("expr", ""));
        if (!expr.empty()) {
            auto rule = read_rule_text(expr);
            if (!rule) return std::unexpected(where + "cannot read rule " + json(expr).dump());
            th.metric = rule->metric, th.op = rule->op, th.value = std::stod(rule->number);
            if (rule->unit == "s") th.value *= 1000;
            if (rule->unit == "%") th.value /= 100;
        } else {
            th.metric = t.value("metric", ""), th.op = t.value("op", "");
            if (!t.contains("value") || !t["value"].is_number())
                return std::unexpected(where + "a rule needs expr or metric, op and value");
            th.value = t["value"].get<double>();
            expr = th.metric + th.op + t["value"].dump();
        }
        for (auto& c : th.metric) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (th.metric == "errorrate" || th.metric == "errors") th.metric = "error_rate";
        if (th.metric == "successrate") th.metric = "success_rate";
        if (th.metric == "mean") th.metric = "avg";
        if (th.metric == "total") th.metric = "requests";
        if (std::find(metrics.begin(), metrics.end(), th.metric) == metrics.end())
            return std::unexpected(where + "unknown metric " + json(th.metric).dump());
        if (!base::is_comparison(th.op)) return std::unexpected(where + "unknown operator " + json(th.op).dump());
        th.label = t.value("label", "");
        th.group = httpfile::trim(t.value("group", ""));
        th.abort_on_fail = t.value("abortOnFail", false);
        if (t.contains("delayAbortEval")) {
            auto d = plan::read_duration(t["delayAbortEval"]);
            if (!d) return std::unexpected(where + d.error());
            th.delay_abort_eval = d->value_or(std::chrono::nanoseconds(0));
        }
        if (httpfile::trim(th.label).empty()) th.label = expr;
        out.push_back(std::move(th));
    }
    return out;
}

Judgement judge(const Threshold& r, const metrics::Snapshot& s) {
    const double total = static_cast<double>(s.total);
    double v = 0;
    if (r.metric == "p50")
        v = s.latency.p50;
    else if (r.metric == "p90")
        v = s.latency.p90;
    else if (r.metric == "p95")
        v = s.latency.p95;
    else if (r.metric == "p99")
        v = s.latency.p99;
    else if (r.metric == "avg")
        v = s.latency.mean;
    else if (r.metric == "min")
        v = s.latency.min;
    else if (r.metric == "max")
        v = s.latency.max;
    else if (r.metric == "rps")
        v = s.rps;
    else if (r.metric == "error_rate")
        v = total > 0 ? static_cast<double>(s.failed) / total : 0;
    else if (r.metric == "success_rate")
        v = s.success_rate;
    else if (r.metric == "requests")
        v = total;
    else if (r.metric == "failed")
        v = static_cast<double>(s.failed);
    else if (r.metric == "timeouts")
        v = static_cast<double>(s.timeouts);
    return {base::compare_numbers(v, r.op, r.value), v};
}

bool apply_thresholds(const std::vector<Threshold>& rules, const Figures& figures, scenario::Verdict& verdict) {
    if (rules.empty()) return true;
    int failed = 0;
    for (auto& r : rules) {
        const metrics::Snapshot* s = figures(r.group);
        std::string shown;
        bool ok = false;
        if (!s) {
            shown = "FAILED (no thread group " + json(r.group).dump() + ")";
        } else {
            auto j = judge(r, *s);
            ok = j.ok;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.4g", j.value);
            shown = std::string(ok ? "passed" : "FAILED") + " (" + (r.group.empty() ? "" : r.group + " ") + r.metric +
                    " " + buf + ")";
        }
        if (!ok) ++failed;
        verdict.fields["Threshold " + r.label] = shown;
    }
    verdict.summary += verdict.summary.empty() ? "" : "; ";
    verdict.summary +=
        failed ? "thresholds FAILED (" + std::to_string(failed) + " of " + std::to_string(rules.size()) + ")"
               : "thresholds passed (" + std::to_string(rules.size()) + ")";
    return failed == 0;
}

bool apply_thresholds(const std::vector<Threshold>& rules, const metrics::Snapshot& snap, scenario::Verdict& verdict) {
    return apply_thresholds(
        rules, [&](const std::string& g) { return g.empty() ? &snap : nullptr; }, verdict);
}

std::optional<std::string> failing_abort_rule(const std::vector<Threshold>& rules, const Figures& figures,
                                              std::chrono::nanoseconds elapsed) {
    for (auto& r : rules) {
        if (!r.abort_on_fail || elapsed < r.delay_abort_eval) continue;
        const metrics::Snapshot* s = figures(r.group);
        if (s && s->total > 0 && !judge(r, *s).ok) return r.label;
    }
    return std::nullopt;
}

}  // namespace brevane_meter::cmd
