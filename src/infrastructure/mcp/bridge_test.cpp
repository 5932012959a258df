#include "infrastructure/mcp/bridge.hpp"

#include <future>

#include <gtest/gtest.h>

#include "infrastructure/mcp/test_support/http_peer.hpp"
#include "platform/log.hpp"

using namespace brevane_lib::infrastructure::mcp;
using namespace std::chrono_literals;
using brevane_lib::infrastructure::mcp::testing::TestPage;
namespace platform = brevane_lib::platform;

namespace {

struct Logged {
    std::mutex m;
    std::vector<std::string> lines;
    Logged() {
        platform::set_log_observer([this](std::string_view line) {
            std::lock_guard l(m);
            lines.emplace_back(line);
        });
    }
    ~Logged() { platform::set_log_observer(nullptr); }
    bool has(std::string_view text) {
        std::lock_guard l(m);
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

std::future<CallOutcome> forward(McpBridge& b, std::string name, std::optional<Duration> limit,
                                 std::string* id = nullptr) {
    auto done = std::make_shared<std::promise<CallOutcome>>();
    auto f = done->get_future();
    auto call_id = b.forward_call(McpCallKind::tool, std::move(name), Json{{"a", 1}}, limit,
                                  [done](CallOutcome o) { done->set_value(std::move(o)); });
    if (id) *id = call_id;
    return f;
}

}  // namespace

TEST(McpRegistration, ReadsTheRecordsAndRefusesWhatTheyCannotHold) {
    auto ok = read_registration(Json::parse(R"({
        "tools": [{"name": "a", "inputSchema": {"type": "object"}, "readOnly": true, "timeoutMs": 1500, "extra": 1},
                  {"name": "b", "description": null, "timeoutMs": null}],
        "resources": [{"uri": "u", "name": "U", "mimeType": "text/plain"}],
        "resourceTemplates": [{"uriTemplate": "t/{x}", "name": "T"}],
        "prompts": [{"name": "p"}, {"name": "q", "arguments": [{"name": "who", "required": null}]}, {"name": "r", "arguments": []}],
        "instructions": "Go."})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->tools.size(), 2u);
    EXPECT_TRUE(ok->tools[0].read_only);
    EXPECT_EQ(ok->tools[0].timeout_ms, 1500u);
    EXPECT_FALSE(ok->tools[1].description);
    EXPECT_TRUE(ok->tools[1].input_schema.is_null());
    EXPECT_FALSE(ok->prompts[0].arguments);
    EXPECT_FALSE((*ok->prompts[1].arguments)[0].required);
    EXPECT_TRUE(ok->prompts[2].arguments && ok->prompts[2].arguments->empty());
    EXPECT_EQ(ok->instructions, "Go.");
    EXPECT_TRUE(read_registration(Json::object()));

    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({"tools":[{"description":"no name"}]})", "missing field `name`"},
        {R"({"tools":[{"name":"a","readOnly":null}]})", "invalid type: null, expected a boolean"},
        {R"({"tools":[{"name":"a","timeoutMs":-1}]})", "u64"},
        {R"({"tools":[{"name":"a","timeoutMs":1.5}]})", "invalid type"},
        {R"({"resourceTemplates":[{"name":"T"}]})", "missing field `uriTemplate`"},
        {R"({"tools":{}})", "invalid type"},
        {R"([1])", "invalid type"},
        {R"("text")", "struct Registration"},
    };
    for (const auto& [text, message] : refused) {
        auto r = read_registration(Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().find(message), std::string::npos) << text << " gave " << r.error();
    }
}

