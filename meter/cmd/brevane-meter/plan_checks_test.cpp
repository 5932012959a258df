// Assertions judged on a fixed answer.
#include "cmd/brevane-meter/plan_checks.hpp"

#include <gtest/gtest.h>

using namespace brevane_meter;
using nlohmann::json;

TEST(PlanAssertions, EachKindJudgesTheAnswer) {
  const std::string head = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Kind:  item \r\n";
  const std::string body = R"({"data":{"id":7,"tags":["a","b"],"name":"box"}})";
  const httpfile::ResponseView r{201, head, body, 120'000'000, static_cast<int64_t>(body.size())};
  struct Case {
    const char* assertion;
    bool pass;
  } cases[] = {
      {R"({"type":"status","status":[200,201]})", true},
      {R"({"type":"status","status":[200]})", false},
      {R"({"type":"status","range":"200-299"})", true},
      {R"({"type":"status","range":"300-399"})", false},
      {R"({"type":"status"})", true},  // no codes: any 2xx
      {R"({"type":"status","status":[201],"not":true})", false},
      {R"({"type":"header","header":"x-kind","value":"item"})", true},
      {R"({"type":"header","header":"X-Kind","value":"other"})", false},
      {R"({"type":"header","header":"Content-Type"})", true},
      {R"({"type":"header","header":"X-Absent"})", false},
      {R"({"type":"bodyContains","value":"{{want}}"})", true},
      {R"({"type":"bodyContains","value":"crate"})", false},
      {R"({"type":"bodyRegex","pattern":"\"id\":\\d+"})", true},
      {R"({"type":"bodyRegex","pattern":"^\\d+$"})", false},
      {R"({"type":"jsonpath","path":"$.data.id","op":"==","value":"7"})", true},
      {R"({"type":"jsonpath","path":"$.data.id","op":">","value":"7"})", false},
      {R"({"type":"jsonpath","path":"$.data.id","op":"<=","value":"7.5"})", true},
      {R"({"type":"jsonpath","path":"$.data.tags[1]","op":"==","value":"b"})", true},
      {R"({"type":"jsonpath","path":"$.data.tags[2]"})", false},
      {R"({"type":"jsonpath","path":"$.data.name","op":"!=","value":"box"})", false},
      {R"({"type":"jsonpath","path":"$.data.name"})", true},
      {R"({"type":"responseTime","max":"200ms"})", true},
      {R"({"type":"responseTime","max":100})", false},
      {R"({"type":"size","maxBytes":1000})", true},
      {R"({"type":"size","maxBytes":10})", false},
      {R"({"type":"size","maxBytes":10,"not":true})", true},
  };
  for (auto& c : cases) {
    auto check = cmd::build_assertions(json::array({json::parse(c.assertion)}), {{"want", "box"}});
    ASSERT_TRUE(check.has_value()) << c.assertion << ": " << check.error();
    EXPECT_EQ((*check)(r), c.pass) << c.assertion;
  }
  // A list passes only when every assertion passes; no assertions means no check.
  auto both = cmd::build_assertions(json::parse(R"([{"type":"status","status":[201]},{"type":"size","maxBytes":10}])"), {});
  ASSERT_TRUE(both.has_value());
  EXPECT_FALSE((*both)(r));
  EXPECT_FALSE(static_cast<bool>(*cmd::build_assertions(json::array(), {})));
  // A body that is not JSON fails a jsonpath assertion instead of throwing.
  const httpfile::ResponseView text{200, head, std::string("not json"), 0, 8};
  auto jp = cmd::build_assertions(json::parse(R"([{"type":"jsonpath","path":"$.a"}])"), {});
  EXPECT_FALSE((*jp)(text));
}

TEST(PlanAssertions, BadAssertionsAreRefusedWithTheirPlace) {
  for (auto* bad : {R"([{"type":"status"},{"type":"bodySize"}])", R"([{"type":"bodyRegex","pattern":"("}])",
                    R"([{"type":"status","range":"2xx"}])", R"([{"type":"responseTime","max":"fast"}])"}) {
    auto c = cmd::build_assertions(json::parse(bad), {});
    ASSERT_FALSE(c.has_value()) << bad;
    EXPECT_NE(c.error().find("assertions["), std::string::npos) << c.error();
  }
}

