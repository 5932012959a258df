#include "infrastructure/account/account_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "infrastructure/app_auth/test_support/keyring_session.hpp"
#include "infrastructure/oauth/sealing.hpp"
#include "infrastructure/oauth/stores.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::db;
using namespace brevane_lib::infrastructure::account;
using brevane_lib::platform::test_support::TempDir;
namespace vault = brevane_lib::infrastructure::vault;
namespace app_auth = brevane_lib::infrastructure::app_auth;
namespace oauth = brevane_lib::infrastructure::oauth;

namespace {

std::string sealed(const std::string& key, const std::string& plain) {
    auto t = vault::vault_encrypt(key, plain);
    if (!t) throw std::runtime_error(t.error());
    return *t;
}

struct Db {
    TempDir dir;
    std::unique_ptr<Connection> c;
    app_auth::MemoryCredentialStore keys;
    std::string local_key, a_key;
    Db() : Db(keys) {}
    // Vault data and SSH keys are sealed under their owners' master keys in `store`.
    explicit Db(app_auth::CredentialStore& store) {
        auto r = open_app_database(dir.path() / "brevane.db");
        if (!r) throw std::runtime_error(r.error());
        c = std::move(*r);
        local_key = vault::get_or_create_vault_master_key(store, std::nullopt).value();
        a_key = vault::get_or_create_vault_master_key(store, std::string("acc-a")).value();
        // Two accounts and the signed-out state, each with a workspace, a vault, a data source
        // with a console, a cookie, a tunnel and its settings rows.
        run("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES"
            " ('wa', 'A', 1, 1, 'acc-a'), ('wb', 'B', 1, 1, 'acc-b'), ('wl', 'L', 1, 1, NULL)");
        run("INSERT INTO vaults (id, workspace_id, name, kind, data, created_at, updated_at) VALUES"
            " ('va', 'wa', 'V', 'local', '" +
            sealed(a_key, R"({"k":"a"})") + "', 1, 1), ('vl', 'wl', 'V', 'local', '" +
            sealed(local_key, R"({"k":"l"})") + "', 1, 1), ('vl2', 'wl', 'V', 'local', NULL, 1, 1)");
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
        run("UPDATE db_data_sources SET ssh_key_enc = '" + sealed(local_key, "ssh-l") + "' WHERE id = 'ds-l'");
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
    // The plain text of a vault's data under a key, or "sealed" when that key cannot open it.
    std::string opened(const std::string& sql, const std::string& key) {
        auto p = vault::vault_decrypt(key, col(sql));
        return p ? *p : "sealed";
    }
};

}  // namespace

TEST(AccountData, SummaryCountsOnlyTheSignedOutState) {
    Db db;
    auto s = local_data_summary(*db.c);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(brevane_lib::answers::to_json(*s).dump(), R"({"workspaces":1,"vaults":2,"dataSources":1})");
}

TEST(AccountData, DeleteRemovesOneAccountAndLeavesOthersAndTheSignedOutState) {
    Db db;
    std::vector<std::string> cleaned;
    std::vector<WorkspaceCleanup> cleanups{[&](const WorkspaceRowsRemoved& r) { cleaned = r.vault_ids; }};
    ASSERT_TRUE(db.keys.set("vault-cred-va", "outside credential"));
    ASSERT_TRUE(db.keys.set("vault-cred-vl", "outside credential"));
    ASSERT_TRUE(delete_account_data(*db.c, "acc-a", db.keys, cleanups));
    EXPECT_EQ(db.col("SELECT id FROM workspaces ORDER BY id"), "wb,wl");
    EXPECT_EQ(db.col("SELECT id FROM vaults ORDER BY id"), "vl,vl2");
    EXPECT_EQ(db.col("SELECT id FROM db_data_sources ORDER BY id"), "ds-b,ds-l");
    EXPECT_EQ(db.col("SELECT id FROM db_consoles ORDER BY id"), "c-b,c-l");  // through the cascade
    EXPECT_EQ(db.col("SELECT id FROM cookies ORDER BY id"), "k-b,k-l");
    EXPECT_EQ(db.col("SELECT id FROM tunnels ORDER BY id"), "t-b,t-l");
    EXPECT_EQ(db.col("SELECT key FROM settings WHERE key LIKE '%acc-a'"), "");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'active_workspace_local'"), "wl");
    EXPECT_EQ(cleaned, std::vector<std::string>{"va"});
    // Outside the database: the account's master key and its vaults' credentials go, the rest stays.
    EXPECT_FALSE(vault::vault_has_key(db.keys, std::string("acc-a")));
    EXPECT_EQ(db.keys.get("vault-cred-va").value(), std::nullopt);
    EXPECT_EQ(db.keys.get("vault-cred-vl").value(), "outside credential");
    EXPECT_EQ(vault::get_or_create_vault_master_key(db.keys, std::nullopt).value(), db.local_key);
}

TEST(AccountData, DeleteRollsBackEverythingWhenAStepFails) {
    Db db;
    // A workspace whose rows cannot be removed: the history table is gone.
    db.run("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES ('wa2', 'A2', 1, 1, 'acc-a')");
    db.run("DROP TABLE history");
    bool cleaned = false;
    std::vector<WorkspaceCleanup> cleanups{[&](const WorkspaceRowsRemoved&) { cleaned = true; }};
    auto r = delete_account_data(*db.c, "acc-a", db.keys, cleanups);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("history"), std::string::npos) << r.error();
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces WHERE account_id = 'acc-a'"), "2");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM cookies"), "3");
    EXPECT_EQ(db.col("SELECT value FROM settings WHERE key = 'brevane-ui_acc-a'"), "ui-a");
    EXPECT_FALSE(cleaned);
    EXPECT_TRUE(vault::vault_has_key(db.keys, std::string("acc-a")));
    EXPECT_FALSE(db.c->in_transaction());
}

