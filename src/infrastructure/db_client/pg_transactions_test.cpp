// The transaction state and mode against the test cluster, and the
// transaction the driver holds for a result in auto mode.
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

TEST(PostgresTransactions, ManualModeStatesCommitAndRollback) {
    auto c = scram();
    run(c, "CREATE TABLE IF NOT EXISTS tx_rows (id int PRIMARY KEY)");
    run(c, "TRUNCATE tx_rows");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));

    auto bad = run(c, "SELEC 1");  // a failed prepare sends no BEGIN
    EXPECT_EQ(bad.kind, ExecResult::Kind::Error);
    EXPECT_EQ(c->tx_state(), TxState::Idle);

    auto r = run(c, "SELECT g FROM generate_series(1, 1200) g");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(r.rows.size(), 500u);
    EXPECT_EQ(r.total_fetched, 500u);  // the rest stays on the stream
    EXPECT_TRUE(r.has_more);
    auto sw = c->set_tx_mode(TxMode::Auto);
    ASSERT_FALSE(sw);
    EXPECT_EQ(sw.error().message,
              "cannot switch transaction mode while a transaction is active \xe2\x80\x94 commit or roll back first");
    // A later statement reads the open stream on to the cap first.
    run(c, "INSERT INTO tx_rows VALUES (1)");
    auto rest = c->fetch_more(r.result_id, 1000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->rows.size(), 700u);
    EXPECT_EQ(rest->total_fetched, 1200u);
    EXPECT_FALSE(rest->has_more);

    auto dup = run(c, "INSERT INTO tx_rows VALUES (1)");
    EXPECT_EQ(dup.error.sqlstate, "23505");
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    // The server rolls a failed transaction back: the commit says so.
    auto commit = c->commit();
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message,
              "the transaction had failed and was rolled back by the server: nothing was committed");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(value(c, "SELECT count(*) FROM tx_rows"), "0");

    run(c, "INSERT INTO tx_rows VALUES (2)");
    auto open = run(c, "SELECT 1");
    run(c, "SAVEPOINT s");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "ROLLBACK TO s");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    ASSERT_TRUE(c->rollback());
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_FALSE(c->fetch_more(open.result_id, 1));
    ASSERT_TRUE(c->commit());  // nothing open: a warning, no error

    run(c, "INSERT INTO tx_rows VALUES (3)");
    ASSERT_TRUE(c->commit());
    ASSERT_TRUE(c->set_tx_mode(TxMode::Auto));
    EXPECT_EQ(value(c, "SELECT count(*) FROM tx_rows"), "1");
    run(c, "begin");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "SELECT nope");  // the server now refuses everything until the transaction ends
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    run(c, "END");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
}

TEST(PostgresTransactions, AutoModeLeavesTheUsersOwnTransactionToTheUser) {
    auto c = scram();
    auto other = scram();
    run(c, "CREATE TABLE IF NOT EXISTS own_tx (id int)");
    run(c, "TRUNCATE own_tx");
    auto seen_elsewhere = [&] { return value(other, "SELECT count(*) FROM own_tx"); };

    // A SELECT inside the user's BEGIN neither commits nor ends it.
    run(c, "BEGIN");
    run(c, "INSERT INTO own_tx VALUES (1)");
    EXPECT_EQ(value(c, "SELECT count(*) FROM own_tx"), "1");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(seen_elsewhere(), "0");
    run(c, "ROLLBACK");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(value(c, "SELECT count(*) FROM own_tx"), "0");

    // Chained ends keep a transaction open; a failure inside it is seen as such.
    run(c, "BEGIN");
    run(c, "INSERT INTO own_tx VALUES (2)");
    run(c, "COMMIT AND CHAIN");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(seen_elsewhere(), "1");
    run(c, "INSERT INTO own_tx VALUES (3)");
    run(c, "rollback and chain");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    EXPECT_EQ(run(c, "SELECT nope").kind, ExecResult::Kind::Error);
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    EXPECT_EQ(run(c, "SELECT 1").error.sqlstate, "25P02");
    run(c, "ROLLBACK");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(seen_elsewhere(), "1");

    // A procedure that commits inside, and in manual mode a chained commit.
    run(c,
        "CREATE OR REPLACE PROCEDURE own_tx_commit() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO own_tx VALUES (4); "
        "COMMIT; INSERT INTO own_tx VALUES (5); END $$");
    run(c, "BEGIN");
    run(c, "CALL own_tx_commit()");  // inside a transaction block it may not commit
    EXPECT_EQ(c->tx_state(), TxState::Failed);
    run(c, "ROLLBACK");
    run(c, "CALL own_tx_commit()");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    run(c, "SELECT 1");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "COMMIT AND CHAIN");
    EXPECT_EQ(c->tx_state(), TxState::Active);
    run(c, "COMMIT");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(run(c, "BEGIN nonsense").kind, ExecResult::Kind::Error);  // no transaction was opened
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(seen_elsewhere(), "3");
}

