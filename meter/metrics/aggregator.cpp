#include "aggregator.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brevane_meter::metrics {

namespace {
inline uint64_t load64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline uint64_t mix64(uint64_t x) {
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ULL;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dULL;
    return x ^ (x >> 33);
}
}  // namespace

// Sixteen bytes a step into four sums, each step one 64x64-bit product of two
// words that are first mixed with their own keys: the products do not wait
// for each other, so a whole 4 KB sample takes a few hundred cycles, once per
// response on the worker that read it. The words are added as well, so a word
// that cancels its key cannot blank out its partner.
uint64_t response_key(int64_t status, std::string_view sample) {
    static constexpr uint64_t key[8] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                                        0xd6e8feb86659fd93ULL, 0xff51afd7ed558ccdULL, 0xc4ceb9fe1a85ec53ULL,
                                        0x27d4eb2f165667c5ULL, 0x94d049bb133111ebULL};
    const auto fold = [](uint64_t a, uint64_t b) {
        const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
    };
    const std::string_view prefix = sample.substr(0, kKeyPrefix);
    uint64_t acc[4] = {static_cast<uint64_t>(status), key[1], key[2], key[3]};
    const char* p = prefix.data();
    size_t left = prefix.size();
    const auto step = [&](const char* q) {
        for (int i = 0; i < 4; ++i) {
            const uint64_t a = load64(q + 16 * i), b = load64(q + 16 * i + 8);
            acc[i] += fold(a ^ key[2 * i], b ^ key[2 * i + 1]) + b;
        }
    };
    for (; left >= 64; p += 64, left -= 64) step(p);
    char tail[64] = {};
    if (left) std::memcpy(tail, p, left);
    step(tail);
    uint64_t h =
        mix64(acc[0]) ^ std::rotl(mix64(acc[1]), 16) ^ std::rotl(mix64(acc[2]), 32) ^ std::rotl(mix64(acc[3]), 48);
    // The length tells "a" from "a\0", which the zero-filled tail would not.
    return mix64(h ^ prefix.size());
}

