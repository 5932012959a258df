// Statements and their pages against the test cluster: caps, tags, every
// row once, results closed and read on, the server's text for other types.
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

TEST(PostgresExecute, PagingCapsAndTags) {
    auto c = scram();
    // Auto mode: a query is read a page at a time.
    auto r = run(c, "SELECT g FROM generate_series(1, 1200) g");
    ASSERT_EQ(r.kind, ExecResult::Kind::Rows);
    EXPECT_EQ(r.rows.size(), 500u);
    EXPECT_TRUE(r.has_more);
    EXPECT_EQ(r.total_fetched, 500u);
    EXPECT_FALSE(r.capped);
    EXPECT_EQ(r.columns.at(0).type_name, "int4");
    auto p1 = c->fetch_more(r.result_id, 500);
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->rows.size(), 500u);
    EXPECT_TRUE(p1->has_more);
    EXPECT_EQ(p1->rows.cells().front().front(), 501);
    auto p2 = c->fetch_more(r.result_id, 500);
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->rows.size(), 200u);
    EXPECT_FALSE(p2->has_more);
    EXPECT_EQ(p2->total_fetched, 1200u);
    auto gone = c->fetch_more(r.result_id, 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "result not found (already closed or never a row-returning statement)");

    ExecOptions small;
    small.max_rows = 100;  // raised to the page size
    auto capped = run(c, "SELECT g FROM generate_series(1, 10001) g", small);
    EXPECT_EQ(capped.total_fetched, 500u);
    EXPECT_TRUE(capped.capped);
    auto full = run(c, "SELECT g FROM generate_series(1, 10001) g");
    auto full_rest = c->fetch_more(full.result_id, 20000);
    ASSERT_TRUE(full_rest);
    EXPECT_EQ(full_rest->total_fetched, 10000u);
    EXPECT_FALSE(full_rest->has_more);
    EXPECT_TRUE(full_rest->capped);  // told by the page that reached the cap
    EXPECT_FALSE(p2->capped);
    // A statement that is not a query (it may change data) is read to the cap before it is answered.
    auto returning = run(c, "EXPLAIN (COSTS OFF) SELECT 1");
    EXPECT_FALSE(returning.has_more);
    EXPECT_EQ(returning.total_fetched, 1u);
    ExecOptions one;
    one.page_size = 0;
    EXPECT_EQ(run(c, "SELECT 1 UNION ALL SELECT 2", one).rows.size(), 1u);

    auto empty = run(c, "SELECT 1 WHERE false");
    EXPECT_EQ(empty.kind, ExecResult::Kind::Rows);
    EXPECT_TRUE(empty.rows.empty());
    c->close_result(empty.result_id);
    c->close_result(empty.result_id);

    struct Tag {
        const char* sql;
        const char* tag;
        std::uint64_t rows;
    };
    for (const Tag& t :
         {Tag{"CREATE TEMP TABLE tags (a int)", "CREATE", 0}, Tag{"insert into tags values (1), (2)", "INSERT 2", 2},
          Tag{"DELETE FROM tags WHERE a = 7", "DELETE 0", 0}, Tag{"begin", "BEGIN", 0}, Tag{"COMMIT", "COMMIT", 0}}) {
        auto o = run(c, t.sql);
        ASSERT_EQ(o.kind, ExecResult::Kind::Command) << t.sql << to_json(o).dump();
        EXPECT_EQ(o.tag, t.tag);
        EXPECT_EQ(o.rows_affected, t.rows);
    }
    auto copy = run(c, "copy tags from stdin");
    ASSERT_EQ(copy.kind, ExecResult::Kind::Error);
    EXPECT_EQ(copy.error.message, "COPY STDIN/STDOUT is not supported; use a file-based client");

    auto three = c->execute({"SELECT 1", "SELECT nope", "INSERT INTO tags VALUES (9)"}, {});
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 2u);
    EXPECT_EQ((*three)[1].error.sqlstate, "42703");
    EXPECT_EQ((*three)[1].error.position, 8);
    EXPECT_EQ(
        to_json((*three)[1].error).dump(),
        R"({"sqlstate":"42703","message":"column \"nope\" does not exist","detail":null,"hint":null,"position":8})");
    EXPECT_EQ(value(c, "SELECT count(*) FROM tags WHERE a = 9"), "0");
    EXPECT_TRUE(c->execute({}, {})->empty());
}

