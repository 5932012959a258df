#include "plan/model.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace brevane_meter::plan {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(PlanDuration, ReadsTextsAndMillisecondNumbers) {
    struct Case {
        json in;
        int64_t ns;
    } ok[] = {
        {"1m30s", 90'000'000'000},
        {"90s", 90'000'000'000},
        {90000, 90'000'000'000},
        {"0", 0},
        {"", 0},
        {"  ", 0},
        {" 250ms ", 250'000'000},
        {"1.5s", 1'500'000'000},
        {".5s", 500'000'000},
        {"-1.5s", -1'500'000'000},
        {"+2s", 2'000'000'000},
        {"1h30m", 5'400'000'000'000},
        {"3us", 3'000},
        {"3\xC2\xB5s", 3'000},
        {"7ns", 7},
        {-1500, -1'500'000'000},
        {0.25, 250'000},
    };
    for (auto& c : ok) {
        auto d = read_duration(c.in);
        ASSERT_TRUE(d.has_value()) << c.in.dump() << ": " << d.error();
        ASSERT_TRUE(d->has_value()) << c.in.dump();
        EXPECT_EQ(d->value().count(), c.ns) << c.in.dump();
    }
    auto unset = read_duration(json());
    ASSERT_TRUE(unset.has_value());
    EXPECT_FALSE(unset->has_value());

    struct Bad {
        json in;
        std::string message;
    } bad[] = {
        {"1x", "invalid duration \"1x\""},
        {"5", "invalid duration \"5\""},
        {"5.s", "invalid duration \"5.s\""},
        {"-", "invalid duration \"-\""},
        {"1s2", "invalid duration \"1s2\""},
        {" 1x", "invalid duration \" 1x\""},
        {"-0", "invalid duration \"-0\""},
        {true, "invalid duration value: true"},
        {json::array({1}), "invalid duration value: [1]"},
        {json::object({{"ms", 5}}), "invalid duration value: {\"ms\":5}"},
    };
    for (auto& c : bad) {
        auto d = read_duration(c.in);
        ASSERT_FALSE(d.has_value()) << c.in.dump();
        EXPECT_EQ(d.error(), c.message);
    }
}

TEST(PlanRead, FailuresNameTheirLocation) {
    const std::string group = R"({"name":"g","load":{"kind":"load"},"steps":[STEPS]})";
    auto with_steps = [&](const std::string& steps) {
        std::string g = group;
        g.replace(g.find("STEPS"), 5, steps);
        return R"({"planVersion":1,"name":"p","groups":[)" + g + "]}";
    };
    struct Case {
        std::string text, message;
    } cases[] = {
        {"[1]", "parsePlan: expected an object at $"},
        {"null", "parsePlan: expected an object at $"},
        {"{}", "parsePlan: missing required field \"planVersion\""},
        {R"({"name":"x"})", "parsePlan: missing required field \"planVersion\""},
        {R"({"planVersion":1,"defaults":[]})", "parsePlan: expected an object at defaults"},
        {R"({"planVersion":1,"dataSources":[{"name":"a"},3]})", "parsePlan: expected an object at dataSources[1]"},
        {R"({"planVersion":1,"groups":[null]})", "parsePlan: expected an object at groups[0]"},
        {R"({"planVersion":1,"groups":[{"name":"g"}]})", "parsePlan: expected an object at groups[0].load"},
        {R"({"planVersion":1,"groups":[{"load":{}},{"load":null}]})",
         "parsePlan: expected an object at groups[1].load"},
        {R"({"planVersion":1,"groups":[{"load":{},"transport":true}]})", "parsePlan: expected an object at transport"},
        {R"({"planVersion":1,"groups":[{"load":{"stages":[{"users":1},[]]}}]})",
         "parsePlan: expected an object at stage"},
        {with_steps(R"({"type":"think","think":{}},7)"), "parsePlan: expected an object at groups[0].steps[1]"},
        {with_steps(R"({"type":"http"})"), "parsePlan: expected an object at groups[0].steps[0].http"},
        {with_steps(R"({"type":"think","think":null})"), "parsePlan: expected an object at groups[0].steps[0].think"},
        {with_steps(R"({"type":"transaction","steps":[{"type":"think","think":{}},{"type":"loop"}]})"),
         "parsePlan: expected an object at groups[0].steps[0].steps[1].loop"},
        {with_steps(R"({"type":"if","if":{"else":[{"type":"ws","ws":"x"}]}})"),
         "parsePlan: expected an object at groups[0].steps[0].if.else[0].ws"},
        {with_steps(R"({"type":"if"})"), "parsePlan: expected an object at groups[0].steps[0].if"},
        {with_steps(R"({"type":"http","http":{"url":"u","body":"x"}})"), "parsePlan: expected an object at body"},
        {with_steps(R"({"type":"http","http":{"url":"u","auth":[]}})"), "parsePlan: expected an object at auth"},
        {with_steps(R"({"type":"http","http":{"url":"u"},"assertions":[{},1]})"),
         "parsePlan: expected an object at groups[0].steps[0].assertions[1]"},
        {with_steps(R"({"type":"http","http":{"url":"u"},"extractors":[null]})"),
         "parsePlan: expected an object at groups[0].steps[0].extractors[0]"},
        {R"({"planVersion":1,"groups":[{"load":{"duration":"1x"}}]})",
         "parsePlan: invalid duration \"1x\" at groups[0].load.duration"},
        {R"({"planVersion":1,"maxDuration":false})", "parsePlan: invalid duration value: false at $.maxDuration"},
        {R"({"planVersion":1,"groups":[{"load":{"users":"ten"}}]})",
         "parsePlan: expected a number at groups[0].load.users"},
        {R"({"planVersion":1,"groups":[{"load":{"users":2.7}}]})",
         "parsePlan: expected a whole number at groups[0].load.users"},
        {with_steps(R"({"type":"http","http":{"url":"u","method":7}})"),
         "parsePlan: expected a text at groups[0].steps[0].http.method"},
        {with_steps(R"({"type":"http","http":{"url":"u"},"assertions":[{"type":"status","status":[200,1e300]}]})"),
         "parsePlan: expected a status code (0 to 999) at groups[0].steps[0].assertions[0].status[1]"},
        {R"({"planVersion":1,"variables":{"v":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
         "parsePlan: invalid JSON: nested deeper than 256 levels"},
    };
    for (auto& c : cases) {
        auto p = read_plan_text(c.text);
        ASSERT_FALSE(p.has_value()) << c.text;
        EXPECT_EQ(p.error(), c.message) << c.text;
    }
    // Numbers past the double range are refused like any other unreadable JSON.
    for (const char* huge : {R"({"planVersion":1,"maxRequests":3E770})", R"({"planVersion":1e400})"}) {
        auto p = read_plan_text(huge);
        ASSERT_FALSE(p.has_value()) << huge;
        EXPECT_EQ(p.error().rfind("parsePlan: invalid JSON: ", 0), 0u) << p.error();
    }
    auto broken = read_plan_text("{\"planVersion\":1,");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().rfind("parsePlan: invalid JSON: ", 0), 0u) << broken.error();
    EXPECT_GT(broken.error().size(), std::string("parsePlan: invalid JSON: ").size());
}

TEST(PlanRead, AppliesDefaultsAndKeepsWhatTheChecksJudge) {
    auto p = read_plan_text(
        R"({"planVersion":2,"groups":[{"load":{"kind":"stages","stages":[{"users":5},{"duration":"10s"}]},
    "steps":[{"type":"http","http":{"url":"http://x/"}},{"type":"teleport","name":"odd","steps":[{"type":"think","think":{}}]}]}]})");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->plan_version, 2);
    EXPECT_EQ(p->name, "");
    EXPECT_TRUE(p->data_sources.empty());
    EXPECT_FALSE(p->defaults.timeout.has_value());
    ASSERT_EQ(p->groups.size(), 1u);
    const auto& g = p->groups[0];
    ASSERT_EQ(g.load.stages.size(), 2u);
    EXPECT_EQ(g.load.stages[0].duration, nanoseconds(0));
    EXPECT_EQ(g.load.stages[0].users, 5);
    EXPECT_EQ(g.load.stages[1].duration, std::chrono::seconds(10));
    EXPECT_FALSE(g.load.stages[1].users.has_value());
    ASSERT_EQ(g.steps.size(), 2u);
    EXPECT_EQ(g.steps[0].http->method, "GET");
    EXPECT_EQ(g.steps[1].type, "teleport");
    EXPECT_EQ(g.steps[1].name, "odd");
    EXPECT_EQ(g.steps[1].steps.size(), 1u);

    auto empty = read_plan_text(R"({"planVersion":1})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->groups.empty());
    EXPECT_TRUE(empty->thresholds.is_array());
}

// The run history keeps the in-memory model: durations as milliseconds and
// every key written, empty lists and objects included.
TEST(PlanRead, ReadsAFullPlanInBothDurationForms) {
    const std::string text = R"J({"planVersion":1,"name":"checkout","variables":{"host":"http://h","n":3},
    "secrets":["token"],"dataSources":[{"name":"users","path":"u.csv","format":"csv","share":"thread","recycle":true,
      "stopAtEOF":true,"delimiter":";","noHeader":true,"columns":["a","b"],"groups":{"x":1}}],
    "defaults":{"timeout":5000,"insecure":true,"http2":false,"keepAlive":false,"followRedirects":false,"cookieJar":true,
      "maxBodyBytes":1024,"headers":[{"name":"X-A","value":"1"}],"userAgent":"ua"},
    "groups":[{"name":"buyers","startAfter":"2s","load":{"kind":"arrival","rate":2.5,"maxVUs":9,"preAllocVUs":3,
        "maxRPS":100,"gracefulStop":"1s","rampDown":"3s","users":4,"duration":"1m","rampUp":0},
      "variables":{"g":"1"},"transport":{"timeout":"2s","keepAlive":true},"iterations":3,"onError":"stopVU",
      "steps":[{"type":"http","name":"login","enabled":false,"http":{"method":"POST","url":"{{host}}/login",
          "headers":[{"name":"A","value":"b"}],"query":[{"name":"q","value":"1"}],
          "body":{"type":"graphql","query":"{ me }","variables":{"id":1}},"auth":{"type":"basic","username":"u","password":"p"},
          "timeout":"750ms","followRedirects":false,"captureBody":true,"failOnAssertion":false,"maxBodyBytes":10,
          "successStatus":"200,201"},
        "assertions":[{"type":"status","not":true,"status":[200,201],"range":"200-299"},{"type":"responseTime","max":250}],
        "extractors":[{"type":"regex","var":"t","pattern":"t=(\\d+)","group":1,"match":{"any":true},"default":"0","required":true}],
        "preScript":"a()","postScript":"b()"},
        {"type":"loop","loop":{"while":"n < 3","maxIterations":7},"steps":[]},
        {"type":"if","if":{"expression":"x","else":[{"type":"think","think":{"kind":"uniform","min":"1s","max":2000}}]}},
        {"type":"ws","ws":{"action":"expect","match":"hi","regex":true,"timeout":"1s","connId":"c"}}]}],
    "thresholds":[{"expr":"p95<300"}],"maxRequests":500,"maxDuration":60000})J";
    auto p = read_plan_text(text);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->name, "checkout");
    ASSERT_EQ(p->variables.size(), 2u);
    EXPECT_EQ(p->variables[1], (std::pair<std::string, std::string>{"n", "3"}));
    EXPECT_EQ(p->secrets, std::vector<std::string>{"token"});
    const auto& ds = p->data_sources.at(0);
    EXPECT_EQ(ds.share, "thread");
    EXPECT_EQ(ds.recycle, true);
    EXPECT_TRUE(ds.stop_at_eof && ds.no_header);
    EXPECT_EQ(ds.delimiter, ";");
    EXPECT_EQ(ds.columns, json::parse(R"(["a","b"])"));
    EXPECT_EQ(ds.groups, json::parse(R"({"x":1})"));
    EXPECT_EQ(p->defaults.timeout, milliseconds(5000));
    EXPECT_EQ(p->defaults.cookie_jar, true);
    EXPECT_EQ(p->defaults.keep_alive, false);
    EXPECT_EQ(p->defaults.max_body_bytes, 1024);
    EXPECT_EQ(p->defaults.user_agent, "ua");
    const auto& g = p->groups.at(0);
    EXPECT_EQ(g.start_after, std::chrono::seconds(2));
    EXPECT_EQ(g.load.kind, "arrival");
    EXPECT_EQ(g.load.rate, 2.5);
    EXPECT_EQ(g.load.max_vus, 9);
    EXPECT_EQ(g.load.pre_alloc_vus, 3);
    EXPECT_EQ(g.load.max_rps, 100);
    EXPECT_EQ(g.load.graceful_stop, std::chrono::seconds(1));
    EXPECT_EQ(g.load.ramp_down, std::chrono::seconds(3));
    EXPECT_EQ(g.load.ramp_up, nanoseconds(0));
    EXPECT_EQ(g.transport->timeout, std::chrono::seconds(2));
    EXPECT_EQ(g.transport->keep_alive, true);
    EXPECT_EQ(g.iterations, 3);
    EXPECT_EQ(g.on_error, "stopVU");
    const auto& s = g.steps.at(0);
    EXPECT_EQ(s.enabled, false);
    EXPECT_EQ(s.http->method, "POST");
    EXPECT_EQ(s.http->body->type, "graphql");
    EXPECT_EQ(s.http->body->variables, json::parse(R"({"id":1})"));
    EXPECT_EQ(s.http->auth->password, "p");
    EXPECT_EQ(s.http->timeout, milliseconds(750));
    EXPECT_EQ(s.http->success_status, "200,201");
    EXPECT_EQ(s.assertions.at(0).status, (std::vector<int64_t>{200, 201}));
    EXPECT_TRUE(s.assertions.at(0).negate);
    EXPECT_EQ(s.assertions.at(1).max, milliseconds(250));
    EXPECT_EQ(s.extractors.at(0).group, 1);
    EXPECT_EQ(s.extractors.at(0).default_value, "0");
    EXPECT_EQ(s.extractors.at(0).match, json::parse(R"({"any":true})"));
    EXPECT_EQ(s.pre_script, "a()");
    EXPECT_EQ(g.steps.at(1).loop->while_expr, "n < 3");
    EXPECT_EQ(g.steps.at(1).loop->max_iterations, 7);
    EXPECT_FALSE(g.steps.at(1).loop->count.has_value());
    const auto& think = g.steps.at(2).if_->else_steps.at(0).think;
    EXPECT_EQ(think->max, milliseconds(2000));
    EXPECT_EQ(g.steps.at(3).ws->conn_id, "c");
    EXPECT_EQ(p->thresholds.size(), 1u);
    EXPECT_EQ(p->max_requests, 500);
    EXPECT_EQ(p->max_duration, std::chrono::minutes(1));
}

TEST(PlanRead, ReadsAFileAndNamesAMissingOne) {
    auto dir = std::filesystem::temp_directory_path() / ("plan-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "p.meter.json").string();
    std::ofstream(path) << R"({"planVersion":1,"name":"from file"})";
    auto p = read_plan_file(path);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->name, "from file");
    auto missing = read_plan_file((dir / "nope.json").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("nope.json"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brevane_meter::plan