TEST(McpBridge, CarriesACallToThePageAndItsAnswerBack) {
    Logged log;
    TestPage page;
    McpBridge b(page.emitter());
    // Before any registration: refused at once, nothing sent.
    auto early = forward(b, "t", std::nullopt).get();
    ASSERT_FALSE(early);
    EXPECT_EQ(
        bridge_error_text(early.error()),
        "Brevane UI is not ready yet (app still starting or on the sign-in screen). Open the app window and retry.");
    EXPECT_EQ(page.count("mcp://call"), 0u);
    EXPECT_TRUE(log.has("call to t (Tool) rejected: no registration yet"));

    b.store_registration(Registration{});
    EXPECT_TRUE(log.has("registered 0 tool(s), 0 resource(s), 0 resource template(s), 0 prompt(s)"));
    struct Case {
        UiAnswer answer;
        CallOutcome expected;
    };
    const std::vector<Case> cases = {
        {Json{{"content", Json::array()}}, Json{{"content", Json::array()}}},
        {Json(nullptr), Json(nullptr)},
        {std::unexpected(std::string("row gone")),
         std::unexpected(BridgeError{BridgeError::Kind::ui_error, {}, "row gone"})},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string id;
        auto f = forward(b, "t", std::nullopt, &id);
        auto sent = page.wait_for("mcp://call", i);
        EXPECT_EQ(sent["callId"], id);
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(b.complete_bridge_call(id, cases[i].answer));
        EXPECT_FALSE(b.complete_bridge_call(id, cases[i].answer)) << "a second answer finds no call";
        auto got = f.get();
        ASSERT_EQ(got.has_value(), cases[i].expected.has_value());
        if (got)
            EXPECT_EQ(*got, *cases[i].expected);
        else
            EXPECT_EQ(bridge_error_text(got.error()), bridge_error_text(cases[i].expected.error()));
    }
    EXPECT_EQ(b.pending_calls(), 0u);
}

TEST(McpBridge, EndsTheWaitAtTheLimitAndTellsThePageToDropTheCall) {
    Logged log;
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration(Registration{});
    std::string id;
    auto f = forward(b, "slow", 150ms, &id);
    auto got = f.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(bridge_error_text(got.error()), "Brevane UI did not respond within 0.1s.");
    EXPECT_EQ(page.wait_for("mcp://cancel"), (Json{{"callId", id}, {"reason", "timeout"}}));
    EXPECT_TRUE(log.has("<- Tool slow call_id=" + id + " timed out after 150ms"));
    EXPECT_FALSE(b.complete_bridge_call(id, Json::object())) << "a late answer is dropped";

    // A call withdrawn by its caller is never completed.
    bool completed = false;
    auto withdrawn =
        b.forward_call(McpCallKind::tool, "w", Json::object(), std::nullopt, [&](CallOutcome) { completed = true; });
    EXPECT_TRUE(b.cancel_call(withdrawn, "cancelled"));
    EXPECT_EQ(page.wait_for("mcp://cancel", 1), (Json{{"callId", withdrawn}, {"reason", "cancelled"}}));
    EXPECT_FALSE(b.complete_bridge_call(withdrawn, Json::object()));
    EXPECT_FALSE(completed);

    // A page that cannot be reached.
    page.refuse = true;
    auto unreachable = forward(b, "t", std::nullopt).get();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(bridge_error_text(unreachable.error()), "Failed to reach the Brevane UI: no window");
    EXPECT_EQ(b.pending_calls(), 0u);
}

TEST(McpBridge, WritesLimitsAndArgumentsAsTheLogsAndTheAssistantReadThem) {
    const std::vector<std::tuple<std::optional<Duration>, std::string, std::string>> limits = {
        {std::nullopt, "60s", "Brevane UI did not respond within 60.0s."},
        {Duration(1500ms), "1.5s", "Brevane UI did not respond within 1.5s."},
        {Duration(3600s), "600s", "Brevane UI did not respond within 600.0s."},
        {Duration(600001ms), "600s", "Brevane UI did not respond within 600.0s."},
        {Duration(500ms), "500ms", "Brevane UI did not respond within 0.5s."},
        {Duration(15s), "15s", "Brevane UI did not respond within 15.0s."},
    };
    for (const auto& [given, shown, text] : limits) {
        auto settled = settle_limit(given);
        EXPECT_EQ(short_duration(settled), shown);
        EXPECT_EQ(bridge_error_text(BridgeError{BridgeError::Kind::timeout, settled, {}}), text);
    }
    EXPECT_EQ(short_duration(Duration(1500)), "1.5\xC2\xB5s");
    // Compact JSON of 1024 bytes is kept; one byte more is cut at a character.
    auto sized = [](std::size_t n, const std::string& fill) {
        std::string v;
        while (v.size() + fill.size() <= n - 8) v += fill;  // {"a":""} is 8 bytes
        return Json{{"a", v + std::string(n - 8 - v.size(), 'x')}};
    };
    EXPECT_EQ(log_args_text(sized(1024, "x")).size(), 1024u);
    EXPECT_EQ(log_args_text(sized(1025, "x")), sized(1025, "x").dump().substr(0, 1024) + "...<truncated>");
    auto wide = Json{{"a", std::string(1015, 'x') + "\xC3\xA9\xC3\xA9"}};  // 1027 bytes, "é" over the cut
    EXPECT_EQ(log_args_text(wide), wide.dump().substr(0, 1023) + "...<truncated>");
    EXPECT_EQ(log_args_text(Json{{"password", "hunter2"}}).find("hunter2"), std::string::npos);
}

