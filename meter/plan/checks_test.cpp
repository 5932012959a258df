#include "plan/checks.hpp"

#include <gtest/gtest.h>

namespace brevane_meter::plan {
namespace {

Plan read(const std::string& text) {
    auto p = read_plan_text(text);
    EXPECT_TRUE(p.has_value()) << p.error();
    return p.value_or(Plan{});
}

std::string group_with(const std::string& steps) {
    return R"({"planVersion":1,"name":"p","groups":[{"name":"g","load":{"kind":"load"},"steps":[)" + steps + "]}]}";
}

TEST(PlanChecks, ReportsEveryFindingWithItsLocation) {
    struct Case {
        std::string text;
        std::vector<Finding> want;
    } cases[] = {
        {group_with(R"({"type":"http","http":{"url":"http://x/"}})"), {}},
        {R"({"planVersion":2,"name":"  "})",
         {{"planVersion", "unsupported version 2, want 1"},
          {"name", "required"},
          {"groups", "at least one thread group is required"}}},
        {R"({"planVersion":"1","name":"p","groups":[{"name":"g","load":{"kind":"load"}}]})",
         {{"planVersion", "unsupported version \"1\", want 1"}}},
        {R"({"planVersion":1,"name":"p","dataSources":[{"name":" ","path":"","format":"xml","share":"each"},
           {"name":"a","path":"a.csv","format":"json","share":"once"}],"groups":[{"name":"g","load":{"kind":"load"}}]})",
         {{"dataSources[0].name", "required"},
          {"dataSources[0].path", "required"},
          {"dataSources[0].format", "unknown format \"xml\""},
          {"dataSources[0].share", "unknown share \"each\""}}},
        {R"({"planVersion":1,"name":"p","groups":[{"name":"g","load":{"kind":"load"}},
           {"name":"","load":{"kind":"ramp"},"onError":"explode"},{"name":"h","load":{},"onError":"stopTest"}]})",
         {{"groups[1].name", "required"},
          {"groups[1].load.kind", "unknown kind \"ramp\""},
          {"groups[1].onError", "unknown value \"explode\""},
          {"groups[2].load.kind", "unknown kind \"\""}}},
        {group_with(R"({"type":"http","http":{"url":" ","body":{"type":"graphql","query":" "}}},
                     {"type":"http","http":{"url":"http://h/u","body":{"type":"grpc","service":"s"}}},
                     {"type":"http","http":{"url":"http://h/u","body":{"type":"grpc","method":"m"}}})"),
         {{"groups[0].steps[0].http.url", "required"},
          {"groups[0].steps[0].http.body.query", "required for type \"graphql\""},
          {"groups[0].steps[1].http.body.method", "required for type \"grpc\""},
          {"groups[0].steps[2].http.body.service", "required for type \"grpc\""}}},
        {group_with(
             R"({"type":"ws","ws":{"action":"send","payload":" "}},{"type":"ws","ws":{"action":"expect","match":" "}},
                     {"type":"ws","ws":{"action":"send"}},{"type":"ws","ws":{"action":"connect"}},
                     {"type":"ws","ws":{"action":"listen"}},{"type":"ws","ws":{"action":"close"}})"),
         {{"groups[0].steps[1].ws.match", "required for action \"expect\""},
          {"groups[0].steps[2].ws.payload", "required for action \"send\""},
          {"groups[0].steps[3].ws.url", "required for action \"connect\""},
          {"groups[0].steps[4].ws.action", "unknown action \"listen\""}}},
        {group_with(R"({"type":"teleport"},{"type":"loop","loop":{"count":2},"steps":[
                       {"type":"if","if":{"expression":"x","else":[{"type":"http","http":{"url":""}}]},
                        "steps":[{"type":"parallel","steps":[{"type":"wait"}]}]}]})"),
         {{"groups[0].steps[0].type", "unknown type \"teleport\""},
          {"groups[0].steps[1].steps[0].steps[0].steps[0].type", "unknown type \"wait\""},
          {"groups[0].steps[1].steps[0].if.else[0].http.url", "required"}}},
        {group_with(R"({"type":"transaction","name":"t","steps":[{"type":"http","http":{"url":"http://h/u"},
                       "assertions":[{"type":"status"},{"type":"latency"}],
                       "extractors":[{"type":"jsonpath","var":"id"},{"type":"xpath","var":" "}]}]})"),
         {{"groups[0].steps[0].steps[0].assertions[1].type", "unknown type \"latency\""},
          {"groups[0].steps[0].steps[0].extractors[1].type", "unknown type \"xpath\""},
          {"groups[0].steps[0].steps[0].extractors[1].var", "required"}}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(check_plan(read(c.text)), c.want) << c.text;
    }
}

