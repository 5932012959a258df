#include "hdr_histogram.hpp"

#include <algorithm>
#include <bit>

namespace brevane_meter::metrics {

namespace {
int bucket_index_of(int64_t v) {
    const uint64_t masked = static_cast<uint64_t>(v) | (HdrHistogram::kSubBucketCount - 1);
    return (64 - std::countl_zero(masked)) - (HdrHistogram::kSubBucketHalfMagnitude + 1);
}
int64_t clamp_value(int64_t v) { return std::clamp(v, HdrHistogram::kLowest, HdrHistogram::kHighest); }
int64_t rank_for(double q, int64_t total) {
    q = std::clamp(q, 0.0, 100.0);
    auto rank = static_cast<int64_t>(q / 100.0 * static_cast<double>(total) + 0.5);
    return std::max<int64_t>(rank, 1);
}
}  // namespace

HdrHistogram::HdrHistogram() : counts_(kCountsLen, 0) {}

int HdrHistogram::counts_index(int64_t value) {
    const int bucket = bucket_index_of(value);
    const auto sub = static_cast<int>(value >> bucket);
    return ((bucket + 1) << kSubBucketHalfMagnitude) + (sub - kSubBucketHalfCount);
}

int64_t HdrHistogram::value_at_index(int index) {
    int bucket = (index >> kSubBucketHalfMagnitude) - 1;
    int sub = (index & (kSubBucketHalfCount - 1)) + kSubBucketHalfCount;
    if (bucket < 0) {
        sub -= kSubBucketHalfCount;
        bucket = 0;
    }
    return static_cast<int64_t>(sub) << bucket;
}

int64_t HdrHistogram::lowest_equivalent(int64_t value) {
    const int bucket = bucket_index_of(value);
    return (value >> bucket) << bucket;
}

int64_t HdrHistogram::highest_equivalent(int64_t value) {
    const int bucket = bucket_index_of(value);
    return lowest_equivalent(value) + (int64_t{1} << bucket) - 1;
}

int64_t HdrHistogram::median_equivalent(int64_t value) {
    const int bucket = bucket_index_of(value);
    return lowest_equivalent(value) + ((int64_t{1} << bucket) >> 1);
}

void HdrHistogram::record(int64_t value, int64_t count) {
    const int idx = counts_index(clamp_value(value));
    counts_[idx] += count;
    total_ += count;
    min_index_ = std::min(min_index_, idx);
    max_index_ = std::max(max_index_, idx);
}

void HdrHistogram::add(const HdrHistogram& other) {
    if (other.total_ == 0) return;
    for (int i = other.min_index_; i <= other.max_index_; ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
    min_index_ = std::min(min_index_, other.min_index_);
    max_index_ = std::max(max_index_, other.max_index_);
}

void HdrHistogram::add_sparse(const std::vector<std::pair<uint32_t, uint32_t>>& cells) {
    for (auto [idx, n] : cells) {
        counts_[idx] += n;
        total_ += n;
        min_index_ = std::min<int>(min_index_, static_cast<int>(idx));
        max_index_ = std::max<int>(max_index_, static_cast<int>(idx));
    }
}

void HdrHistogram::reset() {
    if (max_index_ >= 0) std::fill(counts_.begin() + min_index_, counts_.begin() + max_index_ + 1, 0);
    total_ = 0;
    min_index_ = kCountsLen;
    max_index_ = -1;
}

int64_t HdrHistogram::min() const { return total_ == 0 ? 0 : lowest_equivalent(value_at_index(min_index_)); }

int64_t HdrHistogram::max() const { return total_ == 0 ? 0 : highest_equivalent(value_at_index(max_index_)); }

double HdrHistogram::mean() const {
    if (total_ == 0) return 0;
    double sum = 0;
    for (int i = min_index_; i <= max_index_; ++i) {
        if (counts_[i] != 0)
            sum += static_cast<double>(counts_[i]) * static_cast<double>(median_equivalent(value_at_index(i)));
    }
    return sum / static_cast<double>(total_);
}

int64_t HdrHistogram::value_at_percentile(double q) const {
    if (total_ == 0) return 0;
    const int64_t rank = rank_for(q, total_);
    int64_t seen = 0;
    for (int i = min_index_; i <= max_index_; ++i) {
        seen += counts_[i];
        if (seen >= rank) return highest_equivalent(value_at_index(i));
    }
    return highest_equivalent(value_at_index(max_index_));
}

std::vector<std::pair<uint32_t, uint32_t>> HdrHistogram::sparse() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = min_index_; i <= max_index_; ++i)
        if (counts_[i] != 0) out.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(counts_[i]));
    return out;
}

int64_t sparse_value_at_percentile(const std::vector<std::pair<uint32_t, uint32_t>>& cells, double q) {
    int64_t total = 0;
    for (auto& c : cells) total += c.second;
    if (total == 0) return 0;
    const int64_t rank = rank_for(q, total);
    int64_t seen = 0;
    for (auto [idx, n] : cells) {
        seen += n;
        if (seen >= rank) return HdrHistogram::highest_equivalent(HdrHistogram::value_at_index(static_cast<int>(idx)));
    }
    return HdrHistogram::highest_equivalent(HdrHistogram::value_at_index(static_cast<int>(cells.back().first)));
}

}  // namespace brevane_meter::metrics
