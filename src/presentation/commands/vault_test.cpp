// The vault commands through the dispatcher on a real database: ownership by
// account, the secrets' ciphertext and its change-log entries, credentials,
// and the key commands; the master key also in a real gnome-keyring.

#include <gtest/gtest.h>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/app_auth/sealed_store.hpp"
#include "infrastructure/app_auth/test_support/keyring_session.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

namespace aa = brevane_lib::infrastructure::app_auth;
namespace v = brevane_lib::infrastructure::vault;
using nlohmann::json;

namespace {

class VaultCommands : public brevane_lib::presentation::commands::test_support::CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"vault"});
    }
    void SetUp() override {
        CommandFixture::SetUp();
        store_ = std::make_shared<aa::MemoryCredentialStore>();
        aa::set_account_credential_store(store_);
        sql("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES "
            "('wl', 'Local', 1, 1, NULL), ('wa', 'A', 1, 1, 'A'), ('wb', 'B', 1, 1, 'B')");
    }
    void TearDown() override { aa::set_account_credential_store(nullptr); }

    static json meta(const std::string& id, const std::string& ws, std::int64_t sort = 0,
                     const std::string& kind = "local") {
        return {{"id", id},       {"workspaceId", ws}, {"name", "V " + id}, {"kind", kind},
                {"config", "{}"}, {"sortOrder", sort}, {"createdAt", 5},    {"updatedAt", 5}};
    }
    static json acct(const char* a) { return a ? json(a) : json(nullptr); }
    std::string err(const std::string& name, json args) {
        auto [good, val] = call(name, std::move(args));
        EXPECT_FALSE(good) << name << " answered " << val;
        return val.is_string() ? val.get<std::string>() : val.dump();
    }
    std::string one(const std::string& q) {
        auto s = state_->db->prepare(q);
        EXPECT_TRUE(s);
        auto r = s->step();
        EXPECT_TRUE(r && *r) << q;
        return s->is_null(0) ? "NULL" : s->text(0);
    }
    std::shared_ptr<aa::MemoryCredentialStore> store_;
};

}  // namespace

TEST_F(VaultCommands, MetadataIsSavedInOrderWithServerTimesAndLoggedForSync) {
    ok("save_vault", {{"vault", meta("v2", "wa", 2)}, {"accountId", "A"}});
    ok("save_vault", {{"vault", meta("v0", "wa", 0)}, {"accountId", "A"}});
    ok("save_vault",
       {{"vault", json::array({"v1", "wa", "V v1", "hashicorp", R"({"address":"x"})", 1, 5, 5})}, {"accountId", "A"}});
    auto list = ok("load_vaults", {{"workspaceId", "wa"}, {"accountId", "A"}});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "v0");
    EXPECT_EQ(list[1]["config"], R"({"address":"x"})");
    EXPECT_EQ(list[2]["id"], "v2");
    const auto created = list[0]["createdAt"].get<std::int64_t>();
    EXPECT_GT(created, 5);
    EXPECT_EQ(list[0]["updatedAt"], created);
    EXPECT_EQ(one("SELECT COUNT(*) FROM change_log WHERE entity_type='vault' AND action='created'"), "3");
    EXPECT_EQ(app_.events.size(), 3u);

    auto renamed = meta("v0", "wa", 0);
    renamed["name"] = "Renamed";
    ok("save_vault", {{"vault", renamed}, {"accountId", "A"}});
    auto again = ok("load_vaults", {{"workspaceId", "wa"}, {"accountId", "A"}});
    EXPECT_EQ(again[0]["name"], "Renamed");
    EXPECT_EQ(again[0]["createdAt"], created);
    EXPECT_EQ(one("SELECT json_extract(payload, '$.name') FROM change_log WHERE entity_id='v0'"), "Renamed");

    auto bad = meta("v9", "wa");
    bad.erase("updatedAt");
    EXPECT_NE(err("save_vault", {{"vault", bad}, {"accountId", "A"}}).find("missing field `updatedAt`"),
              std::string::npos);
    bad = meta("v9", "wa");
    bad["sortOrder"] = 1.5;
    EXPECT_NE(err("save_vault", {{"vault", bad}, {"accountId", "A"}}).find("invalid args `vault`"), std::string::npos);
}

