// One-hour soak at 1,000 requests per second through the aggregator: peak
// memory and the time of a snapshot at the end.
#include "metrics/aggregator.hpp"
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
using namespace brevane_meter::metrics;
int main() {
    auto t0 = Aggregator::Clock::now();
    Aggregator agg(t0);
    std::mt19937_64 rng(1);
    std::lognormal_distribution<double> d(9.0, 0.8);
    for (int sec = 0; sec < 3600; ++sec)
        for (int i = 0; i < 1000; ++i)
            agg.record_at({int64_t(d(rng) * 1000), 200, false, false, 100, std::string("ok")},
                          t0 + std::chrono::milliseconds(sec * 1000 + i));
    auto start = std::chrono::steady_clock::now();
    auto s = agg.snapshot_at(t0 + std::chrono::seconds(3600));
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ifstream st("/proc/self/status");
    std::string line;
    while (std::getline(st, line))
        if (line.rfind("VmHWM", 0) == 0 || line.rfind("VmRSS", 0) == 0) std::puts(line.c_str());
    std::printf("series=%zu snapshot=%.1f ms\n", s.series.size(), ms);
}
