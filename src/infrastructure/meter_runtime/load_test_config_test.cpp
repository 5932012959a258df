#include "infrastructure/meter_runtime/load_test_config.hpp"

#include <gtest/gtest.h>

namespace brevane_lib::infrastructure::meter_runtime {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

LoadTestConfig read_ok(const char* text) {
    auto c = read_load_test_config(Json::parse(text));
    EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error());
    return c ? *c : LoadTestConfig{};
}

TEST(LoadTestConfig, MinimalConfigLeavesEverythingUnset) {
    auto c = read_ok(R"({"url":"http://x/","outPath":"/tmp/r.html","method":null,"mode":"simple","headers":[]})");
    EXPECT_FALSE(c.method || c.users || c.requests || c.rate || c.plan_json || c.plan_vars);
    EXPECT_TRUE(c.headers.empty());
    EXPECT_FALSE(c.insecure || c.http2 || c.auth || c.verify);
    // By position: every field up to `outPath`, the last one it needs.
    auto arr = read_ok(R"(["http://y/",null,[["A","1"]],null,null,null,null,null,null,null,false,false,false,
                          null,null,null,null,null,null,null,null,false,"/o"])");
    EXPECT_EQ(arr.url, "http://y/");
    ASSERT_EQ(arr.headers.size(), 1u);
}

TEST(LoadTestConfig, RefusesWhatItCannotMean) {
    struct Case {
        const char* json;
        const char* says;
    } cases[] = {
        {R"({"outPath":"/r"})", "missing field `url`"},
        {R"({"url":"u"})", "missing field `outPath`"},
        {R"({"url":null,"outPath":"/r"})", "null"},
        {R"({"url":"u","outPath":"/r","insecure":null})", "null"},
        {R"({"url":"u","outPath":"/r","headers":null})", "null"},
        {R"({"url":"u","outPath":"/r","users":4294967296})", "expected u32"},
        {R"({"url":"u","outPath":"/r","users":-1})", "expected u32"},
        {R"({"url":"u","outPath":"/r","users":2.0})", "floating point"},
        {R"({"url":"u","outPath":"/r","durationSecs":1.5})", "expected u64"},
        {R"({"url":"u","outPath":"/r","method":5})", "expected a string"},
        {R"({"url":"u","outPath":"/r","planVars":[["a","b","c"]]})", "invalid length 3"},
        {R"({"url":"u","outPath":"/r","headers":[["a",1]]})", "expected a string"},
        {R"("text")", "LoadTestConfig"},
    };
    for (const auto& c : cases) {
        auto r = read_load_test_config(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << c.json << " -> " << r.error();
    }
    auto big = read_ok(R"({"url":"u","outPath":"/r","users":4294967295,"rate":5})");
    EXPECT_EQ(*big.users, 4294967295u);
    EXPECT_EQ(*big.rate, 5.0);
}

TEST(LoadTestConfig, ArgumentsFollowTheMeterInterface) {
    struct Case {
        const char* json;
        std::optional<std::string> server;
        Args want;
    } cases[] = {
        {R"({"url":"http://t/","outPath":"/o","insecure":true})",
         std::nullopt,
         {"http://t/", "--events", "ndjson", "--out", "/rep", "--insecure"}},
        {R"({"url":"http://t/","outPath":"/o","headers":[["A","1"],["B","2"]],"body":"x"})",
         "",
         {"http://t/", "--events", "ndjson", "--out", "/rep", "-H", "A: 1", "-H", "B: 2", "--body", "x"}},
        {R"({"url":"u","outPath":"/o","rate":2.5,"sloLatencyMs":800,"spikeDurationSecs":15,"durationSecs":0})",
         std::nullopt,
         {"u", "--events", "ndjson", "--out", "/rep", "--duration", "0s", "--rate", "2.5", "--slo-latency", "800ms",
          "--spike-duration", "15s"}},
        {R"({"url":"u","outPath":"/o","rate":100,"failRate":0.05,"method":"POST","verify":true})",
         "http://ts",
         {"u", "--events", "ndjson", "--out", "/rep", "-X", "POST", "--rate", "100", "--fail-rate", "0.05", "--verify",
          "--server", "http://ts"}},
        {R"({"url":"http://ignored/","users":5,"scenario":"spike","outPath":"/o","planJson":"{}",
             "planVars":[["k","v"]],"insecure":true,"verify":true})",
         "http://ts",
         {"--plan", "/run/plan.meter.json", "--events", "ndjson", "--out", "/rep", "--var", "k=v", "--insecure",
          "--verify", "--server", "http://ts"}},
    };
    for (const auto& c : cases) {
        auto cfg = read_ok(c.json);
        EXPECT_EQ(meter_arguments(cfg, "/run/plan.meter.json", "/rep", c.server), c.want) << c.json;
    }
}

TEST(LoadTestConfig, NumbersAreShortestPlainDecimals) {
    EXPECT_EQ(number_text(10), "10");
    EXPECT_EQ(number_text(0.05), "0.05");
    EXPECT_EQ(number_text(2.5), "2.5");
    EXPECT_EQ(number_text(1e21), "1000000000000000000000");
    EXPECT_EQ(number_text(1e-7), "0.0000001");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::meter_runtime
