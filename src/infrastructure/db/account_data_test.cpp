#include "infrastructure/db/account_data.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::db;
using brevane_lib::platform::test_support::TempDir;

namespace {

struct Db {
    TempDir dir;
    std::unique_ptr<Connection> c;
    Db() {
        auto r = open_app_database(dir.path() / "brevane.db");
        if (!r) throw std::runtime_error(r.error());
        c = std::move(*r);
        // Two accounts and the signed-out state, each with a workspace, a vault, a data source
        // with a console, a cookie, a tunnel and its settings rows.
        run("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES"
            " ('wa', 'A', 1, 1, 'acc-a'), ('wb', 'B', 1, 1, 'acc-b'), ('wl', 'L', 1, 1, NULL)");
        run("INSERT INTO vaults (id, workspace_id, name, kind, data, created_at, updated_at) VALUES"
            " ('va', 'wa', 'V', 'local', 'sealed-a', 1, 1), ('vl', 'wl', 'V', 'local', 'sealed-l', 1, 1),"
            " ('vl2', 'wl', 'V', 'local', NULL, 1, 1)");
        for (auto [id, acc] : {std::pair{"a", "acc-a"}, std::pair{"b", "acc-b"}, std::pair{"l", ""}}) {
            run(std::string("INSERT INTO db_data_sources (id, account_id, name, config_json, created_at, updated_at)"
                            " VALUES ('ds-") +
                id + "', '" + acc + "', 'D', '{}', 1, 1)");
            run(std::string(
                    "INSERT INTO db_consoles (id, ds_id, account_id, name, created_at, updated_at) VALUES ('c-") +
                id + "', 'ds-" + id + "', '" + acc + "', 'C', 1, 1)");
            run(std::string("INSERT INTO cookies (id, account_id, domain, name, value, path, created_at) VALUES ('k-") +
                id + "', '" + acc + "', 'x.test', 'sid', '" + id + "', '/', 1)");
            run(std::string("INSERT INTO tunnels (id, account_id, created_at, updated_at) VALUES ('t-") + id + "', '" +
                acc + "', 1, 1)");
        }
        run("INSERT INTO settings (key, value) VALUES ('active_workspace_acc-a', 'wa'),"
            " ('active_workspace_local', 'wl'), ('cookie_allowed_domains_local', '[\"b.test\",\"a.test\",\"b.test\"]'),"
            " ('cookie_allowed_domains_acc-a', '[\"a.test\"]'), ('brevane-request-tabs_acc-a', 'tabs-a'),"
            " ('brevane-ui_acc-a', 'ui-a'), ('brevane-request-tabs_local', 'tabs-l')");
    }
    void run(const std::string& sql) {
        if (auto r = c->exec(sql); !r) throw std::runtime_error(r.error() + " in " + sql);
    }
    std::string col(const std::string& sql) {
        auto s = c->prepare(sql);
        if (!s) throw std::runtime_error(s.error());
        std::string out;
        while (*s->step()) out += (out.empty() ? "" : ",") + (s->is_null(0) ? std::string("NULL") : s->text(0));
        return out;
    }
};

}  // namespace

TEST(AccountData, SummaryCountsOnlyTheSignedOutState) {
    Db db;
    auto s = local_data_summary(*db.c);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->dump(), R"({"dataSources":1,"vaults":2,"workspaces":1})");
}

TEST(AccountData, DeleteRemovesOneAccountAndLeavesOthersAndTheSignedOutState) {
    Db db;
    std::vector<std::string> cleaned;
    std::vector<WorkspaceCleanup> cleanups{[&](const WorkspaceRowsRemoved& r) { cleaned = r.vault_ids; }};
    ASSERT_TRUE(delete_account_data(*db.c, "acc-a", cleanups));
    EXPECT_EQ(db.col("SELECT id FROM workspaces ORDER BY id"), "wb,wl");
    EXPECT_EQ(db.col("SELECT id FROM vaults ORDER BY id"), "vl,vl2");
    EXPECT_EQ(db.col("SELECT id FROM db_data_sources ORDER BY id"), "ds-b,ds-l");
    EXPECT_EQ(db.col("SELECT id FROM db_consoles ORDER BY id"), "c-b,c-l");  // through the cascade
    EXPECT_EQ(db.col("SELECT id FROM cookies ORDER BY id"), "k-b,k-l");
    EXPECT_EQ(db.col("SELECT id FROM tunnels ORDER BY id"), "t-b,t-l");
    EXPECT_EQ(db.col("SELECT key FROM settings WHERE key LIKE '%acc-a'"), "");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'active_workspace_local'"), "wl");
    EXPECT_EQ(cleaned, std::vector<std::string>{"va"});
}

