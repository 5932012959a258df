#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace brevane_meter::engine {

// Shared rate limit; starts full. try_take answers how long to wait when empty.
class TokenBucket {
  public:
    using Clock = std::chrono::steady_clock;
    TokenBucket(double rate, Clock::time_point now)
        : rate_(rate), burst_(std::max(1.0, std::floor(rate))), tokens_(burst_), last_(now) {}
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

}  // namespace brevane_meter::engine
