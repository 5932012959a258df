#include "scenario.hpp"

#include <cstdarg>
#include <thread>

#include "base/duration.hpp"

namespace brevane_meter::scenario {

std::string fmt(const char* f, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

bool wait_for_load(base::Context& ctx, engine::Controller& c) {
    auto done = c.done();
    while (c.load_pending()) {
        if (ctx.cancelled() || done->cancelled()) return false;
        ctx.wait_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool sleep_or_stop(base::Context& ctx, engine::Controller& c, Nanos d) {
    if (d.count() <= 0) return true;
    if (!wait_for_load(ctx, c)) return false;
    auto done = c.done();
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (ctx.cancelled() || done->cancelled()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        ctx.wait_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
}

std::string slo_label(Nanos d) { return d.count() <= 0 ? "off" : base::format_duration(d); }

std::pair<double, double> thirds_p95(const std::vector<metrics::SeriesPoint>& pts) {
    if (pts.empty()) return {0, 0};
    size_t n = std::max<size_t>(1, pts.size() / 3);
    double a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) a += pts[i].p95;
    for (size_t i = pts.size() - n; i < pts.size(); ++i) b += pts[i].p95;
    return {a / double(n), b / double(n)};
}

void add_load_fields(Verdict& v, const metrics::Snapshot& s) {
    v.fields["Requests"] = fmt("%lld", (long long)s.total);
    v.fields["Achieved RPS"] = fmt("%.1f", s.rps);
    v.fields["Success rate"] = fmt("%.2f%%", s.success_rate * 100);
    v.fields["p95 latency"] = fmt("%.1f ms", s.latency.p95);
}

void count_drained_requests(Verdict& v, const metrics::Snapshot& drained) {
    if (auto it = v.fields.find("Requests"); it != v.fields.end()) it->second = fmt("%lld", (long long)drained.total);
}

namespace {
// Moves the target from `from` to `to` in at most 50 even steps over `d`;
// false when the wait was cut short.
bool ramp(base::Context& ctx, engine::Controller& c, int64_t from, int64_t to, Nanos d) {
    const int64_t span = to > from ? to - from : from - to;
    const int64_t steps = std::min<int64_t>(span, 50);
    const Nanos wait(d.count() / steps);
    for (int64_t i = 1; i <= steps; ++i) {
        c.set_target_users(from + i * (to - from) / steps);
        if (!sleep_or_stop(ctx, c, wait)) return false;
    }
    return true;
}
}  // namespace

Verdict Load::run(base::Context& ctx, engine::Controller& c, const LogFn&) {
    c.set_stage(fmt("load: ramping to %lld users", (long long)users));
    bool ramp_ok = true;
    if (ramp_up.count() > 0 && users > 0) {
        ramp_ok = ramp(ctx, c, 0, users, ramp_up);
        if (ramp_ok) c.set_target_users(users);
    } else {
        c.set_target_users(users);
    }
    bool users_ended = false;
    if (ramp_ok) {
        c.set_stage(fmt("load: %lld users", (long long)users));
        if (end_when_users_end) {
            wait_for_load(ctx, c);
            const auto start = std::chrono::steady_clock::now();
            auto done = c.done();
            bool seen = false;
            while (!ctx.cancelled() && !done->cancelled()) {
                const auto held = std::chrono::steady_clock::now() - start;
                if (duration.count() > 0 && held >= duration) break;
                // The users made, then the active ones: an engine counts a user as
                // active before it counts it as made, so one made but not active has ended.
                const int64_t started = c.users_started();
                const int64_t active = c.active_users();
                seen = seen || active > 0 || (started >= 0 && started >= users);
                // Without a count of the users made, they are taken to come up within
                // two seconds: none active after that means all have ended.
                if (active == 0 && (seen || (started < 0 && held > std::chrono::seconds(2)))) {
                    users_ended = true;
                    break;
                }
                ctx.wait_for(std::chrono::milliseconds(20));
            }
        } else if (duration.count() <= 0) {
            auto done = c.done();
            while (!ctx.cancelled() && !done->cancelled()) ctx.wait_for(std::chrono::milliseconds(20));
        } else {
            sleep_or_stop(ctx, c, duration);
        }
    }
    // The verdict is taken at the end of the hold: the ramp-down only winds down.
    auto s = c.snapshot();
    if (ramp_ok && !users_ended && ramp_down.count() > 0 && users > 0 && !ctx.cancelled() && !c.done()->cancelled()) {
        c.set_stage(fmt("load: ramping down from %lld users", (long long)users));
        ramp(ctx, c, users, 0, ramp_down);
    }
    Verdict v{"load",
              fmt(users_ended ? "Ran %lld users to the end of their iterations; %.0f req/s, %.1f%% success, p95 %.1f ms"
                              : "Held %lld users; %.0f req/s, %.1f%% success, p95 %.1f ms",
                  (long long)users, s.rps, s.success_rate * 100, s.latency.p95),
              {}};
    v.fields["Users"] = fmt("%lld", (long long)users);
    add_load_fields(v, s);
    return v;
}

Verdict Capacity::run(base::Context& ctx, engine::Controller& c, const LogFn& log) {
    if (step < 1) step = 1;
    const int64_t slo_ms = slo_latency.count() / 1'000'000;
    auto done = c.done();
    struct Probe {
        metrics::WindowResult w;
        bool breach;
    };
    auto probe = [&](int64_t users, bool search) {
        const int64_t first = c.elapsed_seconds();
        sleep_or_stop(ctx, c, step_duration);
        // A step that has seen no outcome yet measured nothing, and would pass
        // as stable: a server that answers slower than a step (or a machine too
        // busy to bring an answer in one) was stepped past without a breach.
        // The step lasts until its first outcome, an answer or a failure at the
        // request's time-out, or until the run or every user has ended.
        auto w = c.window_stats(first);
        while (w.count == 0 && users > 0 && c.active_users() > 0 && !ctx.cancelled() && !done->cancelled()) {
            ctx.wait_for(std::chrono::milliseconds(20));
            w = c.window_stats(first);
        }
        c.add_capacity_point({users, w.rps, w.p99_ms, search});
        bool breach = w.err_rate > fail_rate || (slo_ms > 0 && w.p99_ms > double(slo_ms));
        return Probe{w, breach};
    };
    auto line = [&](const char* prefix, int64_t users, const Probe& p) {
        log(fmt("  %s%lld users -> %.0f req/s, err %.2f%%, p99 %.0f ms%s", prefix, (long long)users, p.w.rps,
                p.w.err_rate * 100, p.w.p99_ms, p.breach ? "  <-- SLO breach" : ""));
    };
    int64_t lower = 0, users = start_users, ceiling = std::max(max_users, start_users);
    double best = 0;
    bool capped = false, budget_ended = false;
    for (;;) {
        c.set_target_users(users);
        c.set_stage(fmt("capacity: probing %lld users", (long long)users));
        auto p = probe(users, false);
        if (ctx.cancelled()) break;
        // A spent budget measures nothing more: the last probe stands.
        if (done->cancelled() && p.w.count == 0) {
            budget_ended = true;
            break;
        }
        line("", users, p);
        if (p.breach) break;
        lower = users;
        best = p.w.rps;
        if (done->cancelled()) {
            budget_ended = true;
            break;
        }
        if (users + step > ceiling) {
            capped = true;
            break;
        }
        users += step;
    }
    const int64_t breaking = users;
    int64_t upper = users;
    if (!capped && !budget_ended) {
        while (upper - lower > 1 && !ctx.cancelled() && !done->cancelled()) {
            const int64_t mid = (lower + upper) / 2;
            c.set_target_users(mid);
            c.set_stage(fmt("capacity: converging at %lld users", (long long)mid));
            auto p = probe(mid, true);
            line("[search] ", mid, p);
            if (p.breach)
                upper = mid;
            else {
                lower = mid;
                best = p.w.rps;
            }
        }
    }
    c.set_stage(fmt("capacity: max stable %lld users", (long long)lower));
    // Without a breach there is no breaking point to name: the cap or the budget ended the search.
    std::string summary;
    if (capped)
        summary = fmt("Max stable ~%lld users at %.0f req/s (no breach up to the %lld-user cap)", (long long)lower,
                      best, (long long)ceiling);
    else if (budget_ended)
        summary = fmt("Max stable ~%lld users at %.0f req/s (the request budget ended the search before any breach)",
                      (long long)lower, best);
    else
        summary = fmt("Max stable ~%lld users at %.0f req/s (breaks at %lld users)", (long long)lower, best,
                      (long long)breaking);
    Verdict v{"capacity", summary, {}};
    log(v.summary);
    v.fields["Max stable users"] = fmt("%lld", (long long)lower);
    v.fields["Achieved RPS"] = fmt("%.1f", best);
    v.fields["Breaking point"] = capped         ? "none"
                                 : budget_ended ? "none (request budget spent)"
                                                : fmt("%lld users", (long long)breaking);
    v.fields["Fail-rate SLO"] = fmt("%.1f%%", fail_rate * 100);
    v.fields["Latency SLO"] = slo_label(slo_latency);
    return v;
}

Verdict Spike::run(base::Context& ctx, engine::Controller& c, const LogFn& log) {
    auto phase = [&](int64_t n, const char* stage, Nanos d) {
        c.set_target_users(n);
        c.set_stage(fmt(stage, (long long)n));
        const int64_t first = c.elapsed_seconds();
        sleep_or_stop(ctx, c, d);
        return c.window_stats(first);
    };
    auto base_w = phase(users, "spike: baseline %lld users", duration);
    auto burst = phase(spike_users, "spike: burst %lld users", spike_duration);
    auto rec = phase(users, "spike: recovery %lld users", duration);
    // The phases' latency figure is the window's 95th percentile, matching its label.
    Verdict v{"spike",
              fmt("Baseline p95 %.0f ms -> spike p95 %.0f ms -> recovery p95 %.0f ms", base_w.p95_ms, burst.p95_ms,
                  rec.p95_ms),
              {}};
    log(v.summary);
    v.fields["Baseline users"] = fmt("%lld", (long long)users);
    v.fields["Spike users"] = fmt("%lld", (long long)spike_users);
    v.fields["Baseline p95"] = fmt("%.1f ms", base_w.p95_ms);
    v.fields["Spike p95"] = fmt("%.1f ms", burst.p95_ms);
    v.fields["Recovery p95"] = fmt("%.1f ms", rec.p95_ms);
    v.fields["Spike error"] = fmt("%.2f%%", burst.err_rate * 100);
    v.fields["Baseline RPS"] = fmt("%.1f", base_w.rps);
    v.fields["Spike RPS"] = fmt("%.1f", burst.rps);
    v.fields["Recovery RPS"] = fmt("%.1f", rec.rps);
    return v;
}

Verdict Soak::run(base::Context& ctx, engine::Controller& c, const LogFn& log) {
    c.set_target_users(users);
    c.set_stage(fmt("soak: %lld users for %s", (long long)users, base::format_duration(duration).c_str()));
    sleep_or_stop(ctx, c, duration);
    auto s = c.snapshot();
    auto [first, last] = thirds_p95(s.series);
    const double drift = first > 0 ? (last - first) / first * 100 : 0;
    Verdict v{"soak", fmt("p95 drift %.1f%% (first third %.0f ms -> last third %.0f ms)", drift, first, last), {}};
    log(v.summary);
    v.fields["Users"] = fmt("%lld", (long long)users);
    v.fields["Duration"] = base::format_duration(duration);
    v.fields["First-third p95"] = fmt("%.1f ms", first);
    v.fields["Last-third p95"] = fmt("%.1f ms", last);
    v.fields["p95 drift"] = fmt("%.1f%%", drift);
    v.fields["Total requests"] = fmt("%lld", (long long)s.total);
    v.fields["Overall success"] = fmt("%.2f%%", s.success_rate * 100);
    return v;
}

}  // namespace brevane_meter::scenario
