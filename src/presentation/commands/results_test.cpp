// Saved responses, snapshots and test-run records through the dispatcher on a
// real database file.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;

class ResultCommands : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override { lib::attach_areas(table, &app_, {"history"}); }
    void SetUp() override {
        CommandFixture::SetUp();
        sql("INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES "
            "('req', 'w1', 'http', 'R', 1, 1), ('req2', 'w1', 'http', 'R2', 1, 1)");
    }
    std::int64_t count(const std::string& q) {
        auto n = state_->db->scalar_int(q);
        EXPECT_TRUE(n) << n.error();
        return n ? *n : -1;
    }
    std::string error_of(const std::string& name, json args) {
        auto [good, v] = call(name, std::move(args));
        EXPECT_FALSE(good) << v;
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    static std::set<std::string> keys(const json& o) {
        std::set<std::string> out;
        for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key());
        return out;
    }
};

TEST_F(ResultCommands, SavedResponsesKeepEveryPartInOrder) {
    auto first =
        ok("save_response", {{"args", {{"requestId", "req"}, {"status", 204}, {"elapsed_ms", 1}, {"size", 0}}}});
    auto id = ok(
        "save_response",
        {{"args",
          {{"requestId", "req"},
           {"status", 200},
           {"body", ""},
           {"elapsed_ms", 5},
           {"size", 9},
           {"headers", {{{"key", "a"}, {"value", "1"}}, {{"key", "a"}, {"value", "2"}}}},
           {"test_results", {{{"name", "ok"}, {"passed", true}}, {{"name", "bad"}, {"passed", false}, {"error", "x"}}}},
           {"cookies", {"s=1; Path=/", "t=2"}}}}});
    sql("UPDATE responses SET saved_at = 1 WHERE id = '" + first.get<std::string>() + "'");
    auto list = ok("load_responses", {{"requestId", "req"}});
    ASSERT_EQ(list.size(), 2u);
    const auto& r = list[0];
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["body"], "");
    EXPECT_EQ(r["headers"][1]["value"], "2");
    EXPECT_EQ(r["test_results"][0], json({{"id", r["test_results"][0]["id"]},
                                          {"response_id", id},
                                          {"name", "ok"},
                                          {"passed", true},
                                          {"error", nullptr}}));
    EXPECT_EQ(r["test_results"][1]["error"], "x");
    EXPECT_EQ(r["cookies"][0]["value"], "s=1; Path=/");
    EXPECT_EQ(r["cookies"][1]["value"], "t=2");
    EXPECT_EQ(list[1]["body"], nullptr);
    EXPECT_EQ(list[1]["headers"], json::array());
    EXPECT_EQ(list[1]["cookies"], json::array());
    // The item's deletion takes its responses and all their parts.
    sql("DELETE FROM items WHERE id = 'req'");
    EXPECT_EQ(ok("load_responses", {{"requestId", "req"}}), json::array());
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM response_headers) + (SELECT COUNT(*) FROM response_test_results) + "
                    "(SELECT COUNT(*) FROM response_cookies)"),
              0);
}

TEST_F(ResultCommands, ABadResponseSaveStoresNothing) {
    const json base = {{"requestId", "req"},
                       {"status", 200},
                       {"elapsed_ms", 1},
                       {"size", 1},
                       {"headers", {{{"key", "a"}, {"value", "1"}}}}};
    auto with = [&](const char* k, json v) {
        json a = base;
        a[k] = std::move(v);
        return a;
    };
    json camel = base;
    camel.erase("elapsed_ms");
    camel["elapsedMs"] = 1;
    for (const auto& args :
         {with("status", 200.5), with("status", "200"), camel, with("test_results", {{{"name", "t"}, {"passed", 1}}}),
          with("headers", {{{"key", "a"}}}), with("cookies", {1})})
        EXPECT_NE(error_of("save_response", {{"args", args}}).find("save_response"), std::string::npos) << args;
    EXPECT_NE(error_of("save_response", {{"args", with("requestId", "nope")}}).find("FOREIGN KEY"), std::string::npos);
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM responses) + (SELECT COUNT(*) FROM response_headers)"), 0);
    EXPECT_EQ(ok("load_responses", {{"requestId", "nope"}}), json::array());
}