TEST(PostgresExecute, EveryRowOnceWhateverThePageSize) {
    auto c = scram();
    std::vector<int> all(12000);
    for (int i = 0; i < 12000; ++i) all[static_cast<std::size_t>(i)] = i + 1;
    const std::vector<int> capped(all.begin(), all.begin() + 10000);
    for (auto mode : {TxMode::Auto, TxMode::Manual}) {
        ASSERT_TRUE(c->set_tx_mode(mode));
        for (std::uint32_t page : {1u, 2u, 499u, 500u, 999u, 1000u, 1001u, 4321u, 9999u, 10000u, 10001u, 20000u}) {
            for (std::uint32_t max_rows : {10000u, 25000u}) {
                SCOPED_TRACE(std::string(mode == TxMode::Auto ? "auto" : "manual") + ", page " + std::to_string(page) +
                             ", max rows " + std::to_string(max_rows));
                ExecOptions o;
                o.page_size = page;
                o.max_rows = max_rows;
                // Pages of the page size, and of the console's 500.
                for (std::uint32_t n : {page, 500u}) {
                    auto r = run(c, "SELECT g FROM generate_series(1, 12000) g", o);
                    ASSERT_EQ(r.kind, ExecResult::Kind::Rows) << to_json(r).dump();
                    EXPECT_EQ(r.rows.size(), std::min<std::size_t>(page, 1000));
                    auto got = every_row(c, r, n);
                    EXPECT_EQ(got, max_rows == 10000u ? capped : all) << "fetching " << n;
                }
                if (mode == TxMode::Manual) ASSERT_TRUE(c->commit());
            }
        }
    }
    // A manual-mode page asked beyond the cap stops at the cap.
    ExecOptions o;
    o.max_rows = 700;
    auto r = run(c, "SELECT g FROM generate_series(1, 5000) g", o);
    auto rest = c->fetch_more(r.result_id, 5000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->rows.size(), 200u);
    EXPECT_EQ(rest->total_fetched, 700u);
    EXPECT_FALSE(rest->has_more);
    ASSERT_TRUE(c->commit());
}

TEST(PostgresExecute, ClosingAResultEndsItsStatementOnTheServerAndOldResultsAreLetGo) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    auto r = run(c, kManyWideRows);
    ASSERT_TRUE(r.has_more);
    auto watcher = scram();
    EXPECT_TRUE(waits_on_its_client(watcher, pid));  // the statement still sends its rows
    c->close_result(r.result_id);
    EXPECT_EQ(backend_state(pid), "idle in transaction");
    EXPECT_FALSE(c->fetch_more(r.result_id, 1));
    EXPECT_EQ(c->tx_state(), TxState::Active);
    ASSERT_TRUE(c->rollback());
    ASSERT_TRUE(c->set_tx_mode(TxMode::Auto));

    // One session keeps the newest 20 results.
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(run(c, "SELECT " + std::to_string(i)).result_id);
    for (int i = 0; i < 25; ++i) {
        auto p = c->fetch_more(ids[static_cast<std::size_t>(i)], 1);
        EXPECT_EQ(static_cast<bool>(p), i >= 5) << i;
    }
}

TEST(PostgresExecute, RowsNotPagedYetStayWithTheServer) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    ExecOptions o;
    o.max_rows = 200000;
    auto r = run(c, kManyWideRows, o);
    ASSERT_TRUE(r.has_more);
    auto watcher = scram();
    // Between two pages the server waits until the client reads on; had the
    // client read ahead, the statement would have sent its last row.
    std::vector<int> firsts;
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(waits_on_its_client(watcher, pid)) << "every row was sent while " << page + 1 << " pages were read";
        auto p = c->fetch_more(r.result_id, 500);
        ASSERT_TRUE(p);
        firsts.push_back(p->rows.cells().at(0).at(0).get<int>());
    }
    EXPECT_EQ(firsts, (std::vector<int>{501, 1001, 1501}));
    c->close_result(r.result_id);
    ASSERT_TRUE(c->rollback());
}

