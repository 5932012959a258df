#pragma once
// What a worker keeps of response bodies for the figures' response groups.
// The figures keep one sample a group, so the worker works a response's group
// out itself, outside the figures' locks, and hands a sample over only the
// first time it meets that group.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "metrics/aggregator.hpp"

namespace brevane_meter::engine {

// The groups this worker has handed a sample of to the figures.
class KnownGroups {
  public:
    // Past this many groups every response of a group not yet known brings
    // its sample along, as a worker that kept no list would.
    static constexpr size_t kMax = 256;

    bool has(uint64_t key) const { return keys_.count(key) != 0; }

    // Fills in the result's group, worked out here once from what was kept
    // of the body, and its sample the first time this worker meets the group.
    void hand_over(metrics::Result& r, std::string_view kept) {
        // A run's responses are mostly alike: one that equals the last one
        // (a comparison at memory speed) takes its key without hashing.
        const std::string_view prefix = kept.substr(0, metrics::kKeyPrefix);
        uint64_t key = last_key_;
        if (!has_last_ || r.status != last_status_ || prefix != last_prefix_) {
            key = metrics::response_key(r.status, prefix);
            last_prefix_.assign(prefix);
            last_status_ = r.status;
            last_key_ = key;
            has_last_ = true;
        }
        r.body_key = key;
        if (has(key)) return;
        if (keys_.size() < kMax) keys_.insert(key);
        r.body_sample.emplace(kept.substr(0, metrics::kBodySampleLimit));
    }

  private:
    std::unordered_set<uint64_t> keys_;
    bool has_last_ = false;
    int64_t last_status_ = 0;
    std::string last_prefix_;
    uint64_t last_key_ = 0;
};

// The kept part of one response's body, in a buffer that each of the user's
// responses reuses: the sample, which is also what tells the response's group.
class BodySample {
  public:
    // A final answer's body begins. `limit`: the most bytes to keep.
    void begin(size_t limit) {
        text_.clear();
        keep_ = limit;
    }
    void clear() { begin(metrics::kBodySampleLimit); }

    void add(std::string_view b) {
        if (text_.size() >= keep_) return;
        text_.append(b.data(), std::min(b.size(), keep_ - text_.size()));
    }

    const std::string& text() const { return text_; }
    bool full() const { return text_.size() >= keep_; }

  private:
    std::string text_;
    size_t keep_ = metrics::kBodySampleLimit;
};

}  // namespace brevane_meter::engine