namespace {

std::future<bool> claim(McpBridge& b, const std::string& id, const std::string& host) {
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    b.claim_call(id, host, [p](bool granted) { p->set_value(granted); });
    return f;
}

}  // namespace

TEST(McpBridge, GivesEachCallToExactlyOneToolHost) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    // Long enough that only an owner that never claims lets it pass.
    b.set_takeover_wait(std::chrono::hours(1));
    std::string zeroth, first, second, third;
    // Before any page registered, the first to claim becomes the owner.
    auto f0 = forward(b, "t", 10s, &zeroth);
    EXPECT_TRUE(claim(b, zeroth, "A").get());
    EXPECT_FALSE(claim(b, zeroth, "B").get());
    auto f1 = forward(b, "t", 10s, &first);
    // Another host's claim waits for the owner's, and is refused once the
    // owner has claimed, though it asked first.
    auto other_early = claim(b, first, "B");
    EXPECT_EQ(other_early.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(claim(b, first, "A").get());
    EXPECT_FALSE(other_early.get());
    EXPECT_TRUE(claim(b, first, "A").get()) << "asking again changes nothing";
    EXPECT_FALSE(claim(b, first, "B").get());

    // A page that registers while another owns the calls changes nothing.
    b.adopt_owner("B");
    auto f2 = forward(b, "t", 10s, &second);
    auto b_waits = claim(b, second, "B");
    EXPECT_TRUE(claim(b, second, "A").get());
    EXPECT_FALSE(b_waits.get());

    // The owner went away: a waiting claim gets the call at once, and its
    // host owns the calls from then on.
    auto f3 = forward(b, "t", 10s, &third);
    auto b_takes = claim(b, third, "B");
    b.release_host("A");
    EXPECT_TRUE(b_takes.get());
    EXPECT_FALSE(claim(b, third, "A").get());
    std::string fourth;
    auto f4 = forward(b, "t", 10s, &fourth);
    EXPECT_TRUE(claim(b, fourth, "B").get());
    b.complete_bridge_call(fourth, Json(4));

    // A call that is no longer pending is nobody's.
    ASSERT_TRUE(b.complete_bridge_call(first, Json(1)));
    EXPECT_FALSE(claim(b, first, "A").get());
    EXPECT_FALSE(claim(b, "no-such-call", "A").get());
    b.complete_bridge_call(zeroth, Json(0));
    b.complete_bridge_call(second, Json(2));
    b.complete_bridge_call(third, Json(3));
}

TEST(McpBridge, HandsACallOnWhenItsOwnerNeverClaimsIt) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    b.set_takeover_wait(50ms);
    b.adopt_owner("gone");
    std::string id, later;
    auto f = forward(b, "t", 10s, &id);
    EXPECT_TRUE(claim(b, id, "A").get());
    EXPECT_FALSE(claim(b, id, "gone").get());
    // The new owner's next claims are granted at once.
    auto g = forward(b, "t", 10s, &later);
    EXPECT_TRUE(claim(b, later, "A").get());
    // A claim still waiting when its call ends is refused.
    b.set_takeover_wait(std::chrono::hours(1));
    b.release_host("A");
    b.adopt_owner("other");
    std::string ended;
    auto h = forward(b, "t", 10s, &ended);
    auto waiting = claim(b, ended, "A");
    ASSERT_TRUE(b.cancel_call(ended, "cancelled"));
    EXPECT_FALSE(waiting.get());
    b.complete_bridge_call(id, Json(1));
    b.complete_bridge_call(later, Json(1));
}

