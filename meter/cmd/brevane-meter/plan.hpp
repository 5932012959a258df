#pragma once
// Runs of a load-test plan file: the first thread group's steps become one
// walk that every virtual user repeats in order; each step's assertions judge
// its answers, and the thresholds judge the run at its end.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/brevane-meter/plan_checks.hpp"
#include "cmd/brevane-meter/thresholds.hpp"
#include "internal/httpfile/request.hpp"

namespace brevane_meter::cmd {

// Stands for the signed-in account's token until the run fills it in.
inline const std::string kAccountTokenMarker = "\x01" "account-token";

struct PlanRun {
  std::string name;
  std::vector<httpfile::Request> steps;
  std::string kind = "load";
  int64_t users = 1, start_users = 1, step = 1, spike_users = 10;
  std::chrono::nanoseconds duration{0}, ramp_up{0}, step_duration{std::chrono::seconds(10)},
      spike_duration{std::chrono::seconds(10)}, slo_latency{0}, timeout{std::chrono::seconds(30)};
  double fail_rate = 0.05, rate = 0;
  int64_t max_requests = 0;
  std::chrono::nanoseconds max_duration{0};
  bool insecure = false, http2 = false, brevane_auth = false;
  std::vector<Threshold> thresholds;
};

std::expected<std::chrono::nanoseconds, std::string> plan_duration(const nlohmann::json& v);
std::expected<PlanRun, std::string> read_plan(const std::string& path, const httpfile::Vars& overrides);

}  // namespace brevane_meter::cmd