TEST(PostgresExecute, AutoModeAnswersTheFirstPageWhileTheServerHasTheRestToMake) {
    auto c = scram();
    auto watcher = scram();
    run(c, "DROP SEQUENCE IF EXISTS auto_rows_made");
    run(c, "CREATE SEQUENCE auto_rows_made");
    run(c, "CREATE TABLE IF NOT EXISTS auto_own_tx (id int)");
    run(c, "TRUNCATE auto_own_tx");
    const int pid = value(c, "SELECT pg_backend_pid()").get<int>();
    const std::string rows = "SELECT g, nextval('auto_rows_made') FROM generate_series(1, 200000) g";

    auto settled = settle_reports(c);
    auto r = run(c, rows);
    ASSERT_EQ(r.kind, ExecResult::Kind::Rows) << to_json(r).dump();
    EXPECT_EQ(r.rows.size(), 500u);
    EXPECT_TRUE(r.has_more);
    EXPECT_EQ(r.total_fetched, 500u);
    // The rest is read on to the cap by itself and the statement's own
    // transaction committed; the server makes no row beyond the cap and the probe.
    ASSERT_TRUE(settled->wait(1));
    EXPECT_EQ(settled->last, TxState::Idle);
    EXPECT_EQ(backend_state(pid), "idle");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_LE(made(watcher, "auto_rows_made"), 10001);
    auto next = c->fetch_more(r.result_id, 500);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rows.cells().at(0).at(0), 501);
    EXPECT_TRUE(next->has_more);
    EXPECT_TRUE(next->capped);
    c->close_result(r.result_id);
    EXPECT_FALSE(c->fetch_more(r.result_id, 1));

    // The cap ends the reading: the server makes no row beyond it and the probe.
    run(c, "ALTER SEQUENCE auto_rows_made RESTART");
    ExecOptions capped;
    capped.max_rows = 1200;
    auto cut = run(c, rows, capped);
    auto all = c->fetch_more(cut.result_id, 5000);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows.size(), 700u);
    EXPECT_EQ(all->total_fetched, 1200u);
    EXPECT_FALSE(all->has_more);
    EXPECT_TRUE(all->capped);
    EXPECT_LE(made(watcher, "auto_rows_made"), 1201);
    EXPECT_EQ(backend_state(pid), "idle");

    // A result read to its end, or replaced by the next statement, leaves no transaction open; the
    // replaced one keeps its rows up to the cap.
    EXPECT_EQ(run(c, "SELECT 1").kind, ExecResult::Kind::Rows);
    EXPECT_EQ(backend_state(pid), "idle");
    auto replaced = run(c, "SELECT g FROM generate_series(1, 1200) g");
    EXPECT_EQ(value(c, "SELECT 2"), 2);
    EXPECT_EQ(backend_state(pid), "idle");
    auto kept = c->fetch_more(replaced.result_id, 1000);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rows.size(), 700u);
    EXPECT_FALSE(kept->has_more);

    // A row that fails after the first page fails the page after the rows
    // read before it (none here: the batch it is in fails whole); the
    // statement's transaction is rolled back.
    const int reports = settled->count;
    auto failing = run(c, "SELECT 1 / (g - 700) FROM generate_series(1, 1000) g");
    ASSERT_EQ(failing.kind, ExecResult::Kind::Rows);
    ASSERT_TRUE(settled->wait(reports + 1));
    EXPECT_EQ(settled->last, TxState::Idle);
    EXPECT_EQ(backend_state(pid), "idle");
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    auto failed = c->fetch_more(failing.result_id, 500);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().sqlstate, "22012");
    EXPECT_FALSE(c->fetch_more(failing.result_id, 1));

    // Inside the user's own BEGIN the query is read the same way, and the transaction stays the user's.
    run(c, "BEGIN");
    run(c, "INSERT INTO auto_own_tx VALUES (1)");
    auto inside = run(c, rows);
    EXPECT_TRUE(inside.has_more);
    EXPECT_EQ(c->tx_state(), TxState::Active);
    c->close_result(inside.result_id);
    EXPECT_EQ(backend_state(pid), "idle in transaction");
    EXPECT_EQ(value(watcher, "SELECT count(*) FROM auto_own_tx"), "0");
    auto second = run(c, rows);
    EXPECT_TRUE(second.has_more);
    run(c, "ROLLBACK");  // reads the open result to its cap first
    EXPECT_EQ(c->tx_state(), TxState::Idle);
    EXPECT_EQ(backend_state(pid), "idle");
    EXPECT_EQ(value(c, "SELECT count(*) FROM auto_own_tx"), "0");
    auto rest = c->fetch_more(second.result_id, 20000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->total_fetched, 10000u);

    // An error found as the query starts (here when it is planned) points into the statement as
    // written, in either mode.
    for (auto mode : {TxMode::Auto, TxMode::Manual}) {
        ASSERT_TRUE(c->set_tx_mode(mode));
        auto bad = run(c, "SELECT n, 'abc'::int FROM generate_series(1, 3) n");
        ASSERT_EQ(bad.kind, ExecResult::Kind::Error) << to_json(bad).dump();
        EXPECT_EQ(bad.error.sqlstate, "22P02");
        EXPECT_EQ(bad.error.position, 11);
        ASSERT_TRUE(c->rollback());
    }
}