TEST_F(VaultCommands, EveryCommandKeepsToTheAccountOfTheVaultsWorkspace) {
    ok("save_vault", {{"vault", meta("vl", "wl")}, {"accountId", nullptr}});
    ok("save_vault", {{"vault", meta("va", "wa")}, {"accountId", "A"}});
    ok("vault_set_credential", {{"vaultId", "va"}, {"credentialJson", "tok"}, {"accountId", "A"}});
    ok("vault_save_secrets", {{"vaultId", "va"}, {"secrets", {{"k", "v"}}}, {"accountId", "A"}});
    const std::string data_before = one("SELECT data FROM vaults WHERE id='va'");
    const std::string log_before = one("SELECT COUNT(*) FROM change_log");

    EXPECT_EQ(ok("load_vaults", {{"workspaceId", "wl"}, {"accountId", nullptr}}).size(), 1u);
    EXPECT_EQ(ok("load_vaults", {{"workspaceId", "wl"}, {"accountId", "A"}}), json::array());
    EXPECT_EQ(ok("load_vaults", {{"workspaceId", "wa"}}), json::array());  // absent account: local-only
    EXPECT_EQ(err("save_vault", {{"vault", meta("vx", "wl")}, {"accountId", "A"}}),
              "workspace not found in this account");
    EXPECT_EQ(err("save_vault", {{"vault", meta("vx", "nowhere")}, {"accountId", "A"}}),
              "workspace not found in this account");
    // B may not pull A's vault into its own workspace by reusing the id.
    EXPECT_EQ(err("save_vault", {{"vault", meta("va", "wb")}, {"accountId", "B"}}), "vault not found in this account");
    EXPECT_EQ(one("SELECT workspace_id FROM vaults WHERE id='va'"), "wa");

    const std::vector<std::pair<std::string, json>> foreign = {
        {"delete_vault", {{"id", "va"}, {"accountId", "B"}}},
        {"vault_get_secrets", {{"vaultId", "va"}, {"accountId", "B"}}},
        {"vault_save_secrets", {{"vaultId", "va"}, {"secrets", {{"x", "y"}}}, {"accountId", "B"}}},
        {"vault_set_credential", {{"vaultId", "va"}, {"credentialJson", "evil"}, {"accountId", "B"}}},
        {"vault_get_credential", {{"vaultId", "va"}, {"accountId", nullptr}}},
        {"vault_delete_credential", {{"vaultId", "va"}, {"accountId", "B"}}},
        {"vault_get_secrets", {{"vaultId", "missing"}, {"accountId", "A"}}},
    };
    for (const auto& [name, args] : foreign) EXPECT_EQ(err(name, args), "vault not found in this account") << name;
    EXPECT_EQ(one("SELECT data FROM vaults WHERE id='va'"), data_before);
    EXPECT_EQ(one("SELECT COUNT(*) FROM change_log"), log_before);
    EXPECT_EQ(store_->get("vault-cred-va").value(), "tok");
    EXPECT_FALSE(store_->get("vault-master-B").value().has_value());  // no key made for the intruder
}

TEST_F(VaultCommands, SecretsAreStoredOnlyAsCiphertextUnderTheAccountsKey) {
    ok("save_vault", {{"vault", meta("va", "wa")}, {"accountId", "A"}});
    EXPECT_EQ(ok("vault_get_secrets", {{"vaultId", "va"}, {"accountId", "A"}}), json::object());
    EXPECT_FALSE(ok("vault_has_key", {{"accountId", "A"}}).get<bool>());  // reading never makes a key

    ok("vault_save_secrets", {{"vaultId", "va"}, {"secrets", {{"a", "1"}}}, {"accountId", "A"}});
    ok("vault_save_secrets",
       {{"vaultId", "va"}, {"secrets", {{"b", "s3cr3t-value"}, {"c", "\u00e9"}}}, {"accountId", "A"}});
    EXPECT_EQ(ok("vault_get_secrets", {{"vaultId", "va"}, {"accountId", "A"}}),
              (json{{"b", "s3cr3t-value"}, {"c", "\u00e9"}}));
    const std::string data = one("SELECT data FROM vaults WHERE id='va'");
    EXPECT_EQ(data.find("s3cr3t"), std::string::npos);
    const std::string key = store_->get("vault-master-A").value().value();
    EXPECT_EQ(v::vault_decrypt(key, data).value(), R"({"b":"s3cr3t-value","c":"é"})");
    EXPECT_EQ(one("SELECT COUNT(*) FROM change_log WHERE instr(payload, 's3cr3t') > 0"), "0");
    EXPECT_EQ(one("SELECT json_extract(payload, '$.data') FROM change_log WHERE entity_id='va' ORDER BY rowid DESC"),
              data);
    EXPECT_EQ(app_.events.size(), 1u);  // secrets saves announce nothing

    // Number values are refused by the bridge before anything runs.
    EXPECT_NE(err("vault_save_secrets", {{"vaultId", "va"}, {"secrets", {{"n", 5}}}, {"accountId", "A"}})
                  .find("invalid args `secrets`"),
              std::string::npos);

    // Without the key the data is kept and the user is sent to the recovery key.
    store_->remove("vault-master-A");
    EXPECT_EQ(err("vault_get_secrets", {{"vaultId", "va"}, {"accountId", "A"}}),
              "vault key not found — import your recovery key");
    ok("vault_import_key", {{"b64", v::b64_encode(key)}, {"accountId", "A"}});
    EXPECT_EQ(ok("vault_get_secrets", {{"vaultId", "va"}, {"accountId", "A"}})["b"], "s3cr3t-value");

    sql("UPDATE vaults SET data = '" + v::vault_encrypt(key, "[1]").value() + "' WHERE id = 'va'");
    EXPECT_EQ(err("vault_get_secrets", {{"vaultId", "va"}, {"accountId", "A"}}),
              "stored vault secrets are not an object of texts");
}

