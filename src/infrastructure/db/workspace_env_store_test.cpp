#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/environment_store.hpp"
#include "infrastructure/db/workspace_store.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::db;
using brevane_lib::platform::test_support::TempDir;

namespace {

struct WorkspaceDb {
    TempDir dir;
    std::unique_ptr<Connection> c;
    WorkspaceDb() {
        auto r = open_app_database(dir.path() / "brevane.db");
        if (!r) throw std::runtime_error(r.error());
        c = std::move(*r);
    }
    std::vector<std::string> col(const std::string& sql) {
        auto s = c->prepare(sql);
        if (!s) throw std::runtime_error(s.error());
        std::vector<std::string> out;
        while (*s->step()) out.push_back(s->is_null(0) ? "NULL" : s->text(0));
        return out;
    }
    void ws(const std::string& id, std::optional<std::string> account = std::nullopt, std::string name = "W",
            std::int64_t at = 1) {
        auto r = save_workspace(
            *c, SaveWorkspaceArgs{id, name, std::nullopt, "personal", std::nullopt, account, std::nullopt}, at);
        if (!r) throw std::runtime_error(r.error());
    }
};

int counter = 0;
std::string next_id() { return "v" + std::to_string(++counter); }

}  // namespace

TEST(WorkspaceStore, CreateRecordsNothingUpdateRecordsMetaAndKeepsOwnerAndSettings) {
    WorkspaceDb db;
    auto created = save_workspace(
        *db.c, {"w1", "One", "d", "personal", std::nullopt, "acc", R"({ "b":1, "a":{"d":2,"c":3} })"}, 10);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(created->empty());
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log")[0], "0");
    EXPECT_EQ(db.col("SELECT settings FROM workspaces")[0], R"({"a":{"c":3,"d":2},"b":1})");

    auto updated =
        save_workspace(*db.c, {"w1", "Renamed", std::nullopt, "team", std::nullopt, std::nullopt, std::nullopt}, 20);
    ASSERT_TRUE(updated);
    ASSERT_EQ(updated->size(), 1u);
    EXPECT_EQ((*updated)[0].entity_type, "workspace");
    EXPECT_EQ(db.col("SELECT account_id || '|' || settings || '|' || created_at || '|' || updated_at || '|' ||"
                     " COALESCE(description, 'NULL') FROM workspaces")[0],
              R"(acc|{"a":{"c":3,"d":2},"b":1}|10|20|NULL)");
    EXPECT_EQ(db.col("SELECT action || ' ' || payload FROM change_log")[0],
              R"(updated {"id":"w1","name":"Renamed","settings":{"a":{"c":3,"d":2},"b":1},"visibility":"team"})");

    for (const char* bad : {"[1]", "3", "\"x\""}) {
        auto r = save_workspace(*db.c,
                                {"w2", "x", std::nullopt, "personal", std::nullopt, std::nullopt, std::string(bad)}, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "invalid workspace settings: expected a JSON object");
    }
    auto r = save_workspace(*db.c,
                            {"w2", "x", std::nullopt, "personal", std::nullopt, std::nullopt, std::string("{nope")}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid workspace settings: ", 0), 0u);
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces")[0], "1");
}

TEST(WorkspaceStore, ListsOneOwnerOldestFirst) {
    WorkspaceDb db;
    db.ws("l2", std::nullopt, "W", 5);
    db.ws("a1", "acc", "W", 3);
    db.ws("l1", std::nullopt, "W", 1);
    auto local = load_workspaces(*db.c, std::nullopt);
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 2u);
    EXPECT_EQ((*local)[0]["id"], "l1");
    EXPECT_EQ((*local)[1]["id"], "l2");
    auto acc = load_workspaces(*db.c, std::string("acc"));
    ASSERT_EQ(acc->size(), 1u);
    EXPECT_EQ((*acc)[0]["settings"], "{}");
}

