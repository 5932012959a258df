// The account commands through the dispatcher: the sign-in configuration and
// the credential-store entries of the account tokens, in memory and in a real
// gnome-keyring on a private D-Bus session.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/app_auth/test_support/keyring_session.hpp"
#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "presentation/commands/test_support/fixed_server.hpp"

namespace aa = brevane_lib::infrastructure::app_auth;
using nlohmann::json;

namespace {

class AppAuthCommands : public brevane_lib::presentation::commands::test_support::CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"app_auth"});
    }
    void SetUp() override {
        CommandFixture::SetUp();
        store_ = std::make_shared<aa::MemoryCredentialStore>();
        aa::set_account_credential_store(store_);
    }
    void TearDown() override { aa::set_account_credential_store(nullptr); }
    std::shared_ptr<aa::MemoryCredentialStore> store_;
};

}  // namespace

TEST_F(AppAuthCommands, ConfigurationIsBuiltInAndFollowsTheOverrides) {
    ::unsetenv("BREVANE_SIGNIN_URL");
    ::unsetenv("BREVANE_SITE_URL");
    auto c = ok("get_app_auth_config", json::object());
    EXPECT_EQ(c["auth_url"], "https://accounts.brevane.app/oauth/authorize");
    EXPECT_EQ(c["redirect_uri"], "https://brevane.app/auth-callback");
    EXPECT_EQ(c["scope"], "openid email profile brevane:default");
    EXPECT_EQ(c["deep_link_scheme"], "brevane");
    EXPECT_EQ(c["deep_link_auth_callback_path"], "auth-callback");
    EXPECT_EQ(c["client_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(ok("get_app_auth_config", json::object()), c);

    ::setenv("BREVANE_SIGNIN_URL", "http://127.0.0.1:47811/", 1);
    ::setenv("BREVANE_SITE_URL", "http://127.0.0.1:47813", 1);
    ::setenv("BREVANE_SERVER_URL", "http://127.0.0.1:47814", 1);
    auto o = ok("get_app_auth_config", json::object());
    EXPECT_EQ(o["auth_url"], "http://127.0.0.1:47811/oauth/authorize");
    EXPECT_EQ(o["redirect_uri"], "http://127.0.0.1:47813/auth-callback");
    EXPECT_EQ(ok("app_auth_endpoints", json::object())["server_url"], "http://127.0.0.1:47814");
    ::unsetenv("BREVANE_SIGNIN_URL");
    ::unsetenv("BREVANE_SITE_URL");
    ::unsetenv("BREVANE_SERVER_URL");
}

TEST_F(AppAuthCommands, TokensAreWrittenReadMovedAndDeletedPerAccount) {
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "u@h"}}), nullptr);
    ok("app_auth_save_tokens", {{"accountId", "u@h"}, {"accessToken", "A"}, {"refreshToken", "R"}});
    ok("app_auth_save_tokens", {{"accountId", "v@h"}, {"accessToken", "B"}, {"refreshToken", nullptr}});
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "u@h"}}), (json{{"accessToken", "A"}, {"refreshToken", "R"}}));
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "v@h"}}),
              (json{{"accessToken", "B"}, {"refreshToken", nullptr}}));
    EXPECT_TRUE(store_->get("app-account-u@h").value().has_value());

    EXPECT_EQ(ok("app_auth_move_tokens", {{"from", "u@h"}, {"to", "w@h"}}), true);
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "u@h"}}), nullptr);
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "w@h"}})["accessToken"], "A");
    EXPECT_EQ(ok("app_auth_move_tokens", {{"from", "gone"}, {"to", "w@h"}}), false);
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "w@h"}})["accessToken"], "A");

    ok("app_auth_delete_tokens", {{"accountId", "w@h"}});
    ok("app_auth_delete_tokens", {{"accountId", "w@h"}});  // a missing entry counts as deleted
    EXPECT_EQ(store_->size(), 1u);
}

