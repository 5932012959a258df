// The assistant's read-only query against the PostgreSQL servers of the test
// run: every way out of it that must fail, and its row cap and time-out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "infrastructure/db_client/readonly_query.hpp"
#include "infrastructure/db_client/test_support/catalog_fixture.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using nlohmann::json;

class ReadonlyQuery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        db_ = new test_support::ScratchDatabase(false);
        test_support::pg_admin(R"sql(
CREATE EXTENSION dblink;
CREATE SCHEMA ro AUTHORIZATION scram_user;
SET ROLE scram_user;
CREATE TABLE ro.victims (id serial PRIMARY KEY, v text);
INSERT INTO ro.victims (v) VALUES ('a'), ('b'), ('c');
RESET ROLE;
)sql",
                               0, db_->name());
    }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    void SetUp() override { d = db_->connect(); }
    std::string one(const std::string& sql) {
        auto r = d->query(sql, {});
        if (!r) throw std::runtime_error(sql + ": " + r.error().message);
        return r->at(0).at(0).value_or("NULL");
    }
    // The session is as before: outside any transaction, the rows all there.
    void expect_untouched() {
        EXPECT_EQ(one("SELECT count(*) FROM ro.victims"), "3");
        EXPECT_EQ(one("SHOW transaction_read_only"), "off");
        EXPECT_EQ(d->tx_state(), TxState::Idle);
    }
    static inline test_support::ScratchDatabase* db_ = nullptr;
    std::unique_ptr<DbDriver> d;
};

