// Plan users driven by the real engine against a loopback server.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engine/engine.hpp"
#include "metrics/aggregator.hpp"
#include "plan/flow.hpp"
#include "test_support/http_stub.hpp"

namespace brevane_meter::plan {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string header_line(const std::string& head, const std::string& name) {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

struct Run {
    metrics::Snapshot snap;
    std::vector<std::string> logs;
};

// Runs `users` users of the plan's first group until `answers` requests came back.
Run run_plan(const json& plan_json, int64_t users, size_t answers, meter_testing::HttpStub& stub) {
    auto p = read_plan_text(plan_json.dump());
    EXPECT_TRUE(p.has_value()) << p.error();
    auto plan = std::make_shared<const Plan>(*p);
    auto ctx = std::make_shared<RunContext>();
    auto logs = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    ctx->log = [logs, mu](const std::string& l) {
        std::lock_guard lk(*mu);
        logs->push_back(l);
    };
    ctx->overrides = {{"base", stub.url()}};
    metrics::Aggregator agg;
    engine::Options o;
    o.flow = group_flows(plan, 0, ctx);
    engine::Engine eng(o, {}, agg);
    auto run_ctx = base::Context::make();
    eng.start(run_ctx);
    eng.set_target_users(users);
    for (int i = 0; i < 500 && (stub.requests().size() < answers || agg.snapshot().total < int64_t(answers)); ++i)
        std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 100 && eng.active_users() > 0; ++i) std::this_thread::sleep_for(10ms);
    run_ctx->cancel();
    eng.stop();
    std::lock_guard lk(*mu);
    return {agg.snapshot(), *logs};
}

TEST(PlanFlowEngine, ATokenTakenAtLoginAuthorisesTheNextRequest) {
    std::atomic<int> logins{0};
    meter_testing::HttpStub stub([&](const meter_testing::StubRequest& r) {
        if (r.path == "/login") {
            const int n = logins.fetch_add(1);
            return meter_testing::StubReply{200, R"({"token":"tok-)" + std::to_string(n) + "\"}"};
        }
        const bool ok = header_line(r.headers, "Authorization").starts_with("Bearer tok-");
        return meter_testing::StubReply{ok ? 200 : 401, "{}"};
    });
    json plan = {
        {"planVersion", 1},
        {"name", "login"},
        {"groups",
         {{{"name", "buyers"},
           {"load", {{"kind", "load"}}},
           {"iterations", 2},
           {"steps",
            {{{"type", "http"},
              {"name", "login"},
              {"http",
               {{"method", "POST"},
                {"url", "{{base}}/login"},
                {"body", {{"type", "json"}, {"content", R"({"vu":{{vu}}})"}}}}},
              {"extractors", {{{"type", "jsonpath"}, {"var", "token"}, {"path", "$.token"}, {"required", true}}}}},
             {{"type", "http"},
              {"name", "me"},
              {"http",
               {{"url", "{{base}}/me"},
                {"query", {{{"name", "it"}, {"value", "{{iteration}}"}}}},
                {"auth", {{"type", "bearer"}, {"token", "{{token}}"}}}}},
              {"assertions", {{{"type", "status"}, {"status", {200}}}}}}}}}}}};
    auto run = run_plan(plan, 2, 8, stub);
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 8u);  // 2 users x 2 iterations x 2 steps, then they end
    std::map<std::string, int> paths;
    std::set<std::string> tokens, bodies;
    for (auto& r : reqs) {
        ++paths[r.path];
        if (r.method == "POST") {
            bodies.insert(r.body);
            EXPECT_EQ(header_line(r.headers, "Content-Type"), "application/json");
        } else {
            tokens.insert(header_line(r.headers, "Authorization"));
        }
    }
    EXPECT_EQ(paths, (std::map<std::string, int>{{"/login", 4}, {"/me?it=0", 2}, {"/me?it=1", 2}}));
    EXPECT_EQ(bodies.size(), 2u) << "each user sends its own id";
    EXPECT_EQ(tokens.size(), 4u) << "each me request carries the token of its own login";
    EXPECT_EQ(run.snap.total, 8);
    EXPECT_EQ(run.snap.failed, 0);
    EXPECT_TRUE(run.logs.empty()) << run.logs.front();
}

TEST(PlanFlowEngine, CookiesAndFailuresTravelThroughTheEngine) {
    meter_testing::HttpStub stub([](const meter_testing::StubRequest& r) {
        if (r.path == "/start")  // the stand-in writes no headers of its own, so the cookie rides on the type line
            return meter_testing::StubReply{200, "{}", "application/json\r\nSet-Cookie: sid=s-42; Path=/"};
        if (r.path == "/fail") return meter_testing::StubReply{500, "{}"};
        return meter_testing::StubReply{200, "{}"};
    });
    json plan = {{"planVersion", 1},
                 {"name", "cookies"},
                 {"defaults", {{"cookieJar", true}}},
                 {"groups",
                  {{{"name", "g"},
                    {"load", {{"kind", "load"}}},
                    {"iterations", 1},
                    {"onError", "stopIteration"},
                    {"steps",
                     {{{"type", "http"},
                       {"http", {{"url", "{{base}}/start"}}},
                       {"extractors", {{{"type", "cookie"}, {"var", "sid"}, {"cookie", "sid"}}}}},
                      {{"type", "http"}, {"http", {{"url", "{{base}}/a?sid={{sid}}"}}}},
                      {{"type", "parallel"},
                       {"steps",
                        {{{"type", "http"}, {"http", {{"url", "{{base}}/b"}}}},
                         {{"type", "http"}, {"http", {{"url", "{{base}}/fail"}}}}}}},
                      {{"type", "http"}, {"http", {{"url", "{{base}}/never"}}}}}}}}}};
    auto run = run_plan(plan, 1, 4, stub);
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 4u) << "the failed parallel step ends the iteration";
    EXPECT_EQ(reqs[0].path, "/start");
    EXPECT_EQ(reqs[1].path, "/a?sid=s-42");
    EXPECT_EQ(header_line(reqs[1].headers, "Cookie"), "sid=s-42");
    EXPECT_EQ((std::set<std::string>{reqs[2].path, reqs[3].path}), (std::set<std::string>{"/b", "/fail"}));
    for (size_t i : {2u, 3u})
        EXPECT_EQ(header_line(reqs[i].headers, "Cookie"), "sid=s-42") << "one jar for the whole user";
    EXPECT_EQ(run.snap.total, 4);
    EXPECT_EQ(run.snap.failed, 1);
    ASSERT_EQ(run.logs.size(), 1u);
    EXPECT_EQ(run.logs[0], "step groups[0].steps[2].steps[1] failed: status 500");
}

}  // namespace
}  // namespace brevane_meter::plan