// The identity service spends the old refresh token as it answers: the new
// pair is kept before the answer leaves, so a page gone in the meantime does
// not strand the account with a spent token.
TEST_F(AppAuthCommands, ARefreshForAnAccountKeepsTheNewTokensBeforeItAnswers) {
    const std::string answer = R"({"access_token":"A2","token_type":"Bearer","expires_in":60,"refresh_token":"R2"})";
    const auto reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
        "\r\nConnection: close\r\n\r\n" + answer;
    struct Restore {
        ~Restore() { ::unsetenv(aa::kIdentityOriginVar); }
    } restore;
    ok("app_auth_save_tokens", {{"accountId", "u@h"}, {"accessToken", "A1"}, {"refreshToken", "R1"}});
    {
        brevane_lib::presentation::commands::test_support::FixedServer identity(reply);
        ::setenv(aa::kIdentityOriginVar, identity.url().c_str(), 1);
        EXPECT_EQ(ok("refresh_app_token", {{"refreshToken", "R1"}, {"accountId", "u@h"}})["access_token"], "A2");
    }
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "u@h"}}),
              (json{{"accessToken", "A2"}, {"refreshToken", "R2"}}));

    // An answer without a new refresh token keeps the one that was sent; without an account nothing is kept.
    const std::string bare = R"({"access_token":"A3"})";
    const auto bare_reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(bare.size()) +
        "\r\nConnection: close\r\n\r\n" + bare;
    {
        brevane_lib::presentation::commands::test_support::FixedServer identity(bare_reply);
        ::setenv(aa::kIdentityOriginVar, identity.url().c_str(), 1);
        ok("refresh_app_token", {{"refreshToken", "R2"}, {"accountId", "u@h"}});
    }
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "u@h"}}),
              (json{{"accessToken", "A3"}, {"refreshToken", "R2"}}));
    {
        brevane_lib::presentation::commands::test_support::FixedServer identity(reply);
        ::setenv(aa::kIdentityOriginVar, identity.url().c_str(), 1);
        ok("refresh_app_token", {{"refreshToken", "R2"}});
    }
    EXPECT_EQ(ok("app_auth_load_tokens", {{"accountId", "u@h"}})["accessToken"], "A3");
}

TEST_F(AppAuthCommands, BadArgumentsAndBrokenEntriesAreClearErrors) {
    auto [good, err] = call("app_auth_save_tokens", {{"accountId", ""}, {"accessToken", "A"}});
    EXPECT_FALSE(good);
    EXPECT_EQ(err, "invalid args `accountId` for command `app_auth_save_tokens`: the account id is empty");
    auto [g2, e2] = call("app_auth_load_tokens", {{"accountId", 5}});
    EXPECT_FALSE(g2);
    EXPECT_NE(e2.get<std::string>().find("invalid args `accountId`"), std::string::npos);
    ASSERT_TRUE(store_->set("app-account-x", "not json"));
    auto [g3, e3] = call("app_auth_load_tokens", {{"accountId", "x"}});
    EXPECT_FALSE(g3);
    EXPECT_EQ(e3.get<std::string>().rfind("stored account tokens are unreadable: ", 0), 0u);
    EXPECT_EQ(store_->get("app-account-x").value(), "not json");  // nothing is lost
}

// Runs the body inside `dbus-run-session` with a fresh, unlocked gnome-keyring
// of its own (HOME in a temporary folder), by starting this test again there.
TEST(AppAuthKeyring, TokensLiveInTheSecretService) {
    if (aa::test_support::in_keyring_session()) {
        auto store = aa::make_secret_service_store("Brevane-test");
        ASSERT_TRUE(store->remove("app-account-k@h"));
        EXPECT_EQ(store->get("app-account-k@h").value(), std::nullopt);
        ASSERT_TRUE(store->set("app-account-k@h", R"({"access_token":"A","refresh_token":"R"})"))
            << store->set("app-account-k@h", "x").error();
        EXPECT_EQ(store->get("app-account-k@h").value(), R"({"access_token":"A","refresh_token":"R"})");
        ASSERT_TRUE(store->set("app-account-k@h", "second"));
        EXPECT_EQ(store->get("app-account-k@h").value(), "second");
        EXPECT_EQ(store->get("app-account-other").value(), std::nullopt);
        ASSERT_TRUE(store->remove("app-account-k@h"));
        EXPECT_EQ(store->get("app-account-k@h").value(), std::nullopt);
        return;
    }
    aa::test_support::rerun_in_keyring_session("AppAuthKeyring.TokensLiveInTheSecretService");
}
