#include <gtest/gtest.h>

#include "scenario/plan_profiles.hpp"
#include "scenario/scenario.hpp"

#include <algorithm>

using namespace brevane_meter;
using namespace std::chrono_literals;

namespace {
// Answers each window by the user count last set: errors start at `breaks_at`.
struct FakeController : engine::Controller {
    int64_t users = 0, breaks_at = 1 << 30;
    std::vector<int64_t> targets;
    std::vector<metrics::CapacityPoint> points;
    std::shared_ptr<base::Context> done_ = base::Context::make();
    int64_t active_users() const override { return users; }
    void add_capacity_point(const metrics::CapacityPoint& p) override { points.push_back(p); }
    std::shared_ptr<base::Context> done() const override { return done_; }
    int64_t elapsed_seconds() const override { return 0; }
    void set_stage(const std::string&) override {}
    void set_target_users(int64_t n) override {
        users = n;
        targets.push_back(n);
    }
    metrics::Snapshot snapshot() const override { return {}; }
    metrics::WindowResult window_stats(int64_t) const override {
        return {double(users) * 10, users >= breaks_at ? 0.5 : 0.02, 5, 5, 100};
    }
};
std::vector<std::string> lines;
scenario::LogFn logger = [](const std::string& l) { lines.push_back(l); };
}  // namespace

TEST(Capacity, RampsThenSearchesBetweenTheBounds) {
    FakeController c;
    c.breaks_at = 26;
    scenario::Capacity cap;
    cap.start_users = 10;
    cap.step = 10;
    cap.step_duration = 1ms;
    auto ctx = base::Context::make();
    auto v = cap.run(*ctx, c, logger);
    // ramp 10, 20, 30 (breach), then search 25, 27, 26
    EXPECT_EQ(c.targets, (std::vector<int64_t>{10, 20, 30, 25, 27, 26}));
    EXPECT_EQ(v.fields["Max stable users"], "25");
    EXPECT_EQ(v.fields["Breaking point"], "30 users");  // an error rate equal to the objective passes
    EXPECT_EQ(v.summary, "Max stable ~25 users at 250 req/s (breaks at 30 users)");
    ASSERT_EQ(c.points.size(), 6u);
    EXPECT_FALSE(c.points[2].probe);
    EXPECT_TRUE(c.points[3].probe);
    EXPECT_EQ(v.fields["Latency SLO"], "off");
}

