// The mock store through its commands, as the page calls them.
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "presentation/commands/test_support/tunnel_owners.hpp"

namespace {

using brevane_lib::presentation::commands::test_support::CommandFixture;
using brevane_lib::presentation::commands::test_support::end_tunnels;
using brevane_lib::presentation::commands::test_support::wait_until_given_up;
using nlohmann::json;

class MockCommands : public CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"mocks"});
    }
    void SetUp() override {
        CommandFixture::SetUp();
        sql("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('W', 'W', 1, 1)");
    }
    json mock(const std::string& id, std::optional<std::string> ws = "W") {
        json m = {{"id", id},       {"name", "Orders"}, {"description", ""}, {"preferredPort", 4500},
                  {"config", "{}"}, {"sortOrder", 0}};
        if (ws) m["workspaceId"] = *ws;
        return m;
    }
    json scenario(const std::string& id, const std::string& mock_id) {
        return {{"id", id},         {"mockId", mock_id}, {"name", "default"}, {"script", "brevane.mock.auto();"},
                {"examples", "[]"}, {"sortOrder", 0}};
    }
    std::vector<std::string> changes() {
        auto s = state_->db->prepare(
            "SELECT entity_type || ':' || entity_id || ':' || action FROM change_log ORDER BY rowid");
        std::vector<std::string> out;
        while (*s->step()) out.push_back(s->text(0));
        return out;
    }
    std::int64_t count(const std::string& q) { return *state_->db->scalar_int(q); }
};

