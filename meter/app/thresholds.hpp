#pragma once
// A plan's pass/fail rules over the run's figures: judged at the end for the
// verdict, and while the run goes for the rules that may stop it.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metrics/snapshot.hpp"
#include "scenario/scenario.hpp"

namespace brevane_meter::cmd {

struct Threshold {
    std::string label;   // what the verdict names it by
    std::string metric;  // p50 p90 p95 p99 avg min max (ms), rps, error_rate, success_rate, requests, failed, timeouts
    std::string op;      // < <= > >= == !=
    double value = 0;
    std::string group;  // judged on this thread group's figures alone; empty: the whole run
    bool abort_on_fail = false;
    std::chrono::nanoseconds delay_abort_eval{0};  // no stopping before this much of the run has passed
};

std::expected<std::vector<Threshold>, std::string> read_thresholds(const nlohmann::json& list);

// A rule's text, "<metric> <op> <number>[ms|s|%]" with spaces anywhere between
// the parts: its parts as written, or nothing when it is not of that form.
struct RuleText {
    std::string metric, op, number, unit;
};
std::optional<RuleText> read_rule_text(const std::string& text);

// The figures a rule is judged on: the whole run for "", else the named group's (nullptr: unknown).
using Figures = std::function<const metrics::Snapshot*(const std::string& group)>;

struct Judgement {
    bool ok = true;
    double value = 0;
};
Judgement judge(const Threshold& rule, const metrics::Snapshot& s);

// Judges every rule on the final figures and records the result in the verdict.
// The summary carries "FAILED" when any rule fails, and no "fail" otherwise.
bool apply_thresholds(const std::vector<Threshold>& rules, const Figures& figures, scenario::Verdict& verdict);
bool apply_thresholds(const std::vector<Threshold>& rules, const metrics::Snapshot& snap, scenario::Verdict& verdict);

// The first rule that may stop the run and fails now, once `elapsed` is past its delay.
std::optional<std::string> failing_abort_rule(const std::vector<Threshold>& rules, const Figures& figures,
                                              std::chrono::nanoseconds elapsed);

}  // namespace brevane_meter::cmd