TEST(AccountData, EmptyIdsAreRefusedAndChangeNothing) {
    Db db;
    auto d = delete_account_data(*db.c, "", db.keys);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("needs an account id"), std::string::npos);
    auto m = reassign_account_data(*db.c, std::nullopt, "", db.keys);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("needs a target account id"), std::string::npos);
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces WHERE account_id IS NULL"), "1");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM db_data_sources WHERE account_id = ''"), "1");
    EXPECT_TRUE(vault::vault_has_key(db.keys, std::nullopt));
}

TEST(AccountData, BlankIdsAreRefusedAndChangeNothing) {
    Db db;
    // An account whose id is blanks, as a damaged store might hand it over: refusing must not touch it either.
    db.run("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES ('w_', '_', 1, 1, '   ')");
    db.run("INSERT INTO settings (key, value) VALUES ('active_workspace_   ', 'w_')");
    const std::string before = db.col("SELECT id || '=' || IFNULL(account_id, 'NULL') FROM workspaces ORDER BY id") +
                               "|" + db.col("SELECT id || '=' || account_id FROM db_data_sources ORDER BY id") + "|" +
                               db.col("SELECT key FROM settings ORDER BY key");
    for (const std::string blank : {" ", "   ", "\t", " \n ", "\r\n"}) {
        SCOPED_TRACE("id \"" + blank + "\"");
        auto d = delete_account_data(*db.c, blank, db.keys);
        ASSERT_FALSE(d);
        EXPECT_NE(d.error().find("needs an account id"), std::string::npos) << d.error();
        auto to = reassign_account_data(*db.c, std::nullopt, blank, db.keys);
        ASSERT_FALSE(to);
        EXPECT_NE(to.error().find("needs a target account id"), std::string::npos) << to.error();
        auto from = reassign_account_data(*db.c, blank, "acc-a", db.keys);
        ASSERT_FALSE(from);
        EXPECT_NE(from.error().find("needs a source account id"), std::string::npos) << from.error();
        EXPECT_FALSE(vault::vault_has_key(db.keys, blank));
    }
    EXPECT_EQ(db.col("SELECT id || '=' || IFNULL(account_id, 'NULL') FROM workspaces ORDER BY id") + "|" +
                  db.col("SELECT id || '=' || account_id FROM db_data_sources ORDER BY id") + "|" +
                  db.col("SELECT key FROM settings ORDER BY key"),
              before);
    EXPECT_EQ(vault::get_or_create_vault_master_key(db.keys, std::string("acc-a")).value(), db.a_key);
}