TEST_F(MockCommands, SaveLoadAndDeleteAMock) {
    ok("save_mock", {{"args", mock("m1")}});
    EXPECT_EQ(changes(), (std::vector<std::string>{"mock:m1:created"}));
    auto listed = ok("load_mocks", {{"workspaceId", "W"}});
    ASSERT_EQ(listed.size(), 1u);
    const auto& m = listed[0];
    std::vector<std::string> keys;
    for (auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(m["sourceCollectionId"], nullptr);
    EXPECT_EQ(m["defaultScenarioId"], nullptr);
    EXPECT_EQ(m["createdAt"], m["updatedAt"]);
    EXPECT_EQ(m["config"], "{}");

    auto second = mock("m1");
    second["name"] = "Renamed";
    second["preferredPort"] = -1;
    ok("save_mock", {{"args", second}});
    auto again = ok("load_mocks", {{"workspaceId", "W"}})[0];
    EXPECT_EQ(again["name"], "Renamed");
    EXPECT_EQ(again["preferredPort"], -1);
    EXPECT_EQ(again["createdAt"], m["createdAt"]);

    // Outside any workspace: stored, never listed, nothing recorded.
    ok("save_mock", {{"args", mock("loose", std::nullopt)}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM mocks WHERE id = 'loose' AND workspace_id IS NULL"), 1);

    ok("save_mock_scenario", {{"args", scenario("s1", "m1")}});
    sql("INSERT INTO mock_state VALUES ('m1', '', 'k', '1', 1)");
    sql("INSERT INTO mock_share (mock_id, subdomain, reclaim_key, public_url, updated_at) VALUES ('m1', 'a', 'b', 'c', "
        "1)");
    ok("delete_mock", {{"id", "m1"}});
    EXPECT_TRUE(ok("load_mocks", {{"workspaceId", "W"}}).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM mocks WHERE id = 'm1' AND deleted_at IS NOT NULL"), 1);
    for (const char* t : {"mock_scenarios", "mock_state", "mock_share"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE mock_id = 'm1'"), 0) << t;
    ok("delete_mock", {{"id", "never-was"}});

    // The log folds a never-published mock's changes away once it is deleted.
    EXPECT_EQ(changes(), (std::vector<std::string>{"mock_scenario:s1:created"}));
    int announced = 0;
    for (auto& [name, payload] : app_.events)
        if (name == "brevane://data-changed") ++announced;
    EXPECT_EQ(announced, 3);
}

TEST_F(MockCommands, ADeletedMockCannotBeSavedAgain) {
    ok("save_mock", {{"args", mock("m1")}});
    ok("delete_mock", {{"id", "m1"}});
    auto before = changes();
    auto [good, answer] = call("save_mock", {{"args", mock("m1")}});
    EXPECT_FALSE(good);
    EXPECT_EQ(answer, "mock m1 has been deleted");
    EXPECT_EQ(changes(), before);
}

TEST_F(MockCommands, RecordsAreReadStrictly) {
    struct Case {
        std::string name;
        json args;
        std::string reason;
    };
    auto with = [&](const std::string& key, json v) {
        auto m = mock("m1");
        m[key] = std::move(v);
        return m;
    };
    std::vector<Case> cases = {
        {"port with a fraction", with("preferredPort", 4500.5), "invalid type"},
        {"config as an object", with("config", json::object()), "expected a string"},
        {"missing name",
         [&] {
             auto m = mock("m1");
             m.erase("name");
             return m;
         }(),
         "missing field `name`"},
        {"short array", json::array({"m1", "W"}), "struct SaveMockArgs with 9 elements"},
        {"a number", json(3), "expected struct SaveMockArgs"},
    };
    for (const auto& c : cases) {
        auto [good, answer] = call("save_mock", {{"args", c.args}});
        EXPECT_FALSE(good) << c.name;
        EXPECT_NE(answer.dump().find(c.reason), std::string::npos) << c.name << ": " << answer;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM mocks"), 0);
    // The array form, with unknown keys ignored in the object form.
    ok("save_mock", {{"args", json::array({"m2", "W", "A", "", nullptr, 4500, nullptr, "{}", 0})}});
    auto s = scenario("s1", "m2");
    s["createdAt"] = 5;
    ok("save_mock_scenario", {{"args", s}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM mock_scenarios WHERE id = 's1' AND created_at != 5"), 1);
}

TEST_F(MockCommands, ScenariosTakeTheirMocksWorkspaceAndDefaults) {
    ok("save_mock", {{"args", mock("m1")}});
    ok("save_mock", {{"args", mock("loose", std::nullopt)}});
    ok("save_mock_scenario", {{"args", scenario("s1", "m1")}});
    ok("save_mock_scenario", {{"args", scenario("s2", "loose")}});
    EXPECT_EQ(ok("load_mock_scenarios", {{"mockId", "m1"}})[0]["workspaceId"], "W");
    EXPECT_EQ(ok("load_mock_scenarios", {{"mockId", "loose"}})[0]["workspaceId"], nullptr);
    auto [good, answer] = call("save_mock_scenario", {{"args", scenario("s3", "no-mock")}});
    EXPECT_FALSE(good);
    EXPECT_NE(answer.dump().find("FOREIGN KEY"), std::string::npos) << answer;

    auto m = mock("m1");
    m["defaultScenarioId"] = "s1";
    ok("save_mock", {{"args", m}});
    auto updated = count("SELECT updated_at FROM mocks WHERE id = 'm1'");
    ok("delete_mock_scenario", {{"id", "s1"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM mocks WHERE id = 'm1' AND default_scenario_id IS NULL"), 1);
    EXPECT_EQ(count("SELECT updated_at FROM mocks WHERE id = 'm1'"), updated);
    ok("delete_mock_scenario", {{"id", "no-such"}});
    for (const auto& c : changes()) EXPECT_EQ(c.find("mock_scenario:s1:"), std::string::npos) << c;
}

TEST_F(MockCommands, StateIsListedAndCleared) {
    sql("INSERT INTO mock_state VALUES ('m1','b','k','1',1),('m1','','z','2',1),('m1','','a','\"x\"',1),"
        "('m1','a','k','3',1),('m2','','k','4',1)");
    auto rows = ok("get_mock_state", {{"id", "m1"}});
    std::vector<std::string> order;
    for (auto& r : rows) order.push_back(r["session"].get<std::string>() + "/" + r["key"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/z", "a/k", "b/k"}));
    EXPECT_EQ(rows[0]["value"], "\"x\"");
    ok("clear_mock_state", {{"id", "m1"}, {"session", ""}});
    EXPECT_EQ(ok("get_mock_state", {{"id", "m1"}}).size(), 2u);
    ok("clear_mock_state", {{"id", "m1"}});
    EXPECT_TRUE(ok("get_mock_state", {{"id", "m1"}}).empty());
    EXPECT_EQ(ok("get_mock_state", {{"id", "m2"}}).size(), 1u);
}

TEST_F(MockCommands, RuntimeCommandsWithoutARunner) {
    ok("save_mock", {{"args", mock("m1")}});
    EXPECT_EQ(ok("get_mock_runtime", {{"id", "m1"}}).dump(),
              R"({"message":null,"port":null,"requestedPort":null,"status":"stopped"})");
    EXPECT_EQ(ok("reload_mock", {{"id", "m1"}}), nullptr);
    EXPECT_EQ(ok("set_mock_config", {{"id", "m1"}, {"config", "not json"}}), nullptr);
    EXPECT_EQ(ok("stop_mock", {{"id", "m1"}}), nullptr);
    auto [good, answer] = call("share_mock_start", {{"mockId", "m1"}, {"accessToken", "t"}, {"localPort", 4500}});
    EXPECT_FALSE(good);
    EXPECT_EQ(answer, "the mock is not running");
    auto big = mock("big");
    big["preferredPort"] = 70000;
    ok("save_mock", {{"args", big}});
    auto [started, error] = call("start_mock", {{"id", "big"}});
    EXPECT_FALSE(started);
    EXPECT_NE(error.dump().find("from 1 to 65535"), std::string::npos) << error;
}

// With the tunnel registry beside the mocks, and the real runner (the
// launcher the build puts beside the test program).
class MockShareCommands : public MockCommands {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"mocks", "tunnels"});
    }
    void TearDown() override {
        wait_until_given_up(app_, {brevane_lib::infrastructure::tunnel::TunnelOwner::mock("m1")});
        end_tunnels(app_);
        if (!running_) return;
        // The runner's threads report on the handle until it has gone.
        call("stop_mock", {{"id", "m1"}});
        app_.wait_for_event("mock://event", [](const json& p) { return p["mockId"] == "m1" && p["ev"] == "stopped"; });
    }
    static int free_port() {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return a.local_endpoint().port();
    }
    bool running_ = false;
};

TEST_F(MockShareCommands, AShareOnlyPublishesItsOwnRunnersPort) {
    auto m = mock("m1");
    m["preferredPort"] = free_port();
    ok("save_mock", {{"args", m}});
    ok("save_mock_scenario", {{"args", scenario("s1", "m1")}});
    auto started = ok("start_mock", {{"id", "m1"}});
    ASSERT_EQ(started["status"], "running") << started;
    running_ = true;
    int port = started["port"];
    int other = port == 65535 ? port - 1 : port + 1;

    auto [good, answer] = call("share_mock_start", {{"mockId", "m1"}, {"accessToken", ""}, {"localPort", other}});
    EXPECT_FALSE(good);
    EXPECT_EQ(answer, "port " + std::to_string(other) + " is not the port of this mock (" + std::to_string(port) + ")");
    EXPECT_EQ(ok("get_mock_share", {{"mockId", "m1"}})["status"], "stopped");

    // Its own port is published (without a token the engine then stops at "not signed in").
    auto shared = ok("share_mock_start", {{"mockId", "m1"}, {"accessToken", ""}, {"localPort", port}});
    EXPECT_EQ(shared["status"], "connecting") << shared;
}

}  // namespace