TEST(WorkspaceStore, DeleteRemovesEverythingUnderItAndItsKeysThenRunsCleanup) {
    WorkspaceDb db;
    db.ws("w1");
    db.ws("keep");
    ASSERT_TRUE(save_items(*db.c,
                           {{"c1", "w1", std::nullopt, "folder", "C", 0, std::nullopt},
                            {"r1", "w1", "c1", "http", "R", 0, std::nullopt},
                            {"k1", "keep", std::nullopt, "folder", "K", 0, std::nullopt}},
                           1));
    ASSERT_TRUE(
        save_environment(*db.c, {"e1", "w1", "Env", false, 0, {{std::nullopt, "k", "v", false, true, 0}}}, 1, next_id));
    ASSERT_TRUE(db.c->exec(
        "INSERT INTO responses (id, request_id, status, saved_at) VALUES ('resp', 'r1', 200, 1);"
        "INSERT INTO snapshots (id, request_id, data, created_at) VALUES ('s1', 'r1', '{}', 1);"
        "INSERT INTO oauth2_profiles (id, workspace_id, name, created_at, updated_at) VALUES ('p1', 'w1', 'P', 1, 1);"
        "INSERT INTO oauth2_tokens (profile_id, access_token, obtained_at) VALUES ('p1', 't', 1);"
        "INSERT INTO history (id, workspace_id, method, url, created_at) VALUES ('h1', 'w1', 'GET', 'u', 1);"
        "INSERT INTO history_request_headers (id, history_id, key) VALUES ('hh', 'h1', 'k');"
        "INSERT INTO mocks (id, workspace_id, created_at, updated_at) VALUES ('m1', 'w1', 1, 1);"
        "INSERT INTO mock_scenarios (id, mock_id, workspace_id, created_at, updated_at) VALUES ('ms', 'm1', 'w1', 1, "
        "1);"
        "INSERT INTO mock_state (mock_id, key, value, updated_at) VALUES ('m1', 'k', 'v', 1);"
        "INSERT INTO mock_share (mock_id, updated_at) VALUES ('m1', 1);"
        "INSERT INTO vaults (id, workspace_id, name, kind, created_at, updated_at) VALUES ('v1', 'w1', 'V', 'x', 1, 1);"
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version) VALUES ('w1', 'item', 'c1', "
        "1);"
        "INSERT INTO settings (key, value) VALUES ('sync_link_w1', 'S'), ('active_environment_w1', 'e1'),"
        " ('sync_cursor_S', '9'), ('sync_cursor_T', '1'), ('active_workspace_local', 'w1');"));
    std::vector<std::string> forgotten, stopped;
    const WorkspaceCleanup cleanups[] = {
        [&](const WorkspaceRowsRemoved& r) {
            forgotten.insert(forgotten.end(), r.vault_ids.begin(), r.vault_ids.end());
        },
        [&](const WorkspaceRowsRemoved& r) { stopped.insert(stopped.end(), r.mock_ids.begin(), r.mock_ids.end()); },
    };
    ASSERT_TRUE(delete_workspace(*db.c, "w1", cleanups));
    EXPECT_EQ(forgotten, std::vector<std::string>{"v1"});
    EXPECT_EQ(stopped, std::vector<std::string>{"m1"});
    for (const char* t : {"responses", "snapshots", "environments", "environment_variables", "oauth2_profiles",
                          "oauth2_tokens", "history", "history_request_headers", "mocks", "mock_scenarios",
                          "mock_state", "mock_share", "vaults", "sync_state"})
        EXPECT_EQ(db.col(std::string("SELECT COUNT(*) FROM ") + t)[0], "0") << t;
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log WHERE workspace_id = 'w1'")[0], "0");
    EXPECT_EQ(db.col("SELECT id FROM items"), std::vector<std::string>{"k1"});
    EXPECT_EQ(db.col("SELECT key FROM settings ORDER BY key"),
              (std::vector<std::string>{"active_workspace_local", "sync_cursor_T"}));
    EXPECT_TRUE(delete_workspace(*db.c, "no-such"));
}

