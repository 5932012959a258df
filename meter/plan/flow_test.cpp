#include "plan/flow.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

namespace brevane_meter::plan {
namespace {

using engine::Action;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives one user's flow by hand: no network, answers crafted by the test.
struct Drive {
    std::shared_ptr<RunContext> ctx = std::make_shared<RunContext>();
    std::vector<std::string> logs;
    int stops = 0;
    std::shared_ptr<const Plan> plan;
    std::unique_ptr<engine::UserFlow> flow;
    engine::FlowClock::time_point now{};

    explicit Drive(const json& plan_json, std::function<void(RunContext&)> setup = {}, IterationGate gate = {}) {
        auto p = read_plan_text(plan_json.dump());
        EXPECT_TRUE(p.has_value()) << p.error();
        plan = std::make_shared<const Plan>(p.value_or(Plan{}));
        ctx->log = [this](const std::string& l) { logs.push_back(l); };
        ctx->stop_test = [this] { ++stops; };
        if (setup) setup(*ctx);
        flow = group_flows(plan, 0, ctx, std::move(gate))(7);
    }

    Action next() { return flow->next(now); }

    // Answers every request of a Send with the status (and body, head) the reply function gives.
    bool answer(size_t i, int status, const std::string& body = "", const std::string& head = "") {
        static const std::string none;
        return flow->on_response(
            i, engine::StepResponse{status, head, body, 1'000'000, int64_t(body.size()), false, false, none});
    }

    // Walks the flow for up to `limit` actions, answering each request with
    // `reply(url)`, and lists what it did: "GET url", "sleep Nms", "end".
    std::vector<std::string> run(
        int limit, const std::function<std::pair<int, std::string>(const engine::StepRequest&)>& reply = nullptr) {
        std::vector<std::string> out;
        for (int k = 0; k < limit; ++k) {
            Action a = next();
            if (a.kind == Action::Kind::End) {
                out.push_back("end");
                break;
            }
            if (a.kind == Action::Kind::Sleep) {
                out.push_back(
                    "sleep " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(a.wake - now).count()) + "ms");
                now = a.wake;
                continue;
            }
            std::string line;
            std::vector<std::pair<int, std::string>> replies;
            for (auto* r : a.requests) {
                line += (line.empty() ? "" : " + ") + r->method + " " + r->url;
                replies.push_back(reply ? reply(*r) : std::pair<int, std::string>{200, "{}"});
            }
            out.push_back(line);
            for (size_t i = 0; i < replies.size(); ++i) answer(i, replies[i].first, replies[i].second);
        }
        return out;
    }
};

json http(const std::string& url, json extra = json::object()) {
    json s{{"type", "http"}, {"http", {{"url", url}}}};
    s.update(extra);
    return s;
}

json plan_with(json steps, json group_extra = json::object(), json plan_extra = json::object()) {
    json g{{"name", "g1"}, {"load", {{"kind", "load"}}}, {"steps", std::move(steps)}};
    if (group_extra.is_object()) g.update(group_extra);
    json p{{"planVersion", 1}, {"name", "p"}, {"groups", {g}}};
    if (plan_extra.is_object()) p.update(plan_extra);
    return p;
}

TEST(PlanFlow, VariablesLayerPlanGroupOverridesAndBuiltIns) {
    Drive d(plan_with({http("http://h/{{a}}/{{b}}/{{c}}/{{vu}}/{{iteration}}/{{group}}/{{nope}}")},
                      {{"iterations", 2}, {"variables", {{"b", "group"}, {"c", "group"}}}},
                      {{"variables", {{"a", "plan"}, {"b", "plan"}, {"c", "plan"}}}}),
            [](RunContext& c) {
                c.overrides = {{"c", "override"}};
            });
    EXPECT_EQ(d.run(10), (std::vector<std::string>{"GET http://h/plan/group/override/7/0/g1/{{nope}}",
                                                   "GET http://h/plan/group/override/7/1/g1/{{nope}}", "end"}));
}

TEST(PlanFlow, ExtractedValuesFeedLaterStepsAndOutliveTheIteration) {
    json login =
        http("http://h/login", {{"extractors", {{{"type", "jsonpath"}, {"var", "token"}, {"path", "$.token"}}}}});
    json me =
        http("http://h/me",
             {{"http",
               {{"url", "http://h/me"}, {"headers", {{{"name", "Authorization"}, {"value", "Bearer {{token}}"}}}}}}});
    Drive d(plan_with({me, login, me}, {{"iterations", 2}}));
    std::vector<std::string> auths;
    int n = 0;
    d.run(10, [&](const engine::StepRequest& r) -> std::pair<int, std::string> {
        for (auto& h : r.headers)
            if (h.key == "Authorization") auths.push_back(h.value);
        return {200, R"({"token":"t)" + std::to_string(n++) + "\"}"};
    });
    // Before the first login the name stays as written; afterwards the last value holds.
    EXPECT_EQ(auths, (std::vector<std::string>{"Bearer {{token}}", "Bearer t1", "Bearer t1", "Bearer t4"}));
}