TEST(AccountData, ClaimMovesTheSignedOutStateToAnAccount) {
    Db db;
    auto r = reassign_account_data(*db.c, std::nullopt, "acc-a", db.keys);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        brevane_lib::answers::to_json(*r).dump(),
        R"({"workspaces":1,"vaultsRekeyed":1,"vaultsFailed":[],"dataSourceSshKeysFailed":[],"oauth2TokensRekeyed":0,"oauth2TokensFailed":[]})");
    EXPECT_EQ(db.col("SELECT account_id FROM workspaces WHERE id = 'wl'"), "acc-a");
    // The moved vault and SSH key now open with the account's key only; the signed-out key is gone.
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", db.a_key), R"({"k":"l"})");
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", db.local_key), "sealed");
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'va'", db.a_key), R"({"k":"a"})");
    EXPECT_EQ(db.col("SELECT COALESCE(data, 'NULL') FROM vaults WHERE id = 'vl2'"), "NULL");
    EXPECT_EQ(db.opened("SELECT ssh_key_enc FROM db_data_sources WHERE id = 'ds-l'", db.a_key), "ssh-l");
    EXPECT_FALSE(vault::vault_has_key(db.keys, std::nullopt));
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
    auto same = reassign_account_data(*db.c, std::string("acc-b"), "acc-b", db.keys);
    ASSERT_TRUE(same);
    EXPECT_EQ(brevane_lib::answers::to_json(*same)["workspaces"], 0);
    auto r = reassign_account_data(*db.c, std::string("acc-b"), "acc-b2", db.keys);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(brevane_lib::answers::to_json(*r)["workspaces"], 1);
    EXPECT_EQ(db.col("SELECT account_id FROM workspaces ORDER BY id"), "acc-a,acc-b2,NULL");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM cookies WHERE account_id = 'acc-b'"), "0");
}

// What cannot be opened with the source key moves as it is, is reported, and
// keeps the source key alive; what can is re-sealed. A target without a key
// gets one, and a target's own key is never replaced.
TEST(AccountData, MoveReportsWhatItCannotReSealAndKeepsTheSourceKeyForIt) {
    Db db;
    const std::string stranger(vault::kKeyBytes, 'x');
    db.run(
        "INSERT INTO vaults (id, workspace_id, name, kind, data, created_at, updated_at) VALUES ('vx', 'wl', 'V',"
        " 'local', '" +
        sealed(stranger, "{}") + "', 1, 1), ('vj', 'wl', 'V', 'local', 'not a ciphertext', 1, 1)");
    db.run("UPDATE db_data_sources SET ssh_key_enc = 'not a ciphertext' WHERE id = 'ds-l'");
    auto r = reassign_account_data(*db.c, std::nullopt, "acc-new", db.keys);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(brevane_lib::answers::to_json(*r)["vaultsRekeyed"], 1);
    std::vector<std::string> failed = brevane_lib::answers::to_json(*r)["vaultsFailed"];
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"vj", "vx"}));
    EXPECT_EQ(brevane_lib::answers::to_json(*r)["dataSourceSshKeysFailed"], Json::array({"ds-l"}));
    EXPECT_EQ(db.col("SELECT data FROM vaults WHERE id = 'vj'"), "not a ciphertext");
    EXPECT_EQ(vault::vault_decrypt(stranger, db.col("SELECT data FROM vaults WHERE id = 'vx'")).value(), "{}");
    EXPECT_EQ(db.col("SELECT account_id FROM workspaces WHERE id = 'wl'"), "acc-new");
    auto new_key = vault::get_or_create_vault_master_key(db.keys, std::string("acc-new")).value();
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", new_key), R"({"k":"l"})");
    EXPECT_EQ(vault::get_or_create_vault_master_key(db.keys, std::nullopt).value(), db.local_key);

    // A second move onto an account that has a key keeps that key.
    auto again = reassign_account_data(*db.c, std::string("acc-new"), "acc-a", db.keys);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(vault::get_or_create_vault_master_key(db.keys, std::string("acc-a")).value(), db.a_key);
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", db.a_key), R"({"k":"l"})");
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'va'", db.a_key), R"({"k":"a"})");
    EXPECT_TRUE(vault::vault_has_key(db.keys, std::string("acc-new")));  // vx and vj still need it
}

