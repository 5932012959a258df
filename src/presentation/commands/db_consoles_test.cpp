// Saved consoles, the query history and diagram layouts through the
// dispatcher, on a real application database; the history of statements run
// on real PostgreSQL servers (started by the test run).

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/db_client/history_store.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "lib/area.hpp"
#include "presentation/commands/databases.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "support/runtime/app_state.hpp"

namespace aa = brevane_lib::infrastructure::app_auth;
namespace dbc = brevane_lib::infrastructure::db_client;
using brevane_lib::presentation::commands::DatabaseSessions;
using dbc::test_support::pg_cluster;
using nlohmann::json;

namespace {

const char* const kDs = "1a2b3c4d-0000-4000-8000-000000000001";
const char* const kDs2 = "1a2b3c4d-0000-4000-8000-000000000002";
const char* const kOther = "1a2b3c4d-0000-4000-8000-000000000003";  // account B's

class DbConsoles : public brevane_lib::presentation::commands::test_support::CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"db_data", "db_sessions"});
    }
    void SetUp() override {
        CommandFixture::SetUp();
        store_ = std::make_shared<aa::MemoryCredentialStore>();
        aa::set_account_credential_store(store_);
        app_.state<DatabaseSessions>().bind(app_);
        save_ds(kDs, "A", pg_cluster().plain_port);
        save_ds(kDs2, "A", pg_cluster().plain_port);
        save_ds(kOther, "B", pg_cluster().plain_port);
    }
    void TearDown() override {
        if (auto* s = app_.try_state<DatabaseSessions>()) {
            s->table.close_all_sessions();
            s->table.wait_closes();
        }
        aa::set_account_credential_store(nullptr);
    }
    void save_ds(const std::string& id, const std::string& account, std::uint16_t port) {
        ok("db_ds_save", {{"args",
                           {{"id", id},
                            {"accountId", account},
                            {"name", "DS"},
                            {"folder", ""},
                            {"config",
                             {{"host", "127.0.0.1"},
                              {"port", port},
                              {"database", "brevane_test"},
                              {"user", "scram_user"},
                              {"sslMode", "disable"},
                              {"readOnly", false},
                              {"connectTimeoutSec", 10}}},
                            {"passwordMode", "keychain"},
                            {"sortOrder", 0}}}});
    }
    std::string fails(const std::string& name, json args) {
        auto [good, v] = call_wait(name, std::move(args));
        EXPECT_FALSE(good) << name << " answered " << v;
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    json answers(const std::string& name, json args) {
        auto [good, v] = call_wait(name, std::move(args));
        EXPECT_TRUE(good) << name << ": " << v;
        return v;
    }
    json save_console(json args) { return answers("db_console_save", {{"args", std::move(args)}}); }
    json history(json args) { return answers("db_history_list", std::move(args)); }
    std::int64_t count(const std::string& sql) {
        auto n = state_->db->scalar_int(sql);
        EXPECT_TRUE(n) << n.error();
        return n.value_or(-1);
    }
    std::string text_of(const std::string& sql) {
        auto s = state_->db->prepare(sql);
        EXPECT_TRUE(s && s->step().value_or(false)) << sql;
        return s ? s->text(0) : "";
    }
    // History rows of data source kDs, account A, recorded at 1, 2, ... in the order given.
    void history_rows(const std::vector<std::string>& queries) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            auto r = state_->db->run(
                "INSERT INTO db_query_history (id, ds_id, account_id, query, executed_at, duration_ms, status) "
                "VALUES (?1, ?2, 'A', ?3, ?4, 1, 'ok')",
                {"h" + std::to_string(i), std::string(kDs), queries[i], static_cast<std::int64_t>(i + 1)});
            ASSERT_TRUE(r) << r.error();
        }
    }
    std::shared_ptr<aa::MemoryCredentialStore> store_;
};

