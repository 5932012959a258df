// The driver against the test cluster: version, ping, notices and lists,
// cancels, time limits, and the statement classes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/pg_driver_calls.hpp"
#include "infrastructure/db_client/test_support/stalling_server.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using namespace test_support;

TEST(PostgresDriver, VersionPingNoticesAndLists) {
    auto c = scram();
    auto v = c->server_version();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->starts_with("PostgreSQL 15.")) << *v;
    EXPECT_TRUE(c->ping());
    auto notices = c->take_notices();
    ASSERT_TRUE(notices);
    EXPECT_FALSE(c->take_notices());
    run(c, "DO $$ BEGIN RAISE NOTICE 'hello %', 42; END $$");
    auto n = notices->next();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->severity, "NOTICE");
    EXPECT_EQ(n->message, "hello 42");

    auto dbs = c->list_databases();
    ASSERT_TRUE(dbs);
    EXPECT_EQ(*dbs, (std::vector<std::string>{"brevane_test", "postgres"}));
    auto schemas = c->list_schemas();
    ASSERT_TRUE(schemas);
    std::vector<std::pair<std::string, bool>> got;
    for (auto& s : *schemas) got.emplace_back(s.name, s.is_system);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"information_schema", true}, {"pg_catalog", true}, {"public", false}}));
    auto ext = c->list_extensions();
    ASSERT_TRUE(ext);
    std::vector<std::string> names;
    for (const auto& e : *ext) {
        names.push_back(e.name);
        if (e.name == "plpgsql")
            EXPECT_TRUE(
                to_json(e).dump().starts_with(R"({"name":"plpgsql","version":"1.0","schema":"pg_catalog","oid":)"));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "plpgsql"), names.end());
    c->close();
    EXPECT_FALSE(notices->next());  // the channel ends with the connection
    EXPECT_TRUE(c->execute({"SELECT 1"}, {}).error().connection_lost());
}

TEST(PostgresCancel, CancelDuringAFetchFailsTheFetchAndTheSessionGoesOn) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    auto r = run(c, "SELECT g, CASE WHEN g > 600 THEN pg_sleep(0.02) END FROM generate_series(1, 100000) g");
    ASSERT_EQ(r.rows.size(), 500u);
    auto canceller = c->canceller();
    auto fetching = std::async(std::launch::async, [&] { return c->fetch_more(r.result_id, 5000); });
    while (fetching.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        ASSERT_TRUE(canceller->cancel());
    auto page = fetching.get();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().sqlstate, "57014");
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    ASSERT_TRUE(c->rollback());
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(value(c, "SELECT 7"), 7);
}

TEST(PostgresCancel, CancelEndsALongStatementAndTheSessionGoesOn) {
    auto c = scram();
    auto canceller = c->canceller();
    EXPECT_TRUE(canceller->cancel());  // idle: nothing happens
    auto running = std::async(std::launch::async, [&] { return run(c, "SELECT pg_sleep(30) AS cancel_me"); });
    wait_until_running("%cancel_me%");
    ASSERT_TRUE(canceller->cancel());
    auto r = running.get();
    ASSERT_EQ(r.kind, ExecResult::Kind::Error);
    EXPECT_EQ(r.error.sqlstate, "57014");
    EXPECT_EQ(value(c, "SELECT 1"), 1);
}

TEST(PostgresCancel, TimeOutIsItsOwnErrorAndTheConnectionStays) {
    auto c = scram();
    ExecOptions o;
    o.timeout_ms = 200;
    for (const char* sql : {"SELECT pg_sleep(30)", "DO $$ BEGIN PERFORM pg_sleep(30); END $$"}) {
        SCOPED_TRACE(sql);
        auto r = c->execute({sql}, o);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front().kind, ExecResult::Kind::Error);
        EXPECT_EQ(r->front().error.message, "statement timed out");
        EXPECT_TRUE(r->front().error.timed_out());
        EXPECT_TRUE(c->alive());
        EXPECT_EQ(value(c, "SELECT 2"), 2);
    }
}

TEST(PostgresTimeLimits, SettingsAfterTheLoginAreBoundByTheConnectTimeOut) {
    struct Case {
        const char* what;
        bool read_only;
        std::optional<std::uint32_t> statement_timeout_ms;
    };
    for (const Case& c : {Case{"statement time-out", false, 500}, Case{"read-only", true, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        auto server = std::make_shared<test_support::StallingServer>();
        auto cfg = stand_in(*server);
        cfg.read_only = c.read_only;
        cfg.statement_timeout_ms = c.statement_timeout_ms;
        auto error = within_a_minute<std::string>([server, cfg] {
            auto d = connect_postgres(cfg, {}, {});
            return d ? std::string("connected") : d.error().message;
        });
        ASSERT_TRUE(error) << "the connect never returned";
        EXPECT_EQ(*error, "connection timed out");
        while (server->cancels() == 0) std::this_thread::yield();  // the server was asked to stop
    }
}

TEST(PostgresTimeLimits, TheProgramsOwnCallsEndWithACancel) {
    // Logged in and its statement time-out set, the server answers nothing
    // more until it is asked to cancel.
    auto server = std::make_shared<test_support::StallingServer>(1);
    auto cfg = stand_in(*server);
    cfg.statement_timeout_ms = 300;
    auto d = connect_postgres(cfg, {}, {});
    ASSERT_TRUE(d) << d.error().message;
    std::shared_ptr<DbDriver> driver = std::move(*d);
    struct Call {
        const char* what;
        std::function<std::string()> run;
    };
    auto text = [](const auto& r) { return r ? std::string("answered") : r.error().message; };
    const Call calls[] = {
        {"version (the connect time-out)", [=] { return text(driver->server_version()); }},
        {"databases", [=] { return text(driver->list_databases()); }},
        {"schemas", [=] { return text(driver->list_schemas()); }},
        {"extensions", [=] { return text(driver->list_extensions()); }},
        {"search path", [=] { return text(driver->set_search_path({"public"})); }},
        {"ping", [=] { return text(driver->ping()); }},
    };
    int cancels = 0;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        auto error = within_a_minute<std::string>(c.run);
        ASSERT_TRUE(error) << "the call never returned";
        EXPECT_EQ(*error, "statement timed out");
        EXPECT_EQ(server->cancels(), ++cancels);
        EXPECT_TRUE(driver->alive());
    }
    driver->close();
}

TEST(PostgresStatements, Classification) {
    struct Case {
        const char* sql;
        StatementKind kind;
    };
    const Case cases[] = {
        {"  -- c\n/* b */ begin", StatementKind::TransactionControl},
        {"PREPARE TRANSACTION 'x'", StatementKind::TransactionControl},
        {"PREPARE p AS SELECT 1", StatementKind::Ordinary},
        {"copy t from stdin", StatementKind::CopyStdio},
        {"COPY t TO '/tmp/x'", StatementKind::Ordinary},
        {"create unique index concurrently i on t (a)", StatementKind::NoTransactionBlock},
        {"CREATE INDEX i ON t (a)", StatementKind::Ordinary},
        {"DROP DATABASE x", StatementKind::NoTransactionBlock},
        {"REINDEX TABLE CONCURRENTLY t", StatementKind::NoTransactionBlock},
        {"CLUSTER", StatementKind::NoTransactionBlock},
        {"CLUSTER t", StatementKind::Ordinary},
        {"vacuum", StatementKind::NoTransactionBlock},
        {"ALTER SYSTEM SET x = 1", StatementKind::NoTransactionBlock},
        {"(SELECT 1)", StatementKind::Ordinary},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_statement(c.sql), c.kind) << c.sql;
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
