#pragma once
// What a worker keeps of response bodies for the figures' response groups.
// The figures keep one sample a group, so the worker works a response's group
// out itself, outside the figures' locks, and hands a sample over only the
// first time it meets that group. While a body arrives it is copied only as far
// as somebody reads it: the group's prefix, and the rest of the sample only
// while the group may be new to this worker.
#include <algorithm>
#include <cstdint>
#include <optional>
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

    // Fills in the result's group, and its sample (from what was kept of the
    // body) the first time this worker meets the group. `key`: the group when
    // it was already worked out.
    void hand_over(metrics::Result& r, std::string_view kept, std::optional<uint64_t> key = std::nullopt) {
        if (!key) key = metrics::response_key(r.status, r.bytes, kept);
        r.body_key = key;
        if (has(*key)) return;
        if (keys_.size() < kMax) keys_.insert(*key);
        r.body_sample.emplace(kept.substr(0, metrics::kBodySampleLimit));
    }

  private:
    std::unordered_set<uint64_t> keys_;
};

// The kept part of one response's body, in a buffer that each of the user's
// responses reuses.
class BodySample {
  public:
    // A final answer's body begins. `length`: the body's length as its head
    // told it (none when it is chunked, runs to the close or is decoded);
    // `limit`: the most bytes to keep; `known`: this worker's groups, or none
    // when someone reads every kept byte (a check, a flow's step).
    void begin(int status, std::optional<int64_t> length, size_t limit, const KnownGroups* known) {
        text_.clear();
        status_ = status;
        length_ = length;
        known_ = known;
        keep_ = limit;
        looked_ = !length || !known || limit <= metrics::kKeyPrefix;
        key_.reset();
    }
    void clear() { begin(0, std::nullopt, metrics::kBodySampleLimit, nullptr); }

    void add(std::string_view b) {
        if (text_.size() >= keep_) return;
        if (!looked_) {
            // The prefix first: with it and the length the group is known, and
            // a group this worker already knows needs no more of the body.
            const size_t n = std::min(b.size(), metrics::kKeyPrefix - text_.size());
            text_.append(b.data(), n);
            b.remove_prefix(n);
            if (text_.size() < metrics::kKeyPrefix) return;
            looked_ = true;
            key_ = metrics::response_key(status_, *length_, text_);
            if (known_->has(*key_)) keep_ = metrics::kKeyPrefix;
        }
        text_.append(b.data(), std::min(b.size(), keep_ - text_.size()));
    }

    const std::string& text() const { return text_; }
    // The group looked up at the prefix, when the body came to the length its
    // head told (a cut body is another group).
    std::optional<uint64_t> key(int64_t bytes) const { return length_ == bytes ? key_ : std::nullopt; }

  private:
    std::string text_;
    int status_ = 0;
    std::optional<int64_t> length_;
    std::optional<uint64_t> key_;
    const KnownGroups* known_ = nullptr;
    size_t keep_ = metrics::kBodySampleLimit;
    bool looked_ = true;  // the group was looked up, or is not to be
};

}  // namespace brevane_meter::engine
