// The authorization command of a page that opens the authorization page
// itself: the URL reaches that page in an event naming its wait, the wait is
// the page's alone, and the cancel command ends it at once.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/http/test_support/servers.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace {

using nlohmann::json;
namespace lib = brevane_lib::lib;
namespace platform = brevane_lib::platform;

constexpr const char* kPageEvent = "brevane://oauth2-authorization-page";

// Tells the test when the page is handed its authorization URL.
class PageApp : public brevane_test::FakeApp {
  public:
    void emit(std::string_view event, const json& payload) override {
        FakeApp::emit(event, payload);
        if (event == kPageEvent) shown.set_value(payload);
    }
    std::promise<json> shown;
};

using Answer = std::pair<bool, json>;

std::future<Answer> invoke(lib::CommandTable& table, PageApp& app, const std::string& cmd, json args) {
    auto answer = std::make_shared<std::promise<Answer>>();
    platform::Invocation inv;
    inv.cmd = cmd;
    inv.args = std::move(args);
    inv.app = &app;
    inv.respond = [answer](bool ok, json v) { answer->set_value({ok, std::move(v)}); };
    EXPECT_TRUE(lib::invoke_dispatch(table, inv));
    return answer->get_future();
}

TEST(OAuthCommands, APageThatOpensTheSignInItselfGetsTheUrlAndCanCancelTheWait) {
    PageApp app;
    lib::CommandTable table;
    lib::attach_areas(table, &app, {"oauth"});
    const std::string redirect =
        "http://127.0.0.1:" + std::to_string(brevane_lib::infrastructure::http::test_support::free_port()) + "/cb";
    const json args = {{"args",
                        {{"authUrl", "http://127.0.0.1:9/authorize"},
                         {"clientId", "c"},
                         {"redirectUri", redirect},
                         {"pkce", true},
                         {"useBrowser", true}}},
                       {"waitId", "w-1"}};
    auto shown = app.shown.get_future();
    auto waiting = invoke(table, app, "oauth2_authorize", args);
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const json page = shown.get();
    EXPECT_EQ(page["waitId"], "w-1");
    EXPECT_TRUE(page["url"].get<std::string>().starts_with("http://127.0.0.1:9/authorize?client_id=c&")) << page;

    // The name belongs to the wait under way; a second call under it is refused.
    auto again = invoke(table, app, "oauth2_authorize", args).get();
    EXPECT_FALSE(again.first);
    EXPECT_EQ(again.second, "an authorization with waitId w-1 is already under way");

    auto cancelled = invoke(table, app, "oauth2_cancel_authorize", {{"waitId", "w-1"}}).get();
    EXPECT_TRUE(cancelled.first) << cancelled.second;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto answer = waiting.get();
    EXPECT_FALSE(answer.first);
    EXPECT_EQ(answer.second, "authorization cancelled");

    // A cancel for a wait that is over, or never was, changes nothing.
    EXPECT_TRUE(invoke(table, app, "oauth2_cancel_authorize", {{"waitId", "w-1"}}).get().first);
}

}  // namespace