TEST(PlanFlow, OnErrorDecidesWhatFollowsAFailedStep) {
    struct Case {
        std::string on_error;
        std::vector<std::string> want;
        int stops;
    } cases[] = {
        {"", {"GET http://h/a", "GET http://h/b", "GET http://h/a", "GET http://h/b", "end"}, 0},
        {"continue", {"GET http://h/a", "GET http://h/b", "GET http://h/a", "GET http://h/b", "end"}, 0},
        {"stopIteration", {"GET http://h/a", "GET http://h/a", "end"}, 0},
        {"stopVU", {"GET http://h/a", "end"}, 0},
        {"stopTest", {"GET http://h/a", "end"}, 1},
    };
    for (auto& c : cases) {
        json g{{"iterations", 2}};
        if (!c.on_error.empty()) g["onError"] = c.on_error;
        Drive d(plan_with({http("http://h/a"), http("http://h/b")}, g));
        EXPECT_EQ(d.run(10,
                        [](const engine::StepRequest& r) {
                            return std::pair<int, std::string>{r.url.ends_with("/a") ? 503 : 200, ""};
                        }),
                  c.want)
            << c.on_error;
        EXPECT_EQ(d.stops, c.stops) << c.on_error;
    }
}

TEST(PlanFlow, AnswersFailOnStatusAssertionsAndRequiredExtractors) {
    json steps = {
        http("http://h/plain"),
        http("http://h/created", {{"http", {{"url", "http://h/created"}, {"successStatus", "201"}}}}),
        http("http://h/checked", {{"assertions", {{{"type", "bodyContains"}, {"value", "ok"}}}}}),
        http("http://h/lenient", {{"http", {{"url", "http://h/lenient"}, {"failOnAssertion", false}}},
                                  {"assertions", {{{"type", "bodyContains"}, {"value", "ok"}}}}}),
        http("http://h/needs",
             {{"extractors", {{{"type", "header"}, {"var", "id"}, {"header", "X-Id"}, {"required", true}}}}}),
        http("http://h/defaulted",
             {{"extractors",
               {{{"type", "header"}, {"var", "id"}, {"header", "X-Id"}, {"required", true}, {"default", "0"}}}}}),
    };
    struct Case {
        int status;
        std::string body;
        std::vector<bool> failed;  // per step above
    } cases[] = {
        {200, "ok", {false, true, false, false, true, false}},
        {201, "nope", {false, false, true, false, true, false}},
        {404, "ok", {true, true, true, true, true, true}},
    };
    for (auto& c : cases) {
        Drive d(plan_with(steps, {{"iterations", 1}}));
        std::vector<bool> failed;
        for (size_t k = 0; k < steps.size(); ++k) {
            Action a = d.next();
            ASSERT_EQ(a.kind, Action::Kind::Send);
            failed.push_back(d.answer(0, c.status, c.body));
        }
        EXPECT_EQ(failed, c.failed) << c.status << " " << c.body;
        EXPECT_EQ(d.next().kind, Action::Kind::End);
    }
    Drive d(plan_with({http("http://h/x")}, {{"iterations", 1}}));
    ASSERT_EQ(d.next().kind, Action::Kind::Send);
    static const std::string none, why = "Connection refused";
    EXPECT_TRUE(d.flow->on_response(0, engine::StepResponse{0, none, none, 0, 0, true, false, why}));
    EXPECT_EQ(d.logs, std::vector<std::string>{"step groups[0].steps[0] failed: Connection refused"});
}