TEST_F(ReadonlyQuery, EveryWayOutFails) {
    const std::string dsn = "'host=127.0.0.1 port=" + std::to_string(test_support::pg_cluster().plain_port) +
                            " dbname=brevane_test user=scram_user password=scram-pass'";
    const std::string copy_file = "/tmp/brevane-readonly-copy-" + std::to_string(getpid());
    struct Case {
        std::string sql;
        std::string error;  // a part of the error's message
    };
    const std::vector<Case> cases = {
        // A second statement reaches the server only in the extended protocol, which refuses it.
        {"SELECT 1; DROP TABLE ro.victims", "cannot insert multiple commands into a prepared statement"},
        {"SELECT E'\\''; DROP TABLE ro.victims; --'", "cannot insert multiple commands into a prepared statement"},
        {"COMMIT", "transaction-control statements"},
        {"/* /* */ SELECT 1 */ COMMIT", "transaction-control statements"},
        {"end", "transaction-control statements"},
        {"SET TRANSACTION READ WRITE; DELETE FROM ro.victims", "cannot insert multiple commands"},
        {"VACUUM ro.victims", "cannot run inside a transaction"},
        {"COPY ro.victims TO PROGRAM 'touch " + copy_file + "'", "COPY is not supported"},
        {"COPY ro.victims TO '" + copy_file + "'", "COPY is not supported"},
        {"copy (SELECT 1) to stdout", "COPY is not supported"},
        {"DELETE FROM ro.victims", "cannot execute DELETE in a read-only transaction"},
        {"DROP TABLE ro.victims", "cannot execute DROP TABLE in a read-only transaction"},
        {"WITH d AS (DELETE FROM ro.victims RETURNING *) SELECT * FROM d", "read-only transaction"},
        {"SELECT nextval('ro.victims_id_seq')", "read-only transaction"},
        {"SELECT dblink_exec(" + dsn + ", 'DROP TABLE ro.victims')", "the function dblink_exec is not allowed"},
        {"SELECT public . \"dblink_exec\" /* x */ (" + dsn + ", 'DELETE FROM ro.victims')",
         "the function dblink_exec is not allowed"},
        {"SELECT U&\"\\0064blink_exec\"(" + dsn + ", 'DELETE FROM ro.victims')", "the function dblink_exec"},
        {"SELECT * FROM dblink(" + dsn + ", 'DELETE FROM ro.victims RETURNING 1') AS t(x int)",
         "the function dblink is not allowed"},
        {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity", "the function pg_terminate_backend"},
        {"SELECT pg_advisory_lock(42)", "the function pg_advisory_lock is not allowed"},
        {"SELECT query_to_xml('DELETE FROM ro.victims RETURNING 1', true, true, '')", "the function query_to_xml"},
        {"DO $$ BEGIN EXECUTE 'DROP TABLE ro.victims'; END $$", "DO blocks are not allowed"},
        {"LOAD 'plpgsql'", "LOAD is not allowed"},
        {"   ", "no SQL statement given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = query_readonly(*d, c.sql, 100);
        ASSERT_FALSE(r) << to_json(std::move(*r)).dump();
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        expect_untouched();
    }
    EXPECT_FALSE(std::filesystem::exists(copy_file));

    // What a statement changes in the session's settings ends with the rollback.
    auto hijack = query_readonly(*d, "SELECT set_config('application_name', 'hijacked', false)", 10);
    ASSERT_TRUE(hijack) << hijack.error().message;
    EXPECT_EQ(one("SHOW application_name"), "Brevane");
    // A lock of the transaction alone is allowed: it ends with it.
    EXPECT_TRUE(query_readonly(*d, "SELECT pg_advisory_xact_lock(42)", 10));
    expect_untouched();
}

TEST_F(ReadonlyQuery, RowCapValuesAndCommandTags) {
    struct Case {
        std::string sql;
        std::uint32_t max;
        std::size_t rows;
        bool truncated;
    };
    const Case cases[] = {
        {"SELECT g FROM generate_series(1, 150) g", 100, 100, true},
        {"SELECT g FROM generate_series(1, 150) g", 500, 150, false},
        {"SELECT g FROM generate_series(1, 150) g", 0, 1, true},
        {"SELECT g FROM generate_series(1, 200) g", 200, 200, false},
        {"SELECT g FROM generate_series(1, 201) g", 200, 200, true},
        // Stopped once the cap is met: the server computes no more than it must.
        {"SELECT a FROM generate_series(1, 100000) a, generate_series(1, 100000) b", 10, 10, true},
        {"SELECT 1 WHERE false", 10, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql + " / " + std::to_string(c.max));
        auto r = query_readonly(*d, c.sql, c.max);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->rows.size(), c.rows);
        EXPECT_EQ(r->truncated, c.truncated);
        EXPECT_EQ(r->columns.size(), 1u);
        EXPECT_FALSE(r->command_tag);
        expect_untouched();
    }
    auto values = query_readonly(*d, "SELECT 9007199254740993::int8 AS big, '\\x01ff'::bytea AS b", 10);
    ASSERT_TRUE(values);
    auto j = to_json(std::move(*values));
    EXPECT_EQ(j["rows"], json::parse(R"([["9007199254740993",{"$b":"01ff","len":2}]])"));
    EXPECT_EQ(j["columns"][0]["name"], "big");
    EXPECT_EQ(j["columns"][0]["typeName"], "int8");
    EXPECT_EQ(j["commandTag"], nullptr);

    auto set = query_readonly(*d, "SET LOCAL work_mem = '1MB'", 10);
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->command_tag, "SET");
    EXPECT_TRUE(set->columns.empty());

    // A value of a type without a readable form is cut, and its length says so.
    auto raw = query_readonly(*d, "SELECT string_agg('w' || g, ' ')::tsvector FROM generate_series(1, 30000) g", 10);
    ASSERT_TRUE(raw) << raw.error().message;
    const auto& cell = raw->rows.at(0).at(0);
    ASSERT_TRUE(cell.contains("$raw")) << cell.dump().substr(0, 200);
    EXPECT_EQ(cell["$raw"].get<std::string>().size(), 2u * 65536);
    EXPECT_GT(cell["len"].get<std::size_t>(), 65536u);
    expect_untouched();
}