TEST(McpBridge, TakesAnAnswerWithItsClaimOnlyFromTheHostTheClaimWouldGoTo) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    b.set_takeover_wait(std::chrono::hours(1));
    std::string first, second, third, fourth;
    // No owner yet: the first host to answer so owns the calls from then on.
    auto f1 = forward(b, "t", 10s, &first);
    auto waiting = claim(b, first, "B");  // granted at once: B owns the calls now
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(b.answer_as_host(first, "A", Json("from A"))) << "the call is B's";
    EXPECT_EQ(f1.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(b.answer_as_host(first, "B", Json("from B")));
    EXPECT_EQ(f1.get().value(), Json("from B"));

    // The owner's answer claims an unclaimed call and refuses the claims that wait.
    auto f2 = forward(b, "t", 10s, &second);
    auto other = claim(b, second, "A");
    EXPECT_EQ(other.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(b.answer_as_host(second, "B", Json(2)));
    EXPECT_FALSE(other.get());
    EXPECT_EQ(f2.get().value(), Json(2));
    EXPECT_FALSE(b.answer_as_host(second, "B", Json(2))) << "answered already";

    // Another host's answer changes nothing: the call still waits for its claims.
    auto f3 = forward(b, "t", 10s, &third);
    EXPECT_FALSE(b.answer_as_host(third, "A", Json(3)));
    EXPECT_FALSE(b.answer_as_host(third, "", Json(3)));
    EXPECT_TRUE(claim(b, third, "B").get());
    EXPECT_TRUE(b.answer_as_host(third, "B", std::unexpected(std::string("it failed"))));
    EXPECT_EQ(f3.get().error().text, "it failed");

    // Once the owner went away, the next host's answer takes the call.
    b.release_host("B");
    auto f4 = forward(b, "t", 10s, &fourth);
    EXPECT_TRUE(b.answer_as_host(fourth, "A", Json(4)));
    EXPECT_EQ(f4.get().value(), Json(4));
    EXPECT_FALSE(b.answer_as_host("no-such-call", "A", Json(0)));
}

TEST(McpBridge, SendsTheCallsNoPageTookAgainForAPageThatLoads) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    b.set_takeover_wait(std::chrono::hours(1));
    std::string taken, waiting;
    auto f1 = forward(b, "t", 10s, &taken);
    auto f2 = forward(b, "u", 10s, &waiting);
    ASSERT_TRUE(claim(b, taken, "A").get());
    b.resend_unclaimed();
    ASSERT_EQ(page.count("mcp://call"), 3u);
    EXPECT_EQ(page.wait_for("mcp://call", 2),
              (Json{{"callId", waiting}, {"kind", "tool"}, {"name", "u"}, {"arguments", {{"a", 1}}}}));
    EXPECT_EQ(page.wait_for("mcp://call", 2), page.wait_for("mcp://call", 1)) << "the same event as the first time";
    b.complete_bridge_call(taken, Json(1));
    b.complete_bridge_call(waiting, Json(2));
    b.resend_unclaimed();
    EXPECT_EQ(page.count("mcp://call"), 3u) << "nothing waits";
}

TEST(McpBridge, AnswersTheCallsAGonePageBeganAndHandsOnTheOthers) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    b.set_takeover_wait(std::chrono::hours(1));
    std::vector<std::string> stopped;
    b.set_abandon_hook([&stopped](const std::string& id) { stopped.push_back(id); });
    std::string begun, queued, others;
    auto f1 = forward(b, "run", 10s, &begun);
    auto f2 = forward(b, "write", 10s, &queued);
    ASSERT_TRUE(claim(b, begun, "A").get());
    ASSERT_TRUE(claim(b, queued, "A").get());
    b.mark_started(begun, "A");
    b.mark_started(queued, "B");  // not B's claim: changes nothing
    // A call the page never claimed is not the page's to lose.
    auto f3 = forward(b, "read", 10s, &others);
    const auto sent = page.count("mcp://call");
    b.release_host("A");

    // Begun: answered at once with the doubt spelled out, its work stopped by the program.
    ASSERT_EQ(f1.wait_for(0s), std::future_status::ready);
    auto o1 = f1.get();
    ASSERT_FALSE(o1);
    EXPECT_EQ(o1.error().text, abandoned_call_text());
    EXPECT_EQ(stopped, std::vector<std::string>{begun});
    // Not begun: out again, and the next page carries it out.
    EXPECT_EQ(page.count("mcp://call"), sent + 1);
    EXPECT_EQ(page.wait_for("mcp://call", sent)["callId"], queued);
    EXPECT_EQ(f2.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(claim(b, queued, "B").get());
    EXPECT_FALSE(claim(b, queued, "A").get());
    ASSERT_TRUE(b.complete_bridge_call(queued, Json("done by B")));
    EXPECT_EQ(f2.get().value(), Json("done by B"));
    EXPECT_TRUE(claim(b, others, "B").get());
    b.complete_bridge_call(others, Json(3));
    EXPECT_EQ(call_work_prefix("abc"), "mcp-call:abc:");
}