TEST(AccountData, AKeyStoreFailureEndsTheMoveBeforeAnyChange) {
    struct Refusing final : app_auth::CredentialStore {
        std::expected<std::optional<std::string>, std::string> get(const std::string&) override {
            return std::unexpected(std::string("the keyring is locked"));
        }
        std::expected<void, std::string> set(const std::string&, const std::string&) override {
            return std::unexpected(std::string("the keyring is locked"));
        }
        std::expected<void, std::string> remove(const std::string&) override {
            return std::unexpected(std::string("the keyring is locked"));
        }
    } refusing;
    Db db;
    auto r = reassign_account_data(*db.c, std::nullopt, "acc-a", refusing);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("the keyring is locked"), std::string::npos) << r.error();
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces WHERE account_id IS NULL"), "1");
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", db.local_key), R"({"k":"l"})");
    // Sign-out goes on without the keyring: the rows go, the key entry stays where it was.
    ASSERT_TRUE(delete_account_data(*db.c, "acc-a", refusing));
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM workspaces WHERE account_id = 'acc-a'"), "0");
}

// The same claim and sign-out against the Secret Service of a real
// gnome-keyring (the test starts itself again inside a private session).
TEST(AccountDataKeyring, ClaimAndSignOutKeepTheKeyringInStep) {
    if (app_auth::test_support::in_keyring_session()) {
        auto store = app_auth::make_secret_service_store("Brevane-account-data-test");
        Db db(*store);
        auto r = reassign_account_data(*db.c, std::nullopt, "acc-a", *store);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(brevane_lib::answers::to_json(*r)["vaultsRekeyed"], 1);
        EXPECT_FALSE(vault::vault_has_key(*store, std::nullopt));
        EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", db.a_key), R"({"k":"l"})");
        ASSERT_TRUE(store->set("vault-cred-va", "outside credential"));
        ASSERT_TRUE(delete_account_data(*db.c, "acc-a", *store));
        EXPECT_FALSE(vault::vault_has_key(*store, std::string("acc-a")));
        EXPECT_EQ(store->get("vault-cred-va").value(), std::nullopt);
        return;
    }
    app_auth::test_support::rerun_in_keyring_session("AccountDataKeyring.ClaimAndSignOutKeepTheKeyringInStep");
}

// Kept OAuth 2.0 token sets are sealed under their owner's key: a move
// re-seals them with the vaults and SSH keys, so the next read still finds
// them and the source key can go.
struct TokenDb : Db {
    std::shared_ptr<oauth::TokenSealer> sealer;
    explicit TokenDb(app_auth::CredentialStore& store) : Db(store) {
        sealer = oauth::make_vault_key_sealer(store);
        oauth::set_token_sealer(sealer);
        run("INSERT INTO oauth2_profiles (id, workspace_id, name, created_at, updated_at) VALUES"
            " ('pl', 'wl', 'L', 1, 1), ('pl2', 'wl', 'L2', 1, 1), ('pa', 'wa', 'A', 1, 1)");
        save("pl", "access-l", "refresh-l", "id-l");
        save("pl2", "access-l2", std::nullopt, std::nullopt);
        save("pa", "access-a", "refresh-a", std::nullopt);
    }
    ~TokenDb() { oauth::set_token_sealer(nullptr); }
    void save(const std::string& profile, const std::string& access, std::optional<std::string> refresh,
              std::optional<std::string> id_token) {
        oauth::SaveTokensArgs a{.profile_id = profile,
                                .access_token = access,
                                .refresh_token = std::move(refresh),
                                .id_token = std::move(id_token),
                                .obtained_at = 7};
        if (auto r = oauth::save_oauth2_tokens(*c, a); !r) throw std::runtime_error(r.error());
    }
    // "profile=access/refresh/id" of every readable token set of a workspace.
    std::string tokens(const std::string& workspace) {
        auto rows = oauth::get_oauth2_tokens(*c, workspace);
        if (!rows) return rows.error();
        std::vector<std::string> out;
        for (const auto& t : *rows)
            out.push_back(t.profile_id + "=" + t.access_token + "/" + t.refresh_token.value_or("-") + "/" +
                          t.id_token.value_or("-"));
        std::sort(out.begin(), out.end());
        std::string joined;
        for (const auto& o : out) joined += (joined.empty() ? "" : ",") + o;
        return joined;
    }
};

