#include "plan/http_step.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace brevane_meter::plan {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Built {
    Plan plan;
    HttpStepPlan step;
    engine::StepRequest req;
    std::optional<std::string> error;
};

// Compiles the first step of the first group and renders it with `vars`.
std::unique_ptr<Built> build(const json& http, const json& plan_extra = json::object(),
                             json group_extra = json::object(),
                             const std::map<std::string, std::string, std::less<>>& vars = {},
                             const std::string& dir = "", json step_extra = json::object()) {
    json step{{"type", "http"}, {"http", http}};
    step.update(step_extra);
    json g{{"name", "g"}, {"load", {{"kind", "load"}}}, {"steps", {step}}};
    g.update(group_extra);
    json p{{"planVersion", 1}, {"name", "p"}, {"groups", {g}}};
    p.update(plan_extra);
    auto read = read_plan_text(p.dump());
    EXPECT_TRUE(read.has_value()) << read.error();
    auto b = std::make_unique<Built>();
    b->plan = *read;
    b->step = HttpStepPlan::compile(b->plan.groups[0].steps[0], b->plan, b->plan.groups[0], dir);
    Lookup look = [&vars](std::string_view n) -> std::optional<std::string_view> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return std::string_view(it->second);
    };
    b->error = b->step.render(b->req, look, "acct-token");
    return b;
}

std::string headers_of(const engine::StepRequest& r) {
    std::string out;
    for (auto& h : r.headers) out += h.key + ": " + h.value + "\n";
    return out;
}

TEST(PlanHttpStep, BuildsUrlHeadersAndAuthFromDefaultsAndTheStep) {
    auto b =
        build({{"method", "post"},
               {"url", "http://h/{{path}}?a=1"},
               {"query", {{{"name", "q q"}, {"value", "{{who}}&x"}}, {{"name", "n"}, {"value", ""}}}},
               {"headers", {{{"name", "X-Step"}, {"value", "{{who}}"}}, {{"name", "x-shared"}, {"value", "step"}}}},
               {"auth", {{"type", "basic"}, {"username", "{{who}}"}, {"password", "p:w"}}}},
              {{"defaults",
                {{"headers",
                  {{{"name", "X-Shared"}, {"value", "default"}},
                   {{"name", "Authorization"}, {"value", "old"}},
                   {{"name", "X-Default"}, {"value", "d"}}}},
                 {"userAgent", "meter/{{who}}"}}}},
              json::object(), {{"path", "items"}, {"who", "ann"}});
    ASSERT_FALSE(b->error) << *b->error;
    EXPECT_EQ(b->req.method, "POST");
    EXPECT_EQ(b->req.url, "http://h/items?a=1&q%20q=ann%26x&n=");
    EXPECT_EQ(headers_of(b->req),
              "X-Default: d\nUser-Agent: meter/ann\nX-Step: ann\nx-shared: step\nAuthorization: Basic " +
                  base64("ann:p:w") + "\n");

    auto bearer = build({{"url", "http://h/"}, {"auth", {{"type", "bearer"}, {"token", "{{t}}"}}}}, json::object(),
                        json::object(), {{"t", "abc"}});
    EXPECT_EQ(headers_of(bearer->req), "Authorization: Bearer abc\n");
    auto account = build({{"url", "http://h/"}, {"auth", {{"type", "brevane"}}}});
    EXPECT_EQ(headers_of(account->req), "Authorization: Bearer acct-token\n");
}