namespace {
int64_t steady_ns(Aggregator::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

Aggregator::Aggregator() = default;
Aggregator::Aggregator(Clock::time_point start) : start_ns_(steady_ns(start)) {}

void Aggregator::start_clock(Clock::time_point at) {
    int64_t none = kNotStarted;
    start_ns_.compare_exchange_strong(none, steady_ns(at), std::memory_order_acq_rel);
}

Aggregator::Clock::time_point Aggregator::origin(Clock::time_point now) const {
    const int64_t ns = start_ns_.load(std::memory_order_acquire);
    if (ns == kNotStarted) return now;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

void Aggregator::set_stage(std::string s) {
    std::lock_guard lk(stage_mu_);
    stage_ = std::move(s);
}

void Aggregator::record(const Result& r) { record_at(r, Clock::now()); }

void Aggregator::seal_current_locked() {
    if (!have_current_) return;
    current_.cells = current_hist_.sparse();
    current_.p95_ms = static_cast<double>(current_hist_.value_at_percentile(95)) / 1000.0;
    sealed_.push_back(std::move(current_));
    current_ = Bucket{};
    current_hist_.reset();
    have_current_ = false;
}

std::optional<int64_t> Aggregator::add_locked(const Result& r, Clock::time_point at) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(at - origin(at)).count();
    const int64_t second = std::max<int64_t>(0, elapsed) / 1'000'000'000;
    const int64_t us = std::clamp<int64_t>(r.latency_ns / 1000, 1, HdrHistogram::kHighest);
    hist_.record(us);
    if (r.status != 0) ++status_[r.status];
    if (have_current_ && second > current_.second) seal_current_locked();
    if (!have_current_ && (sealed_.empty() || second > sealed_.back().second)) {
        have_current_ = true;
        current_.second = second;
    }
    if (have_current_ && second == current_.second) {
        ++current_.count;
        if (r.err) ++current_.err_count;
        current_hist_.record(us);
        current_.users = active_.load(std::memory_order_relaxed);
        return std::nullopt;
    }
    // A result that lost a race with the next second lands in its sealed second.
    auto it = std::lower_bound(sealed_.begin(), sealed_.end(), second,
                               [](const Bucket& b, int64_t s) { return b.second < s; });
    if (it == sealed_.end() || it->second != second) {
        Bucket b;
        b.second = second;
        it = sealed_.insert(it, std::move(b));
    }
    ++it->count;
    if (r.err) ++it->err_count;
    it->users = active_.load(std::memory_order_relaxed);
    const auto idx = static_cast<uint32_t>(
        HdrHistogram::counts_index(std::clamp(us, HdrHistogram::kLowest, HdrHistogram::kHighest)));
    auto c = std::lower_bound(it->cells.begin(), it->cells.end(), std::make_pair(idx, uint32_t{0}));
    if (c != it->cells.end() && c->first == idx)
        ++c->second;
    else
        it->cells.insert(c, {idx, 1});
    return second;
}

void Aggregator::refresh_sealed_p95_locked(int64_t second) {
    auto it = std::lower_bound(sealed_.begin(), sealed_.end(), second,
                               [](const Bucket& b, int64_t s) { return b.second < s; });
    if (it != sealed_.end() && it->second == second)
        it->p95_ms = static_cast<double>(sparse_value_at_percentile(it->cells, 95)) / 1000.0;
}

void Aggregator::group_locked(const Result& r) {
    const uint64_t key = r.body_key ? *r.body_key : response_key(r.status, *r.body_sample);
    auto it = resp_groups_.find(key);
    if (it != resp_groups_.end()) {
        ++it->second.count;
    } else if (r.body_sample && resp_groups_.size() < 200) {
        resp_groups_.emplace(key, RespGroup{r.status, *r.body_sample, r.bytes,
                                            static_cast<int64_t>(r.body_sample->size()) < r.bytes, 1});
    } else {
        ++resp_other_;
    }
}

void Aggregator::record_at(const Result& r, Clock::time_point now) {
    if (start_ns_.load(std::memory_order_relaxed) == kNotStarted) start_clock(now);
    total_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(r.bytes, std::memory_order_relaxed);
    if (r.timeout) timeouts_.fetch_add(1, std::memory_order_relaxed);
    if (r.err)
        failed_.fetch_add(1, std::memory_order_relaxed);
    else
        success_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lk(mu_);
        if (const auto sealed = add_locked(r, now)) refresh_sealed_p95_locked(*sealed);
    }
    if (r.body_sample || r.body_key) {
        std::lock_guard lk(resp_mu_);
        group_locked(r);
    }
}

void Aggregator::record_batch(const std::vector<StampedResult>& batch) {
    if (batch.empty()) return;
    if (start_ns_.load(std::memory_order_relaxed) == kNotStarted) start_clock(batch.front().at);
    int64_t bytes = 0, timeouts = 0, failed = 0;
    bool samples = false;
    for (auto& s : batch) {
        bytes += s.r.bytes;
        timeouts += s.r.timeout;
        failed += s.r.err;
        samples = samples || s.r.body_sample || s.r.body_key;
    }
    const auto n = static_cast<int64_t>(batch.size());
    total_.fetch_add(n, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (timeouts) timeouts_.fetch_add(timeouts, std::memory_order_relaxed);
    if (failed) failed_.fetch_add(failed, std::memory_order_relaxed);
    if (n > failed) success_.fetch_add(n - failed, std::memory_order_relaxed);
    {
        std::lock_guard lk(mu_);
        // A sealed second's p95 is worked out once for all its late results.
        std::vector<int64_t> late;
        for (auto& s : batch)
            if (const auto sealed = add_locked(s.r, s.at); sealed && (late.empty() || late.back() != *sealed))
                late.push_back(*sealed);
        std::sort(late.begin(), late.end());
        late.erase(std::unique(late.begin(), late.end()), late.end());
        for (int64_t sec : late) refresh_sealed_p95_locked(sec);
    }
    if (samples) {
        std::lock_guard lk(resp_mu_);
        for (auto& s : batch)
            if (s.r.body_sample || s.r.body_key) group_locked(s.r);
    }
}

void Aggregator::add_capacity_point(const CapacityPoint& p) {
    std::lock_guard lk(cap_mu_);
    cap_points_.push_back(p);
}

void Aggregator::set_finished() { set_finished_at(Clock::now()); }

void Aggregator::set_finished_at(Clock::time_point at) {
    start_clock(at);  // a load that never began took no time
    int64_t none = -1;
    const int64_t after =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(at - origin(at)).count());
    finished_after_ns_.compare_exchange_strong(none, after);
    finished_.store(true);
}

int64_t Aggregator::elapsed_seconds() const {
    const auto now = Clock::now();
    return std::chrono::duration_cast<std::chrono::seconds>(now - origin(now)).count();
}

WindowResult Aggregator::window_stats(int64_t first_second) const {
    return window_stats_at(first_second, Clock::now());
}

WindowResult Aggregator::window_stats_at(int64_t first_second, Clock::time_point now) const {
    const int64_t cur =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - origin(now)).count());
    const double window = std::max<double>(1.0, static_cast<double>(cur - first_second + 1));
    HdrHistogram merged;
    int64_t count = 0, errs = 0;
    {
        std::lock_guard lk(mu_);
        for (auto& b : sealed_) {
            if (b.second < first_second) continue;
            merged.add_sparse(b.cells);
            count += b.count;
            errs += b.err_count;
        }
        if (have_current_ && current_.second >= first_second) {
            merged.add(current_hist_);
            count += current_.count;
            errs += current_.err_count;
        }
    }
    if (count == 0) return {};
    WindowResult w;
    w.rps = static_cast<double>(count) / window;
    w.err_rate = static_cast<double>(errs) / static_cast<double>(count);
    w.p99_ms = static_cast<double>(merged.value_at_percentile(99)) / 1000.0;
    w.p95_ms = static_cast<double>(merged.value_at_percentile(95)) / 1000.0;
    w.count = count;
    return w;
}

