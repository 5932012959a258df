// The table-editing commands and the assistant's read-only query through the
// dispatcher, against the PostgreSQL servers of the test run.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/db_client/test_support/catalog_fixture.hpp"
#include "presentation/commands/test_support/db_commands_fixture.hpp"

namespace {

using brevane_lib::infrastructure::db_client::test_support::pg_admin;
using brevane_lib::infrastructure::db_client::test_support::pg_cluster;
using brevane_lib::infrastructure::db_client::test_support::ScratchDatabase;
using brevane_lib::presentation::commands::test_support::config;
using brevane_lib::presentation::commands::test_support::DbCommands;
using brevane_lib::presentation::commands::test_support::kDs;
using brevane_lib::presentation::commands::test_support::kDs2;
using nlohmann::json;

// Each test's tables in a database of its own.
class DbEditing : public DbCommands {
  protected:
    void SetUp() override {
        DbCommands::SetUp();
        db_ = std::make_unique<ScratchDatabase>(false);
        pg_admin(R"sql(
CREATE SCHEMA edc AUTHORIZATION scram_user;
SET ROLE scram_user;
CREATE TABLE edc.items (id int8 PRIMARY KEY, label text NOT NULL);
INSERT INTO edc.items SELECT g, 'item ' || g FROM generate_series(1, 150) g;
CREATE FUNCTION edc.end_session() RETURNS trigger LANGUAGE plpgsql AS
  $$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$;
CREATE TABLE edc.doomed (id int PRIMARY KEY);
CREATE CONSTRAINT TRIGGER doomed_at_commit AFTER INSERT ON edc.doomed DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW EXECUTE FUNCTION edc.end_session();
RESET ROLE;
)sql",
                 0, db_->name());
    }
    void TearDown() override {
        DbCommands::TearDown();  // the sessions end before their database goes
        db_.reset();
    }
    // A data source of account A, its password saved.
    void data_source(const char* id, bool assistant) {
        auto cfg = config(pg_cluster().plain_port);
        cfg["database"] = db_->name();
        cfg["mcpAccess"] = assistant;
        save(id, "A", cfg);
        good("db_ds_set_secret", {{"dsId", id}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    }
    json query(const std::string& sql, json max_rows = nullptr, const std::string& account = "A",
               const char* ds = kDs) {
        return {{"args",
                 {{"accountId", account}, {"dsId", ds}, {"database", nullptr}, {"sql", sql}, {"maxRows", max_rows}}}};
    }
    json keyed(const std::string& sql, const std::string& key) {
        auto q = query(sql);
        q["args"]["callKey"] = key;
        return q;
    }
    // An assistant's query that runs on a thread of its own; answers its error text, or "" once it succeeded.
    std::future<std::string> start(const std::string& sql, const std::string& key) {
        return std::async(std::launch::async, [this, q = keyed(sql, key)] {
            auto [answered, v] = call_wait("db_mcp_query_readonly", q);
            return answered ? std::string() : v.is_string() ? v.get<std::string>() : v.dump();
        });
    }
    // How many server processes run exactly this statement, seen from a console session of kDs2.
    int running(const std::string& watcher, const std::string& sql) {
        auto r = good("db_execute", {{"args",
                                      {{"sessionId", watcher},
                                       {"accountId", "A"},
                                       {"stmts",
                                        {"SELECT count(*)::int FROM pg_stat_activity WHERE state = 'active' AND "
                                         "query = '" +
                                         sql + "'"}}}}});
        return r[0]["rows"][0][0].get<int>();
    }
    void wait_running(const std::string& watcher, const std::string& sql) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (running(watcher, sql) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "never ran: " << sql;
            std::this_thread::yield();
        }
    }
    json page(const std::string& session, json request) {
        return {{"sessionId", session}, {"accountId", "A"}, {"request", std::move(request)}};
    }
    const std::string s_ = "edc";
    std::unique_ptr<ScratchDatabase> db_;
};

TEST_F(DbEditing, TheAssistantsQueryChecksOwnerAndStatementBeforeItConnects) {
    data_source(kDs, true);
    data_source(kDs2, false);
    EXPECT_EQ(bad("db_mcp_query_readonly", query("SELECT 1; SELECT 2", nullptr, "B")),
              "data source not found in this account");
    EXPECT_EQ(bad("db_mcp_query_readonly", query("SELECT 1; SELECT 2")), "only a single SQL statement is allowed");
    EXPECT_EQ(bad("db_mcp_query_readonly", query(" \n ")), "no SQL statement given");
    EXPECT_TRUE(good("db_session_status_all", {{"accountId", "A"}}).empty());  // nothing was opened
    EXPECT_EQ(bad("db_mcp_query_readonly", query("SELECT 1", nullptr, "A", kDs2)),
              "this data source does not have MCP access enabled");

    auto one = good("db_mcp_query_readonly", query("SELECT 1 AS one;"));
    EXPECT_EQ(one["rows"], json::parse("[[1]]"));
    EXPECT_EQ(one["columns"][0]["name"], "one");
    EXPECT_EQ(one["truncated"], false);
    EXPECT_EQ(one["commandTag"], nullptr);
    auto deflt = good("db_mcp_query_readonly", query("SELECT * FROM " + s_ + ".items"));
    EXPECT_EQ(deflt["rows"].size(), 100u);
    EXPECT_EQ(deflt["truncated"], true);
    EXPECT_EQ(deflt["rows"][0], json::parse(R"(["1","item 1"])"));
    auto many = good("db_mcp_query_readonly", query("SELECT * FROM " + s_ + ".items", 500));
    EXPECT_EQ(many["rows"].size(), 150u);
    EXPECT_EQ(many["truncated"], false);
    EXPECT_NE(bad("db_mcp_query_readonly", query("DELETE FROM " + s_ + ".items")).find("read-only transaction"),
              std::string::npos);

    // All of them on one shared assistant session.
    auto sessions = good("db_session_status_all", {{"accountId", "A"}});
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["purpose"]["kind"], "mcp");
}