TEST_F(DbConsoles, ConsolesAreSavedRenamedAndDeletedWithinTheirAccount) {
    auto first =
        save_console({{"id", "c1"}, {"dsId", kDs}, {"accountId", "A"}, {"name", "b"}, {"content", "SELECT 1"}});
    EXPECT_EQ(first.dump(), json({{"id", "c1"},
                                  {"dsId", kDs},
                                  {"accountId", "A"},
                                  {"database", nullptr},
                                  {"searchPath", nullptr},
                                  {"name", "b"},
                                  {"content", "SELECT 1"},
                                  {"sortOrder", 0},
                                  {"createdAt", first["createdAt"]},
                                  {"updatedAt", first["createdAt"]}})
                                .dump());
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_consoles WHERE database IS NULL AND search_path IS NULL"), 1);
    save_console({{"id", "c2"},
                  {"dsId", kDs2},
                  {"accountId", "A"},
                  {"name", "a"},
                  {"content", ""},
                  {"database", nullptr},
                  {"searchPath", "public, app"}});
    save_console({{"id", "c3"}, {"dsId", kDs}, {"accountId", "A"}, {"name", "C"}, {"content", ""}});

    // Names in byte order: capitals first.
    auto names = [](const json& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c["name"]);
        return out;
    };
    EXPECT_EQ(names(answers("db_console_list", {{"accountId", "A"}})), (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_EQ(names(answers("db_console_list", {{"accountId", "A"}, {"dsId", nullptr}})).size(), 3u);
    EXPECT_EQ(names(answers("db_console_list", {{"accountId", "A"}, {"dsId", kDs}})),
              (std::vector<std::string>{"C", "b"}));
    EXPECT_EQ(answers("db_console_list", {{"accountId", "A"}, {"dsId", kDs2}})[0]["searchPath"], "public, app");
    EXPECT_TRUE(answers("db_console_list", {{"accountId", "B"}, {"dsId", kDs}}).empty());

    // A second save moves the console to the other data source and keeps its creation time.
    auto again = save_console({{"id", "c1"},
                               {"dsId", kDs2},
                               {"accountId", "A"},
                               {"name", "b2"},
                               {"content", "SELECT 2"},
                               {"database", "app"}});
    EXPECT_EQ(again["createdAt"], first["createdAt"]);
    EXPECT_GE(again["updatedAt"].get<std::int64_t>(), first["updatedAt"].get<std::int64_t>());
    EXPECT_EQ(again["dsId"], kDs2);
    EXPECT_EQ(again["database"], "app");

    // Another account's data source, or another account's console id: refused, nothing written.
    const std::string refused = "data source not found in this account";
    EXPECT_EQ(fails("db_console_save",
                    {{"args", {{"id", "c9"}, {"dsId", kOther}, {"accountId", "A"}, {"name", "x"}, {"content", ""}}}}),
              refused);
    EXPECT_EQ(fails("db_console_save",
                    {{"args", {{"id", "c1"}, {"dsId", kOther}, {"accountId", "B"}, {"name", "x"}, {"content", ""}}}}),
              refused);
    for (const auto& [id, account] : {std::pair{"c1", "B"}, std::pair{"nope", "A"}}) {
        EXPECT_EQ(fails("db_console_rename", {{"id", id}, {"accountId", account}, {"name", "x"}}), refused);
        EXPECT_EQ(fails("db_console_delete", {{"id", id}, {"accountId", account}}), refused);
    }
    EXPECT_EQ(names(answers("db_console_list", {{"accountId", "A"}, {"dsId", kDs2}})),
              (std::vector<std::string>{"a", "b2"}));

    answers("db_console_rename", {{"id", "c1"}, {"accountId", "A"}, {"name", ""}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_consoles WHERE id = 'c1' AND name = ''"), 1);
    answers("db_console_delete", {{"id", "c1"}, {"accountId", "A"}});
    EXPECT_EQ(names(answers("db_console_list", {{"accountId", "A"}})), (std::vector<std::string>{"C", "a"}));

    // The record is read whole or refused with the argument's name.
    auto missing =
        fails("db_console_save", {{"args", {{"id", "c4"}, {"dsId", kDs}, {"accountId", "A"}, {"name", "x"}}}});
    EXPECT_NE(missing.find("invalid args `args` for command `db_console_save`"), std::string::npos) << missing;
    EXPECT_NE(missing.find("content"), std::string::npos) << missing;
    EXPECT_NE(
        fails("db_console_save",
              {{"args",
                {{"id", "c4"}, {"dsId", kDs}, {"accountId", "A"}, {"name", "x"}, {"content", ""}, {"searchPath", 5}}}})
            .find("invalid args `args`"),
        std::string::npos);

    // A row the store cannot read fails the list as a whole.
    sql("UPDATE db_consoles SET sort_order = 'x' WHERE id = 'c3'");
    EXPECT_NE(fails("db_console_list", {{"accountId", "A"}}).find("Invalid column type Text at index: 7"),
              std::string::npos);
}

TEST_F(DbConsoles, HistoryListsNewestFirstSearchesLiterallyAndStaysWithItsDataSource) {
    std::vector<std::string> queries;
    for (int i = 0; i < 205; ++i) queries.push_back("SELECT " + std::to_string(i));
    for (const char* q :
         {"SELECT '50%'", "SELECT 500", "SELECT a_b", "SELECT axb", "SELECT 'C:\\temp'", "select lower"})
        queries.emplace_back(q);
    history_rows(queries);
    const json ids = {{"accountId", "A"}, {"dsId", kDs}};

    auto all = history(ids);
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(all[0]["query"], "select lower");
    EXPECT_EQ(all[0].dump(), json({{"id", all[0]["id"]},
                                   {"dsId", kDs},
                                   {"accountId", "A"},
                                   {"database", nullptr},
                                   {"consoleId", nullptr},
                                   {"query", "select lower"},
                                   {"executedAt", 211},
                                   {"durationMs", 1},
                                   {"status", "ok"},
                                   {"rowsAffected", nullptr},
                                   {"error", nullptr}})
                                 .dump());
    EXPECT_EQ(history({{"accountId", "A"}, {"dsId", kDs}, {"query", nullptr}, {"limit", nullptr}}).size(), 200u);
    EXPECT_EQ(history({{"accountId", "A"}, {"dsId", kDs}, {"query", ""}, {"limit", -1}}).size(), queries.size());
    EXPECT_EQ(history({{"accountId", "A"}, {"dsId", kDs}, {"limit", 3}}).size(), 3u);

    struct Search {
        const char* text;
        std::vector<std::string> found;
    };
    for (const Search& s : {Search{"50%", {"SELECT '50%'"}}, Search{"a_b", {"SELECT a_b"}},
                            Search{"\\t", {"SELECT 'C:\\temp'"}}, Search{"SELECT LOWER", {"select lower"}}}) {
        std::vector<std::string> got;
        for (const auto& e : history({{"accountId", "A"}, {"dsId", kDs}, {"query", s.text}})) got.push_back(e["query"]);
        EXPECT_EQ(got, s.found) << s.text;
    }
    for (const json& limit : {json(1.5), json(200.0), json("5")})
        EXPECT_NE(fails("db_history_list", {{"accountId", "A"}, {"dsId", kDs}, {"limit", limit}})
                      .find("invalid args `limit`"),
                  std::string::npos);

    const std::string refused = "data source not found in this account";
    EXPECT_EQ(fails("db_history_list", {{"accountId", "B"}, {"dsId", kDs}}), refused);
    EXPECT_EQ(fails("db_history_clear", {{"accountId", "B"}, {"dsId", kDs}}), refused);
    EXPECT_TRUE(history({{"accountId", "A"}, {"dsId", kDs2}}).empty());

    // A deleted console leaves its history; clearing and deleting the data source do not.
    save_console({{"id", "c1"}, {"dsId", kDs}, {"accountId", "A"}, {"name", "c"}, {"content", ""}});
    sql("UPDATE db_query_history SET console_id = 'c1' WHERE id = 'h0'");
    answers("db_console_delete", {{"id", "c1"}, {"accountId", "A"}});
    EXPECT_EQ(history({{"accountId", "A"}, {"dsId", kDs}, {"query", "SELECT 0"}, {"limit", 1}})[0]["consoleId"], "c1");
    answers("db_history_clear", ids);
    EXPECT_TRUE(history(ids).empty());
    history_rows({"SELECT 1"});
    answers("db_ds_delete", {{"id", kDs}, {"accountId", "A"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_query_history"), 0);
}

TEST_F(DbConsoles, TheHistoryKeepsTheNewest5000RowsOfEachDataSource) {
    sql(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                    "INSERT INTO db_query_history (id, ds_id, account_id, query, executed_at) "
                    "SELECT 'old' || i, '") +
        kDs + "', 'A', 'q', i FROM n");
    sql(std::string("INSERT INTO db_query_history (id, ds_id, account_id, query, executed_at) VALUES ('keep', '") +
        kDs2 + "', 'A', 'q', 0)");
    auto entry = dbc::history_entry_for(kDs, "A", "app", std::nullopt, "SELECT now()", 3, nullptr);
    ASSERT_TRUE(dbc::record_query_history(*state_->db, entry, "new", 9000));
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM db_query_history WHERE ds_id = '") + kDs + "'"), 5000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_query_history WHERE id = 'old1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_query_history WHERE id IN ('old2', 'new', 'keep')"), 3);
}

TEST_F(DbConsoles, LayoutsAreKeptPerDatabaseAndSchemaAsTheJsonTheyWereSavedAs) {
    const json key = {{"accountId", "A"}, {"dsId", kDs}, {"database", "app"}, {"schema", "public"}};
    EXPECT_EQ(answers("db_layout_get", key), nullptr);
    auto layout = [&](json positions, json viewport, json hidden, const std::string& database = "app") {
        json args = key;
        args["database"] = database;
        args["positions"] = std::move(positions);
        args["viewport"] = std::move(viewport);
        args["hidden"] = std::move(hidden);
        return answers("db_layout_save", {{"args", args}});
    };
    const json nested = {{"16384", {{"x", 10.5}, {"y", -3}}}, {"16390", {{"x", 0}, {"y", {1, 2}}}}};
    auto first = layout(nested, {{"x", 1}, {"y", 2}, {"zoom", 0.75}}, {16384});
    EXPECT_EQ(first["positions"], nested);
    EXPECT_EQ(first["hidden"], json({16384}));
    EXPECT_TRUE(first["updatedAt"].is_number_integer());
    EXPECT_EQ(answers("db_layout_get", key), first);
    const auto id = text_of("SELECT id FROM db_diagram_layouts");

    auto second = layout(nullptr, 7, "text");
    EXPECT_EQ(second["positions"], nullptr);
    EXPECT_EQ(second["viewport"], 7);
    EXPECT_EQ(second["hidden"], "text");
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_diagram_layouts WHERE positions_json = 'null'"), 1);
    EXPECT_EQ(text_of("SELECT id FROM db_diagram_layouts"), id);
    layout(json::object(), json::object(), json::array(), "other");
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_diagram_layouts WHERE positions_json = '{}' AND hidden_json = '[]'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_diagram_layouts"), 2);

    // Stored texts that do not parse read as the defaults.
    sql("UPDATE db_diagram_layouts SET positions_json = '{\"cut', hidden_json = '' WHERE database = 'app'");
    auto read = answers("db_layout_get", key);
    EXPECT_EQ(read["positions"], json::object());
    EXPECT_EQ(read["viewport"], 7);
    EXPECT_EQ(read["hidden"], json::array());

    json foreign = key;
    foreign["accountId"] = "B";
    EXPECT_EQ(fails("db_layout_get", foreign), "data source not found in this account");
    foreign.update({{"positions", 1}, {"viewport", 1}, {"hidden", 1}});
    EXPECT_EQ(fails("db_layout_save", {{"args", foreign}}), "data source not found in this account");
    json no_hidden = key;
    no_hidden.update({{"positions", 1}, {"viewport", 1}});
    EXPECT_NE(fails("db_layout_save", {{"args", no_hidden}}).find("hidden"), std::string::npos);

    answers("db_ds_delete", {{"id", kDs}, {"accountId", "A"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_diagram_layouts"), 0);
}

TEST_F(DbConsoles, EveryStatementARunReachesIsRecordedInTheHistory) {
    answers("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = answers(
        "db_session_open",
        {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", {{"kind", "console"}, {"consoleId", "k"}}}}}});
    const std::string session = s["sessionId"];
    auto run = [&](json stmts, json console_id) {
        return call_wait("db_execute", {{"args",
                                         {{"sessionId", session},
                                          {"accountId", "A"},
                                          {"stmts", std::move(stmts)},
                                          {"consoleId", std::move(console_id)}}}});
    };
    auto [good, r] = run(
        {"CREATE TEMP TABLE h (a int)", "INSERT INTO h VALUES (1), (2)", "SELECT a FROM h", "SELECT nope", "SELECT 5"},
        "c7");
    ASSERT_TRUE(good) << r;
    ASSERT_EQ(r.size(), 4u);
    auto rows = history({{"accountId", "A"}, {"dsId", kDs}, {"limit", -1}});
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::tuple<std::string, std::string, json, json>> got;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        got.emplace_back((*it)["query"], (*it)["status"], (*it)["rowsAffected"], (*it)["error"]);
        EXPECT_EQ((*it)["consoleId"], "c7");
        EXPECT_EQ((*it)["database"], "brevane_test");
        EXPECT_TRUE((*it)["durationMs"].is_number_integer());
    }
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, json, json>>{
                       {"CREATE TEMP TABLE h (a int)", "ok", 0, nullptr},
                       {"INSERT INTO h VALUES (1), (2)", "ok", 2, nullptr},
                       {"SELECT a FROM h", "ok", nullptr, nullptr},
                       {"SELECT nope", "error", nullptr, "column \"nope\" does not exist"}}));

    // Each statement: started, busy, ready, then finished.
    std::vector<std::string> order;
    for (const auto& [name, p] : app_.events) {
        if (name == "db://query" && p["stmtIndex"] == 0) order.push_back(p["phase"]);
        if (name == "db://session" && p["sessionId"] == session && order.size() % 4 != 0) order.push_back(p["state"]);
        if (order.size() == 4) break;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"started", "busy", "ready", "finished"}));

    // Nothing to run still needs the caller's session; a lost connection leaves an error row without a message.
    EXPECT_EQ(fails("db_execute", {{"args", {{"sessionId", session}, {"accountId", "B"}, {"stmts", json::array()}}}}),
              "session not found");
    auto pid = run({"SELECT pg_backend_pid()"}, nullptr).second[0]["rows"][0][0];
    dbc::test_support::pg_admin("SELECT pg_terminate_backend(" + pid.dump() + ")");
    EXPECT_EQ(run({"SELECT 6"}, nullptr).second, "DB_SESSION_LOST");
    auto last = history({{"accountId", "A"}, {"dsId", kDs}, {"limit", 1}})[0];
    EXPECT_EQ(last["query"], "SELECT 6");
    EXPECT_EQ(last["status"], "error");
    EXPECT_EQ(last["error"], nullptr);
    EXPECT_EQ(last["consoleId"], nullptr);
}

// A statement is answered while its history row cannot be written yet (the
// application database is held elsewhere); the rows of the runs, a failing one
// among them, are all listed afterwards in the order the runs were answered.
TEST_F(DbConsoles, RunsAreAnsweredBeforeTheirHistoryRowsWhichKeepTheirOrder) {
    answers("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = answers(
        "db_session_open",
        {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", {{"kind", "console"}, {"consoleId", "k"}}}}}});
    const std::string session = s["sessionId"];
    const std::vector<std::string> runs = {"SELECT 1", "SELECT nope", "BEGIN", "SELECT 3"};
    std::vector<std::string> tx_after;
    const std::size_t events_before = app_.events.size();
    {
        auto held = std::make_optional(brevane_lib::support::runtime::lock_app_db(app_));
        ASSERT_TRUE(*held);
        for (const auto& stmt : runs) {
            // Shared with the answer, which may come after a failed wait.
            auto answered = std::make_shared<std::promise<std::pair<bool, json>>>();
            auto done = answered->get_future();
            brevane_lib::platform::Invocation inv;
            inv.cmd = "db_execute";
            inv.args = {{"args", {{"sessionId", session}, {"accountId", "A"}, {"stmts", {stmt}}, {"consoleId", "c9"}}}};
            inv.app = &app_;
            inv.respond = [answered](bool good, json v) {
                if (auto text = brevane_lib::platform::answer_json_text(v)) v = json::parse(*text);
                answered->set_value({good, std::move(v)});
            };
            ASSERT_TRUE(brevane_lib::lib::invoke_dispatch(table_, inv));
            const auto status = done.wait_for(std::chrono::seconds(30));
            if (status != std::future_status::ready) held.reset();  // lets the old order finish
            ASSERT_EQ(status, std::future_status::ready) << stmt << " waited for its history row";
            auto [good, r] = done.get();
            ASSERT_TRUE(good) << r;
            EXPECT_EQ(r[0]["kind"], stmt == "SELECT nope" ? "error" : stmt == "BEGIN" ? "command" : "rows");
        }
        // The state the ready event carries is the state after the statement.
        for (std::size_t i = events_before; i < app_.events.size(); ++i)
            if (const auto& [name, p] = app_.events[i];
                name == "db://session" && p["sessionId"] == session && p["state"] == "ready" && p.contains("txState"))
                tx_after.push_back(p["txState"]);
    }
    EXPECT_EQ(tx_after, (std::vector<std::string>{"idle", "idle", "active", "active"}));
    auto rows = history({{"accountId", "A"}, {"dsId", kDs}, {"limit", -1}});
    std::vector<std::pair<std::string, std::string>> got;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) got.emplace_back((*it)["query"], (*it)["status"]);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"SELECT 1", "ok"}, {"SELECT nope", "error"}, {"BEGIN", "ok"}, {"SELECT 3", "ok"}}));
}

