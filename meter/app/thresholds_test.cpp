// Thresholds judged on fixed figures.
#include "app/thresholds.hpp"

#include <gtest/gtest.h>

using namespace brevane_meter;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(PlanThresholds, RulesAreReadAndJudgedOnTheFinalFigures) {
    auto rules = cmd::read_thresholds(json::parse(R"([
    {"expr":"p95<300"},
    {"expr":" p99 <= 0.5s ","label":"tail"},
    {"expr":"error_rate<1%"},
    {"metric":"rps","op":">=","value":50},
    {"expr":"requests>=1000"}])"));
    ASSERT_TRUE(rules.has_value()) << rules.error();
    ASSERT_EQ(rules->size(), 5u);
    EXPECT_EQ((*rules)[1].label, "tail");
    EXPECT_DOUBLE_EQ((*rules)[1].value, 500);
    EXPECT_DOUBLE_EQ((*rules)[2].value, 0.01);

    metrics::Snapshot s;
    s.total = 1000, s.success = 995, s.failed = 5, s.rps = 80, s.success_rate = 0.995;
    s.latency.p95 = 250, s.latency.p99 = 420;
    scenario::Verdict v{"load", "Held 10 users", {}};
    EXPECT_TRUE(cmd::apply_thresholds(*rules, s, v));
    EXPECT_EQ(v.summary, "Held 10 users; thresholds passed (5)");
    EXPECT_EQ(v.fields["Threshold tail"], "passed (p99 420)");

    s.failed = 20, s.latency.p95 = 301;
    scenario::Verdict f{"load", "Held 10 users", {}};
    EXPECT_FALSE(cmd::apply_thresholds(*rules, s, f));
    EXPECT_EQ(f.summary, "Held 10 users; thresholds FAILED (2 of 5)");
    EXPECT_EQ(f.fields["Threshold p95<300"], "FAILED (p95 301)");
    EXPECT_EQ(f.fields["Threshold error_rate<1%"], "FAILED (error_rate 0.02)");

    // No rules: the verdict is left alone.
    scenario::Verdict none{"load", "Held 10 users", {}};
    EXPECT_TRUE(cmd::apply_thresholds({}, s, none));
    EXPECT_EQ(none.summary, "Held 10 users");
    EXPECT_TRUE(none.fields.empty());

    for (auto* bad : {R"([{"expr":"p95 under 300"}])", R"([{"expr":"latency<3"}])",
                      R"([{"metric":"p95","op":"~","value":1}])", R"([{"metric":"p95","op":"<"}])"}) {
        auto r = cmd::read_thresholds(json::parse(bad));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().rfind("thresholds[0]: ", 0), 0u) << r.error();
    }
}

TEST(PlanThresholds, GroupRulesAndRulesThatStopTheRun) {
    auto rules = cmd::read_thresholds(json::parse(R"([
    {"expr":"p95<300","group":"api"},
    {"expr":"error_rate<5%","abortOnFail":true,"delayAbortEval":"2s","label":"errors"},
    {"expr":"p99<100","group":"missing"}])"));
    ASSERT_TRUE(rules.has_value()) << rules.error();
    EXPECT_EQ((*rules)[1].delay_abort_eval, 2s);
    metrics::Snapshot all, api;
    all.total = 100, all.failed = 10, all.latency.p95 = 900;
    api.total = 50, api.latency.p95 = 200;
    cmd::Figures figures = [&](const std::string& g) -> const metrics::Snapshot* {
        return g.empty() ? &all : g == "api" ? &api : nullptr;
    };
    scenario::Verdict v{"plan", "ran", {}};
    EXPECT_FALSE(cmd::apply_thresholds(*rules, figures, v));
    EXPECT_EQ(v.fields["Threshold p95<300"], "passed (api p95 200)") << "judged on the group alone";
    EXPECT_EQ(v.fields["Threshold errors"], "FAILED (error_rate 0.1)");
    EXPECT_EQ(v.fields["Threshold p99<100"], "FAILED (no thread group \"missing\")");
    EXPECT_EQ(cmd::failing_abort_rule(*rules, figures, 1s), std::nullopt) << "not before its delay";
    EXPECT_EQ(cmd::failing_abort_rule(*rules, figures, 2s), "errors");
    all.failed = 1;
    EXPECT_EQ(cmd::failing_abort_rule(*rules, figures, 3s), std::nullopt);
    EXPECT_EQ(cmd::failing_abort_rule(*rules, figures, 3s).has_value(), false);
}

TEST(PlanThresholds, RuleTextsAreReadPartByPart) {
    struct Case {
        const char* text;
        bool read;
        const char* metric = "";
        const char* op = "";
        const char* number = "";
        const char* unit = "";
    };
    for (const Case& c : std::initializer_list<Case>{
             {"p95<300", true, "p95", "<", "300"},
             {" p99 <= 0.5s ", true, "p99", "<=", "0.5", "s"},
             {"error_rate<1%", true, "error_rate", "<", "1", "%"},
             {"_x\t>=\t-1.25 ms", true, "_x", ">=", "-1.25", "ms"},
             {"a!=5", true, "a", "!=", "5"},
             {"a==5", true, "a", "==", "5"},
             {"a=5s", true, "a", "=", "5", "s"},
             {"p95 under 300", false},
             {"p95=<5", false},
             {"p95<5m", false},
             {"p95<5.", false},
             {"p95<.5", false},
             {"p95<5 s s", false},
             {"9p<5", false},
             {"p95<", false},
             {"", false},
         }) {
        auto r = cmd::read_rule_text(c.text);
        ASSERT_EQ(r.has_value(), c.read) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->metric, c.metric) << c.text;
        EXPECT_EQ(r->op, c.op) << c.text;
        EXPECT_EQ(r->number, c.number) << c.text;
        EXPECT_EQ(r->unit, c.unit) << c.text;
    }
}
