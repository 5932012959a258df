#pragma once
// The two load shapes that only plans use: successive user targets, and a
// fixed rate of arrivals (iterations started per second, however long each takes).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "scenario/scenario.hpp"

namespace brevane_meter::scenario {

struct Stage {
    Nanos duration{0};
    int64_t users = 0;
};

// Each stage moves the target linearly from where the last one left it (0 at
// the start) to its own user count over its duration.
struct Stages final : Scenario {
    std::vector<Stage> stages;
    std::string name() const override { return "stages"; }
    Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) override;
    // The target at `t` into the profile.
    static int64_t target_at(const std::vector<Stage>& stages, Nanos t);
};

// Hands out the start times of iterations at a fixed rate. Users ask before
// each iteration; arrivals that fall more than a second behind (every user
// busy) are dropped and counted, never made up in a burst.
class ArrivalGate {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ArrivalGate(double rate) : rate_(rate > 0 ? rate : 1) {}
    // With a duration, only arrivals due before start + duration are handed out,
    // however late a user asks.
    void open(Clock::time_point start, Nanos duration = Nanos(0));
    // Ends the run at `now`: arrivals due by then that no user took count as
    // dropped, so started and dropped add up to every arrival that came due.
    void close(Clock::time_point now);
    // 0: start the iteration now; otherwise how long to wait before asking again.
    Nanos take(Clock::time_point now);
    // Arrivals due by `now` that no user has taken yet.
    int64_t backlog(Clock::time_point now) const;
    int64_t started() const;
    int64_t dropped() const;

  private:
    int64_t due_locked(Clock::time_point now) const;
    mutable std::mutex mu_;
    double rate_;
    bool open_ = false, closed_ = false;
    Clock::time_point start_{};
    int64_t next_ = 0, started_ = 0, dropped_ = 0;
    int64_t limit_ = -1;  // arrivals in the run's duration; -1 when it has none
};

struct Arrival final : Scenario {
    ArrivalGate* gate = nullptr;  // shared with the users' flows
    double rate = 1;
    Nanos duration{std::chrono::seconds(30)};
    int64_t max_vus = 10, pre_alloc_vus = 1;
    std::string name() const override { return "arrival"; }
    Verdict run(base::Context& ctx, engine::Controller& c, const LogFn& log) override;
};

}  // namespace brevane_meter::scenario