TEST(PostgresExecute, ValuesWithoutAFormOfTheirOwnComeAsTheServersText) {
    auto c = scram();
    run(c, "DROP TABLE IF EXISTS odd_values");
    run(c,
        "CREATE TABLE odd_values (id int, words tsvector, query tsquery, cash money, spot point, bits bit(4), "
        "vbits varbit, lsn pg_lsn, ch \"char\", rel regclass, list tsvector[])");
    run(c,
        "INSERT INTO odd_values VALUES (1, 'a fat cat', 'fat & rat', 12.5, '(1.5,-2)', B'1010', B'101', "
        "'16/B374D848', 'x', 'pg_class', ARRAY['a b'::tsvector]), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL), (0, '', '', 0, '(0,0)', B'0000', B'', '0/0', '', 'odd_values', '{}')");
    const Cell first = Cell::parse(R"J([1, "'a' 'cat' 'fat'", "'fat' & 'rat'", "$12.50", "(1.5,-2)", "1010", "101",
        "16/B374D848", "x", "pg_class", "{\"'a' 'b'\"}", "(1,\"a b\")", 1])J");
    const Cell last =
        Cell::parse(R"J([0, "", "", "$0.00", "(0,0)", "0000", "", "0/0", "", "odd_values", "{}", "(0,\"a b\")", 0])J");
    // The name id twice, and an order the rows keep.
    const std::string query =
        "SELECT o.*, ROW(o.id, 'a b') AS rec, o.id FROM odd_values o ORDER BY o.id DESC -- newest";
    for (auto mode : {TxMode::Auto, TxMode::Manual}) {
        SCOPED_TRACE(mode == TxMode::Auto ? "auto" : "manual");
        ASSERT_TRUE(c->set_tx_mode(mode));
        auto r = run(c, query);
        ASSERT_EQ(r.kind, ExecResult::Kind::Rows) << to_json(r).dump();
        const auto rows = r.rows.cells();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(Cell(rows[0]), Cell::parse(R"J([2, null, null, null, null, null, null, null, null, null, null,
            "(2,\"a b\")", 2])J"));
        EXPECT_EQ(Cell(rows[1]), first);
        EXPECT_EQ(Cell(rows[2]), last);
        ASSERT_EQ(r.columns.size(), 13u);
        EXPECT_EQ(r.columns[1].name, "words");
        EXPECT_EQ(r.columns[1].type_name, "tsvector");
        EXPECT_EQ(r.columns[12].name, "id");
        // An error the server finds as the query starts still points into it as written.
        auto bad = run(c, "SELECT 'a'::tsvector, 'abc'::int");
        ASSERT_EQ(bad.kind, ExecResult::Kind::Error) << to_json(bad).dump();
        EXPECT_EQ(bad.error.sqlstate, "22P02");
        EXPECT_EQ(bad.error.position, 23);
        ASSERT_TRUE(c->rollback());
    }
    run(c, "DROP TABLE odd_values");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
