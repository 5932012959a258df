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

TEST(McpBridge, NamesOnePageInEachCallAndKeepsToIt) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    auto holder = [&](std::size_t n) { return page.wait_for("mcp://call", n)["hostId"]; };
    std::vector<std::future<CallOutcome>> waiting;
    std::vector<std::string> ids;
    auto call = [&] {
        ids.emplace_back();
        waiting.push_back(forward(b, "t", 10s, &ids.back()));
        return page.count("mcp://call") - 1;
    };
    // No page yet: the call names none, and goes to the first that registers.
    auto n = call();
    EXPECT_EQ(
        page.wait_for("mcp://call", n),
        (Json{{"callId", ids[0]}, {"kind", "tool"}, {"name", "t"}, {"arguments", {{"a", 1}}}, {"hostId", nullptr}}));
    b.add_host("loading");
    EXPECT_EQ(holder(n + 1), "loading");
    EXPECT_EQ(page.wait_for("mcp://call", n + 1)["callId"], ids[0]);
    // One page loading its stores, another ready: the ready one is chosen,
    // and keeps the calls while it is ready, whatever registers after it.
    b.add_host("ready");
    b.host_ready("ready");
    EXPECT_EQ(page.count("mcp://call"), n + 2) << "a held call is not offered again";
    EXPECT_EQ(holder(call()), "ready");
    b.add_host("later");
    b.host_ready("later");
    b.add_host("later");  // registering again changes nothing
    EXPECT_EQ(holder(call()), "ready");
    EXPECT_EQ(holder(call()), "ready");
    // A page that cannot carry a call out gives it back: it goes to another
    // page, never again to the same one.
    const auto returned = ids.back();
    b.return_call(returned, "later");  // not its call: nothing changes
    b.return_call(returned, "ready");
    auto again = page.count("mcp://call") - 1;
    EXPECT_EQ(page.wait_for("mcp://call", again)["callId"], returned);
    EXPECT_EQ(holder(again), "later");
    b.return_call(returned, "later");
    EXPECT_EQ(holder(page.count("mcp://call") - 1), "loading");
    const auto sent = page.count("mcp://call");
    b.return_call(returned, "loading");
    EXPECT_EQ(page.count("mcp://call"), sent) << "every page gave it back: it waits for a new page";
    b.add_host("fresh");
    EXPECT_EQ(holder(sent), "fresh");
    EXPECT_EQ(page.wait_for("mcp://call", sent)["callId"], returned);
    // A begun call is not given back.
    const auto begun = ids[1];
    b.mark_started(begun, "ready");
    const auto before = page.count("mcp://call");
    b.return_call(begun, "ready");
    EXPECT_EQ(page.count("mcp://call"), before);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(b.complete_bridge_call(ids[i], Json(i)));
        EXPECT_EQ(waiting[i].get().value(), Json(i));
    }
    b.return_call("no-such-call", "ready");
    EXPECT_EQ(page.count("mcp://call"), before);
}

TEST(McpBridge, AnswersTheCallsAGonePageBeganAndHandsOnTheOthers) {
    TestPage page;
    McpBridge b(page.emitter());
    b.store_registration({});
    std::vector<std::string> stopped;
    b.set_abandon_hook([&stopped](const std::string& id) { stopped.push_back(id); });
    b.add_host("A");
    b.host_ready("A");
    b.add_host("B");
    std::string begun, queued, others;
    auto f1 = forward(b, "run", 10s, &begun);
    auto f2 = forward(b, "write", 10s, &queued);
    b.mark_started(begun, "A");
    b.mark_started(queued, "B");  // not B's call: changes nothing
    b.mark_started(queued, "");
    const auto sent = page.count("mcp://call");
    EXPECT_EQ(page.wait_for("mcp://call", sent - 1)["hostId"], "A");
    b.release_host("A");

    // Begun: answered at once with the doubt spelled out, its work stopped by the program.
    ASSERT_EQ(f1.wait_for(0s), std::future_status::ready);
    auto o1 = f1.get();
    ASSERT_FALSE(o1);
    EXPECT_EQ(o1.error().text, abandoned_call_text());
    EXPECT_EQ(stopped, std::vector<std::string>{begun});
    // Not begun: out again, to the page left (though it still loads).
    ASSERT_EQ(page.count("mcp://call"), sent + 1);
    EXPECT_EQ(page.wait_for("mcp://call", sent)["callId"], queued);
    EXPECT_EQ(page.wait_for("mcp://call", sent)["hostId"], "B");
    EXPECT_EQ(f2.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(b.complete_bridge_call(queued, Json("done by B")));
    EXPECT_EQ(f2.get().value(), Json("done by B"));
    // The page that went away is never named again.
    auto f3 = forward(b, "read", 10s, &others);
    EXPECT_EQ(page.wait_for("mcp://call", sent + 1)["hostId"], "B");
    b.release_host("B");
    EXPECT_EQ(page.count("mcp://call"), sent + 2) << "no page left: it waits for the next";
    b.add_host("C");
    EXPECT_EQ(page.wait_for("mcp://call", sent + 2)["hostId"], "C");
    // A page released when its connection dropped is back once it says it is ready again.
    b.release_host("C");
    EXPECT_EQ(page.count("mcp://call"), sent + 3);
    b.host_ready("C");
    EXPECT_EQ(page.wait_for("mcp://call", sent + 3)["hostId"], "C");
    EXPECT_EQ(page.wait_for("mcp://call", sent + 3)["callId"], others);
    b.complete_bridge_call(others, Json(3));
    EXPECT_EQ(call_work_prefix("abc"), "mcp-call:abc:");
}