TEST_F(ResultCommands, SnapshotsWithAWorkspaceGoThroughTheChangeLog) {
    const std::string data = R"({"version":1,"request":{"method":"GET"},"response":{"status":200}} )";
    auto save = [&](json ws) {
        return ok("save_snapshot", {{"args",
                                     {{"requestId", "req"},
                                      {"workspaceId", ws},
                                      {"name", "200 · now"},
                                      {"method", "GET"},
                                      {"url", "http://127.0.0.1/"},
                                      {"status", 200},
                                      {"data", data}}}})
            .get<std::string>();
    };
    auto synced = save("w1");
    auto local = save(nullptr);
    auto empty = save("");
    EXPECT_NE(synced, local);
    EXPECT_EQ(count("SELECT COUNT(*) FROM change_log WHERE entity_type = 'snapshot' AND action = 'created' AND "
                    "entity_id = '" +
                    synced + "' AND workspace_id = 'w1'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 1);
    // One event for the synced save and one for the empty workspace id; none for the local one.
    ASSERT_EQ(app_.events.size(), 2u);
    EXPECT_EQ(app_.events[0].first, "brevane://data-changed");
    EXPECT_EQ(app_.events[0].second.dump().find(local), std::string::npos);
    EXPECT_NE(app_.events[0].second.dump().find(synced), std::string::npos);

    auto got = ok("get_snapshot", {{"id", synced}});
    EXPECT_EQ(got["data"], data);
    EXPECT_EQ(keys(got), (std::set<std::string>{"id", "requestId", "workspaceId", "name", "method", "url", "status",
                                                "data", "createdAt"}));
    auto list = ok("list_snapshots", {{"requestId", "req"}});
    ASSERT_EQ(list.size(), 3u);
    for (const auto& s : list) EXPECT_FALSE(s.contains("data"));
    auto ws = ok("list_workspace_snapshots", {{"workspaceId", "w1"}});
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0]["id"], synced);
    EXPECT_EQ(ok("list_workspace_snapshots", {{"workspaceId", ""}})[0]["id"], empty);
    EXPECT_EQ(ok("get_snapshot", {{"id", local}})["workspaceId"], nullptr);

    // Once the team has the snapshot, deleting it is a change to send; the local one sends nothing.
    sql("INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version) VALUES ('w1', 'snapshot', '" +
        synced + "', 1)");
    app_.events.clear();
    EXPECT_TRUE(ok("delete_snapshot", {{"id", synced}}).is_null());
    EXPECT_TRUE(ok("delete_snapshot", {{"id", local}}).is_null());
    EXPECT_TRUE(ok("delete_snapshot", {{"id", "missing"}}).is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM change_log WHERE action = 'deleted' AND entity_id = '" + synced + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM change_log WHERE action = 'deleted'"), 1);
    EXPECT_TRUE(app_.events.empty());
    EXPECT_TRUE(ok("get_snapshot", {{"id", synced}}).is_null());
}

TEST_F(ResultCommands, AFailedSnapshotSaveLeavesNoRowNoChangeAndNoEvent) {
    json args = {{"requestId", "gone"}, {"workspaceId", "w1"}, {"name", "n"},       {"method", "GET"},
                 {"url", "u"},          {"status", 0},         {"data", "not json"}};
    EXPECT_NE(error_of("save_snapshot", {{"args", args}}).find("FOREIGN KEY"), std::string::npos);
    for (auto [k, v] : {std::pair<const char*, json>{"status", nullptr}, {"status", 1.5}, {"data", json::object()}}) {
        json bad = args;
        bad["requestId"] = "req";
        bad[k] = v;
        EXPECT_NE(error_of("save_snapshot", {{"args", bad}}).find("save_snapshot"), std::string::npos) << bad;
    }
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM snapshots) + (SELECT COUNT(*) FROM change_log)"), 0);
    EXPECT_TRUE(app_.events.empty());
    // Data that is not JSON is the page's business: it is stored and answered unchanged.
    args["requestId"] = "req";
    auto id = ok("save_snapshot", {{"args", args}});
    EXPECT_EQ(ok("get_snapshot", {{"id", id}})["data"], "not json");
    sql("DELETE FROM items WHERE id = 'req'");
    EXPECT_EQ(ok("list_snapshots", {{"requestId", "req"}}), json::array());
}

