#pragma once
// Per-step response assertions and run-wide thresholds of a plan.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/httpfile/request.hpp"
#include "internal/metrics/snapshot.hpp"
#include "internal/scenario/scenario.hpp"

namespace brevane_meter::cmd {

// Builds the check of one step from its assertion list; an empty list gives no check.
std::expected<std::function<bool(const httpfile::ResponseView&)>, std::string> build_assertions(const nlohmann::json& list,
                                                                                              const httpfile::Vars& vars);

struct Threshold {
  std::string label;   // what the verdict names it by
  std::string metric;  // p50 p90 p95 p99 avg min max (ms), rps, error_rate, success_rate, requests, failed, timeouts
  std::string op;      // < <= > >= == !=
  double value = 0;
};

std::expected<std::vector<Threshold>, std::string> read_thresholds(const nlohmann::json& list);

// Judges every rule on the final figures and records the result in the verdict.
// The summary carries "FAILED" when any rule fails, and no "fail" otherwise.
bool apply_thresholds(const std::vector<Threshold>& rules, const metrics::Snapshot& snap, scenario::Verdict& verdict);

}  // namespace brevane_meter::cmd
