#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;

class HistoryCommands : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override { lib::attach_areas(table, &app_, {"history"}); }
    json add(json args) { return ok("add_history", {{"args", std::move(args)}}); }
    json send(std::string ws, std::string url = "http://127.0.0.1/x") {
        return add({{"workspaceId", std::move(ws)}, {"method", "GET"}, {"url", std::move(url)}});
    }
    std::int64_t count(const std::string& sql_text) {
        auto n = state_->db->scalar_int(sql_text);
        EXPECT_TRUE(n) << n.error();
        return n ? *n : -1;
    }
    std::string error_of(const std::string& name, json args) {
        auto [good, v] = call(name, std::move(args));
        EXPECT_FALSE(good) << v;
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
};

TEST_F(HistoryCommands, StoresARowWithHeadersAndAnswersItAsRecorded) {
    auto id =
        add({{"workspaceId", "w1"},
             {"method", "POST"},
             {"url", "http://127.0.0.1:1/a?b=1"},
             {"body", "{\"a\":1}"},
             {"status", 201},
             {"responseBody", "ok"},
             {"elapsedMs", 12},
             {"responseSize", 2},
             {"unknownKey", true},
             {"requestHeaders",
              {{{"key", "X-A"}, {"value", "1"}}, {{"key", "X-A"}, {"value", "2"}}, {{"key", "B"}, {"value", ""}}}},
             {"responseHeaders", {{{"key", "content-type"}, {"value", "text/plain"}}}}});
    ASSERT_TRUE(id.is_string());
    auto list = ok("load_history", {{"workspaceId", "w1"}});
    ASSERT_EQ(list.size(), 1u);
    const auto& e = list[0];
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["protocol"], "http");
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["status"], 201);
    EXPECT_EQ(e["error"], nullptr);
    EXPECT_GT(e["created_at"].get<std::int64_t>(), 1'600'000'000'000);
    // Keys and their order are what the page reads.
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"id", "workspace_id", "protocol", "method", "url", "body", "status",
                                     "response_body", "elapsed_ms", "response_size", "error", "created_at",
                                     "request_headers", "response_headers"}));
    std::string order;
    for (const auto& h : e["request_headers"]) {
        EXPECT_EQ(h["history_id"], id);
        order += h["key"].get<std::string>() + "=" + h["value"].get<std::string>() + ";";
    }
    EXPECT_EQ(order, "X-A=1;X-A=2;B=;");
    EXPECT_EQ(e["response_headers"][0]["key"], "content-type");
}

TEST_F(HistoryCommands, IdsAndProtocolDefaults) {
    struct Case {
        json args;
        std::string want_protocol;
        std::string want_id;  // empty: a new UUID
    };
    const Case cases[] = {
        {{{"workspaceId", "w"}, {"method", "GET"}, {"url", "u"}}, "http", ""},
        {{{"id", ""}, {"workspaceId", "w"}, {"method", "GET"}, {"url", "u"}, {"protocol", nullptr}}, "http", ""},
        {{{"id", nullptr}, {"workspaceId", "w"}, {"method", "GET"}, {"url", "u"}, {"protocol", ""}}, "", ""},
        {{{"id", "given"}, {"workspaceId", "w"}, {"method", "GET"}, {"url", "u"}, {"protocol", "ws"}}, "ws", "given"},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM history");
        auto id = add(c.args).get<std::string>();
        if (c.want_id.empty())
            EXPECT_EQ(id.size(), 36u) << id;
        else
            EXPECT_EQ(id, c.want_id);
        auto list = ok("load_history", {{"workspaceId", "w"}});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["id"], id);
        EXPECT_EQ(list[0]["protocol"], c.want_protocol) << c.args;
        EXPECT_EQ(list[0]["request_headers"], json::array());
    }
}

TEST_F(HistoryCommands, AReusedIdFailsAndLeavesTheFirstRowAlone) {
    add({{"id", "h1"},
         {"workspaceId", "w"},
         {"method", "GET"},
         {"url", "first"},
         {"requestHeaders", {{{"key", "a"}, {"value", "1"}}}}});
    auto err = error_of("add_history", {{"args",
                                         {{"id", "h1"},
                                          {"workspaceId", "w"},
                                          {"method", "PUT"},
                                          {"url", "second"},
                                          {"requestHeaders", {{{"key", "b"}, {"value", "2"}}}}}}});
    EXPECT_NE(err.find("UNIQUE"), std::string::npos) << err;
    auto list = ok("load_history", {{"workspaceId", "w"}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["url"], "first");
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_request_headers"), 1);
}

TEST_F(HistoryCommands, KeepsTheNewest500RowsOfEachWorkspace) {
    // 500 older rows with headers in w1, one row in w2 older than all of them.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO history (id, workspace_id, method, url, created_at) SELECT 'old' || i, 'w1', 'GET', 'u', i FROM "
        "n");
    sql("INSERT INTO history_request_headers (id, history_id, key, value) VALUES ('hh', 'old1', 'k', 'v')");
    sql("INSERT INTO history (id, workspace_id, method, url, created_at) VALUES ('other', 'w2', 'GET', 'u', 0)");
    sql("INSERT INTO history (id, workspace_id, method, url, created_at) VALUES ('orphan', NULL, 'GET', 'u', 0)");
    auto id = send("w1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE workspace_id = 'w1'"), 500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE id = 'old1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE id = 'old2'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_request_headers"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE id IN ('other', 'orphan')"), 2);
    EXPECT_EQ(ok("load_history", {{"workspaceId", "w1"}, {"limit", 1}})[0]["id"], id);
}