TEST(PostgresTransactions, AnOpenResultHoldsNoTransactionOnceReadToItsCap) {
    auto c = scram();
    auto other = scram();
    auto watcher = scram();
    run(c, "DROP TABLE IF EXISTS held_rows");
    run(c, "CREATE TABLE held_rows AS SELECT g FROM generate_series(1, 50000) g");
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    auto settled = settle_reports(c);
    // The reading on stops at row 600 on a lock the test holds: meanwhile
    // the program holds its own transaction, and says so.
    run(other, "SELECT pg_advisory_lock(4262)");
    auto r =
        run(c, "SELECT g, CASE WHEN g = 600 THEN (SELECT 1 FROM pg_advisory_lock_shared(4262)) END FROM held_rows");
    ASSERT_EQ(r.rows.size(), 500u);
    ASSERT_TRUE(backend_comes_to(watcher, pid, "wait_event_type = 'Lock'")) << "nothing read on after the first page";
    EXPECT_EQ(c->tx_state(), TxState::Active);
    // Another session's ALTER waits on the result's lock only until the reading reaches the cap.
    auto alter = scram();
    run(alter, "SET lock_timeout = '60s'");
    auto altered = std::async(std::launch::async, [&] { return run(alter, "ALTER TABLE held_rows ADD COLUMN x int"); });
    run(other, "SELECT pg_advisory_unlock(4262)");
    auto done = altered.get();
    EXPECT_EQ(done.kind, ExecResult::Kind::Command) << to_json(done).dump();
    ASSERT_TRUE(settled->wait(1));
    EXPECT_EQ(settled->last, TxState::Idle);
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    // The result is still open and pages on from memory, to its cap.
    auto next = c->fetch_more(r.result_id, 20000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rows.cells().at(0).at(0), 501);
    EXPECT_EQ(next->total_fetched, 10000u);
    EXPECT_TRUE(next->capped);

    // The server's idle-in-transaction time-out ends a session left in a
    // transaction (the control), never one that only has an open result.
    auto control = scram();
    for (auto* s : {&c, &control}) run(*s, "SET idle_in_transaction_session_timeout = '1s'");
    auto open = run(c, "SELECT g FROM held_rows");
    ASSERT_TRUE(open.has_more);
    run(control, "BEGIN");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (control->alive() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(control->alive()) << "the server did not end the control session";
    EXPECT_TRUE(c->alive());
    auto rest = c->fetch_more(open.result_id, 1000);
    ASSERT_TRUE(rest) << rest.error().message;
    EXPECT_EQ(rest->rows.cells().at(0).at(0), 501);
    run(c, "DROP TABLE held_rows");
}

TEST(PostgresTransactions, SearchPathIsQuoted) {
    auto c = scram();
    ASSERT_TRUE(c->set_search_path({"public", "we\"ird"}));
    EXPECT_EQ(value(c, "SHOW search_path"), "public, \"we\"\"ird\"");
    ASSERT_TRUE(c->set_search_path({}));
    EXPECT_EQ(value(c, "SHOW search_path"), "\"$user\", public");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