TEST_F(VaultCommands, ImportRefusesAKeyThatCannotOpenStoredVaultsUntilConfirmed) {
    ok("save_vault", {{"vault", meta("va", "wa")}, {"accountId", "A"}});
    ok("vault_save_secrets", {{"vaultId", "va"}, {"secrets", {{"k", "v"}}}, {"accountId", "A"}});
    const std::string exported = ok("vault_export_key", {{"accountId", "A"}}).get<std::string>();
    ASSERT_EQ(exported.size(), 44u);
    const std::string other = v::b64_encode(std::string(32, 'o'));

    EXPECT_EQ(err("vault_import_key", {{"b64", other}, {"accountId", "A"}}),
              "recovery key does not open 1 of this account's 1 stored vaults");
    EXPECT_EQ(ok("vault_export_key", {{"accountId", "A"}}), exported);
    EXPECT_EQ(err("vault_import_key", {{"b64", v::b64_encode(std::string(24, 'k'))}, {"accountId", "A"}}),
              "invalid recovery key: expected 32 bytes, got 24");
    EXPECT_EQ(ok("vault_export_key", {{"accountId", "A"}}), exported);

    ok("vault_import_key", {{"b64", "\n " + exported + " \n"}, {"accountId", "A"}});  // the right key: no question
    ok("vault_import_key", {{"b64", other}, {"accountId", "A"}, {"confirm", true}});
    EXPECT_EQ(ok("vault_export_key", {{"accountId", "A"}}), other);
    EXPECT_NE(err("vault_get_secrets", {{"vaultId", "va"}, {"accountId", "A"}}), "");

    // An account without stored vaults takes any well-formed key.
    ok("vault_import_key", {{"b64", other}, {"accountId", nullptr}});
    EXPECT_EQ(store_->get("vault-master-local").value(), std::string(32, 'o'));
}

