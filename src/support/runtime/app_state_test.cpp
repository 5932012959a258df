#include "support/runtime/app_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sqlite3.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/settings.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::support::runtime;
using brevane_lib::infrastructure::db::settings_get;
using brevane_lib::infrastructure::db::settings_put;
using brevane_lib::platform::test_support::TempDir;

namespace {
std::unique_ptr<AppState> open_state(const TempDir& dir) {
    auto db = brevane_lib::infrastructure::db::open_app_database(dir.path() / "brevane.db");
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
    return std::make_unique<AppState>(std::move(*db));
}
}  // namespace

TEST(AppState, SettingsRoundTripOnARealFile) {
    TempDir dir;
    {
        auto state = open_state(dir);
        EXPECT_EQ(*settings_get(*state, "never"), std::nullopt);
        ASSERT_TRUE(settings_put(*state, "k", "one").has_value());
        ASSERT_TRUE(settings_put(*state, "k", "two").has_value());
        ASSERT_TRUE(settings_put(*state, "empty", "").has_value());
        EXPECT_EQ(*settings_get(*state, "empty"), std::optional<std::string>(""));
        auto db = lock_app_db(*state);
        EXPECT_EQ(*(*db)->scalar_int("SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);
        ASSERT_TRUE((*db)->exec("INSERT INTO settings (key, value) VALUES ('nul', NULL)").has_value());
    }
    auto state = open_state(dir);
    EXPECT_EQ(*settings_get(*state, "k"), std::optional<std::string>("two"));
    // A NULL value reads as absent rather than failing every reader.
    auto nul = settings_get(*state, "nul");
    ASSERT_TRUE(nul.has_value());
    EXPECT_EQ(*nul, std::nullopt);
}

TEST(AppState, HolderThatThrowsPoisonsTheLock) {
    TempDir dir;
    auto state = open_state(dir);
    try {
        auto db = lock_app_db(*state);
        ASSERT_TRUE(db.has_value());
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {}
    for (int i = 0; i < 2; ++i) {
        auto again = lock_app_db(*state);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    EXPECT_EQ(settings_get(*state, "k").error(), "poisoned lock: another task failed inside");
    // The lock itself is free again.
    EXPECT_TRUE(state->db_mutex.poisoned());
    state->db_mutex.lock();
    state->db_mutex.unlock();
}

TEST(AppState, GuardsReleasedNormallyDoNotPoison) {
    TempDir dir;
    auto state = open_state(dir);
    { auto db = lock_app_db(*state); }
    {
        auto db = lock_app_db(*state);
        auto moved = std::move(*db);
    }
    EXPECT_TRUE(lock_app_db(*state).has_value());
}

TEST(AppState, NewIdIsVersion4Uuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_id();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (int dash : {8, 13, 18, 23}) EXPECT_EQ(id[dash], '-');
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        EXPECT_TRUE(seen.insert(id).second);
    }
    EXPECT_EQ(now_ms() / 1000 - now_secs() <= 1, true);
    EXPECT_GT(now_secs(), 1'700'000'000);
}

#include "support/runtime/test_support/fake_app.hpp"

namespace {
class ThrowingApp : public brevane_test::FakeApp {
  public:
    void emit(std::string_view, const nlohmann::json&) override { throw std::runtime_error("no window"); }
};
}  // namespace

TEST(AppState, DataChangedEventAndSendFailuresIgnored) {
    brevane_test::FakeApp app;
    emit_data_changed(app, "w1", "item", "i1");
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "brevane://data-changed");
    EXPECT_EQ(app.events[0].second,
              (nlohmann::json{{"workspaceId", "w1"}, {"entityType", "item"}, {"entityId", "i1"}}));
    // Sent with its members in the event's order.
    EXPECT_EQ(
        app.event_messages[0],
        R"({"event":"brevane://data-changed","payload":{"workspaceId":"w1","entityType":"item","entityId":"i1"}})");
    ThrowingApp broken;
    EXPECT_NO_THROW(emit_data_changed(broken, "w", "t", "e"));
}

TEST(AppState, StrictLookupBeforeRegistration) {
    brevane_test::FakeApp app;
    try {
        (void)lock_app_db(app);
        FAIL() << "expected the strict lookup to refuse";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "state() called before manage() for brevane_lib::support::runtime::AppState");
    }
}