TEST(PlanFlow, LoopsConditionsAndDisabledSteps) {
    json counter = {{"extractors", {{{"type", "jsonpath"}, {"var", "n"}, {"path", "$.n"}}}}};
    struct Case {
        std::string name;
        json steps;
        std::vector<std::string> want;
        std::vector<std::string> logs;
    } cases[] = {
        {"count",
         {{{"type", "loop"}, {"loop", {{"count", 3}}}, {"steps", {http("http://h/l")}}}, http("http://h/after")},
         {"GET http://h/l", "GET http://h/l", "GET http://h/l", "GET http://h/after", "end"},
         {}},
        {"count zero",
         {{{"type", "loop"}, {"loop", {{"count", 0}}}, {"steps", {http("http://h/l")}}}, http("http://h/z")},
         {"GET http://h/z", "end"},
         {}},
        {"while on an extracted value",
         {{{"type", "loop"}, {"loop", {{"while", "n < 3"}}}, {"steps", {http("http://h/w", counter)}}}},
         {"GET http://h/w", "GET http://h/w", "GET http://h/w", "end"},
         {}},
        {"while capped",
         {{{"type", "loop"}, {"loop", {{"while", "true"}, {"maxIterations", 2}}}, {"steps", {http("http://h/w")}}}},
         {"GET http://h/w", "GET http://h/w", "end"},
         {}},
        {"if and else",
         {{{"type", "if"},
           {"if", {{"expression", "role == 'admin'"}, {"else", {http("http://h/user")}}}},
           {"steps", {http("http://h/admin")}}},
          {{"type", "if"},
           {"if", {{"expression", "role != 'admin'"}, {"else", {http("http://h/user2")}}}},
           {"steps", {http("http://h/admin2")}}}},
         {"GET http://h/admin", "GET http://h/user2", "end"},
         {}},
        {"broken expression",
         {{{"type", "if"},
           {"name", "odd"},
           {"if", {{"expression", "(("}, {"else", {http("http://h/else")}}}},
           {"steps", {http("http://h/then")}}}},
         {"GET http://h/else", "end"},
         {"step odd: "}},
        {"disabled and transaction",
         {{{"type", "transaction"},
           {"steps", {http("http://h/t1"), http("http://h/off", {{"enabled", false}}), http("http://h/t2")}}}},
         {"GET http://h/t1", "GET http://h/t2", "end"},
         {}},
        {"websocket without a connection",
         {{{"type", "ws"}, {"name", "sock"}, {"ws", {{"action", "send"}, {"payload", "x"}}}},
          {{"type", "ws"}, {"ws", {{"action", "close"}}}},
          http("http://h/after")},
         {"GET http://h/after", "end"},
         {"step sock failed: no WebSocket connection is open"}},
    };
    for (auto& c : cases) {
        Drive d(plan_with(c.steps, {{"iterations", 1}, {"variables", {{"role", "admin"}}}}));
        int n = 0;
        EXPECT_EQ(d.run(20,
                        [&](const engine::StepRequest&) {
                            return std::pair<int, std::string>{200, "{\"n\":" + std::to_string(++n) + "}"};
                        }),
                  c.want)
            << c.name;
        ASSERT_EQ(d.logs.size(), c.logs.size()) << c.name;
        for (size_t i = 0; i < c.logs.size(); ++i)
            EXPECT_EQ(d.logs[i].substr(0, c.logs[i].size()), c.logs[i]) << c.name;
    }
}

TEST(PlanFlow, AWhileLoopWithoutACapStopsAtTheDefaultAndSaysSoOnce) {
    json loop = {{"type", "loop"}, {"name", "spin"}, {"loop", {{"while", "1"}}}, {"steps", {http("http://h/w")}}};
    Drive d(plan_with({loop}, {{"iterations", 2}}));
    auto steps = d.run(3000);
    EXPECT_EQ(steps.size(), 2001u);
    EXPECT_EQ(steps.back(), "end");
    EXPECT_EQ(d.logs, std::vector<std::string>{"loop spin stopped after 1000 rounds (no maxIterations set)"});
}