// Statements that carry a password reach the history with it masked, also
// when the server refused them; the search finds the masked text only.
TEST_F(DbConsoles, PasswordStatementsReachTheHistoryMasked) {
    answers("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = answers(
        "db_session_open",
        {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", {{"kind", "console"}, {"consoleId", "k"}}}}}});
    const std::vector<std::string> stmts = {
        "ALTER ROLE brevane_no_such_role PASSWORD 'hunter2'",
        "CREATE USER MAPPING FOR brevane_no_such_role SERVER brevane_no_such_server OPTIONS (password 'hunter2')",
    };
    for (const auto& stmt : stmts) {
        auto [good, r] =
            call_wait("db_execute",
                      {{"args", {{"sessionId", s["sessionId"]}, {"accountId", "A"}, {"stmts", json::array({stmt})}}}});
        ASSERT_TRUE(good) << r;
    }
    auto rows = history({{"accountId", "A"}, {"dsId", kDs}, {"limit", -1}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["query"], "ALTER ROLE brevane_no_such_role PASSWORD '***'");
    EXPECT_EQ(rows[0]["query"],
              "CREATE USER MAPPING FOR brevane_no_such_role SERVER brevane_no_such_server OPTIONS (password '***')");
    EXPECT_EQ(rows[1]["status"], "error");
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_query_history WHERE query LIKE '%hunter2%'"), 0);
    EXPECT_TRUE(history({{"accountId", "A"}, {"dsId", kDs}, {"query", "hunter2"}}).empty());
}

}  // namespace
