#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "aggregator.hpp"
#include "hdr_histogram.hpp"

using namespace brevane_meter::metrics;

TEST(HdrHistogram, PercentilesMatchRawSamplesWithinThreeDigits) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> dist(8.0, 1.5);  // microseconds, long tail
    std::vector<int64_t> raw;
    HdrHistogram h;
    for (int i = 0; i < 200000; ++i) {
        auto v = std::clamp<int64_t>(static_cast<int64_t>(dist(rng)), 1, HdrHistogram::kHighest);
        raw.push_back(v);
        h.record(v);
    }
    std::sort(raw.begin(), raw.end());
    for (double q : {50.0, 90.0, 95.0, 99.0, 99.9}) {
        auto rank = std::max<int64_t>(1, static_cast<int64_t>(q / 100.0 * raw.size() + 0.5));
        const int64_t exact = raw[rank - 1];
        const int64_t got = h.value_at_percentile(q);
        EXPECT_EQ(got, HdrHistogram::highest_equivalent(exact)) << "q=" << q;
        EXPECT_LE(std::abs(double(got - exact)) / double(exact), 0.001) << "q=" << q;
    }
    EXPECT_EQ(h.min(), HdrHistogram::lowest_equivalent(raw.front()));
    EXPECT_EQ(h.max(), HdrHistogram::highest_equivalent(raw.back()));
    double sum = 0;
    for (auto v : raw) sum += double(v);
    EXPECT_NEAR(h.mean(), sum / raw.size(), sum / raw.size() * 0.001);
}

TEST(HdrHistogram, ClampsAndMergesAndSparseAgrees) {
    HdrHistogram a, b;
    a.record(0);
    a.record(500'000'000);
    EXPECT_EQ(a.min(), 1);
    EXPECT_EQ(a.max(), HdrHistogram::highest_equivalent(HdrHistogram::kHighest));
    for (int i = 1; i <= 1000; ++i) b.record(i * 37);
    a.add(b);
    EXPECT_EQ(a.total_count(), 1002);
    EXPECT_EQ(sparse_value_at_percentile(b.sparse(), 95), b.value_at_percentile(95));
}

TEST(Aggregator, FreshSnapshotIsEmptyInWireForm) {
    Aggregator agg;
    auto j = to_json(agg.snapshot());
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["rps"], 0.0);
    EXPECT_TRUE(j["status"].is_object() && j["status"].empty());
    EXPECT_TRUE(j["series"].is_null());
    EXPECT_TRUE(j["capacity"].is_null());
    EXPECT_TRUE(j["responses"].is_array() && j["responses"].empty());
    EXPECT_EQ(j.begin().key(), "elapsedSeconds");
    EXPECT_EQ(j["stage"], "");
    EXPECT_EQ(j["finished"], false);
}

// A sender that worked out a response's group hands its sample over once;
// later results of that group carry the key alone and still count in it.
TEST(Aggregator, GroupsResultsThatCarryOnlyTheirKey) {
    Aggregator agg;
    const std::string body(4096, 'a');
    std::string other = body;
    other[kKeyPrefix - 1] = 'b';  // differs only in the last byte of the prefix
    const auto with_key = [](int status, const std::string& sample, bool keep) {
        Result r{1000, status, false, false, static_cast<int64_t>(sample.size()), std::nullopt};
        r.body_key = response_key(status, sample);
        if (keep) r.body_sample = sample;
        return r;
    };
    agg.record(with_key(200, body, true));
    for (int i = 0; i < 4; ++i) agg.record(with_key(200, body, false));
    agg.record(with_key(200, other, true));
    agg.record(with_key(500, body, true));
    agg.record(with_key(201, "never seen", false));  // no sample ever came: counted as other
    auto s = agg.snapshot();
    ASSERT_EQ(s.responses.size(), 3u);
    std::map<std::pair<int, char>, int64_t> counts;
    for (auto& g : s.responses) counts[{g.status, g.sample[kKeyPrefix - 1]}] = g.count;
    EXPECT_EQ(counts, (std::map<std::pair<int, char>, int64_t>{{{200, 'a'}, 5}, {{200, 'b'}, 1}, {{500, 'a'}, 1}}));
    EXPECT_EQ(s.responses_other, 1);
}

