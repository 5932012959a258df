// The registry-wide tunnel commands as the page calls them: each account sees
// and clears only its own tunnels' statuses and captures; mock shares go by
// their mock.
#include <algorithm>

#include <gtest/gtest.h>

#include "infrastructure/tunnel/engine.hpp"
#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "presentation/commands/test_support/tunnel_owners.hpp"

namespace {

using brevane_lib::presentation::commands::test_support::CommandFixture;
using brevane_lib::presentation::commands::test_support::end_tunnels;
using brevane_lib::presentation::commands::test_support::wait_until_given_up;
using nlohmann::json;
namespace tunnel = brevane_lib::infrastructure::tunnel;

class TunnelCommands : public CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"tunnels"});
    }
    void TearDown() override {
        wait_until_given_up(app_, started_);
        end_tunnels(app_);
    }
    void save(const std::string& id, const std::string& account) {
        ok("tunnel_save", {{"args",
                            {{"id", id},
                             {"accountId", account},
                             {"name", id},
                             {"localHost", "127.0.0.1"},
                             {"localPort", 9},
                             {"requestedSubdomain", ""},
                             {"sortOrder", 0}}}});
    }
    // Without a token the engine gives up before any connection; the owner stays listed.
    void run(const tunnel::TunnelOwner& owner) {
        ASSERT_TRUE(tunnel::start_tunnel_engine(app_, {owner, "127.0.0.1", 9, std::nullopt}, ""));
        started_.push_back(owner);
    }
    void capture(const tunnel::TunnelOwner& owner, std::uint64_t id, const std::string& body) {
        tunnel::TunnelRequestRecord r;
        r.id = id;
        r.method = "GET";
        r.path = "/";
        r.status = 200;
        r.response_body = body;
        tunnel::record_finished_request(app_, owner, r);
    }
    static std::vector<std::string> keys(const json& all) {
        std::vector<std::string> out;
        for (auto& [k, v] : all.items()) out.push_back(k);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<tunnel::TunnelOwner> started_;
};

TEST_F(TunnelCommands, EachAccountSeesItsOwnRunningTunnelsAndEveryMockShare) {
    save("ta", "acc-a");
    save("tb", "acc-b");
    run(tunnel::TunnelOwner::tunnel("ta"));
    run(tunnel::TunnelOwner::tunnel("tb"));
    // A tunnel no row stores any more belongs to no account.
    run(tunnel::TunnelOwner::tunnel("gone"));
    run(tunnel::TunnelOwner::mock("m1"));

    EXPECT_EQ(keys(ok("tunnel_status_all", {{"accountId", "acc-a"}})), (std::vector<std::string>{"mock:m1", "ta"}));
    EXPECT_EQ(keys(ok("tunnel_status_all", {{"accountId", "acc-b"}})), (std::vector<std::string>{"mock:m1", "tb"}));
    EXPECT_EQ(keys(ok("tunnel_status_all", {{"accountId", ""}})), (std::vector<std::string>{"mock:m1"}));
    auto [good, answer] = call("tunnel_status_all", json::object());
    EXPECT_FALSE(good);
    EXPECT_NE(answer.dump().find("missing required key accountId"), std::string::npos) << answer;
}

TEST_F(TunnelCommands, CapturesAreReadAndClearedOnlyByTheirTunnelsAccount) {
    save("ta", "acc-a");
    run(tunnel::TunnelOwner::tunnel("ta"));
    capture(tunnel::TunnelOwner::tunnel("ta"), 1, "secret answer");
    capture(tunnel::TunnelOwner::mock("m1"), 1, "mock answer");

    auto [read, refused] = call("tunnel_request_bodies", {{"key", "ta"}, {"id", 1}, {"accountId", "acc-b"}});
    EXPECT_FALSE(read);
    EXPECT_EQ(refused, tunnel::kTunnelNotFound);
    auto [listed, unlisted] = call("tunnel_requests", {{"key", "ta"}, {"accountId", "acc-b"}});
    EXPECT_FALSE(listed);
    EXPECT_EQ(unlisted, tunnel::kTunnelNotFound);
    auto log = ok("tunnel_requests", {{"key", "ta"}, {"accountId", "acc-a"}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["id"], 1);
    EXPECT_EQ(log[0]["responseBody"], "") << "the log's list leaves the bodies to tunnel_request_bodies";
    auto [cleared, refusal] = call("tunnel_clear_requests", {{"key", "ta"}, {"accountId", "acc-b"}});
    EXPECT_FALSE(cleared);
    EXPECT_EQ(refusal, tunnel::kTunnelNotFound);

    // The other account's refused clear left the log whole.
    EXPECT_EQ(ok("tunnel_request_bodies", {{"key", "ta"}, {"id", 1}, {"accountId", "acc-a"}}),
              (json{{"requestBody", ""}, {"responseBody", "secret answer"}}));
    EXPECT_EQ(ok("tunnel_request_bodies", {{"key", "mock:m1"}, {"id", 1}, {"accountId", "acc-b"}})["responseBody"],
              "mock answer");

    EXPECT_EQ(ok("tunnel_clear_requests", {{"key", "ta"}, {"accountId", "acc-a"}}), nullptr);
    EXPECT_EQ(ok("tunnel_request_bodies", {{"key", "ta"}, {"id", 1}, {"accountId", "acc-a"}}), nullptr);
    EXPECT_EQ(ok("tunnel_clear_requests", {{"key", "mock:m1"}, {"accountId", "acc-b"}}), nullptr);
    EXPECT_EQ(ok("tunnel_request_bodies", {{"key", "mock:m1"}, {"id", 1}, {"accountId", "acc-b"}}), nullptr);
}

}  // namespace