TEST_F(ResultCommands, TestRunsAreScopedByAccountAndListedNewestFirst) {
    auto run = [&](json over) {
        json a = {{"workspaceId", "w1"},  {"kind", "load"},        {"targetNodeId", "lt"},       {"startedAt", 10},
                  {"status", "finished"}, {"totals", "{\"n\":1}"}, {"results", "{\"big\":true}"}};
        for (auto it = over.begin(); it != over.end(); ++it) a[it.key()] = it.value();
        return ok("save_test_run", {{"args", a}}).get<std::string>();
    };
    auto mine = run({{"accountId", "acct"}, {"startedAt", 30}});
    auto signed_out = run({{"startedAt", 20}});
    auto other_node = run({{"accountId", "acct"}, {"targetNodeId", "other"}, {"startedAt", 40}});
    run({{"accountId", "acct"}, {"kind", "collection"}, {"targetNodeId", nullptr}, {"startedAt", 5}});
    EXPECT_NE(error_of("save_test_run",
                       {{"args", {{"workspaceId", "w1"}, {"kind", "unit"}, {"startedAt", 1}, {"status", "x"}}}})
                  .find("CHECK"),
              std::string::npos);
    EXPECT_FALSE(error_of("save_test_run", {{"args",
                                             {{"workspaceId", "w1"},
                                              {"kind", "load"},
                                              {"startedAt", 1},
                                              {"status", "x"},
                                              {"totals", json::object()}}}})
                     .empty());

    auto list = ok("list_test_runs", {{"workspaceId", "w1"}, {"accountId", "acct"}});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], other_node);
    EXPECT_EQ(keys(list[0]), (std::set<std::string>{"id", "workspaceId", "kind", "targetNodeId", "environmentId",
                                                    "startedAt", "finishedAt", "status", "totals", "reportPath"}));
    EXPECT_EQ(ok("list_test_runs", {{"workspaceId", "w1"}, {"accountId", "acct"}, {"targetNodeId", "lt"}}).size(), 1u);
    auto out = ok("list_test_runs", {{"workspaceId", "w1"}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["id"], signed_out);
    for (auto [limit, want] :
         {std::pair{json(0), 1u}, {json(-5), 1u}, {json(2), 2u}, {json(10000), 3u}, {json(nullptr), 3u}})
        EXPECT_EQ(ok("list_test_runs", {{"workspaceId", "w1"}, {"accountId", "acct"}, {"limit", limit}}).size(), want);
    EXPECT_FALSE(error_of("list_test_runs", {{"workspaceId", "w1"}, {"limit", 1.5}}).empty());

    auto whole = ok("get_test_run", {{"id", mine}, {"accountId", "acct"}});
    EXPECT_EQ(whole["results"], "{\"big\":true}");
    EXPECT_EQ(whole["config"], nullptr);
    EXPECT_TRUE(ok("get_test_run", {{"id", mine}}).is_null());
    EXPECT_TRUE(ok("get_test_run", {{"id", "missing"}, {"accountId", "acct"}}).is_null());

    EXPECT_TRUE(ok("delete_test_run", {{"id", mine}}).is_null());  // another account's run stays
    EXPECT_FALSE(ok("get_test_run", {{"id", mine}, {"accountId", "acct"}}).is_null());
    EXPECT_TRUE(ok("delete_test_run", {{"id", mine}, {"accountId", "acct"}}).is_null());
    EXPECT_TRUE(ok("get_test_run", {{"id", mine}, {"accountId", "acct"}}).is_null());

    auto rekey = [&](json acct, const char* from, const char* to) {
        return ok("rekey_test_runs",
                  {{"workspaceId", "w1"}, {"accountId", acct}, {"fromTargetNodeId", from}, {"toTargetNodeId", to}});
    };
    EXPECT_EQ(rekey("acct", "other", "other"), 0);
    EXPECT_EQ(rekey("acct", "none", "x"), 0);
    EXPECT_EQ(rekey(nullptr, "lt", "item"), 1);
    EXPECT_EQ(rekey("acct", "other", "item"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM test_runs WHERE target_node_id = 'item'"), 2);
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