TEST(Capacity, EndsAtTheUserCapAndOnASpentBudget) {
    FakeController c;
    scenario::Capacity cap;
    cap.step = 0;  // taken as 1
    cap.start_users = 1;
    cap.max_users = 5;
    cap.step_duration = 1ms;
    cap.slo_latency = 800us;  // under 1 ms: label shown, test off
    auto ctx = base::Context::make();
    auto v = cap.run(*ctx, c, logger);
    EXPECT_EQ(c.targets, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(v.fields["Max stable users"], "5");
    EXPECT_EQ(v.fields["Latency SLO"], "800µs");

    FakeController spent;
    spent.done_->cancel();
    scenario::Capacity cap2;
    cap2.step_duration = 1ms;
    auto v2 = cap2.run(*ctx, spent, logger);
    EXPECT_EQ(spent.targets, (std::vector<int64_t>{10}));
    // No probe breached, so no breaking point may be claimed.
    EXPECT_EQ(v2.summary.find("breaks at"), std::string::npos) << v2.summary;
    EXPECT_NE(v2.summary.find("request budget ended the search"), std::string::npos) << v2.summary;
    EXPECT_EQ(v2.fields["Breaking point"], "none (request budget spent)");
}

// A step whose outcomes come in after its time (a server slower than a step, a
// machine too busy to bring an answer in one) is judged on its first outcome:
// judged on nothing it passed as stable, and the search stepped past the breach.
TEST(Capacity, AStepIsJudgedOnItsFirstOutcomes) {
    struct Late : FakeController {
        int empty_polls = 0;  // polls of each step that find nothing in yet
        int64_t live = -1;    // users still running; -1: all the target's
        mutable int polls = 0;
        int64_t active_users() const override { return live < 0 ? users : live; }
        void set_target_users(int64_t n) override {
            polls = 0;
            FakeController::set_target_users(n);
        }
        metrics::WindowResult window_stats(int64_t first) const override {
            if (++polls <= empty_polls) return {};
            return FakeController::window_stats(first);
        }
    };
    struct Setup {
        int empty_polls;
        int64_t breaks_at, live, max_users;
    };
    struct Case {
        const char* what;
        Setup setup;
        std::vector<int64_t> targets;
        std::string summary;
    } cases[] = {
        {"late answers, as if prompt",
         {3, 26, -1, 10000},
         {10, 20, 30, 25, 27, 26},
         "Max stable ~25 users at 250 req/s (breaks at 30 users)"},
        {"only failures, after a wait",
         {3, 1, -1, 10000},
         {10, 5, 2, 1},
         "Max stable ~0 users at 0 req/s (breaks at 10 users)"},
        // Users that have all ended send nothing more: the step is not waited on.
        {"every user ended",
         {1 << 30, 1 << 30, 0, 30},
         {10, 20, 30},
         "Max stable ~30 users at 0 req/s (no breach up to the 30-user cap)"},
    };
    for (auto& k : cases) {
        Late c;
        c.empty_polls = k.setup.empty_polls;
        c.breaks_at = k.setup.breaks_at;
        c.live = k.setup.live;
        scenario::Capacity cap;
        cap.start_users = 10;
        cap.step = 10;
        cap.max_users = k.setup.max_users;
        cap.step_duration = 1ms;
        auto ctx = base::Context::make();
        auto v = cap.run(*ctx, c, logger);
        EXPECT_EQ(c.targets, k.targets) << k.what;
        EXPECT_EQ(v.summary, k.summary) << k.what;
    }
}

TEST(Scenarios, ThirdsAndSleepOrStop) {
    std::vector<metrics::SeriesPoint> pts;
    for (int i = 1; i <= 7; ++i) pts.push_back({i, 1, 0, double(i), 1});
    auto [a, b] = scenario::thirds_p95(pts);
    EXPECT_DOUBLE_EQ(a, 1.5);
    EXPECT_DOUBLE_EQ(b, 6.5);
    EXPECT_EQ(scenario::thirds_p95({}), std::make_pair(0.0, 0.0));
    FakeController c;
    auto ctx = base::Context::make();
    EXPECT_TRUE(scenario::sleep_or_stop(*ctx, c, 0ns));
    c.done_->cancel();
    EXPECT_FALSE(scenario::sleep_or_stop(*ctx, c, 10s));
}

TEST(Load, RampStepsAndCancelledHold) {
    FakeController c;
    scenario::Load l;
    l.users = 200;
    l.ramp_up = 50ms;
    l.duration = 1ms;
    auto ctx = base::Context::make();
    auto v = l.run(*ctx, c, logger);
    ASSERT_EQ(c.targets.size(), 51u);
    EXPECT_EQ(c.targets[0], 4);
    EXPECT_EQ(c.targets[49], 200);
    EXPECT_EQ(v.fields.count("Achieved RPS"), 1u);
}

TEST(Stages, TargetMovesLinearlyFromStageToStage) {
    const std::vector<scenario::Stage> st{{10s, 10}, {0s, 40}, {20s, 40}, {10s, 0}};
    const std::vector<std::pair<scenario::Nanos, int64_t>> cases{
        {0s, 0},  {5s, 5}, {10s, 40} /* a zero-length stage jumps */, {15s, 40}, {30s, 40}, {35s, 20},
        {40s, 0}, {99s, 0}};
    for (auto [t, want] : cases) EXPECT_EQ(scenario::Stages::target_at(st, t), want) << t.count();
}

TEST(Stages, RunWalksTheTargetsAndEnds) {
    FakeController c;
    scenario::Stages s;
    s.stages = {{60ms, 4}, {60ms, 0}};
    auto ctx = base::Context::make();
    auto v = s.run(*ctx, c, logger);
    ASSERT_GE(c.targets.size(), 2u);
    for (auto t : c.targets) EXPECT_TRUE(t >= 0 && t <= 4) << t;
    EXPECT_EQ(c.targets.back(), 0) << "the last stage's count holds at the end";
    EXPECT_EQ(v.scenario, "stages");
    EXPECT_EQ(v.fields["Peak users"], "4");
    EXPECT_EQ(v.fields["Stages"], "2");
}

TEST(ArrivalGate, PacesArrivalsAndDropsThoseNoUserTook) {
    using C = scenario::ArrivalGate::Clock;
    scenario::ArrivalGate g(10);  // one every 100 ms
    const auto t0 = C::now();
    EXPECT_GT(g.take(t0).count(), 0) << "closed until opened";
    g.open(t0);
    EXPECT_EQ(g.take(t0).count(), 0);
    EXPECT_NEAR(double(g.take(t0).count()), 100e6, 1e3);
    EXPECT_EQ(g.take(t0 + 100ms).count(), 0);
    EXPECT_EQ(g.backlog(t0 + 550ms), 4);  // 200..500 ms
    // Nobody asks for 3 s: what is more than a second old is lost.
    EXPECT_EQ(g.take(t0 + 3200ms).count(), 0);
    EXPECT_EQ(g.dropped(), 21);  // arrivals 2..22 (up to 2.2 s)
    EXPECT_EQ(g.started(), 3);
    // Closing counts what came due since and was never taken: every arrival
    // due by then (0..3.2 s, 33) is started or dropped.
    g.close(t0 + 3200ms);
    EXPECT_EQ(g.dropped(), 30);
    EXPECT_EQ(g.started() + g.dropped(), 33);
    EXPECT_GT(g.take(t0 + 10s).count(), 0);
}

TEST(ArrivalGate, HandsOutNothingDueAfterTheRunsEnd) {
    using C = scenario::ArrivalGate::Clock;
    scenario::ArrivalGate g(10);
    const auto t0 = C::now();
    g.open(t0, 1s);  // arrivals at 0, 100, ..., 900 ms
    int started = 0;
    while (g.take(t0 + 950ms).count() == 0) ++started;
    EXPECT_EQ(started, 10);
    // A user that asks just after the end, before the run has noticed it, gets nothing.
    EXPECT_GT(g.take(t0 + 1050ms).count(), 0);
    EXPECT_EQ(g.backlog(t0 + 1050ms), 0);
    EXPECT_EQ(g.started(), 10);
    g.close(t0 + 1050ms);
    EXPECT_EQ(g.dropped(), 0);
}

TEST(ArrivalGate, CountsArrivalsNoUserReachedBeforeTheEndAsDropped) {
    using C = scenario::ArrivalGate::Clock;
    scenario::ArrivalGate g(10);
    const auto t0 = C::now();
    g.open(t0, 1s);
    // The users were late: only eight of the ten arrivals were taken when the run ended.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(g.take(t0 + 950ms).count(), 0);
    g.close(t0 + 1050ms);
    EXPECT_EQ(g.started(), 8);
    EXPECT_EQ(g.dropped(), 2);
    g.close(t0 + 5s);  // a second close changes nothing
    EXPECT_EQ(g.dropped(), 2);
}

TEST(Arrival, AddsUsersWhileArrivalsWaitUpToTheCeiling) {
    FakeController c;
    scenario::ArrivalGate g(1000);
    scenario::Arrival a;
    a.gate = &g;
    a.rate = 1000;
    // The warning ends the run, not the clock: the run looks twice (adding
    // users, then finding none left to add), and a machine too busy to give
    // it a second look within a short run would end it with nothing said.
    a.duration = 20s;
    a.max_vus = 7;
    a.pre_alloc_vus = 2;
    auto ctx = base::Context::make();
    std::vector<std::string> said;
    auto v = a.run(*ctx, c, [&](const std::string& l) {
        said.push_back(l);
        ctx->cancel();
    });  // nobody takes arrivals here
    EXPECT_EQ(c.targets.front(), 2);
    EXPECT_EQ(c.targets.back(), 7);
    EXPECT_EQ(v.fields["Peak users"], "7");
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find("arrivals are being dropped"), std::string::npos);
    EXPECT_GT(g.take(std::chrono::steady_clock::now()).count(), 0) << "closed at the end";
}

