#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace brevane_meter::engine {

// Shared rate limit; try_take answers how long to wait when empty. It starts
// with one token, not full: a run asked for R a second sends R in its first
// second too, one every 1/R, instead of R at once at the start (which a
// healthy server answers slower, so the start alone made the tail). Later,
// tokens saved while users were busy may still be spent as a burst.
class TokenBucket {
  public:
    using Clock = std::chrono::steady_clock;
    TokenBucket(double rate, Clock::time_point now)
        : rate_(rate), burst_(std::max(1.0, std::floor(rate))), tokens_(1.0), last_(now) {}
    double burst() const { return burst_; }
    std::chrono::nanoseconds try_take(Clock::time_point now) {
        std::lock_guard lk(mu_);
        const double dt = std::chrono::duration<double>(now - last_).count();
        if (dt > 0) {
            tokens_ = std::min(burst_, tokens_ + dt * rate_);
            last_ = now;
        }
        if (tokens_ >= 1.0) {
            tokens_ -= 1.0;
            return std::chrono::nanoseconds(0);
        }
        const double need = (1.0 - tokens_) / rate_;
        return std::chrono::nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(std::ceil(need * 1e9))));
    }

  private:
    std::mutex mu_;
    double rate_, burst_, tokens_;
    Clock::time_point last_;
};

// A fixed rate as a schedule: send k is due at the start plus k / rate. Unlike the bucket it never forgives a late
// send, so a send taken late keeps its due time, and latency timed from that
// time shows how long the request really waited: a server that stalls every
// user is not allowed to slow the clock that judges it.
class RateSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    explicit RateSchedule(double rate) : rate_(rate) {}
    // The due time of the next send when it is due by `now`; otherwise how long until it is.
    std::optional<Clock::time_point> try_take(Clock::time_point now, std::chrono::nanoseconds* wait) {
        std::lock_guard lk(mu_);
        if (!started_) {
            started_ = true;
            start_ = now;
        }
        const auto due = due_at(next_);
        if (due > now) {
            *wait = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(1), due - now);
            return std::nullopt;
        }
        ++next_;
        return due;
    }

  private:
    Clock::time_point due_at(int64_t k) const {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(k) / rate_));
    }
    std::mutex mu_;
    double rate_;
    int64_t next_ = 0;
    bool started_ = false;
    Clock::time_point start_{};
};

}  // namespace brevane_meter::engine
