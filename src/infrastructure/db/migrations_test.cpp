#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sqlite3.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/migrations.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::db;
using brevane_lib::platform::test_support::TempDir;

namespace {

std::vector<std::string> strings(Connection& c, const std::string& sql) {
    auto s = c.prepare(sql);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    std::vector<std::string> out;
    while (s && *s->step()) out.push_back(s->text(0));
    return out;
}

std::vector<std::string> columns(Connection& c, const std::string& table) {
    return strings(c, "SELECT name FROM pragma_table_info('" + table + "')");
}

// Writes a file with a raw connection, as an older version would have left it.
void write_old_file(const std::filesystem::path& file, const std::string& sql) {
    auto c = Connection::open(file);
    ASSERT_TRUE(c);
    auto r = (*c)->exec(sql);
    ASSERT_TRUE(r) << r.error();
}

}  // namespace

TEST(OpenAppDatabase, FreshFolderGetsFinalSchemaAndSecondStartWritesNothing) {
    TempDir dir;
    auto file = dir.path() / "a" / "b" / "brevane.db";
    {
        auto c = open_app_database(file);
        ASSERT_TRUE(c) << c.error();
        auto tables = strings(**c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
        std::set<std::string> got(tables.begin(), tables.end());
        std::set<std::string> want = {"workspaces",
                                      "teams",
                                      "items",
                                      "responses",
                                      "response_headers",
                                      "response_test_results",
                                      "response_cookies",
                                      "snapshots",
                                      "history",
                                      "history_request_headers",
                                      "history_response_headers",
                                      "environments",
                                      "environment_variables",
                                      "oauth2_profiles",
                                      "cookies",
                                      "settings",
                                      "sync_meta",
                                      "trash",
                                      "schema_migrations",
                                      "oauth2_tokens",
                                      "change_log",
                                      "sync_state",
                                      "mocks",
                                      "mock_scenarios",
                                      "mock_state",
                                      "mock_share",
                                      "vaults",
                                      "test_runs",
                                      "tunnels",
                                      "db_data_sources",
                                      "db_consoles",
                                      "db_query_history",
                                      "db_diagram_layouts"};
        EXPECT_EQ(got, want);

        auto versions = strings(**c, "SELECT version FROM schema_migrations ORDER BY version");
        EXPECT_EQ(versions.size(), 23u);
        EXPECT_EQ(std::count(versions.begin(), versions.end(), "0021_items_backfill"), 0);
        std::vector<std::string> expected(migrations::step_versions().begin(), migrations::step_versions().end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(versions, expected);

        EXPECT_EQ(columns(**c, "workspaces"),
                  (std::vector<std::string>{"id", "name", "created_at", "updated_at", "description", "visibility",
                                            "team_id", "account_id", "settings"}));
        EXPECT_EQ(columns(**c, "cookies")[1], "account_id");
        EXPECT_EQ(columns(**c, "oauth2_profiles").size(), 22u);
        EXPECT_EQ(columns(**c, "sync_state").size(), 10u);
        EXPECT_EQ(strings(**c, "SELECT group_concat(name) FROM pragma_index_info('idx_cookies_unique')")[0],
                  "account_id,domain,name,path");
        EXPECT_EQ(strings(**c, "SELECT name FROM sqlite_master WHERE name='idx_history_created'").size(), 1u);
        EXPECT_EQ(strings(**c, "PRAGMA journal_mode")[0], "wal");
    }
    auto again = open_app_database(file);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->total_changes(), 0);
    EXPECT_EQ(strings(**again, "PRAGMA foreign_keys")[0], "1");
}

TEST(OpenAppDatabase, OldHistoryWithoutCreatedAtOpensAndGetsTheIndexAfterTheRepair) {
    TempDir dir;
    auto file = dir.path() / "brevane.db";
    write_old_file(
        file,
        "CREATE TABLE history (id TEXT PRIMARY KEY, method TEXT NOT NULL, url TEXT NOT NULL);"
        "INSERT INTO history (id, method, url) VALUES ('h1', 'GET', 'http://x');"
        "CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL);"
        "INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w2', 'B', 20, 20), ('w1', 'A', 10, 10);");
    auto c = open_app_database(file);
    ASSERT_TRUE(c) << c.error();
    auto cols = columns(**c, "history");
    EXPECT_NE(std::find(cols.begin(), cols.end(), "created_at"), cols.end());
    EXPECT_EQ(strings(**c, "SELECT name FROM sqlite_master WHERE name='idx_history_created'").size(), 1u);
    // The orphan repair gives the history row the oldest workspace.
    EXPECT_EQ(strings(**c, "SELECT workspace_id FROM history WHERE id='h1'")[0], "w1");
    EXPECT_EQ(strings(**c, "SELECT visibility FROM workspaces WHERE id='w1'")[0], "personal");
    EXPECT_EQ(strings(**c, "SELECT settings FROM workspaces WHERE id='w1'")[0], "{}");
}

// Every save of an item looks up that item's rows of the change log; a file
// written before the change log was indexed by entity gets the index at its
// next start, and the lookup goes through it rather than the workspace's log.
TEST(OpenAppDatabase, ChangeLogIsIndexedByEntityOnOldFilesToo) {
    TempDir dir;
    auto file = dir.path() / "brevane.db";
    {
        auto c = open_app_database(file);
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE((*c)->exec("DROP INDEX idx_change_log_entity"));
    }
    auto c = open_app_database(file);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(strings(**c, "SELECT group_concat(name) FROM pragma_index_info('idx_change_log_entity')")[0],
              "workspace_id,entity_type,entity_id");
    auto s = (*c)->prepare(
        "EXPLAIN QUERY PLAN SELECT id, action, payload, pushed_at FROM change_log WHERE workspace_id = 'w' AND"
        " entity_type = 'item' AND entity_id = 'e' AND action <> 'discarded' ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(s) << s.error();
    std::string details;
    while (*s->step()) details += s->text(3) + "\n";
    EXPECT_NE(details.find("USING INDEX idx_change_log_entity"), std::string::npos) << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
}

TEST(OpenAppDatabase, OldCookiesAreRepairedAndMovedToTheSignedOutScope) {
    TempDir dir;
    auto file = dir.path() / "brevane.db";
    write_old_file(file,
                   "CREATE TABLE cookies (domain TEXT NOT NULL, name TEXT NOT NULL, value TEXT, path TEXT,"
                   " expires_at INTEGER);"
                   "INSERT INTO cookies (domain, name, value, path) VALUES ('a.test', 'sid', NULL, '');"
                   "CREATE TABLE cookies_new (junk TEXT);"
                   "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
                   "INSERT INTO settings VALUES ('cookie_allowed_domains', 'a.test');");
    auto c = open_app_database(file);
    ASSERT_TRUE(c) << c.error();
    auto s = (*c)->prepare("SELECT id, account_id, value, path, secure, http_only, created_at FROM cookies");
    ASSERT_TRUE(s);
    ASSERT_TRUE(*s->step());
    EXPECT_TRUE(std::regex_match(s->text(0), std::regex("[0-9a-f]{32}"))) << s->text(0);
    EXPECT_EQ(s->text(1), "");
    EXPECT_EQ(s->text(2), "");
    EXPECT_EQ(s->text(3), "/");
    EXPECT_EQ(s->int64(4), 0);
    EXPECT_EQ(s->int64(5), 0);
    EXPECT_GT(s->int64(6), 1'600'000'000);
    EXPECT_LT(s->int64(6), 100'000'000'000);  // seconds, not milliseconds
    EXPECT_EQ(strings(**c, "SELECT key FROM settings"), std::vector<std::string>{"cookie_allowed_domains_local"});
    EXPECT_TRUE(strings(**c, "SELECT name FROM sqlite_master WHERE name='cookies_new'").empty());
}

TEST(OpenAppDatabase, GuardsRecordStepsWhoseChangeIsAlreadyThereAndSkipRecordedOnes) {
    TempDir dir;
    auto file = dir.path() / "brevane.db";
    // collections already has workspace_id and its timestamps, 0004 is
    // recorded (so its batch, which would meet duplicate columns, must not
    // run); an unknown version stays.
    write_old_file(
        file,
        "CREATE TABLE collections (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, type TEXT NOT NULL,"
        " sort_order INTEGER NOT NULL DEFAULT 0, workspace_id TEXT, created_at INTEGER, updated_at INTEGER, deleted_at "
        "INTEGER);"
        "CREATE TABLE schema_migrations (version TEXT PRIMARY KEY, applied_at INTEGER NOT NULL);"
        "INSERT INTO schema_migrations VALUES ('0004_add_collection_timestamps', 5), ('9999_future', 1);");
    auto c = open_app_database(file);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(
        strings(**c, "SELECT applied_at FROM schema_migrations WHERE version='0004_add_collection_timestamps'")[0],
        "5");
    EXPECT_EQ(strings(**c,
                      "SELECT COUNT(*) FROM schema_migrations WHERE version IN"
                      " ('0002_add_collection_workspace_id', '0003_add_collection_description', '9999_future',"
                      " '0021_items_backfill')")[0],
              "4");
    EXPECT_TRUE(columns(**c, "collections").empty());  // the backfill dropped it
}

TEST(OpenAppDatabase, AFailingStepRollsBackStaysUnrecordedAndEndsTheOpen) {
    TempDir dir;
    auto file = dir.path() / "brevane.db";
    // Only some of the timestamp columns: the step's batch meets a duplicate column.
    write_old_file(file,
                   "CREATE TABLE collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, workspace_id TEXT,"
                   " description TEXT, updated_at INTEGER);");
    auto c = open_app_database(file);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().find("duplicate column"), std::string::npos) << c.error();
    auto raw = Connection::open(file);
    ASSERT_TRUE(raw);
    auto cols = columns(**raw, "collections");
    EXPECT_EQ(std::find(cols.begin(), cols.end(), "created_at"), cols.end());
    EXPECT_EQ(
        strings(**raw, "SELECT COUNT(*) FROM schema_migrations WHERE version='0004_add_collection_timestamps'")[0],
        "0");
    EXPECT_EQ(
        strings(**raw, "SELECT COUNT(*) FROM schema_migrations WHERE version='0003_add_collection_description'")[0],
        "1");
}

TEST(OpenAppDatabase, ReadOnlyOrBlockedPathFailsWithTheLibraryText) {
    TempDir dir;
    // A file where the folder should be.
    std::FILE* f = std::fopen((dir.path() / "blocker").c_str(), "w");
    std::fclose(f);
    auto c = open_app_database(dir.path() / "blocker" / "brevane.db");
    ASSERT_FALSE(c);
    EXPECT_FALSE(c.error().empty());
}

TEST(Connection, FailedCommitLeavesNoTransactionOpen) {
    TempDir dir;
    auto c = Connection::open(dir.path() / "t.db");
    ASSERT_TRUE(c);
    ASSERT_TRUE(
        (*c)->exec("PRAGMA foreign_keys=ON;"
                   "CREATE TABLE p (id TEXT PRIMARY KEY);"
                   "CREATE TABLE ch (id TEXT PRIMARY KEY, p TEXT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
    ASSERT_TRUE((*c)->begin_immediate());
    ASSERT_TRUE((*c)->exec("INSERT INTO ch VALUES ('c1', 'missing')"));
    auto r = (*c)->commit();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos);
    EXPECT_FALSE((*c)->in_transaction());
    EXPECT_EQ(strings(**c, "SELECT COUNT(*) FROM ch")[0], "0");
    EXPECT_TRUE((*c)->begin_immediate());
    EXPECT_TRUE((*c)->rollback());
}

TEST(Connection, ExistsCheckAndParameterCount) {
    TempDir dir;
    auto c = Connection::open(dir.path() / "t.db");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->exec("CREATE TABLE t (id TEXT); INSERT INTO t VALUES ('a'), ('a');"));
    auto s = (*c)->cached("SELECT 1 FROM t WHERE id = ?1");
    ASSERT_TRUE(s);
    EXPECT_EQ(query_exists_row(*s, {std::string("a")}), true);
    EXPECT_EQ(query_exists_row(*s, {std::string("b")}), false);
    EXPECT_FALSE(query_exists_row(*s, {}).has_value());
}