TEST(Load, RampsDownAfterTheHold) {
    FakeController c;
    scenario::Load l;
    l.users = 4;
    l.duration = 1ms;
    l.ramp_down = 4ms;
    auto ctx = base::Context::make();
    l.run(*ctx, c, logger);
    EXPECT_EQ(c.targets, (std::vector<int64_t>{4, 3, 2, 1, 0}));
}

TEST(Load, EndsWhenEveryUserHasFinishedOnItsOwn) {
    struct Ending : FakeController {
        mutable int polls = 0;
        int64_t active_users() const override { return ++polls < 5 ? users : 0; }
    } c;
    scenario::Load l;
    l.users = 3;
    l.duration = 30s;
    l.ramp_down = 10s;  // not used: nobody is left to stop
    l.end_when_users_end = true;
    auto ctx = base::Context::make();
    auto v = l.run(*ctx, c, logger);
    EXPECT_EQ(c.targets, (std::vector<int64_t>{3}));
    EXPECT_EQ(v.summary.rfind("Ran 3 users to the end of their iterations", 0), 0u) << v.summary;
}

// With a count of the users made, a slow start is waited for: the two-second
// guess only stands in when the count is not known.
TEST(Load, WaitsForUsersThatComeUpLateWhenTheirCountIsKnown) {
    struct Late : FakeController {
        mutable int polls = 0;
        // Nobody is made for the first 2.4 s (120 polls of 20 ms); the one user then runs a little.
        int64_t users_started() const override { return ++polls > 120 ? 1 : 0; }
        int64_t active_users() const override { return polls > 120 && polls <= 125 ? 1 : 0; }
    } c;
    scenario::Load l;
    l.users = 1;
    l.duration = 30s;
    l.end_when_users_end = true;
    auto ctx = base::Context::make();
    auto v = l.run(*ctx, c, logger);
    EXPECT_GT(c.polls, 125) << "ended before the user was made";
    EXPECT_EQ(v.summary.rfind("Ran 1 users to the end of their iterations", 0), 0u) << v.summary;
}

