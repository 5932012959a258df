// A connection lost while idle or between two pages, against the test cluster.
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

TEST(PostgresLoss, ABackendEndedWhileIdleIsNoticedAtOnce) {
    auto c = scram();
    auto pid = value(c, "SELECT pg_backend_pid()").get<int>();
    std::promise<void> lost;
    c->on_lost([&] { lost.set_value(); });
    auto killer = scram();
    EXPECT_EQ(value(killer, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), true);
    ASSERT_EQ(lost.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(c->alive());
    auto r = c->execute({"SELECT 1"}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().connection_lost());
    c->close();  // a broken connection still closes
}

// While a result streams, the rows the server sent before it ended still sit
// in the sockets, unread: the end comes after them, at a later page.
TEST(PostgresLoss, ABackendEndedBetweenTwoPagesFailsALaterPage) {
    auto c = scram();
    ASSERT_TRUE(c->set_tx_mode(TxMode::Manual));
    auto pid = value(c, "SELECT pg_backend_pid()").get<int>();
    ExecOptions o;
    o.max_rows = 200000;
    auto r = run(c, kManyWideRows, o);
    ASSERT_TRUE(r.has_more);
    auto killer = scram();
    ASSERT_TRUE(waits_on_its_client(killer, pid));
    EXPECT_EQ(value(killer, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"), true);
    std::uint64_t rows = r.rows.size();
    while (true) {
        auto p = c->fetch_more(r.result_id, 1000);
        if (!p) {
            EXPECT_TRUE(p.error().connection_lost()) << p.error().message;
            break;
        }
        ASSERT_TRUE(p->has_more) << "the result ended as if complete";
        rows += p->rows.size();
        ASSERT_LT(rows, 100000u);
    }
    EXPECT_FALSE(c->alive());
    auto after = c->execute({"SELECT 1"}, {});
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().connection_lost());
    c->close();

    // In auto mode the rest is read on in the background: a backend ended
    // meanwhile (held up here at row 800) fails the page after the rows read before it.
    auto a = scram();
    const int auto_pid = value(a, "SELECT pg_backend_pid()").get<int>();
    run(killer, "SELECT pg_advisory_lock(4263)");
    auto q = run(a,
                 "SELECT g, CASE WHEN g = 800 THEN (SELECT 1 FROM pg_advisory_lock_shared(4263)) END "
                 "FROM generate_series(1, 100000) g",
                 o);
    ASSERT_TRUE(q.has_more);
    ASSERT_TRUE(backend_comes_to(killer, auto_pid, "wait_event_type = 'Lock'"));
    EXPECT_EQ(value(killer, "SELECT pg_terminate_backend(" + std::to_string(auto_pid) + ")"), true);
    std::uint64_t read = q.rows.size();
    while (true) {
        auto p = a->fetch_more(q.result_id, 1000);
        if (!p) {
            EXPECT_TRUE(p.error().connection_lost()) << p.error().message;
            break;
        }
        ASSERT_TRUE(p->has_more) << "the result ended as if complete";
        read += p->rows.size();
        ASSERT_LT(read, 800u);
    }
    EXPECT_FALSE(a->alive());
    run(killer, "SELECT pg_advisory_unlock(4263)");
    a->close();
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