// A response's group is its status and the first 4 KB of its body: any byte
// of those tells two responses apart, nothing after them or in the length does.
TEST(Aggregator, ResponseKeysTellApartWhatGroupsMust) {
    const std::string k32(32, 'k'), full(4096, 'p');
    std::string early = full, last = full;
    early[300] = 'q';
    last.back() = 'q';
    const struct {
        const char* what;
        int64_t status_a, status_b;
        std::string a, b;
        bool same;
    } cases[] = {
        {"status", 200, 404, "ok", "ok", false},
        {"an empty body and one NUL", 200, 200, "", std::string(1, '\0'), false},
        {"a trailing NUL", 200, 200, "a", std::string("a\0", 2), false},
        {"one more byte after a whole step", 200, 200, k32, k32 + "k", false},
        {"the byte after a whole step", 200, 200, k32 + "x", k32 + "y", false},
        {"words swapped between lanes", 200, 200, "abcdefgh", "hgfedcba", false},
        {"the first byte", 200, 200, "q" + full.substr(1), full, false},
        {"the 301st byte", 200, 200, early, full, false},
        {"the last byte of the first 4 KB", 200, 200, last, full, false},
        {"the same response", 200, 200, k32 + "tail", k32 + "tail", true},
        {"what follows the first 4 KB", 200, 200, full + "tail", full + "other", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(response_key(c.status_a, c.a) == response_key(c.status_b, c.b), c.same);
    }
}

// Results that bring only their sample are grouped the same way: two bodies
// of one length that differ at byte 301 are two groups; bodies that share
// their first 4 KB are one, which keeps its first response's length.
TEST(Aggregator, GroupsByStatusAndTheFirst4KBOfTheBody) {
    Aggregator agg;
    std::string a(401, 'a'), b = a;
    b[300] = 'b';
    const std::string long_a(6000, 'l'), long_b = std::string(4096, 'l') + std::string(100, 'm');
    const auto result = [](int64_t bytes, const std::string& body) {
        return Result{1000, 200, false, false, bytes, body.substr(0, kBodySampleLimit)};
    };
    agg.record(result(401, a));
    agg.record(result(401, b));
    agg.record(result(401, b));
    agg.record(result(6000, long_a));
    agg.record(result(4196, long_b));
    auto s = agg.snapshot();
    ASSERT_EQ(s.responses.size(), 3u);
    std::map<std::string, std::pair<int64_t, int64_t>> got;  // first 301 bytes: count, bytes
    for (auto& g : s.responses) got[g.sample.substr(0, 301)] = {g.count, g.bytes};
    EXPECT_EQ(got[a.substr(0, 301)], (std::pair<int64_t, int64_t>{1, 401}));
    EXPECT_EQ(got[b.substr(0, 301)], (std::pair<int64_t, int64_t>{2, 401}));
    EXPECT_EQ(got[long_a.substr(0, 301)], (std::pair<int64_t, int64_t>{2, 6000}));
}

TEST(Aggregator, CountsGroupsAndClamps) {
    Aggregator agg;
    for (int i = 0; i < 3; ++i) agg.record({1'000'000, 200, false, false, 2, std::string("ok")});
    for (int i = 0; i < 2; ++i) agg.record({2'000'000, 404, true, false, 2, std::string("ok")});
    agg.record({0, 0, true, false, 0, std::nullopt});               // never sent
    agg.record({150'000'000'000, 0, true, true, 0, std::nullopt});  // beyond range
    std::string big(5000, 'x');
    agg.record({1000, 200, false, false, 5000, big.substr(0, 4096)});
    agg.record({1000, 200, false, false, 3, std::string("\xff\xfe", 2)});
    auto s = agg.snapshot();
    EXPECT_EQ(s.total, 9);
    EXPECT_EQ(s.failed, 4);
    EXPECT_EQ(s.timeouts, 1);
    EXPECT_DOUBLE_EQ(s.latency.min, 0.001);
    EXPECT_NEAR(s.latency.max, 120000, 120);
    EXPECT_EQ(s.status.at("200"), 5);
    EXPECT_EQ(s.status.count("0"), 0u);
    ASSERT_EQ(s.responses.size(), 4u);
    EXPECT_EQ(s.responses[0].status, 200);
    EXPECT_EQ(s.responses[0].count, 3);
    EXPECT_EQ(s.responses[1].status, 404);
    bool saw_big = false, saw_bin = false;
    for (auto& g : s.responses) {
        if (g.bytes == 5000) {
            saw_big = true;
            EXPECT_TRUE(g.truncated);
            EXPECT_EQ(g.sample.size(), 4096u);
        }
        if (g.binary) {
            saw_bin = true;
            EXPECT_EQ(g.sample, "");
        }
    }
    EXPECT_TRUE(saw_big && saw_bin);
}

TEST(Aggregator, GroupCapAndTopFifty) {
    Aggregator agg;
    for (int i = 0; i < 250; ++i) agg.record({1000, 200, false, false, 1, std::to_string(i)});
    auto s = agg.snapshot();
    EXPECT_EQ(s.responses.size(), 50u);
    EXPECT_EQ(s.responses_other, 200);
}

TEST(Aggregator, PerSecondSeriesAndWindows) {
    auto t0 = Aggregator::Clock::now();
    Aggregator agg(t0);
    using std::chrono::milliseconds;
    for (int sec = 0; sec < 13; ++sec)
        for (int i = 0; i < 10; ++i)
            agg.record_at({(sec + 1) * 1'000'000LL, 200, i == 0, false, 0, std::nullopt},
                          t0 + milliseconds(sec * 1000 + i));
    auto now = t0 + milliseconds(12'500);
    auto w = agg.window_stats_at(10, now);
    EXPECT_EQ(w.count, 30);
    EXPECT_DOUBLE_EQ(w.rps, 10.0);  // 30 results over seconds 10..12
    EXPECT_DOUBLE_EQ(w.err_rate, 0.1);
    EXPECT_NEAR(w.p99_ms, 13.0, 0.02);
    auto none = agg.window_stats_at(20, now);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.rps, 0);
    auto s = agg.snapshot_at(now);
    ASSERT_EQ(s.series.size(), 13u);
    EXPECT_EQ(s.series[3].t, 3);
    EXPECT_DOUBLE_EQ(s.series[3].rps, 10);
    EXPECT_DOUBLE_EQ(s.series[3].err_rps, 1);
    EXPECT_NEAR(s.series[3].p95, 4.0, 0.01);
    // a late result for a sealed second still lands in it
    agg.record_at({1'000'000, 200, false, false, 0, std::nullopt}, t0 + milliseconds(2500));
    EXPECT_DOUBLE_EQ(agg.snapshot_at(now).series[2].rps, 11);
}

TEST(Snapshot, JsonIsScriptSafeAndValidUtf8) {
    nlohmann::ordered_json j;
    j["s"] = std::string("</script>&\xff");
    auto text = dump_safe(j);
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_EQ(text.find('&'), std::string::npos);
    EXPECT_TRUE(valid_utf8(text));
}

TEST(Aggregator, BatchesMatchResultsRecordedOneByOne) {
    // Batches arrive late and out of order across seconds; the figures must be
    // those of the same results recorded as they came.
    auto t0 = Aggregator::Clock::now();
    using std::chrono::milliseconds;
    std::vector<StampedResult> all;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const int ms = static_cast<int>(rng() % 4000);
        const int status = i % 10 == 0 ? 500 : 200;
        all.push_back({{static_cast<int64_t>(rng() % 50'000'000), status, status >= 400, i % 97 == 0, 10,
                        i % 3 ? std::optional<std::string>(status == 200 ? "ok" : "boom") : std::nullopt},
                       t0 + milliseconds(ms)});
    }
    Aggregator one(t0), batched(t0);
    std::vector<StampedResult> sorted = all;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.at < b.at; });
    for (auto& s : sorted) one.record_at(s.r, s.at);
    // Batches of 50 in arrival order: each holds results from up to 4 seconds.
    for (size_t i = 0; i < all.size(); i += 50)
        batched.record_batch({all.begin() + i, all.begin() + std::min(all.size(), i + 50)});
    batched.record_batch({});
    const auto now = t0 + milliseconds(4500);
    auto a = one.snapshot_at(now), b = batched.snapshot_at(now);
    EXPECT_EQ(b.total, 3000);
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.failed, b.failed);
    EXPECT_EQ(a.timeouts, b.timeouts);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.status, b.status);
    EXPECT_DOUBLE_EQ(a.latency.p99, b.latency.p99);
    ASSERT_EQ(a.series.size(), b.series.size());
    for (size_t i = 0; i < a.series.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.series[i].t, b.series[i].t);
        EXPECT_DOUBLE_EQ(a.series[i].rps, b.series[i].rps);
        EXPECT_DOUBLE_EQ(a.series[i].err_rps, b.series[i].err_rps);
        EXPECT_DOUBLE_EQ(a.series[i].p95, b.series[i].p95);
    }
    ASSERT_EQ(a.responses.size(), b.responses.size());
    for (size_t i = 0; i < a.responses.size(); ++i) EXPECT_EQ(a.responses[i].count, b.responses[i].count);
    auto wa = one.window_stats_at(2, now), wb = batched.window_stats_at(2, now);
    EXPECT_EQ(wa.count, wb.count);
    EXPECT_DOUBLE_EQ(wa.p99_ms, wb.p99_ms);
}

