// The wait for the in-app sign-in window's redirect, against a window that
// answers as the desktop shell's does.
#include "platform/sign_in_window.hpp"

#include <gtest/gtest.h>

#include "platform/application.hpp"

#include <thread>

namespace brevane_lib::platform {
namespace {

using namespace std::chrono_literals;

class ScriptedWindows : public SignInWindows {
  public:
    std::function<void(Done)> on_open;
    int opened = 0, closed = 0;
    Done pending;
    std::string url, prefix;

    void open(std::string u, std::string p, Done done) override {
        ++opened;
        url = std::move(u);
        prefix = std::move(p);
        pending = done;
        if (on_open) on_open(std::move(done));
    }
    void close() override {
        ++closed;
        if (pending) pending(std::unexpected(std::string("sign-in window closed")));
    }
};

TEST(SignInWindowWait, AnswersTheRedirectTheClosingOrTheTimeLimit) {
    ScriptedWindows redirect;
    redirect.on_open = [](SignInWindows::Done done) {
        std::thread([done] {
            std::this_thread::sleep_for(20ms);
            done(std::string("http://127.0.0.1:47831/callback?code=c&state=s"));
        }).detach();
    };
    auto r = wait_in_sign_in_window(redirect, "https://id.example/auth?x=1", "http://127.0.0.1:47831/callback", 5s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "http://127.0.0.1:47831/callback?code=c&state=s");
    EXPECT_EQ(redirect.url, "https://id.example/auth?x=1");
    EXPECT_EQ(redirect.prefix, "http://127.0.0.1:47831/callback");
    EXPECT_EQ(redirect.closed, 0);

    ScriptedWindows user_closed;
    user_closed.on_open = [](SignInWindows::Done done) { done(std::unexpected(std::string("sign-in window closed"))); };
    auto c = wait_in_sign_in_window(user_closed, "https://id.example/auth", "http://x/cb", 5s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "sign-in window closed");

    // No redirect in time: the window is asked to close, and its late
    // "closed" answer does not replace the time-out.
    ScriptedWindows silent;
    auto t = wait_in_sign_in_window(silent, "https://id.example/auth", "http://x/cb", 50ms);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "authorization timed out");
    EXPECT_EQ(silent.closed, 1);
}

// A page in the sign-in window, or in a window the program's page opened,
// reaches no command: whatever it calls, with any page address, is refused
// before a command runs.
TEST(SignInWindowCalls, AreAllRefused) {
    brevane_config::AppContext ctx = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
    Application app(ctx, AppHooks{}, AppPaths{}, std::vector<std::string>{"brevane"});
    app.add_window(std::make_shared<VirtualWindow>("main", 1200, 800, 1000, 700));
    for (const char* label : {kSignInWindowLabel, kPageWindowLabel}) {
        for (const char* key :
             {"load_items", "oauth2_authorize", "oauth2_get_tokens", "get_settings", "app_auth_load_tokens",
              "plugin:window|close", "plugin:opener|open_url", "plugin:event|listen"}) {
            for (brevane_config::CallOrigin origin :
                 {brevane_config::CallOrigin{false, "http://127.0.0.1:47830/interaction/x"},
                  brevane_config::CallOrigin{true, "brevane-app://localhost/index.html"}}) {
                std::optional<std::pair<bool, nlohmann::json>> out;
                PageCall c{key, nlohmann::json::object(), label, label, origin};
                app.handle_call(c, [&](bool ok, nlohmann::json v) { out = {ok, std::move(v)}; });
                ASSERT_TRUE(out) << key;
                EXPECT_FALSE(out->first) << key;
                EXPECT_EQ(out->second, "Command " + std::string(key) + " not allowed by ACL") << label << " " << key;
            }
        }
    }
}

}  // namespace
}  // namespace brevane_lib::platform