TEST(WorkspaceStore, DedupeRemovesOnlyEmptyDuplicatesAndHistoryCountsAsContent) {
    WorkspaceDb db;
    db.ws("full", std::nullopt, "A", 1);
    db.ws("empty", std::nullopt, "B", 2);
    db.ws("hist", std::nullopt, "C", 3);
    db.ws("d1", "acc", "My Workspace", 1);
    db.ws("d2", "acc", "My Workspace ", 2);
    db.ws("d3", "acc", "my workspace", 3);
    ASSERT_TRUE(save_items(*db.c, {{"i", "full", std::nullopt, "folder", "I", 0, std::nullopt}}, 1));
    ASSERT_TRUE(db.c->exec(
        "INSERT INTO history (id, workspace_id, method, url, created_at) VALUES ('h', 'hist', 'GET', 'u', 1);"
        "INSERT INTO settings (key, value) VALUES ('sync_link_full', 'S'), ('sync_link_empty', ' S '),"
        " ('sync_link_hist', 'S'), ('sync_cursor_S', '42'), ('active_workspace_local', 'empty');"));
    auto r = dedupe_workspaces(*db.c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"empty", "d2"}));
    EXPECT_EQ(db.col("SELECT id FROM workspaces ORDER BY id"), (std::vector<std::string>{"d1", "d3", "full", "hist"}));
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'sync_cursor_S'")[0], "42");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'active_workspace_local'")[0], "full");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM history")[0], "1");
    auto again = dedupe_workspaces(*db.c);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST(EnvironmentStore, SaveReplacesVariablesRecordsAndDeleteCascades) {
    WorkspaceDb db;
    SaveEnvironmentArgs a{
        "e1",  "w1", "Dev",
        false, 0,    {{std::nullopt, "b", "2", true, true, 2}, {std::string("fixed"), "a", "1", false, false, 1}}};
    auto r = save_environment(*db.c, a, 5, next_id);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(db.col("SELECT action || ' ' || payload FROM change_log")[0],
              R"(created {"id":"e1","isGlobal":false,"name":"Dev","sortOrder":0,"variables":[)"
              R"({"enabled":false,"key":"a","secret":false,"sortOrder":1,"value":"1"},)"
              R"({"enabled":true,"key":"b","secret":true,"sortOrder":2,"value":""}]})");
    auto loaded = load_environments(*db.c, "w1");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0]["variables"][0]["id"], "fixed");
    EXPECT_EQ((*loaded)[0]["variables"][1]["secret"], true);

    a.variables.clear();
    ASSERT_TRUE(save_environment(*db.c, a, 6, next_id));
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM environment_variables")[0], "0");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log")[0], "1");  // unpushed draft rewritten

    SaveEnvironmentArgs orphan{"e2", std::nullopt, "X", false, 0, {}};
    auto bad = save_environment(*db.c, orphan, 1, next_id);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "environment must belong to a workspace");

    ASSERT_TRUE(
        db.c->exec("UPDATE change_log SET pushed_at = 1, published_at = 1;"
                   "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
                   " SELECT 'w1', 'environment', 'e1', 4, payload FROM change_log;"));
    ASSERT_TRUE(delete_environment(*db.c, "e1"));
    EXPECT_EQ(db.col("SELECT action || ':' || base_version FROM change_log ORDER BY id DESC LIMIT 1")[0], "deleted:4");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM environments")[0], "0");
    EXPECT_TRUE(delete_environment(*db.c, "e1"));
}

TEST(EnvironmentStore, ArgumentReaderErrors) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":"e","name":"n"})", ""},
        {R"({"id":"e","name":"n","variables":[{"key":"k","value":"v","sortOrder":0}]})", ""},
        {R"({"name":"n"})", "missing field `id`"},
        {R"({"id":"e","name":"n","variables":[{"key":"k","sortOrder":0}]})", "missing field `value`"},
        {R"({"id":"e","name":"n","isGlobal":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":"e","name":"n","variables":{}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = read_save_environment_args(Json::parse(c.json));
        if (*c.error == 0) {
            EXPECT_TRUE(r) << c.json << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }
}