TEST(Aggregator, ThroughputIsOverTheLoadNotTheTimeLookedAt) {
    const auto t0 = Aggregator::Clock::now();
    Aggregator agg(t0);
    for (int i = 0; i < 100; ++i)
        agg.record_at(Result{.latency_ns = 1'000'000, .status = 200}, t0 + std::chrono::seconds(1));
    agg.set_finished_at(t0 + std::chrono::seconds(2));
    agg.set_finished_at(t0 + std::chrono::seconds(9));  // the view closed later: no change
    const auto s = agg.snapshot_at(t0 + std::chrono::seconds(30));
    EXPECT_DOUBLE_EQ(s.elapsed_seconds, 2.0);
    EXPECT_DOUBLE_EQ(s.rps, 50.0);
    EXPECT_TRUE(s.finished);
}

// An aggregator made while the run is still being set up counts time from the
// load's start: the idle time before it is in no rate, second or window.
TEST(Aggregator, TimeCountsFromTheLoadsStartNotTheCreation) {
    using std::chrono::milliseconds;
    const auto made = Aggregator::Clock::now();
    Aggregator agg;
    EXPECT_DOUBLE_EQ(agg.snapshot_at(made + milliseconds(700)).elapsed_seconds, 0.0);
    const auto began = made + milliseconds(700);
    agg.start_clock(began);
    agg.start_clock(began + milliseconds(300));  // a second engine of the run: the first start holds
    for (int i = 0; i < 30; ++i)
        agg.record_at(Result{.latency_ns = 1'000'000, .status = 200}, began + milliseconds(900));
    for (int i = 0; i < 10; ++i)
        agg.record_at(Result{.latency_ns = 1'000'000, .status = 200}, began + milliseconds(1100));
    agg.set_finished_at(began + milliseconds(2000));
    const auto s = agg.snapshot_at(began + milliseconds(5000));
    EXPECT_DOUBLE_EQ(s.elapsed_seconds, 2.0);
    EXPECT_DOUBLE_EQ(s.rps, 20.0);
    ASSERT_EQ(s.series.size(), 2u);
    EXPECT_EQ(s.series[0].t, 0);
    EXPECT_DOUBLE_EQ(s.series[0].rps, 30.0);
    EXPECT_EQ(s.series[1].t, 1);
    EXPECT_EQ(agg.window_stats_at(1, began + milliseconds(1500)).count, 10);

    // Without a start, the first result starts the clock.
    Aggregator direct;
    const auto first = made + milliseconds(400);
    direct.record_at(Result{.latency_ns = 1'000'000, .status = 200}, first);
    EXPECT_DOUBLE_EQ(direct.snapshot_at(first + milliseconds(500)).elapsed_seconds, 0.5);
}