// An engine slow to hand out its users (a busy machine) does not shorten a
// timed phase: the phase counts from when the load is out, as the figures do.
TEST(Scenarios, TimedPhasesCountFromWhenTheLoadIsOut) {
    struct Slow : FakeController {
        std::chrono::steady_clock::time_point asked{};
        void set_target_users(int64_t n) override {
            if (n > 0 && asked == std::chrono::steady_clock::time_point{}) asked = std::chrono::steady_clock::now();
            FakeController::set_target_users(n);
        }
        bool load_pending() const override {
            return asked != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < asked + 150ms;
        }
    };
    constexpr auto hold = 60ms;
    scenario::Load plain;
    plain.users = 5;
    plain.duration = hold;
    scenario::Load ended = plain;
    ended.end_when_users_end = true;
    scenario::Soak soak;
    soak.users = 5;
    soak.duration = hold;
    scenario::Load ramped = plain;
    ramped.ramp_up = 10ms;
    struct Case {
        const char* what;
        scenario::Scenario* s;
    } cases[] = {{"load", &plain}, {"load to the users' end", &ended}, {"soak", &soak}, {"load after a ramp", &ramped}};
    for (auto& k : cases) {
        Slow c;
        auto ctx = base::Context::make();
        k.s->run(*ctx, c, logger);
        const auto ended_at = std::chrono::steady_clock::now();
        EXPECT_GE(ended_at - c.asked, 150ms + hold) << k.what;
    }
}