TEST(PlanFlow, ThinkTimesSleepAndParallelStepsGoTogether) {
    json steps = {
        {{"type", "think"}, {"think", {{"kind", "fixed"}, {"duration", "250ms"}}}},
        {{"type", "think"}, {"think", {{"kind", "fixed"}, {"duration", 0}}}},
        {{"type", "parallel"},
         {"steps", {http("http://h/p1"), {{"type", "think"}, {"think", {{"duration", "1s"}}}}, http("http://h/p2")}}},
        {{"type", "think"}, {"think", {{"kind", "gaussian"}, {"mean", "-5s"}, {"stdDev", 0}}}},
    };
    Drive d(plan_with(steps, {{"iterations", 1}}));
    EXPECT_EQ(d.run(10),
              (std::vector<std::string>{"sleep 250ms", "GET http://h/p1 + GET http://h/p2", "sleep 1000ms", "end"}));

    struct Draw {
        json think;
        std::chrono::nanoseconds lo, hi;
    } draws[] = {{{{"kind", "uniform"}, {"min", "200ms"}, {"max", "100ms"}}, 100ms, 200ms},
                 {{{"kind", "gaussian"}, {"mean", "10ms"}, {"stdDev", "50ms"}}, 0ms, 1h}};
    for (const auto& [think, lo, hi] : draws) {
        Drive r(plan_with({{{"type", "think"}, {"think", think}}, http("http://h/x")}, {{"iterations", 300}}));
        int slept = 0;
        for (int k = 0; k < 300; ++k) {
            Action a = r.next();
            if (a.kind == Action::Kind::Sleep) {
                ++slept;
                EXPECT_GE(a.wake - r.now, lo) << think.dump();
                EXPECT_LE(a.wake - r.now, hi) << think.dump();
                r.now = a.wake;
                a = r.next();
            }
            ASSERT_EQ(a.kind, Action::Kind::Send);  // a draw at or below zero sleeps not at all
            r.answer(0, 200);
        }
        if (think["kind"] == "gaussian")
            EXPECT_LT(slept, 300) << "some draws fall below zero";
        else
            EXPECT_EQ(slept, 300);
    }
}

TEST(PlanFlow, TheIterationGateIsAskedUntilItLetsTheUserGo) {
    std::vector<std::chrono::nanoseconds> answers{5ms, 0ns, 0ns};
    size_t asked = 0;
    Drive d(plan_with({http("http://h/a")}, {{"iterations", 2}}), {},
            [&](engine::FlowClock::time_point) { return answers.at(asked++); });
    EXPECT_EQ(d.run(10), (std::vector<std::string>{"sleep 5ms", "GET http://h/a", "GET http://h/a", "end"}));
    EXPECT_EQ(asked, 3u);
}

TEST(PlanFlow, AUserEndsWhenThereIsNothingToSend) {
    Drive d(plan_with({{{"type", "transaction"}}, http("http://h/off", {{"enabled", false}})}));
    EXPECT_EQ(d.run(5), std::vector<std::string>{"end"});
    EXPECT_EQ(d.logs.back(), "thread group g1 has no steps that send or wait; its users end");
}

TEST(PlanFlow, AHeaderWithALineBreakFailsTheStepAndIsNotSent) {
    json inject = http("http://h/x",
                       {{"http", {{"url", "http://h/x"}, {"headers", {{{"name", "X-User"}, {"value", "{{who}}"}}}}}}});
    Drive d(
        plan_with({inject, http("http://h/next")}, {{"iterations", 2}, {"variables", {{"who", "a\r\nX-Admin: 1"}}}}));
    EXPECT_EQ(d.run(10), (std::vector<std::string>{"GET http://h/next", "GET http://h/next", "end"}));
    EXPECT_EQ(d.logs,
              std::vector<std::string>{
                  "step groups[0].steps[0] not sent: header \"X-User\" holds a line break or NUL after substitution"});
}

