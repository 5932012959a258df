#include "plan_profiles.hpp"

#include <algorithm>
#include <cmath>

namespace brevane_meter::scenario {

using Clock = std::chrono::steady_clock;

int64_t Stages::target_at(const std::vector<Stage>& stages, Nanos t) {
    int64_t from = 0;
    for (auto& s : stages) {
        if (t < s.duration) {
            const double f = double(t.count()) / double(s.duration.count());
            return from + static_cast<int64_t>(std::llround(double(s.users - from) * f));
        }
        t -= std::max(s.duration, Nanos(0));
        from = s.users;
    }
    return from;
}

Verdict Stages::run(base::Context& ctx, engine::Controller& c, const LogFn&) {
    int64_t peak = 0;
    for (auto& s : stages) peak = std::max(peak, s.users);
    const auto start = Clock::now();
    Nanos total{0};
    for (auto& s : stages) total += std::max(s.duration, Nanos(0));
    auto done = c.done();
    size_t shown = SIZE_MAX;
    int64_t last = -1;
    while (!ctx.cancelled() && !done->cancelled()) {
        const Nanos t = Clock::now() - start;
        if (t >= total) break;
        Nanos acc{0};
        size_t i = 0;
        for (; i < stages.size(); ++i) {
            acc += std::max(stages[i].duration, Nanos(0));
            if (t < acc) break;
        }
        const int64_t want = target_at(stages, t);
        if (want != last) c.set_target_users(last = want);
        if (i != shown) {
            shown = i;
            c.set_stage(
                fmt("stages: %zu/%zu, heading for %lld users", i + 1, stages.size(), (long long)stages[i].users));
        }
        ctx.wait_for(std::min<Nanos>(total - t, std::chrono::milliseconds(50)));
    }
    if (!ctx.cancelled() && !done->cancelled() && !stages.empty()) c.set_target_users(stages.back().users);
    auto s = c.snapshot();
    Verdict v{"stages",
              fmt("Ran %zu stage(s) up to %lld users; %.0f req/s, %.1f%% success, p95 %.1f ms", stages.size(),
                  (long long)peak, s.rps, s.success_rate * 100, s.latency.p95),
              {}};
    v.fields["Stages"] = fmt("%zu", stages.size());
    v.fields["Peak users"] = fmt("%lld", (long long)peak);
    add_load_fields(v, s);
    return v;
}

void ArrivalGate::open(Clock::time_point start, Nanos duration) {
    std::lock_guard lk(mu_);
    open_ = true;
    start_ = start;
    // Arrival k is due at k / rate; those due before the end are k < duration * rate.
    limit_ = duration.count() > 0
                 ? static_cast<int64_t>(std::ceil(std::chrono::duration<double>(duration).count() * rate_))
                 : -1;
}
void ArrivalGate::close(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    if (const int64_t due = due_locked(now); due > next_) {
        dropped_ += due - next_;
        next_ = due;
    }
}

int64_t ArrivalGate::due_locked(Clock::time_point now) const {
    if (!open_ || now < start_) return 0;
    const auto due = static_cast<int64_t>(std::floor(std::chrono::duration<double>(now - start_).count() * rate_)) + 1;
    return limit_ >= 0 ? std::min(due, limit_) : due;
}

Nanos ArrivalGate::take(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (closed_ || !open_ || (limit_ >= 0 && next_ >= limit_)) return std::chrono::milliseconds(20);
    auto at = [&](int64_t k) {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(k) / rate_));
    };
    if (at(next_) > now) return std::max<Nanos>(Nanos(1), at(next_) - now);
    // Arrivals more than a second old are lost: no user was free for them.
    const int64_t fresh = due_locked(now - std::chrono::seconds(1));
    if (fresh > next_) {
        dropped_ += fresh - next_;
        next_ = fresh;
    }
    ++next_;
    ++started_;
    return Nanos(0);
}

int64_t ArrivalGate::backlog(Clock::time_point now) const {
    std::lock_guard lk(mu_);
    return std::max<int64_t>(0, due_locked(now) - next_);
}
int64_t ArrivalGate::started() const {
    std::lock_guard lk(mu_);
    return started_;
}
int64_t ArrivalGate::dropped() const {
    std::lock_guard lk(mu_);
    return dropped_;
}

Verdict Arrival::run(base::Context& ctx, engine::Controller& c, const LogFn& log) {
    max_vus = std::max<int64_t>(1, max_vus);
    int64_t users = std::clamp<int64_t>(pre_alloc_vus, 1, max_vus), peak = users;
    c.set_target_users(users);
    c.set_stage(fmt("arrival: %.1f/s, %lld users", rate, (long long)users));
    wait_for_load(ctx, c);
    const auto start = Clock::now();
    gate->open(start, duration);
    const auto end = start + duration;
    auto done = c.done();
    bool warned = false;
    while (!ctx.cancelled() && !done->cancelled()) {
        const auto now = Clock::now();
        if (duration.count() > 0 && now >= end) break;
        // Every user busy while arrivals wait: start more, up to the ceiling.
        if (const int64_t waiting = gate->backlog(now); waiting > 1) {
            if (users < max_vus) {
                users = std::min(max_vus, users + waiting);
                peak = std::max(peak, users);
                c.set_target_users(users);
                c.set_stage(fmt("arrival: %.1f/s, %lld users", rate, (long long)users));
            } else if (!warned) {
                warned = true;
                log(fmt("arrival: all %lld users are busy; arrivals are being dropped", (long long)max_vus));
            }
        }
        ctx.wait_for(std::chrono::milliseconds(50));
    }
    gate->close(Clock::now());
    auto s = c.snapshot();
    const int64_t started = gate->started(), dropped = gate->dropped();
    Verdict v{"arrival",
              fmt("Started %lld iterations at %.1f/s with up to %lld users (%lld dropped); p95 %.1f ms",
                  (long long)started, rate, (long long)peak, (long long)dropped, s.latency.p95),
              {}};
    v.fields["Arrival rate"] = fmt("%.1f/s", rate);
    v.fields["Iterations"] = fmt("%lld", (long long)started);
    v.fields["Dropped iterations"] = fmt("%lld", (long long)dropped);
    v.fields["Peak users"] = fmt("%lld", (long long)peak);
    add_load_fields(v, s);
    return v;
}

}  // namespace brevane_meter::scenario
