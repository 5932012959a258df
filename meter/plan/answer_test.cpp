#include <gtest/gtest.h>

#include <map>

#include "plan/assertions.hpp"
#include "plan/extract.hpp"
#include "plan/template.hpp"

namespace brevane_meter::plan {
namespace {

using nlohmann::json;

Lookup lookup_in(const std::map<std::string, std::string, std::less<>>& m) {
    return [&m](std::string_view n) -> std::optional<std::string_view> {
        auto it = m.find(n);
        if (it == m.end()) return std::nullopt;
        return std::string_view(it->second);
    };
}

TEST(PlanTemplate, ReplacesKnownNamesAndLeavesUnknownOnesAsWritten) {
    std::map<std::string, std::string, std::less<>> vars{{"host", "h:1"}, {"user.id", "7"}, {"e", ""}};
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://{{host}}/u/{{ user.id }}", "http://h:1/u/7"},
        {"{{missing}} and {{ missing }}", "{{missing}} and {{ missing }}"},
        {"{{e}}x{{e}}", "x"},
        {"{{{host}}}", "{h:1}"},
        {"{{host", "{{host"},
        {"{{ho st}}", "{{ho st}}"},
        {"{{}}", "{{}}"},
        {"plain", "plain"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(Template(c.in).render(lookup_in(vars)), c.out) << c.in;
    EXPECT_TRUE(Template("plain").is_literal());
    EXPECT_FALSE(Template("a{{b}}").is_literal());
}

TEST(PlanTemplate, EncodesForUrlsAndBasicAuth) {
    std::string out;
    append_url_encoded(out, "a b&c=d/é~");
    EXPECT_EQ(out, "a%20b%26c%3Dd%2F%C3%A9~");
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("u:p"), "dTpw");
    EXPECT_EQ(base64("user:pass"), "dXNlcjpwYXNz");
    EXPECT_EQ(base64("ab"), "YWI=");
}

struct Reply {
    int status = 200;
    std::string head, body;
    int64_t latency_ns = 5'000'000, bytes = 0;
};

std::optional<std::string> judge(const json& list, const Reply& r,
                                 const std::map<std::string, std::string, std::less<>>& vars = {}) {
    std::vector<Assertion> as;
    for (auto& a : list) {
        auto p = read_plan_text(
            json{{"planVersion", 1},
                 {"groups", {{{"load", json::object()}, {"steps", {{{"type", "transaction"}, {"assertions", {a}}}}}}}}}
                .dump());
        EXPECT_TRUE(p.has_value()) << p.error();
        as.push_back(p->groups[0].steps[0].assertions[0]);
    }
    auto c = Assertions::compile(as);
    EXPECT_TRUE(c.has_value()) << c.error();
    httpfile::ResponseView v{r.status, r.head, r.body, r.latency_ns, r.bytes ? r.bytes : int64_t(r.body.size())};
    return c->failure(Answer(v), lookup_in(vars));
}

TEST(PlanAssertions, JudgeEachTypeAndItsNegation) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Trace: abc\r\n";
    const std::string body = R"({"data":{"items":[{"id":42,"name":"pen"}],"n":"x y"}})";
    struct Case {
        json a;
        int status;
        bool pass;
    } cases[] = {
        {{{"type", "status"}}, 204, true},
        {{{"type", "status"}}, 302, false},
        {{{"type", "status"}, {"status", {201, 404}}}, 404, true},
        {{{"type", "status"}, {"range", "300-399"}}, 302, true},
        {{{"type", "status"}, {"range", "300-399"}, {"status", {200}}}, 200, true},
        {{{"type", "status"}, {"not", true}}, 500, true},
        {{{"type", "header"}, {"header", "x-trace"}}, 200, true},
        {{{"type", "header"}, {"header", "X-Trace"}, {"value", "{{trace}}"}}, 200, true},
        {{{"type", "header"}, {"header", "X-Trace"}, {"value", "abd"}}, 200, false},
        {{{"type", "header"}, {"header", "X-Gone"}, {"not", true}}, 200, true},
        {{{"type", "bodyContains"}, {"value", "\"pen\""}}, 200, true},
        {{{"type", "bodyContains"}, {"value", "ink"}}, 200, false},
        {{{"type", "bodyRegex"}, {"pattern", "\"id\":\\d+"}}, 200, true},
        {{{"type", "jsonpath"}, {"path", "$.data.items[0].id"}}, 200, true},
        {{{"type", "jsonpath"}, {"path", "$.data.items[1].id"}}, 200, false},
        {{{"type", "jsonpath"}, {"path", "$.data.items[0].id"}, {"op", ">="}, {"value", "42"}}, 200, true},
        {{{"type", "jsonpath"}, {"path", "$.data.items[0].id"}, {"op", "<"}, {"value", "42"}}, 200, false},
        {{{"type", "jsonpath"}, {"path", "$.data.items[-1].name"}, {"value", "pen"}}, 200, true},
        {{{"type", "jsonpath"}, {"path", "$.data['n']"}, {"op", "contains"}, {"value", "y"}}, 200, true},
        {{{"type", "jsonpath"}, {"path", "$.data.n"}, {"op", "!="}, {"value", "x y"}}, 200, false},
        {{{"type", "responseTime"}, {"max", "5ms"}}, 200, true},
        {{{"type", "responseTime"}, {"max", 4}}, 200, false},
        {{{"type", "size"}, {"maxBytes", 10}}, 200, false},
        {{{"type", "size"}, {"maxBytes", 10}, {"not", true}}, 200, true},
    };
    for (auto& c : cases) {
        auto f = judge(json::array({c.a}), Reply{c.status, head, body}, {{"trace", "abc"}});
        EXPECT_EQ(!f.has_value(), c.pass) << c.a.dump();
    }
    EXPECT_EQ(
        judge(json::array({{{"type", "status"}}, {{"type", "bodyContains"}, {"value", "ink"}, {"name", "has ink"}}}),
              Reply{200, head, body}),
        "has ink");
    EXPECT_TRUE(
        judge(json::array({{{"type", "jsonpath"}, {"path", "$.a"}}}), Reply{200, head, "not json"}).has_value());
}

TEST(PlanAssertions, PatternsOverLongBodiesNeverEndTheProcess) {
    // Backtracking patterns over a large answer: a stack-recursing matcher dies here.
    const std::string body(300'000, 'x');
    for (const char* p : {"x.*b", "(x|y)+b", "^(x+x+)+y$"})
        EXPECT_TRUE(judge(json::array({{{"type", "bodyRegex"}, {"pattern", p}}}), Reply{200, "", body}).has_value())
            << p;
    EXPECT_FALSE(judge(json::array({{{"type", "bodyRegex"}, {"pattern", "x{5}$"}}}), Reply{200, "", body}).has_value());
    httpfile::ResponseView v{200, "", body + "end=42", 0, 0};
    auto ex = Extractors::compile({{.type = "regex", .var = "n", .pattern = "end=(\\d+)"}});
    ASSERT_TRUE(ex.has_value()) << ex.error();
    std::map<std::string, std::string> got;
    ex->apply(Answer(v), [&](const std::string& k, std::string val) { got[k] = std::move(val); });
    EXPECT_EQ(got["n"], "42");
}

TEST(PlanAssertions, RefuseWhatCannotBeJudged) {
    struct Case {
        Assertion a;
        std::string message;
    } cases[] = {
        {Assertion{.type = "bodyRegex", .pattern = "("}, "assertions[0]: invalid pattern \"(\""},
        {Assertion{.type = "status", .range = "2oo"}, "assertions[0]: invalid status range \"2oo\""},
        {Assertion{.type = "header"}, "assertions[0]: a header assertion names no header"},
        {Assertion{.type = "jsonpath", .op = "~"}, "assertions[0]: unknown operator \"~\""},
        {Assertion{.type = "latency"}, "assertions[0]: unknown type \"latency\""},
    };
    for (auto& c : cases) {
        auto r = Assertions::compile({c.a});
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().substr(0, c.message.size()), c.message);
    }
}

TEST(PlanStatusSet, ReadsRangesListsAndClasses) {
    struct Case {
        std::string text;
        std::vector<int> in, out;
    } cases[] = {
        {"", {200, 204, 302, 399}, {0, 400, 404, 500}},
        {"200-299", {200, 250, 299}, {199, 300, 404}},
        {"200,201, 300-399", {200, 201, 301}, {202, 400}},
        {"2xx,404", {200, 299, 404}, {300, 403}},
    };
    for (auto& c : cases) {
        auto s = StatusSet::parse(c.text);
        ASSERT_TRUE(s.has_value()) << c.text;
        for (int v : c.in) EXPECT_TRUE(s->contains(v)) << c.text << " " << v;
        for (int v : c.out) EXPECT_FALSE(s->contains(v)) << c.text << " " << v;
    }
    for (std::string bad : {"abc", "200-", "300-200", "200,,201", "2yy"})
        EXPECT_EQ(StatusSet::parse(bad).error(), "invalid successStatus " + json(bad).dump());
}

TEST(PlanExtractors, TakeValuesDefaultsAndReportRequiredMisses) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nX-Request-Id: r-1\r\nSet-Cookie: theme=dark; Path=/\r\nSet-Cookie: sid=\"s 9\"; "
        "HttpOnly\r\n";
    const std::string body = R"({"token":"t-123","user":{"id":5,"roles":["a","b"]},"note":"code=AB12"})";
    httpfile::ResponseView v{200, head, body, 0, 0};
    std::vector<Extractor> list{
        {.type = "jsonpath", .var = "token", .path = "$.token"},
        {.type = "jsonpath", .var = "roles", .path = "$.user.roles"},
        {.type = "jsonpath", .var = "uid", .path = "user.id"},
        {.type = "regex", .var = "code", .pattern = "code=([A-Z]+)(\\d+)"},
        {.type = "regex", .var = "digits", .pattern = "code=([A-Z]+)(\\d+)", .group = 2},
        {.type = "regex", .var = "whole", .pattern = "code=\\w+"},
        {.type = "header", .var = "rid", .header = "x-request-id"},
        {.type = "cookie", .var = "sid", .cookie = "sid"},
        {.type = "cookie", .var = "gone", .cookie = "nope", .default_value = "fallback"},
        {.type = "header", .var = "kept", .header = "X-None"},
        {.type = "jsonpath", .var = "must", .path = "$.nope", .required = true},
        {.type = "jsonpath", .var = "must2", .path = "$.nope2", .required = true},
    };
    auto ex = Extractors::compile(list);
    ASSERT_TRUE(ex.has_value()) << ex.error();
    EXPECT_TRUE(ex->needs_head() && ex->needs_body());
    std::map<std::string, std::string> got{{"kept", "before"}};
    auto missing = ex->apply(Answer(v), [&](const std::string& k, std::string val) { got[k] = std::move(val); });
    EXPECT_EQ(missing, "must");
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"token", "t-123"},
                                                       {"roles", R"(["a","b"])"},
                                                       {"uid", "5"},
                                                       {"code", "AB"},
                                                       {"digits", "12"},
                                                       {"whole", "code=AB12"},
                                                       {"rid", "r-1"},
                                                       {"sid", "s 9"},
                                                       {"gone", "fallback"},
                                                       {"kept", "before"}}));

    EXPECT_EQ(Extractors::compile({{.type = "regex", .var = "x", .pattern = "(a)", .group = 2}}).error(),
              "extractors[0]: pattern has no group 2");
    EXPECT_EQ(Extractors::compile({{.type = "xpath", .var = "x"}}).error(), "extractors[0]: unknown type \"xpath\"");
}

}  // namespace
}  // namespace brevane_meter::plan