TEST_F(DbEditing, AnAssistantsSessionTakesNoSqlText) {
    data_source(kDs, true);
    const std::string refused =
        "a filter or ordering written as SQL is taken only from the table editor, not on an assistant's session";
    auto mcp = open(kDs, "A", {{"kind", "mcp"}})["sessionId"].get<std::string>();
    EXPECT_EQ(bad("db_table_page", page(mcp, {{"schema", s_}, {"table", "items"}, {"filter", "id < 3"}})), refused);
    EXPECT_EQ(bad("db_table_page", page(mcp, {{"schema", s_}, {"table", "items"}, {"orderBy", "id DESC"}})), refused);
    EXPECT_EQ(bad("db_table_count",
                  {{"sessionId", mcp}, {"accountId", "A"}, {"schema", s_}, {"table", "items"}, {"filter", "true"}}),
              refused);
    auto plain = good("db_table_page", page(mcp, {{"schema", s_}, {"table", "items"}, {"limit", 2}}));
    EXPECT_EQ(plain["rows"].size(), 2u);
    EXPECT_EQ(good("db_table_count", {{"sessionId", mcp}, {"accountId", "A"}, {"schema", s_}, {"table", "items"}}),
              150);

    auto explorer = open(kDs, "A", {{"kind", "explorer"}})["sessionId"].get<std::string>();
    auto filtered =
        good("db_table_page",
             page(explorer, {{"schema", s_}, {"table", "items"}, {"filter", "id < 3"}, {"orderBy", "id DESC"}}));
    EXPECT_EQ(filtered["rows"], json::parse(R"([["2","item 2"],["1","item 1"]])"));
    EXPECT_EQ(filtered["rowIdentity"], json::parse(R"({"kind":"primary_key","columns":["id"]})"));
    EXPECT_EQ(
        good("db_table_count",
             {{"sessionId", explorer}, {"accountId", "A"}, {"schema", s_}, {"table", "items"}, {"filter", "id < 3"}}),
        2);
}

