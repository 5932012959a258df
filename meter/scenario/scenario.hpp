#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "engine/controller.hpp"

namespace brevane_meter::scenario {

using Nanos = std::chrono::nanoseconds;
using LogFn = std::function<void(const std::string&)>;  // one line, no line end

struct Verdict {
    std::string scenario;
    std::string summary;
    std::map<std::string, std::string> fields;  // ascending byte order
};

class Scenario {
  public:
    virtual ~Scenario() = default;
    virtual std::string name() const = 0;
    virtual Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) = 0;
};

struct Load final : Scenario {
    int64_t users = 10;
    Nanos duration{0}, ramp_up{0};
    Nanos ramp_down{0};  // plans only: users stopped linearly after the hold
    // Plans only: the hold also ends once every user has finished on its own
    // (its iterations done, its data used up).
    bool end_when_users_end = false;
    std::string name() const override { return "load"; }
    Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) override;
};

struct Capacity final : Scenario {
    int64_t start_users = 10, step = 10;
    Nanos step_duration{std::chrono::seconds(15)};
    double fail_rate = 0.02;
    Nanos slo_latency{0};
    // The ramp never grows past this many users, so objectives that never break still end the run.
    int64_t max_users = 10000;
    std::string name() const override { return "capacity"; }
    Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) override;
};

struct Spike final : Scenario {
    int64_t users = 10, spike_users = 100;
    Nanos duration{std::chrono::seconds(30)}, spike_duration{std::chrono::seconds(15)};
    std::string name() const override { return "spike"; }
    Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) override;
};

struct Soak final : Scenario {
    int64_t users = 10;
    Nanos duration{std::chrono::minutes(5)};
    std::string name() const override { return "soak"; }
    Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) override;
};

// Waits until the users asked for are out (a busy machine can be slow to begin
// a load, and that is no part of a timed phase); false when stopped first.
bool wait_for_load(base::Context& ctx, engine::Controller& c);
// Waits `d` from when the load is out. True when the whole duration passed;
// false when the run ended or the budget was spent.
bool sleep_or_stop(base::Context& ctx, engine::Controller& c, Nanos d);
std::string slo_label(Nanos d);
// The figures every held load reports: requests, rate, success and p95.
void add_load_fields(Verdict& v, const metrics::Snapshot& s);
// The verdict's figures are the hold's, taken when it ends; its count of
// requests is the run's own, taken once the requests still in flight then
// have come back, so it is the count the summary shows.
void count_drained_requests(Verdict& v, const metrics::Snapshot& drained);
std::pair<double, double> thirds_p95(const std::vector<metrics::SeriesPoint>& pts);
std::string fmt(const char* f, ...);

}  // namespace brevane_meter::scenario
