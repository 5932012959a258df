#pragma once
// High-dynamic-range latency histogram: 1 µs .. 120 s, 3 significant digits.
// Dense form for recording; a sparse copy keeps sealed seconds small.
#include <cstdint>
#include <utility>
#include <vector>

namespace brevane_meter::metrics {

class HdrHistogram {
  public:
    static constexpr int64_t kLowest = 1;
    static constexpr int64_t kHighest = 120'000'000;
    static constexpr int kSubBucketHalfMagnitude = 10;  // 2048 sub buckets cover 3 digits
    static constexpr int kSubBucketHalfCount = 1 << kSubBucketHalfMagnitude;
    static constexpr int kSubBucketCount = kSubBucketHalfCount * 2;
    static constexpr int kBucketCount = 17;
    static constexpr int kCountsLen = (kBucketCount + 1) * kSubBucketHalfCount;

    HdrHistogram();

    // Values outside the trackable range are clamped into it.
    void record(int64_t value, int64_t count = 1);
    void add(const HdrHistogram& other);
    void add_sparse(const std::vector<std::pair<uint32_t, uint32_t>>& cells);
    void reset();

    int64_t total_count() const { return total_; }
    int64_t min() const;
    int64_t max() const;
    double mean() const;
    int64_t value_at_percentile(double q) const;

    // Occupied cells as (index, count); what a sealed second keeps.
    std::vector<std::pair<uint32_t, uint32_t>> sparse() const;

    static int counts_index(int64_t value);
    static int64_t value_at_index(int index);
    static int64_t lowest_equivalent(int64_t value);
    static int64_t highest_equivalent(int64_t value);
    static int64_t median_equivalent(int64_t value);

  private:
    std::vector<int64_t> counts_;
    int64_t total_ = 0;
    int min_index_ = kCountsLen;
    int max_index_ = -1;
};

// Percentile over sparse cells, same definition as the dense histogram.
int64_t sparse_value_at_percentile(const std::vector<std::pair<uint32_t, uint32_t>>& cells, double q);

}  // namespace brevane_meter::metrics