Snapshot Aggregator::snapshot() const { return snapshot_at(Clock::now()); }

Snapshot Aggregator::snapshot_at(Clock::time_point now) const {
    const auto start = origin(now);
    if (const int64_t after = finished_after_ns_.load(); after >= 0)
        now = std::min(now, start + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(after)));
    Snapshot s;
    s.elapsed_seconds = std::max(0.0, std::chrono::duration<double>(now - start).count());
    s.total = total_.load();
    s.success = success_.load();
    s.failed = failed_.load();
    s.timeouts = timeouts_.load();
    s.bytes = bytes_.load();
    s.in_flight = in_flight_.load();
    s.active_users = active_.load();
    s.rps = s.elapsed_seconds > 0 ? static_cast<double>(s.total) / s.elapsed_seconds : 0;
    s.success_rate = s.total > 0 ? static_cast<double>(s.success) / static_cast<double>(s.total) : 0;
    {
        std::lock_guard lk(stage_mu_);
        s.stage = stage_;
    }
    s.finished = finished_.load();

    // Copy under the lock, compute outside it.
    auto whole = std::make_unique<HdrHistogram>();
    auto cur = std::make_unique<HdrHistogram>();
    std::optional<Bucket> current;
    {
        std::lock_guard lk(mu_);
        whole->add(hist_);
        for (auto& [code, n] : status_) s.status[std::to_string(code)] = n;
        s.series.reserve(sealed_.size() + 1);
        for (auto& b : sealed_) s.series.push_back({b.second, double(b.count), double(b.err_count), b.p95_ms, b.users});
        if (have_current_) {
            cur->add(current_hist_);
            current = current_;
        }
    }
    if (current)
        s.series.push_back({current->second, double(current->count), double(current->err_count),
                            static_cast<double>(cur->value_at_percentile(95)) / 1000.0, current->users});
    if (whole->total_count() > 0) {
        s.latency.min = whole->min() / 1000.0;
        s.latency.mean = whole->mean() / 1000.0;
        s.latency.p50 = whole->value_at_percentile(50) / 1000.0;
        s.latency.p90 = whole->value_at_percentile(90) / 1000.0;
        s.latency.p95 = whole->value_at_percentile(95) / 1000.0;
        s.latency.p99 = whole->value_at_percentile(99) / 1000.0;
        s.latency.max = whole->max() / 1000.0;
    }
    {
        std::lock_guard lk(cap_mu_);
        s.capacity = cap_points_;
    }
    {
        std::lock_guard lk(resp_mu_);
        for (auto& [k, g] : resp_groups_) {
            ResponseGroup rg;
            rg.status = g.status;
            rg.count = g.count;
            rg.bytes = g.full_len;
            rg.truncated = g.truncated;
            rg.binary = !valid_utf8(g.sample);
            rg.sample = rg.binary ? "" : g.sample;
            s.responses.push_back(std::move(rg));
        }
        s.responses_other = resp_other_;
    }
    std::sort(s.responses.begin(), s.responses.end(), [](auto& a, auto& b) { return a.count > b.count; });
    if (s.responses.size() > 50) {
        for (size_t i = 50; i < s.responses.size(); ++i) s.responses_other += s.responses[i].count;
        s.responses.resize(50);
    }
    return s;
}

}  // namespace brevane_meter::metrics
