// Which statements are read through a cursor, and the text view a query is
// wrapped in for the columns read as the server's text.
#include <gtest/gtest.h>

#include "infrastructure/db_client/pg_results.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

TEST(PostgresResults, WhichStatementsAreReadThroughACursor) {
    struct Case {
        const char* sql;
        bool cursor;
    };
    const Case cases[] = {
        {"SELECT 1", true},
        {"  -- lead\n/* c */ values (1), (2)", true},
        {"TABLE t", true},
        {"WITH a AS (SELECT 1) SELECT * FROM a", true},
        {"WITH a AS (INSERT INTO t VALUES (1) RETURNING *) SELECT * FROM a", false},
        {"WITH a AS (SELECT 1) UPDATE t SET x = 1 RETURNING *", false},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT 1", false},
        {"WITH m AS (SELECT 'insert' AS word) SELECT * FROM m", true},
        {"INSERT INTO t VALUES (1) RETURNING *", false},
        {"EXPLAIN SELECT 1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pg::reads_through_cursor(c.sql), c.cursor) << c.sql;
}

TEST(PostgresResults, TheTextViewCastsOnlyTheColumnsAskedFor) {
    EXPECT_FALSE(pg::text_view("SELECT 1, 2", {false, false}));
    auto v = pg::text_view("SELECT a, b, c FROM t -- last", {false, true, false});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->before, "SELECT q.brevane_1, q.brevane_2::text, q.brevane_3 FROM (\n");
    EXPECT_EQ(v->after, "\n) AS q(brevane_1, brevane_2, brevane_3)");
    // Two statements are never wrapped: the second would run outside the view.
    EXPECT_FALSE(pg::text_view("SELECT 1; SELECT 2", {true}));
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