TEST_F(ReadonlyQuery, AStatementThatOutlastsTheTimeOutIsEndedAndRolledBack) {
    auto r = query_readonly(*d, "SELECT pg_sleep(30)", 10, 300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sqlstate, "57014") << r.error().message;
    expect_untouched();
    // The time-out was the transaction's own: later statements have none.
    EXPECT_EQ(one("SHOW statement_timeout"), "0");
}

// The connection's own canceller, telling when each request was delivered.
struct DeliveredCancels : QueryCanceller {
    std::shared_ptr<QueryCanceller> real;
    std::mutex m;
    std::condition_variable cv;
    int sent = 0;
    DbResult<void> cancel() override {
        auto r = real->cancel();
        {
            std::lock_guard l(m);
            ++sent;
        }
        cv.notify_all();
        return r;
    }
    void wait_sent(int n) {
        std::unique_lock l(m);
        cv.wait(l, [&] { return sent >= n; });
    }
};

bool ended_by_cancel(const DbResult<ReadonlyQueryResult>& r) {
    return !r && r.error().sqlstate == "57014" && r.error().message.find("user request") != std::string::npos;
}

TEST_F(ReadonlyQuery, ACancelThatOvertakesItsStatementStillEndsIt) {
    // The cancel request reaches the server before the statement does (the
    // server drops it then): the statement is ended all the same.
    CallCancel call;
    auto cancels = std::make_shared<DeliveredCancels>();
    cancels->real = d->canceller();
    ASSERT_TRUE(call.enter(cancels));
    auto cancelled = std::async(std::launch::async, [&] { return call.cancel(); });
    cancels->wait_sent(1);
    auto rows = d->query_cells("SELECT pg_sleep(30)", {}, {1, 31000});
    call.leave();
    ASSERT_FALSE(rows) << "the statement ran to its end";
    EXPECT_EQ(rows.error().sqlstate, "57014") << rows.error().message;
    EXPECT_TRUE(cancelled.get());
    EXPECT_FALSE(call.enter(d->canceller())) << "the call sends nothing more";
    expect_untouched();
}

TEST_F(ReadonlyQuery, ACancelAtAnyPointOfTheCallEndsItsStatement) {
    // From before the transaction begins to while the statement runs, in
    // steps finer than the time a statement takes to reach the server.
    for (int step = 0; step < 40; ++step) {
        CallCancel call;
        auto running =
            std::async(std::launch::async, [&] { return query_readonly(*d, "SELECT pg_sleep(30)", 1, 30000, &call); });
        std::this_thread::sleep_for(std::chrono::microseconds(step * 100));
        ASSERT_TRUE(call.cancel());
        auto r = running.get();
        EXPECT_TRUE(ended_by_cancel(r)) << "cancel after " << step * 100
                                        << " us: " << (r ? std::string("it ran to its end") : r.error().message);
        expect_untouched();
    }
}

TEST(CallCancels, APrefixStopsTheCallsUnderItOfEveryAccountAndThoseThatComeAfter) {
    struct Idle : QueryCanceller {
        DbResult<void> cancel() override { return {}; }
    };
    auto idle = std::make_shared<Idle>();
    CallCancels calls;
    auto mine = calls.claim("acct-1", "mcp-call:a:1");
    auto other_account = calls.claim("acct-2", "mcp-call:a:2");
    auto other_call = calls.claim("acct-1", "mcp-call:ab:1");
    ASSERT_TRUE(mine && other_account && other_call);
    calls.cancel_prefixed("mcp-call:a:");
    EXPECT_FALSE(mine->call().enter(idle));
    EXPECT_FALSE(other_account->call().enter(idle));
    EXPECT_TRUE(other_call->call().enter(idle));
    other_call->call().leave();
    // The call's query whose command came after: stopped before it sends anything.
    auto later = calls.claim("acct-1", "mcp-call:a:3");
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->call().enter(idle));
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