TEST_F(DbEditing, EditsApplyOnceAndALostCommitIsNotRunAgain) {
    data_source(kDs, true);
    auto explorer = open(kDs, "A", {{"kind", "explorer"}})["sessionId"].get<std::string>();
    auto edit = [&](const std::string& table, json changes) {
        return json{{"sessionId", explorer},
                    {"accountId", "A"},
                    {"request", {{"schema", s_}, {"table", table}, {"identityColumns", {"id"}}, {"changes", changes}}}};
    };
    auto preview =
        good("db_preview_changes", edit("items", json::parse(R"([{"kind":"delete","identity":{"id":"1"}}])")));
    EXPECT_EQ(preview["statements"][0],
              "DELETE FROM \"" + s_ + "\".\"items\" WHERE \"id\" = CAST('1' AS bigint) RETURNING \"id\", \"label\"");
    auto applied = good("db_apply_changes", edit("items", json::parse(R"([
        {"kind":"delete","identity":{"id":"1"}},
        {"kind":"update","identity":{"id":"2"},"set":{"label":{"kind":"value","value":"two"}}},
        {"kind":"insert","values":{"id":{"kind":"value","value":"900"},"label":{"kind":"value","value":"new"}}}])")));
    EXPECT_EQ(
        applied,
        json::parse(R"({"ok":true,"returnedRows":[[["1","item 1"]],[["2","two"]],[["900","new"]]],"error":null})"));
    auto failed = good("db_apply_changes", edit("items", json::parse(R"([
        {"kind":"delete","identity":{"id":"3"}},
        {"kind":"update","identity":{"id":"1"},"set":{"label":{"kind":"value","value":"gone"}}}])")));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"]["changeIndex"], 1);
    EXPECT_EQ(good("db_table_count", {{"sessionId", explorer}, {"accountId", "A"}, {"schema", s_}, {"table", "items"}}),
              150);  // the delete of row 3 was rolled back with the failing update

    // The COMMIT ends the session: whether it took effect is unknown, so it is not run again.
    auto lost = bad("db_apply_changes",
                    edit("doomed", json::parse(R"([{"kind":"insert","values":{"id":{"kind":"value","value":"1"}}}])")));
    EXPECT_NE(lost.find("whether they were applied is unknown"), std::string::npos) << lost;
    EXPECT_EQ(wait_event(explorer, "broken")["error"], "DB_SESSION_LOST");
    // The next read opens the connection again.
    EXPECT_EQ(good("db_table_page", page(explorer, {{"schema", s_}, {"table", "items"}, {"limit", 1}}))["rows"].size(),
              1u);
    EXPECT_EQ(good("db_table_count", {{"sessionId", explorer}, {"accountId", "A"}, {"schema", s_}, {"table", "items"}}),
              150);
}

}  // namespace

TEST_F(DbEditing, ACancelByCallKeyStopsThatCallsStatementOnly) {
    data_source(kDs, true);
    data_source(kDs2, false);
    const auto watcher = open(kDs2, "A", {{"kind", "console"}, {"consoleId", "w"}})["sessionId"].get<std::string>();
    const auto cancel = [&](const std::string& account, const std::string& key) {
        EXPECT_EQ(good("db_mcp_cancel", {{"accountId", account}, {"callKey", key}}), nullptr);
    };
    const std::string stopped = "canceling statement due to user request";

    const std::string first = "SELECT pg_sleep(30) AS first";
    auto one = start(first, "k1");
    wait_running(watcher, first);
    // Neither another key nor the same key of another account reaches it.
    cancel("A", "k-other");
    cancel("B", "k1");
    EXPECT_EQ(one.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(running(watcher, first), 1);
    cancel("A", "k1");
    // Its own message, not the statement time-out's, long before that.
    EXPECT_NE(one.get().find(stopped), std::string::npos);

    // The shared session goes on; a late cancel of the ended call leaves the next call's statement alone.
    const std::string second = "SELECT pg_sleep(30) AS second";
    auto two = start(second, "k2");
    wait_running(watcher, second);
    cancel("A", "k1");
    EXPECT_EQ(bad("db_mcp_query_readonly", keyed("SELECT 1", "k2")), "another call runs under this call key");
    EXPECT_EQ(two.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(running(watcher, second), 1);
    cancel("A", "k2");
    EXPECT_NE(two.get().find(stopped), std::string::npos);

    // A cancel that comes before its call (the commands may run in either order) stops it before it runs.
    cancel("A", "k3");
    EXPECT_NE(bad("db_mcp_query_readonly", keyed("SELECT 3", "k3")).find(stopped), std::string::npos);
    EXPECT_EQ(good("db_mcp_query_readonly", keyed("SELECT 4 AS four", "k4"))["rows"], json::parse("[[4]]"));
    auto sessions = good("db_session_status_all", {{"accountId", "A"}});
    EXPECT_EQ(sessions.size(), 2u);  // the watcher and the one assistant session
}