TEST(PlanHttpStep, SettingsLayerDefaultsTransportAndStep) {
    struct Case {
        json defaults, transport, http;
        std::chrono::nanoseconds timeout;
        bool follow, keep_alive, cookie_jar;
    } cases[] = {
        {json::object(), json::object(), json::object(), 0ns, true, true, false},
        {{{"timeout", "5s"}, {"followRedirects", false}, {"keepAlive", false}, {"cookieJar", true}},
         json::object(),
         json::object(),
         5s,
         false,
         false,
         true},
        {{{"timeout", "5s"}, {"keepAlive", false}},
         {{"timeout", "2s"}, {"keepAlive", true}},
         json::object(),
         2s,
         true,
         true,
         false},
        {{{"timeout", "5s"}, {"followRedirects", false}},
         {{"timeout", "2s"}},
         {{"timeout", 750}, {"followRedirects", true}},
         750ms,
         true,
         true,
         false},
    };
    for (auto& c : cases) {
        json http{{"url", "http://h/"}};
        http.update(c.http);
        auto b = build(http, {{"defaults", c.defaults}}, {{"transport", c.transport}});
        EXPECT_EQ(b->req.timeout, c.timeout) << c.defaults.dump() << c.transport.dump() << c.http.dump();
        EXPECT_EQ(b->req.follow_redirects, c.follow);
        EXPECT_EQ(b->req.keep_alive, c.keep_alive);
        EXPECT_EQ(b->req.cookie_jar, c.cookie_jar);
    }
}

TEST(PlanHttpStep, AsksForHeadAndBodyOnlyWhenSomethingReadsThem) {
    struct Case {
        json http, step;
        bool head;
        int64_t body_limit;
    } cases[] = {
        {{{"url", "u"}}, {{"assertions", {{{"type", "status"}}, {{"type", "responseTime"}, {"max", "1s"}}}}}, false, 0},
        {{{"url", "u"}}, {{"assertions", {{{"type", "header"}, {"header", "ETag"}}}}}, true, 0},
        {{{"url", "u"}}, {{"assertions", {{{"type", "bodyContains"}, {"value", "x"}}}}}, false, 1 << 20},
        {{{"url", "u"}, {"failOnAssertion", false}},
         {{"assertions", {{{"type", "bodyContains"}, {"value", "x"}}}}},
         false,
         0},
        {{{"url", "u"}, {"maxBodyBytes", 64}},
         {{"extractors", {{{"type", "regex"}, {"var", "v"}, {"pattern", "x"}}}}},
         false,
         64},
        {{{"url", "u"}}, {{"extractors", {{{"type", "cookie"}, {"var", "v"}, {"cookie", "sid"}}}}}, true, 0},
        {{{"url", "u"}, {"captureBody", true}}, json::object(), false, 1 << 20},
        {{{"url", "u"}}, {{"postScript", "brevane.log(1)"}}, true, 1 << 20},
    };
    for (auto& c : cases) {
        auto b = build(c.http, json::object(), json::object(), {}, "", c.step);
        EXPECT_EQ(b->req.want_head, c.head) << c.http.dump() << c.step.dump();
        EXPECT_EQ(b->req.body_limit, c.body_limit) << c.http.dump() << c.step.dump();
    }
}