TEST(AccountData, ClaimReSealsKeptTokensWithVaultsAndSshKeysAndThenDropsTheSourceKey) {
    app_auth::MemoryCredentialStore keys;
    TokenDb db(keys);
    ASSERT_EQ(db.tokens("wl"), "pl2=access-l2/-/-,pl=access-l/refresh-l/id-l");
    auto r = reassign_account_data(*db.c, std::nullopt, "acc-a", keys);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(brevane_lib::answers::to_json(*r).dump(),
              R"({"workspaces":1,"vaultsRekeyed":1,"vaultsFailed":[],"dataSourceSshKeysFailed":[],)"
              R"("oauth2TokensRekeyed":2,"oauth2TokensFailed":[]})");
    EXPECT_FALSE(vault::vault_has_key(keys, std::nullopt));
    // Every secret opens after the move: the token sets, the vault and the SSH key, and the
    // target's own token set was left as it was.
    EXPECT_EQ(db.tokens("wl"), "pl2=access-l2/-/-,pl=access-l/refresh-l/id-l");
    EXPECT_EQ(db.tokens("wa"), "pa=access-a/refresh-a/-");
    EXPECT_EQ(db.opened("SELECT data FROM vaults WHERE id = 'vl'", db.a_key), R"({"k":"l"})");
    EXPECT_EQ(db.opened("SELECT ssh_key_enc FROM db_data_sources WHERE id = 'ds-l'", db.a_key), "ssh-l");
    // Nothing of the moved sets is readable as text in the database.
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM oauth2_tokens WHERE access_token LIKE '%access%' OR refresh_token LIKE"
                     " '%refresh%'"),
              "0");
}

TEST(AccountData, ATokenSetThatCannotBeReSealedKeepsTheSourceKeyAndIsReported) {
    app_auth::MemoryCredentialStore keys;
    TokenDb db(keys);
    // pl2's access token was sealed under another key than the one its owner has now.
    const std::string stored = db.col("SELECT access_token FROM oauth2_tokens WHERE profile_id = 'pl2'");
    const std::string prefix = stored.substr(0, stored.rfind(':') + 1);
    db.run("UPDATE oauth2_tokens SET access_token = '" + prefix + sealed(std::string(vault::kKeyBytes, 'x'), "lost") +
           "' WHERE profile_id = 'pl2'");
    auto r = reassign_account_data(*db.c, std::nullopt, "acc-b", keys);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->oauth2_tokens_rekeyed, 1);
    EXPECT_EQ(r->oauth2_tokens_failed, std::vector<std::string>{"pl2"});
    EXPECT_TRUE(r->vaults_failed.empty());
    EXPECT_TRUE(vault::vault_has_key(keys, std::nullopt));
    EXPECT_EQ(db.tokens("wl"), "pl=access-l/refresh-l/id-l");
    EXPECT_EQ(db.col("SELECT access_token FROM oauth2_tokens WHERE profile_id = 'pl2'").substr(0, prefix.size()),
              prefix);
}