TEST_F(HistoryCommands, ANewRowSurvivesWhenTheClockWentBack) {
    // 500 rows stamped in the future: the new row is the oldest by time but is the one just recorded.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO history (id, workspace_id, method, url, created_at) SELECT 'f' || i, 'w', 'GET', 'u', "
        "9000000000000 + i FROM n");
    auto id = send("w").get<std::string>();
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE workspace_id = 'w'"), 500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE id = '" + id + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM history WHERE id = 'f1'"), 0);
}

TEST_F(HistoryCommands, LoadLimitsAndScope) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
        "INSERT INTO history (id, workspace_id, method, url, created_at) SELECT 'r' || i, 'w', 'GET', 'u', i FROM n");
    sql("INSERT INTO history (id, workspace_id, method, url, created_at) VALUES ('n', NULL, 'GET', 'u', 999)");
    struct Case {
        bool given;
        json limit;
        size_t want;
    };
    for (const auto& c : {Case{false, nullptr, 100}, Case{true, nullptr, 100}, Case{true, 0, 0}, Case{true, 3, 3},
                          Case{true, -1, 150}, Case{true, 1000, 150}}) {
        json args = {{"workspaceId", "w"}};
        if (c.given) args["limit"] = c.limit;
        auto list = ok("load_history", args);
        EXPECT_EQ(list.size(), c.want) << args;
        if (!list.empty()) EXPECT_EQ(list[0]["id"], "r150");
    }
    EXPECT_EQ(ok("load_history", {{"workspaceId", "none"}}), json::array());
}

TEST_F(HistoryCommands, DeleteAndClearTouchOnlyTheirRows) {
    auto a = send("w1");
    add({{"workspaceId", "w1"},
         {"method", "GET"},
         {"url", "u"},
         {"responseHeaders", {{{"key", "k"}, {"value", "v"}}}}});
    send("w2");
    EXPECT_TRUE(ok("delete_history", {{"id", "missing"}}).is_null());
    EXPECT_TRUE(ok("delete_history", {{"id", a}}).is_null());
    EXPECT_EQ(ok("load_history", {{"workspaceId", "w1"}}).size(), 1u);
    EXPECT_TRUE(ok("clear_history", {{"workspaceId", "w1"}}).is_null());
    EXPECT_TRUE(ok("clear_history", {{"workspaceId", "empty"}}).is_null());
    EXPECT_EQ(ok("load_history", {{"workspaceId", "w1"}}), json::array());
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_response_headers"), 0);
    EXPECT_EQ(ok("load_history", {{"workspaceId", "w2"}}).size(), 1u);
}

TEST_F(HistoryCommands, BadArgumentsAreRefusedAndStoreNothing) {
    const json base = {{"workspaceId", "w"}, {"method", "GET"}, {"url", "u"}};
    auto with = [&](const char* k, json v) {
        json a = base;
        a[k] = std::move(v);
        return a;
    };
    json no_method = base;
    no_method.erase("method");
    for (const auto& args :
         {no_method, with("elapsedMs", 1.5), with("status", "200"), with("responseSize", 18446744073709551615ull),
          with("requestHeaders", json::object()), with("requestHeaders", {{{"key", "a"}}}),
          with("responseHeaders", {{{"key", 1}, {"value", "v"}}})}) {
        auto err = error_of("add_history", {{"args", args}});
        EXPECT_NE(err.find("add_history"), std::string::npos) << args << " -> " << err;
    }
    EXPECT_FALSE(error_of("load_history", {{"workspaceId", "w"}, {"limit", "10"}}).empty());
    EXPECT_FALSE(error_of("load_history", json::object()).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM history"), 0);
}

TEST_F(HistoryCommands, AnUnreadableRowFailsTheWholeList) {
    send("w");
    sql("INSERT INTO history (id, workspace_id, method, url, created_at) VALUES ('bad', 'w', 'GET', 'u', 1)");
    sql("PRAGMA ignore_check_constraints = 1");
    sql("UPDATE history SET created_at = 'later' WHERE id = 'bad'");
    auto err = error_of("load_history", {{"workspaceId", "w"}});
    EXPECT_NE(err.find("created_at"), std::string::npos) << err;
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