TEST_F(VaultCommands, CredentialsLiveInTheStoreAndGoWithTheVault) {
    ok("save_vault", {{"vault", meta("vh", "wl", 0, "hashicorp")}});
    EXPECT_EQ(ok("vault_get_credential", {{"vaultId", "vh"}}), nullptr);
    ok("vault_set_credential", {{"vaultId", "vh"}, {"credentialJson", "hvs.token"}});
    EXPECT_EQ(ok("vault_get_credential", {{"vaultId", "vh"}}), "hvs.token");
    EXPECT_EQ(err("vault_set_credential", {{"vaultId", "vh"}, {"credentialJson", std::string(1281, 'x')}}),
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(ok("vault_get_credential", {{"vaultId", "vh"}}), "hvs.token");
    ok("vault_delete_credential", {{"vaultId", "vh"}});
    ok("vault_delete_credential", {{"vaultId", "vh"}});
    EXPECT_EQ(ok("vault_get_credential", {{"vaultId", "vh"}}), nullptr);

    ok("vault_set_credential", {{"vaultId", "vh"}, {"credentialJson", "again"}});
    ok("delete_vault", {{"id", "vh"}});
    EXPECT_FALSE(store_->get("vault-cred-vh").value().has_value());
    EXPECT_EQ(err("vault_get_credential", {{"vaultId", "vh"}}), "vault not found in this account");
    EXPECT_EQ(one("SELECT COUNT(*) FROM vaults"), "0");
}

// The master key as raw bytes in a real gnome-keyring on a private D-Bus
// session (this test starts itself again inside one).
TEST(VaultKeyring, MasterKeyBytesRoundTripThroughTheSecretService) {
    if (!aa::test_support::in_keyring_session()) {
        aa::test_support::rerun_in_keyring_session("VaultKeyring.*");
        return;
    }
    auto store = aa::make_secret_service_store("Brevane-vault-test");
    std::string bytes(32, '\0');
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<char>(i * 37);  // zero bytes and high bytes
    ASSERT_TRUE(store->set_bytes("vault-master-k", bytes));
    EXPECT_EQ(store->get_bytes("vault-master-k").value(), bytes);
    EXPECT_EQ(store->get_bytes("vault-master-none").value(), std::nullopt);
    ASSERT_TRUE(store->remove("vault-master-k"));
    EXPECT_EQ(store->get_bytes("vault-master-k").value(), std::nullopt);
}

namespace {

// Deleting a workspace through its command, with the store the program would
// use: the desktop keyring, or the sealed files where none answers.
class WorkspaceDeletionSecrets : public brevane_lib::presentation::commands::test_support::CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"vault", "workspaces", "oauth"});
    }
    void TearDown() override { aa::set_account_credential_store(nullptr); }

    // An outside vault with its credential and an OAuth 2.0 profile with a
    // device-local client secret in each of two workspaces; then one of them goes.
    void deletes_the_secrets_of_the_workspace_only(const std::shared_ptr<aa::CredentialStore>& store) {
        aa::set_account_credential_store(store);
        sql("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES "
            "('gone', 'Gone', 1, 1, 'A'), ('kept', 'Kept', 1, 1, 'A')");
        for (const std::string w : {"gone", "kept"}) {
            ok("save_vault", {{"vault",
                               {{"id", "v-" + w},
                                {"workspaceId", w},
                                {"name", "Outside"},
                                {"kind", "hashicorp"},
                                {"config", R"({"address":"http://127.0.0.1:1"})"},
                                {"sortOrder", 0},
                                {"createdAt", 1},
                                {"updatedAt", 1}}},
                              {"accountId", "A"}});
            ok("vault_set_credential",
               {{"vaultId", "v-" + w}, {"credentialJson", R"({"token":"t-)" + w + "\"}"}, {"accountId", "A"}});
            ok("save_oauth2_profile", {{"args",
                                        {{"id", "p-" + w},
                                         {"workspaceId", w},
                                         {"name", "P"},
                                         {"grantType", "client_credentials"},
                                         {"authUrl", ""},
                                         {"tokenUrl", "http://127.0.0.1:1/token"},
                                         {"clientId", "c"},
                                         {"clientSecret", "secret-" + w},
                                         {"redirectUri", ""},
                                         {"clientAuth", "basic"},
                                         {"headerPrefix", "Bearer"},
                                         {"useBrowser", false},
                                         {"shareSecrets", false}}}});
        }
        ASSERT_TRUE(store->get("vault-cred-v-gone").value());
        ASSERT_TRUE(store->get("oauth2-profile-p-gone").value());
        ok("delete_workspace", {{"id", "gone"}});
        EXPECT_EQ(store->get("vault-cred-v-gone").value(), std::nullopt);
        EXPECT_EQ(store->get("oauth2-profile-p-gone").value(), std::nullopt);
        EXPECT_EQ(store->get("vault-cred-v-kept").value(), R"({"token":"t-kept"})");
        EXPECT_TRUE(store->get("oauth2-profile-p-kept").value());
        // A workspace whose credentials are already gone still deletes.
        ASSERT_TRUE(store->remove("vault-cred-v-kept"));
        ok("delete_workspace", {{"id", "kept"}});
        EXPECT_EQ(store->get("oauth2-profile-p-kept").value(), std::nullopt);
    }
};

}  // namespace

TEST_F(WorkspaceDeletionSecrets, TheSealedStoreLosesTheDeletedWorkspacesSecrets) {
    std::shared_ptr<aa::CredentialStore> store = aa::make_sealed_file_store(dir_.path() / "secrets");
    ASSERT_TRUE(store);
    deletes_the_secrets_of_the_workspace_only(store);
}

TEST_F(WorkspaceDeletionSecrets, TheKeyringLosesTheDeletedWorkspacesSecrets) {
    if (!aa::test_support::in_keyring_session()) {
        aa::test_support::rerun_in_keyring_session(
            "WorkspaceDeletionSecrets.TheKeyringLosesTheDeletedWorkspacesSecrets");
        return;
    }
    deletes_the_secrets_of_the_workspace_only(aa::make_secret_service_store("Brevane-workspace-deletion-test"));
}
