// Saved tunnels belong to one account: another account's row is neither
// changed nor taken over, and a running tunnel keeps its target.
#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "infrastructure/tunnel/store.hpp"

namespace tunnel = brevane_lib::infrastructure::tunnel;
namespace db = brevane_lib::infrastructure::db;

namespace {

class TunnelStore : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = db::open_app_database(dir.path() / "brevane.db");
        ASSERT_TRUE(c) << c.error();
        conn = std::move(*c);
    }
    tunnel::SaveTunnelArgs args(std::string account = "acc-a") {
        return {"t1", std::move(account), "API", "localhost", 3000, "", 0};
    }
    std::expected<tunnel::TunnelRecord, std::string> save(const tunnel::SaveTunnelArgs& a,
                                                          std::string status = "stopped", std::int64_t now = 1000) {
        return tunnel::save_tunnel(
            *conn, a, [status](const std::string&) -> std::expected<std::string, std::string> { return status; }, now);
    }
    brevane_lib::platform::test_support::TempDir dir;
    std::unique_ptr<db::Connection> conn;
};

TEST_F(TunnelStore, AnotherAccountsTunnelIsNotTheCallersToChangeOrTake) {
    ASSERT_TRUE(save(args("acc-a")));
    auto stolen = save(args("acc-b"), "stopped", 2000);
    ASSERT_FALSE(stolen);
    EXPECT_EQ(stolen.error(), tunnel::kTunnelNotFound);
    auto list = tunnel::list_tunnels(*conn, "acc-a");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].account_id, "acc-a");
    EXPECT_EQ((*list)[0].updated_at, 1000);
    EXPECT_TRUE(tunnel::list_tunnels(*conn, "acc-b")->empty());

    EXPECT_TRUE(tunnel::require_tunnel_owner(*conn, "t1", "acc-a"));
    EXPECT_FALSE(tunnel::require_tunnel_owner(*conn, "t1", "acc-b"));
    bool exists = true;
    EXPECT_TRUE(tunnel::require_tunnel_owner(*conn, "gone", "acc-b", &exists));
    EXPECT_FALSE(exists);
}

TEST_F(TunnelStore, ARunningTunnelKeepsItsTargetAndANewSubdomainForgetsTheIdentity) {
    ASSERT_TRUE(save(args()));
    tunnel::store_tunnel_identity(*conn, tunnel::TunnelOwner::tunnel("t1"), "abc", "key", "http://abc/", 1500);
    auto moved = args();
    moved.local_port = 4000;
    for (const char* status : {"connecting", "reconnecting", "online", "error"}) {
        auto r = save(moved, status);
        ASSERT_FALSE(r) << status;
        EXPECT_EQ(r.error(), tunnel::kStopBeforeChange);
    }
    auto renamed = args();
    renamed.name = "Renamed";
    auto r = save(renamed, "online", 3000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->subdomain, "abc");
    EXPECT_EQ(r->created_at, 1000);
    EXPECT_EQ(r->updated_at, 3000);

    r = save(moved, "stopped");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->subdomain, "abc") << "a new port keeps the identity";
    auto sub = moved;
    sub.requested_subdomain = "Api";
    r = save(sub, "stopped");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->subdomain, "");
    EXPECT_EQ(tunnel::load_tunnel_identity(*conn, tunnel::TunnelOwner::tunnel("t1")).reclaim_key, "");
    auto target = tunnel::load_tunnel_target(*conn, "t1");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->local_port, 4000);
    EXPECT_EQ(target->requested_subdomain, "Api");
    EXPECT_EQ(tunnel::load_tunnel_target(*conn, "nope").error(), "Query returned no rows");
}

TEST_F(TunnelStore, AMockShareGetsItsIdentityRowOnFirstStore) {
    auto owner = tunnel::TunnelOwner::mock("m1");
    EXPECT_EQ(tunnel::owner_key(owner), "mock:m1");
    EXPECT_EQ(tunnel::load_tunnel_identity(*conn, owner).subdomain, "");
    tunnel::store_tunnel_identity(*conn, owner, "s1", "k1", "u1", 1);
    tunnel::store_tunnel_identity(*conn, owner, "s2", "k2", "u2", 2);
    auto id = tunnel::load_tunnel_identity(*conn, owner);
    EXPECT_EQ(id.subdomain, "s2");
    EXPECT_EQ(id.reclaim_key, "k2");
}

}  // namespace
