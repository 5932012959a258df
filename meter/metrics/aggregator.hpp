#pragma once
// Gathers every request's outcome. Recording holds one short lock; a snapshot
// copies under that lock and computes percentiles outside it, so recording
// never waits on a snapshot's arithmetic. Sealed seconds keep only their
// occupied cells and their cached p95, which bounds memory on long runs.
// Busy recorders hand results over in batches, each stamped with its own time,
// so the lock and the shared counters are touched once per batch and every
// result still lands in its own second.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hdr_histogram.hpp"
#include "snapshot.hpp"

namespace brevane_meter::metrics {

struct Result {
    int64_t latency_ns = 0;
    int status = 0;
    bool err = false;
    bool timeout = false;
    int64_t bytes = 0;
    std::optional<std::string> body_sample;
    // The response's group (response_key of status and sample), when
    // the sender worked it out. With a key, the sample may be left out: its
    // group already holds one.
    std::optional<uint64_t> body_key;
};

// A result with the moment it came in.
struct StampedResult {
    Result r;
    std::chrono::steady_clock::time_point at;
};

struct WindowResult {
    double rps = 0, err_rate = 0, p99_ms = 0, p95_ms = 0;
    int64_t count = 0;
};

// Its figures count time from when the load began, not from its creation:
// a run creates it before it checks targets, listens for the dashboard and
// starts the engine, and the engine hands out its first users only at its
// manager's first tick, so a clock started at creation put idle time into
// every rate (a 3 s run read some 2 % low).
class Aggregator {
  public:
    using Clock = std::chrono::steady_clock;
    // The clock starts with start_clock (the engine calls it as it hands out
    // its first users) or else with the first result; until then no time has
    // passed.
    Aggregator();
    // The clock already started at `start`; start_clock changes nothing.
    explicit Aggregator(Clock::time_point start);

    // The load began at `at`: elapsed times and second numbers count from
    // here. The first call wins.
    void start_clock(Clock::time_point at);

    void inc_in_flight() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
    void dec_in_flight() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }
    void set_active_users(int64_t n) { active_.store(n, std::memory_order_relaxed); }
    void set_stage(std::string s);
    // The load has ended: its figures stop counting time from here, however
    // long the results are looked at afterwards. Later calls change nothing.
    void set_finished();
    void set_finished_at(Clock::time_point at);
    void record(const Result& r);
    void record_at(const Result& r, Clock::time_point now);
    void record_batch(const std::vector<StampedResult>& batch);
    void add_in_flight(int64_t n) { in_flight_.fetch_add(n, std::memory_order_relaxed); }
    void add_capacity_point(const CapacityPoint& p);
    WindowResult window_stats(int64_t first_second) const;
    WindowResult window_stats_at(int64_t first_second, Clock::time_point now) const;
    Snapshot snapshot() const;
    Snapshot snapshot_at(Clock::time_point now) const;
    int64_t elapsed_seconds() const;

  private:
    struct Bucket {
        int64_t second = 0;
        int64_t count = 0, err_count = 0, users = 0;
        std::vector<std::pair<uint32_t, uint32_t>> cells;  // sealed form
        double p95_ms = 0;
    };
    struct RespGroup {
        int64_t status;
        std::string sample;
        int64_t full_len;
        bool truncated;
        int64_t count;
    };
    // When the clock started; `now` when it has not yet.
    Clock::time_point origin(Clock::time_point now) const;
    void seal_current_locked();
    // The sealed second it went into; nothing for the current second.
    std::optional<int64_t> add_locked(const Result& r, Clock::time_point at);
    void refresh_sealed_p95_locked(int64_t second);
    void group_locked(const Result& r);

    static constexpr int64_t kNotStarted = INT64_MIN;
    std::atomic<int64_t> start_ns_{kNotStarted};  // the clock's start, steady clock nanoseconds
    std::atomic<int64_t> total_{0}, success_{0}, failed_{0}, timeouts_{0}, bytes_{0}, in_flight_{0}, active_{0};
    std::atomic<bool> finished_{false};
    std::atomic<int64_t> finished_after_ns_{-1};  // since the clock's start; -1 while running
    mutable std::mutex stage_mu_;
    std::string stage_;

    mutable std::mutex mu_;
    HdrHistogram hist_;
    std::map<int, int64_t> status_;
    std::vector<Bucket> sealed_;  // ascending seconds
    bool have_current_ = false;
    Bucket current_;
    HdrHistogram current_hist_;

    mutable std::mutex cap_mu_;
    std::vector<CapacityPoint> cap_points_;

    mutable std::mutex resp_mu_;
    std::unordered_map<uint64_t, RespGroup> resp_groups_;
    int64_t resp_other_ = 0;
};

// A response's sample holds at most the first kBodySampleLimit bytes of its body.
inline constexpr size_t kBodySampleLimit = 4096;
// Responses are grouped by status and the first kKeyPrefix bytes of the body
// (the whole sample): two bodies that differ only further on, or only in their
// length past the sample, fall into one group, which keeps its first one's length.
inline constexpr size_t kKeyPrefix = kBodySampleLimit;
uint64_t response_key(int64_t status, std::string_view sample);

}  // namespace brevane_meter::metrics
