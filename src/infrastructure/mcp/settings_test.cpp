#include "infrastructure/mcp/settings.hpp"

#include <gtest/gtest.h>

#include "infrastructure/app_auth/credential_store.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure;
using namespace brevane_lib::infrastructure::mcp;

namespace {

struct Db : ::testing::Test {
    brevane_lib::platform::test_support::TempDir dir;
    std::unique_ptr<db::Connection> conn;
    void SetUp() override {
        auto c = db::open_app_database(dir.path() / "brevane.db");
        ASSERT_TRUE(c) << c.error();
        conn = std::move(*c);
    }
    void put(std::string_view key, std::string_view value) { ASSERT_TRUE(mcp_setting_put(*conn, key, value)); }
    std::optional<std::string> get(std::string_view key) { return mcp_setting_get(*conn, key).value(); }
};

// A store that refuses every write, as a locked keyring does.
struct RefusingStore final : app_auth::CredentialStore {
    std::expected<std::optional<std::string>, std::string> get(const std::string&) override {
        return std::optional<std::string>{};
    }
    std::expected<void, std::string> set(const std::string&, const std::string&) override {
        return std::unexpected(std::string("the keyring is locked"));
    }
    std::expected<void, std::string> remove(const std::string&) override { return {}; }
};

}  // namespace

TEST(McpSettings, ReadsThePortAsANumberClampedToTheUserRange) {
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {std::nullopt, 4630},
        {"", 4630},
        {"abc", 4630},
        {"-1", 4630},
        {"+", 4630},
        {"-", 4630},
        {"4294967296", 4630},
        {"12ab", 4630},
        {" 8080 ", 8080},
        {"+8080", 8080},
        {"80", 1024},
        {"0", 1024},
        {"70000", 65535},
        {"4294967295", 65535},
        {"1024", 1024},
        {"65535", 65535},
        {"\xC2\xA0"
         "5000\t",
         5000},
        {"++1", 4630},
        {"5 000", 4630},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port_setting(text), port) << text.value_or("(absent)");
}

TEST_F(Db, FlagsAreOnOnlyForExactlyOne) {
    EXPECT_FALSE(mcp_flag(*conn, kEnabledKey));
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"true", false}, {"yes", false}, {"01", false}, {" 1", false}, {"1 ", false}}) {
        put(kEnabledKey, value);
        EXPECT_EQ(mcp_flag(*conn, kEnabledKey), on) << value;
    }
    put(kPortKey, "5000");
    EXPECT_EQ(mcp_port_setting(*conn), 5000);
    ASSERT_TRUE(conn->run("UPDATE settings SET value = NULL WHERE key = 'mcp_port'"));
    EXPECT_FALSE(mcp_setting_get(*conn, kPortKey));
    EXPECT_EQ(mcp_port_setting(*conn), 4630);
}

TEST_F(Db, TheTokenIsMadeOnceMovedOutOfTheTableAndReplacedOnlyOnRequest) {
    auto t = new_mcp_token();
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(t, new_mcp_token());

    // Made when missing, then the same on every later call.
    app_auth::MemoryCredentialStore fresh;
    auto made = ensure_mcp_token(*conn, fresh);
    ASSERT_TRUE(made);
    EXPECT_EQ(ensure_mcp_token(*conn, fresh).value(), *made);

    // A store entry wins: the table's row is neither read nor deleted.
    put(kLegacyTokenKey, "old-clear-text");
    EXPECT_EQ(ensure_mcp_token(*conn, fresh).value(), *made);
    EXPECT_EQ(get(kLegacyTokenKey), "old-clear-text");

    // Without one, the row's value moves into the store, unchanged.
    app_auth::MemoryCredentialStore empty;
    EXPECT_EQ(ensure_mcp_token(*conn, empty).value(), "old-clear-text");
    EXPECT_EQ(empty.get(kTokenAccount).value(), "old-clear-text");
    EXPECT_EQ(get(kLegacyTokenKey), std::nullopt);

    // Empty values count as none.
    app_auth::MemoryCredentialStore blank;
    ASSERT_TRUE(blank.set(kTokenAccount, ""));
    put(kLegacyTokenKey, "");
    auto replaced = ensure_mcp_token(*conn, blank);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size(), 43u);

    // A store that refuses the write hands out no token and keeps the row.
    RefusingStore locked;
    put(kLegacyTokenKey, "keep-me");
    EXPECT_EQ(ensure_mcp_token(*conn, locked).error(), "the keyring is locked");
    EXPECT_EQ(get(kLegacyTokenKey), "keep-me");
    ASSERT_TRUE(conn->run("DELETE FROM settings WHERE key = 'mcp_token'"));
    EXPECT_FALSE(ensure_mcp_token(*conn, locked));

    // A new token replaces the old one and clears any leftover row.
    put(kLegacyTokenKey, "leftover");
    auto renewed = store_new_mcp_token(*conn, fresh);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *made);
    EXPECT_EQ(ensure_mcp_token(*conn, fresh).value(), *renewed);
    EXPECT_EQ(get(kLegacyTokenKey), std::nullopt);
}
