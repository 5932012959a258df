// The server's errors as the driver reports them.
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

#include "infrastructure/db_client/pg_errors.hpp"
#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/pg_driver_calls.hpp"
#include "infrastructure/db_client/test_support/stalling_server.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using namespace test_support;

TEST(PostgresErrors, IdentifierQuoting) {
    struct Case {
        const char* name;
        const char* quoted;
    };
    for (const Case& c : {Case{"", "\"\""}, Case{"\"", "\"\"\"\""}, Case{"a\"b", "\"a\"\"b\""},
                          Case{"Grüße", "\"Grüße\""}, Case{"MixedCase", "\"MixedCase\""}})
        EXPECT_EQ(quote_identifier(c.name), c.quoted);
    EXPECT_EQ(qualified_name("public", "my table"), "\"public\".\"my table\"");
    EXPECT_EQ(to_json(db_error_from_message("")).dump(),
              R"({"sqlstate":null,"message":"","detail":null,"hint":null,"position":null})");
}

TEST(PostgresErrors, ServerFieldsDetailHintAndInternalPosition) {
    auto c = scram();
    auto hint = run(c, "DO $$ BEGIN RAISE EXCEPTION 'boom' USING HINT = 'try again', ERRCODE = 'P0001'; END $$");
    EXPECT_EQ(to_json(hint.error).dump(),
              R"({"sqlstate":"P0001","message":"boom","detail":null,"hint":"try again","position":null})");
    auto detail = run(c, "DO $$ BEGIN RAISE EXCEPTION 'x' USING DETAIL = 'why'; END $$");
    EXPECT_EQ(detail.error.detail, "why");
    auto internal = run(c, "DO $$ BEGIN EXECUTE 'SELECT nope'; END $$");
    EXPECT_EQ(internal.error.sqlstate, "42703");
    EXPECT_EQ(internal.error.position, 8);
}

TEST(PostgresErrors, TheServersErrorInAFailedConnectsText) {
    struct Case {
        const char* text;
        std::optional<DbError> want;
    };
    DbError fatal;
    fatal.sqlstate = "28P01";
    fatal.message = "password authentication failed for user \"x\"";
    DbError detailed;
    detailed.sqlstate = "3D000";
    detailed.message = "database \"nope\" does not exist";
    detailed.detail = "no such thing";
    detailed.hint = "make it";
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
         "for user \"x\"\n",
         fatal},
        {"FATAL:  3D000: database \"nope\" does not exist\nDETAIL:  no such thing\nHINT:  make it\n", detailed},
        // The last severity counts: an earlier attempt's error is not the answer.
        {"ERROR:  XX000: first\nFATAL:  28P01: password authentication failed for user \"x\"", fatal},
        {"could not connect to server: Connection refused", std::nullopt},
        {"FATAL:  too short", std::nullopt},
        {"FATAL:  28P01 no colon after the code", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = pg::parse_verbose_server_error(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(to_json(*got), to_json(*c.want));
    }
}

TEST(PostgresErrors, AConnectFailureWithoutItsLead) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running?\n",
         "Connection refused\n\tIs the server running?"},
        {"connection to server on socket \"/x\" failed: No such file or directory\r\n", "No such file or directory"},
        {"SSL error: certificate verify failed: nothing else\n", "SSL error: certificate verify failed: nothing else"},
        {"timeout expired  \n", "timeout expired"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg::connect_failure_reason(c.text), c.reason) << c.text;
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
