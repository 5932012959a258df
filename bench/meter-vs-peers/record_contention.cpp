// Cost of handing results to one aggregator from several workers at once:
// one by one (a lock and five shared counters each) against short batches.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "metrics/aggregator.hpp"
using namespace brevane_meter::metrics;

static double ns_per_result(int threads, size_t batch_size) {
    constexpr int kPerThread = 400'000;
    Aggregator agg;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&agg, batch_size] {
            std::vector<StampedResult> batch;
            for (int i = 0; i < kPerThread; ++i) {
                Result r{int64_t(200'000 + i % 5000), 200, false, false, 2, std::string("ok")};
                if (batch_size <= 1) {
                    agg.record(r);
                    continue;
                }
                batch.push_back({std::move(r), Aggregator::Clock::now()});
                if (batch.size() == batch_size) {
                    agg.record_batch(batch);
                    batch.clear();
                }
            }
            agg.record_batch(batch);
        });
    for (auto& t : ts) t.join();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (agg.snapshot().total != int64_t(threads) * kPerThread) std::puts("count mismatch");
    return ns / (double(threads) * kPerThread);
}

int main() {
    std::printf("%-8s %14s %14s\n", "threads", "one_by_one_ns", "batch64_ns");
    for (int t : {1, 4}) std::printf("%-8d %14.1f %14.1f\n", t, ns_per_result(t, 1), ns_per_result(t, 64));
}