TEST(PlanFlow, ScriptsReadAndSetVariablesAndTheirFailuresFailTheStep) {
    json steps = {
        http("http://h/{{next}}/{{vu}}",
             {{"preScript", "brevane.vars.set('next', 'n' + brevane.vu.id + '-' + brevane.vu.iteration);"},
              {"postScript",
               "brevane.vars.set('seen', String(brevane.response.json().id));"
               "brevane.test('created', brevane.response.status === 201);"}}),
        http("http://h/after/{{seen}}", {{"preScript", "if (brevane.vu.iteration === 0) throw new Error('boom');"}}),
    };
    Drive d(plan_with(steps, {{"iterations", 2}}));
    std::vector<bool> failed;
    std::vector<std::string> urls;
    for (int k = 0; k < 10; ++k) {
        Action a = d.next();
        if (a.kind != Action::Kind::Send) break;
        urls.push_back(a.requests[0]->url);
        failed.push_back(d.answer(0, urls.size() == 1 ? 201 : 200, R"({"id":)" + std::to_string(urls.size()) + "}"));
    }
    // The second step's pre-script throws in the first iteration, so that step is not sent then.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://h/n7-0/7", "http://h/n7-1/7", "http://h/after/2"}));
    EXPECT_EQ(failed, (std::vector<bool>{false, true, false}));
    ASSERT_EQ(d.logs.size(), 3u);
    EXPECT_EQ(d.logs[0].rfind("step groups[0].steps[1] pre-script: script error: ", 0), 0u) << d.logs[0];
    EXPECT_NE(d.logs[0].find("boom"), std::string::npos);
    EXPECT_EQ(d.logs[1], "step groups[0].steps[0] post-script: test failed: created");
    EXPECT_EQ(d.logs[2], "step groups[0].steps[0] failed: test failed: created");
}

struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("plan-flow-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

std::shared_ptr<data::Source> open_source(const DataSource& d, const std::string& dir) {
    data::SourceSpec spec{d.name,        d.path,      d.format,    d.share,  d.recycle,
                          d.stop_at_eof, d.delimiter, d.no_header, d.columns};
    auto s = data::Source::open(spec, dir);
    EXPECT_TRUE(s.has_value()) << s.error();
    return s.value_or(nullptr);
}

TEST(PlanFlow, DataRowsFeedEachIterationAndTheirEndEndsTheUserOrTheRun) {
    TempDir dir;
    dir.write("users.csv", "name,pin\nann,1\nbob,2\n");
    struct Case {
        json source;
        std::vector<std::string> want;
        int stops;
    } cases[] = {
        {{{"share", "all"}, {"recycle", true}},
         {"GET http://h/ann/1/ann", "GET http://h/bob/2/bob", "GET http://h/ann/1/ann", "end"},
         0},
        {{{"share", "all"}, {"recycle", false}},
         {"GET http://h/ann/1/ann", "GET http://h/bob/2/bob", "GET http://h/{{name}}/{{pin}}/{{users.name}}", "end"},
         0},
        {{{"share", "once"}}, {"GET http://h/ann/1/ann", "GET http://h/bob/2/bob", "end"}, 0},
        {{{"share", "thread"}, {"recycle", false}, {"stopAtEOF", true}},
         {"GET http://h/ann/1/ann", "GET http://h/bob/2/bob", "end"},
         0},
        {{{"share", "all"}, {"recycle", false}, {"stopAtEOF", true}},
         {"GET http://h/ann/1/ann", "GET http://h/bob/2/bob", "end"},
         1},
    };
    for (auto& c : cases) {
        json src{{"name", "users"}, {"path", "users.csv"}, {"format", "csv"}};
        src.update(c.source);
        Drive d(plan_with({http("http://h/{{name}}/{{pin}}/{{users.name}}")}, {{"iterations", 3}},
                          {{"dataSources", {src}}}),
                [&](RunContext& ctx) {
                    ctx.base_dir = dir.path.string();
                    auto p = read_plan_text(plan_with(json::array(), {}, {{"dataSources", {src}}}).dump());
                    ctx.sources.push_back(open_source(p->data_sources[0], ctx.base_dir));
                });
        EXPECT_EQ(d.run(10), c.want) << c.source.dump();
        EXPECT_EQ(d.stops, c.stops) << c.source.dump();
    }
}

}  // namespace
}  // namespace brevane_meter::plan