// Values that would run for ever, send nothing, or overflow the schedule are
// findings, so the plan stops with one message instead of running.
TEST(PlanChecks, RefusesValuesThatCannotMeanWhatWasWritten) {
    auto load = [](const std::string& fields) {
        return R"({"planVersion":1,"name":"p","groups":[{"name":"g","load":{"kind":"arrival")" + fields +
               R"(},"steps":[{"type":"http","http":{"url":"http://127.0.0.1/"}}]}]})";
    };
    struct Case {
        std::string text;
        std::vector<Finding> want;
    } cases[] = {
        {load(R"(,"duration":"-3s")"), {{"groups[0].load.duration", "must not be negative"}}},
        {load(R"(,"users":-3)"), {{"groups[0].load.users", "must be at least 1"}}},
        {load(R"(,"users":0)"), {{"groups[0].load.users", "must be at least 1"}}},
        {load(R"(,"rate":0)"), {{"groups[0].load.rate", "must be between 0.001 and 10000000 arrivals per second"}}},
        {load(R"(,"rate":-1)"), {{"groups[0].load.rate", "must be between 0.001 and 10000000 arrivals per second"}}},
        {load(R"(,"rate":1e300)"), {{"groups[0].load.rate", "must be between 0.001 and 10000000 arrivals per second"}}},
        {load(R"(,"maxRPS":-1)"),
         {{"groups[0].load.maxRPS", "must be 0 (no cap) or between 0.001 and 10000000 requests per second"}}},
        {load(R"(,"rate":50,"maxRPS":0,"users":2,"duration":"1s")"), {}},
        {R"({"planVersion":1,"name":"p","maxRequests":-10,"groups":[{"name":"g","load":{"kind":"load"}}]})",
         {{"maxRequests", "must not be negative (absent = no limit)"}}},
        {group_with(R"({"type":"http","http":{"url":"not-a-url"}},{"type":"http","http":{"url":"http://h/a b"}},
                     {"type":"http","http":{"url":"{{base}}/a"}})"),
         {{"groups[0].steps[0].http.url", "invalid URL \"not-a-url\": expected http://host/path or https://host/path"},
          {"groups[0].steps[1].http.url",
           "invalid URL \"http://h/a b\": expected http://host/path or https://host/path"}}},
    };
    for (auto& c : cases) EXPECT_EQ(check_plan(read(c.text)), c.want) << c.text;
}

// The editor's model can hold a typed step without its object, which the reader refuses.
TEST(PlanChecks, ReportsATypedStepWithoutItsObject) {
    Plan p = read(group_with(R"({"type":"think","think":{}})"));
    p.groups[0].steps[0].think.reset();
    p.groups[0].steps.push_back(Step{.type = "http"});
    EXPECT_EQ(check_plan(p), (std::vector<Finding>{{"groups[0].steps[0].think", "required for type \"think\""},
                                                   {"groups[0].steps[1].http", "required for type \"http\""}}));
}

TEST(PlanTargets, ListsHttpUrlsDepthFirstWithElseBranchesAfterTheTrueBranch) {
    Plan p = read(R"({"planVersion":1,"name":"p","groups":[
    {"name":"a","load":{"kind":"load"},"steps":[
      {"type":"http","http":{"url":"http://one/"}},
      {"type":"if","if":{"expression":"x","else":[{"type":"http","http":{"url":"http://four/"}}]},
       "steps":[{"type":"transaction","steps":[{"type":"http","http":{"url":"http://two/"}}]},
                {"type":"http","http":{"url":"  "}},{"type":"ws","ws":{"action":"connect","url":"ws://no/"}},
                {"type":"http","http":{"url":"http://three/"}}]}]},
    {"name":"b","load":{"kind":"load"},"steps":[{"type":"loop","loop":{"count":1},"steps":[
      {"type":"http","enabled":false,"http":{"url":"http://five/"}}]}]}]})");
    EXPECT_EQ(plan_targets(p), (std::vector<std::string>{"http://one/", "http://two/", "http://three/", "http://four/",
                                                         "http://five/"}));
}

}  // namespace
}  // namespace brevane_meter::plan