TEST(AccountData, DeleteRollsBackEverythingWhenAStepFails) {
    Db db;
    // A workspace whose rows cannot be removed: the history table is gone.
    db.run("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES ('wa2', 'A2', 1, 1, 'acc-a')");
    db.run("DROP TABLE history");
    bool cleaned = false;
    std::vector<WorkspaceCleanup> cleanups{[&](const WorkspaceRowsRemoved&) { cleaned = true; }};
    auto r = delete_account_data(*db.c, "acc-a", cleanups);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("history"), std::string::npos) << r.error();
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces WHERE account_id = 'acc-a'"), "2");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM cookies"), "3");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'brevane-ui_acc-a'"), "ui-a");
    EXPECT_FALSE(cleaned);
    EXPECT_FALSE(db.c->in_transaction());
}

TEST(AccountData, EmptyIdsAreRefusedAndChangeNothing) {
    Db db;
    auto d = delete_account_data(*db.c, "");
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("needs an account id"), std::string::npos);
    auto m = reassign_account_data(*db.c, std::nullopt, "");
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("needs a target account id"), std::string::npos);
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces WHERE account_id IS NULL"), "1");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM db_data_sources WHERE account_id = ''"), "1");
}

TEST(AccountData, ClaimMovesTheSignedOutStateToAnAccount) {
    Db db;
    auto r = reassign_account_data(*db.c, std::nullopt, "acc-a");
    ASSERT_TRUE(r) << r.error();
    // The sealed vault keeps its content and is reported: its key is not turned over yet.
    EXPECT_EQ(r->dump(), R"({"dataSourceSshKeysFailed":[],"vaultsFailed":["vl"],"vaultsRekeyed":0,"workspaces":1})");
    EXPECT_EQ(db.col("SELECT account_id FROM workspaces WHERE id = 'wl'"), "acc-a");
    EXPECT_EQ(db.col("SELECT data FROM vaults WHERE id = 'vl'"), "sealed-l");
    EXPECT_EQ(db.col("SELECT account_id FROM db_data_sources WHERE id = 'ds-l'"), "acc-a");
    EXPECT_EQ(db.col("SELECT account_id FROM db_consoles WHERE id = 'c-l'"), "acc-a");
    EXPECT_EQ(db.col("SELECT account_id FROM tunnels WHERE id = 't-l'"), "acc-a");
    // Same domain, name and path: the moved cookie replaces the target's.
    EXPECT_EQ(db.col("SELECT id || '=' || value FROM cookies WHERE account_id = 'acc-a'"), "k-l=l");
    // The target keeps its active workspace; allowed domains merge in order, once each.
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'active_workspace_acc-a'"), "wa");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM settings WHERE key = 'active_workspace_local'"), "0");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'cookie_allowed_domains_acc-a'"),
              R"(["a.test","b.test"])");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'brevane-request-tabs_acc-a'"), "tabs-a");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'brevane-request-tabs_local'"), "tabs-l");
}

TEST(AccountData, IdChangeMovesEverythingAndTheSameIdIsANoOp) {
    Db db;
    auto same = reassign_account_data(*db.c, std::string("acc-b"), "acc-b");
    ASSERT_TRUE(same);
    EXPECT_EQ((*same)["workspaces"], 0);
    auto r = reassign_account_data(*db.c, std::string("acc-b"), "acc-b2");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["workspaces"], 1);
    EXPECT_EQ(db.col("SELECT account_id FROM workspaces ORDER BY id"), "acc-a,acc-b2,NULL");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM cookies WHERE account_id = 'acc-b'"), "0");
}