TEST(PlanHttpStep, BuildsEachBodyType) {
    std::map<std::string, std::string, std::less<>> vars{{"who", "a&b"}, {"id", "7"}};
    auto dir = std::filesystem::temp_directory_path() / ("plan-body-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "payload.bin", std::ios::binary) << std::string("\x01\x00{{who}}", 8);

    struct Case {
        json body;
        std::string content_type, body_text;
    } cases[] = {
        {{{"type", "raw"}, {"content", "hi {{who}}"}}, "", "hi a&b"},
        {{{"type", "raw"}, {"content", "<x/>"}, {"contentType", "application/xml"}}, "application/xml", "<x/>"},
        {{{"type", "json"}, {"content", R"({"id":{{id}}})"}}, "application/json", R"({"id":7})"},
        {{{"type", "urlencoded"},
          {"fields", {{{"name", "u"}, {"value", "{{who}}"}}, {{"name", "s p"}, {"value", "1"}}}}},
         "application/x-www-form-urlencoded",
         "u=a%26b&s%20p=1"},
        {{{"type", "file"}, {"file", "payload.bin"}}, "application/octet-stream", std::string("\x01\x00{{who}}", 8)},
        {{{"type", "graphql"}, {"query", "query Q { u(id: {{id}}) }"}, {"variables", {{"who", "{{who}}"}, {"n", 1}}}},
         "application/json",
         R"({"query":"query Q { u(id: 7) }","variables":{"n":1,"who":"a&b"}})"},
        {{{"type", "grpc"}, {"service", "pkg.Users"}, {"method", "Get"}, {"content", R"({"id":{{id}}})"}},
         "application/grpc-web+json",
         std::string("\0\0\0\0\x08{\"id\":7}", 13)},
    };
    for (auto& c : cases) {
        auto b = build({{"url", "http://h:8/base/path?x=1"}, {"body", c.body}}, json::object(), json::object(), vars,
                       dir.string());
        ASSERT_FALSE(b->step.problem) << *b->step.problem;
        std::string ct;
        for (auto& h : b->req.headers)
            if (h.key == "Content-Type") ct = h.value;
        EXPECT_EQ(ct, c.content_type) << c.body.dump();
        EXPECT_EQ(b->req.body, c.body_text) << c.body.dump();
        if (c.body["type"] == "grpc") {
            EXPECT_EQ(b->req.url, "http://h:8/pkg.Users/Get");
            EXPECT_EQ(b->req.method, "POST");
        }
    }

    auto form = build(
        {{"url", "http://h/"},
         {"body",
          {{"type", "form"}, {"fields", {{{"name", "a\"b"}, {"value", "{{who}}"}}, {{"name", "n"}, {"value", "2"}}}}}}},
        json::object(), json::object(), vars);
    std::string boundary;
    for (auto& h : form->req.headers)
        if (h.key == "Content-Type") boundary = h.value.substr(h.value.find("boundary=") + 9);
    ASSERT_FALSE(boundary.empty());
    EXPECT_EQ(form->req.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a%22b\"\r\n\r\na&b\r\n--" +
                                  boundary + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n2\r\n--" +
                                  boundary + "--\r\n");

    auto own_type = build({{"url", "u"},
                           {"headers", {{{"name", "content-type"}, {"value", "text/csv"}}}},
                           {"body", {{"type", "json"}, {"content", "a,b"}}}});
    EXPECT_EQ(headers_of(own_type->req), "content-type: text/csv\n");

    auto missing = build({{"url", "u"}, {"body", {{"type", "file"}, {"file", "nope.bin"}}}}, json::object(),
                         json::object(), {}, dir.string());
    ASSERT_TRUE(missing->step.problem.has_value());
    EXPECT_NE(missing->step.problem->find("nope.bin"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(PlanHttpStep, RefusesLineBreaksAndNulsThatSubstitutionBrings) {
    struct Case {
        json http;
        std::string error;
    } cases[] = {
        {{{"url", "http://h/{{bad}}"}}, "the URL holds a line break or NUL after substitution"},
        {{{"url", "u"}, {"headers", {{{"name", "X-A"}, {"value", "{{bad}}"}}}}},
         "header \"X-A\" holds a line break or NUL after substitution"},
        {{{"url", "u"}, {"headers", {{{"name", "{{bad}}"}, {"value", "v"}}}}},
         "header \"x\" holds a line break or NUL after substitution"},
        {{{"url", "u"}, {"headers", {{{"name", "X-N"}, {"value", "{{nul}}"}}}}},
         "header \"X-N\" holds a line break or NUL after substitution"},
        {{{"url", "u"}, {"auth", {{"type", "bearer"}, {"token", "{{bad}}"}}}},
         "header \"Authorization\" holds a line break or NUL after substitution"},
    };
    for (auto& c : cases) {
        auto b = build(c.http, json::object(), json::object(),
                       {{"bad", "x\r\nInjected: 1"}, {"nul", std::string("a\0b", 3)}});
        ASSERT_TRUE(b->error.has_value()) << c.http.dump();
        EXPECT_EQ(*b->error, c.error);
    }
    auto basic = build({{"url", "u"}, {"auth", {{"type", "basic"}, {"username", "{{bad}}"}}}}, json::object(),
                       json::object(), {{"bad", "x\r\ny"}});
    EXPECT_FALSE(basic->error.has_value()) << "base64 carries any byte safely";
}

}  // namespace
}  // namespace brevane_meter::plan
