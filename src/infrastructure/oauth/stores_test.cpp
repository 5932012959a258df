#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/oauth/sealing.hpp"
#include "infrastructure/oauth/stores.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure;
using namespace brevane_lib::infrastructure::oauth;
using brevane_lib::platform::test_support::TempDir;

namespace {

struct Db {
    TempDir dir;
    std::unique_ptr<db::Connection> c;
    std::shared_ptr<app_auth::MemoryCredentialStore> keys = std::make_shared<app_auth::MemoryCredentialStore>();
    Db() {
        auto r = db::open_app_database(dir.path() / "brevane.db");
        if (!r) throw std::runtime_error(r.error());
        c = std::move(*r);
        app_auth::set_account_credential_store(keys);
        set_token_sealer(make_vault_key_sealer(*keys));
        if (!c->run("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w1','W',1,1), ('w2','V',1,1)"))
            throw std::runtime_error("workspaces");
    }
    ~Db() { set_token_sealer(nullptr); }
    std::vector<std::string> col(const std::string& sql) {
        auto s = c->prepare(sql);
        if (!s) throw std::runtime_error(s.error());
        std::vector<std::string> out;
        while (*s->step()) out.push_back(s->is_null(0) ? "NULL" : s->text(0));
        return out;
    }
};

// The stores' records as the commands write them.
std::expected<std::string, std::string> profiles(db::Connection& c, const std::string& workspace_id) {
    auto r = load_oauth2_profiles(c, workspace_id);
    if (!r) return std::unexpected(r.error());
    return brevane_lib::answers::to_json(*r).dump();
}

std::expected<nlohmann::json, std::string> tokens(db::Connection& c, const std::string& workspace_id) {
    auto r = get_oauth2_tokens(c, workspace_id);
    if (!r) return std::unexpected(r.error());
    return nlohmann::json(brevane_lib::answers::to_json(*r));
}

SaveOAuth2ProfileArgs profile(std::string id, std::optional<std::string> ws) {
    SaveOAuth2ProfileArgs a;
    a.id = std::move(id);
    a.workspace_id = std::move(ws);
    a.name = "P";
    a.grant_type = "client_credentials";
    a.client_id = "cid";
    a.client_secret = "top-secret";
    a.password = "pw";
    a.client_auth = "basic_header";
    a.header_prefix = "Bearer";
    a.token_request_params = "not json";
    return a;
}

}  // namespace

TEST(ProfileStore, SaveRecordsTheChangeAndKeepsSecretsOffTheSyncedRow) {
    Db db;
    auto created = save_oauth2_profile(*db.c, profile("p1", "w1"), 10);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(*created);
    auto again = save_oauth2_profile(*db.c, profile("p1", "w1"), 20);
    ASSERT_TRUE(again);
    // The unpushed draft carries the newest payload.
    EXPECT_EQ(db.col("SELECT action FROM change_log WHERE entity_id = 'p1'"), std::vector<std::string>{"created"});
    EXPECT_TRUE(*sync::has_unpublished_draft(*db.c, "w1", "oauth2_profile", "p1"));
    EXPECT_EQ(db.col("SELECT client_secret || '/' || IFNULL(password, 'NULL') FROM oauth2_profiles"),
              std::vector<std::string>{"NULL"});
    auto payload = sync::build_entity_payload(*db.c, "oauth2_profile", "p1");
    ASSERT_TRUE(payload) << payload.error();
    ASSERT_TRUE(payload->value);
    EXPECT_EQ(payload->value->dump().find("top-secret"), std::string::npos);

    auto loaded = profiles(*db.c, "w1");
    ASSERT_TRUE(loaded) << loaded.error();
    auto arr = nlohmann::json::parse(*loaded);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0]["client_secret"], "top-secret");
    EXPECT_EQ(arr[0]["password"], "pw");
    EXPECT_EQ(arr[0]["share_secrets"], false);
    EXPECT_EQ(arr[0]["created_at"], 10);
    EXPECT_EQ(arr[0]["updated_at"], 20);
    EXPECT_EQ(arr[0]["token_request_params"], "not json");
    EXPECT_EQ(arr[0]["use_browser"], false);

    // Shared on purpose: then the secret travels with the profile.
    auto shared = profile("p1", "w1");
    shared.share_secrets = true;
    ASSERT_TRUE(save_oauth2_profile(*db.c, shared, 30));
    EXPECT_EQ(db.col("SELECT client_secret FROM oauth2_profiles")[0], "top-secret");
    EXPECT_FALSE(*db.keys->get("oauth2-profile-p1"));
    EXPECT_EQ(nlohmann::json::parse(*profiles(*db.c, "w1"))[0]["share_secrets"], true);
}

TEST(ProfileStore, NoWorkspaceMovesAndDeletes) {
    Db db;
    auto loose = save_oauth2_profile(*db.c, profile("p0", std::nullopt), 1);
    ASSERT_TRUE(loose);
    EXPECT_FALSE(*loose);
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log")[0], "0");
    EXPECT_EQ(*profiles(*db.c, "w1"), "[]");

    ASSERT_TRUE(save_oauth2_profile(*db.c, profile("p1", "w1"), 1));
    ASSERT_TRUE(save_oauth2_profile(*db.c, profile("p1", "w2"), 2));
    EXPECT_TRUE(*sync::has_unpublished_draft(*db.c, "w2", "oauth2_profile", "p1"));

    ASSERT_TRUE(save_oauth2_tokens(
        *db.c, {"p1", "at", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5}));
    ASSERT_TRUE(delete_oauth2_profile(*db.c, "p1"));
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM oauth2_tokens")[0], "0");
    // A profile that was never published leaves no draft behind.
    EXPECT_FALSE(*sync::has_unpublished_draft(*db.c, "w2", "oauth2_profile", "p1"));
    EXPECT_FALSE(*db.keys->get("oauth2-profile-p1"));
    EXPECT_TRUE(delete_oauth2_profile(*db.c, "nobody"));
}

TEST(TokenStore, SealedAtRestScopedByWorkspaceAndReplacedWhole) {
    Db db;
    ASSERT_TRUE(save_oauth2_profile(*db.c, profile("p1", "w1"), 1));
    ASSERT_TRUE(save_oauth2_tokens(*db.c, {"p1", "access-123", "refresh-456", "Bearer", "s", "id-789", 99, 5}));
    ASSERT_TRUE(save_oauth2_tokens(
        *db.c, {"orphan", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5}));
    for (const auto& v :
         db.col("SELECT access_token || refresh_token || id_token FROM oauth2_tokens WHERE profile_id='p1'")) {
        EXPECT_EQ(v.find("access-123"), std::string::npos);
        EXPECT_EQ(v.find("refresh-456"), std::string::npos);
    }
    auto rows = tokens(*db.c, "w1");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["access_token"], "access-123");
    EXPECT_EQ((*rows)[0]["refresh_token"], "refresh-456");
    EXPECT_EQ((*rows)[0]["id_token"], "id-789");
    EXPECT_EQ((*rows)[0]["expires_at"], 99);
    EXPECT_EQ((*rows)[0].size(), 8u);

    ASSERT_TRUE(save_oauth2_tokens(
        *db.c, {"p1", "a2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 6}));
    rows = tokens(*db.c, "w1");
    EXPECT_TRUE((*rows)[0]["refresh_token"].is_null());
    EXPECT_TRUE((*rows)[0]["expires_at"].is_null());

    // A row written before sealing is still read.
    ASSERT_TRUE(db.c->run("UPDATE oauth2_tokens SET access_token = 'plain-old' WHERE profile_id = 'p1'"));
    EXPECT_EQ((*tokens(*db.c, "w1"))[0]["access_token"], "plain-old");
    ASSERT_TRUE(clear_oauth2_tokens(*db.c, "p1"));
    EXPECT_TRUE(tokens(*db.c, "w1")->empty());
    EXPECT_TRUE(tokens(*db.c, "w2")->empty());
}

TEST(TokenStore, SealedUnderTheWorkspaceAccountsVaultKeyAndOlderFormsStillRead) {
    Db db;
    ASSERT_TRUE(db.c->run(
        "INSERT INTO workspaces (id, name, account_id, created_at, updated_at) VALUES ('wa','A','acct-1',1,1)"));
    ASSERT_TRUE(save_oauth2_profile(*db.c, profile("pa", "wa"), 1));
    ASSERT_TRUE(save_oauth2_profile(*db.c, profile("pl", "w1"), 1));
    ASSERT_TRUE(save_oauth2_profile(*db.c, profile("pold", "w1"), 1));
    EXPECT_EQ(token_key_owner(*db.c, "pa").value(), std::optional<std::string>("acct-1"));
    EXPECT_EQ(token_key_owner(*db.c, "pl").value(), std::nullopt);
    ASSERT_TRUE(save_oauth2_tokens(
        *db.c, {"pa", "acct-token", "acct-refresh", "Bearer", std::nullopt, std::nullopt, std::nullopt, 5}));
    ASSERT_TRUE(save_oauth2_tokens(
        *db.c, {"pl", "local-token", std::nullopt, "Bearer", std::nullopt, std::nullopt, std::nullopt, 5}));
    EXPECT_TRUE(vault::vault_has_key(*db.keys, std::string("acct-1")));
    EXPECT_TRUE(vault::vault_has_key(*db.keys, std::nullopt));

    // The stored text is the vault cipher under the account's key.
    auto stored = db.col("SELECT access_token FROM oauth2_tokens WHERE profile_id = 'pa'")[0];
    ASSERT_TRUE(stored.starts_with("vault:v1:"));
    const std::string cipher = stored.substr(stored.rfind(':') + 1);
    auto key = vault::get_or_create_vault_master_key(*db.keys, std::string("acct-1"));
    ASSERT_TRUE(key);
    EXPECT_EQ(vault::vault_decrypt(*key, cipher).value(), "acct-token");

    // A row sealed by the earlier device key still opens.
    auto device = make_gcm_sealer(*db.keys);
    auto old = device->seal("device-sealed", std::nullopt);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->starts_with("sealed:v1:"));
    ASSERT_TRUE(
        db.c->run("INSERT INTO oauth2_tokens (profile_id, access_token, obtained_at) VALUES ('pold', ?1, 3)", {*old}));
    auto rows = tokens(*db.c, "w1");
    ASSERT_TRUE(rows) << rows.error();
    std::map<std::string, std::string> got;
    for (const auto& r : *rows) got[r["profile_id"]] = r["access_token"];
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"pl", "local-token"}, {"pold", "device-sealed"}}));
    EXPECT_EQ((*tokens(*db.c, "wa"))[0]["refresh_token"], "acct-refresh");

    // Without its key, or damaged, a set is left out; the others stay.
    ASSERT_TRUE(vault::delete_vault_master_key(*db.keys, std::string("acct-1")));
    EXPECT_TRUE(tokens(*db.c, "wa")->empty());
    EXPECT_FALSE(vault::vault_has_key(*db.keys, std::string("acct-1")));
    ASSERT_TRUE(db.c->run("UPDATE oauth2_tokens SET access_token = 'vault:v1::AAAA' WHERE profile_id = 'pl'"));
    rows = tokens(*db.c, "w1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["profile_id"], "pold");
}

TEST(ProfilePayload, NameLookups) {
    EXPECT_EQ(profile_payload_name(nlohmann::json::parse(R"({"name":"n"})")), "n");
    EXPECT_FALSE(profile_payload_name(nlohmann::json::parse(R"({"name":5})")));
    EXPECT_FALSE(profile_payload_name(nlohmann::json::parse(R"(["name"])")));
    auto other = nlohmann::json::parse(R"({"name":"other"})");
    EXPECT_EQ(profile_payload_string_field(std::string("found"), &other), "found");
    EXPECT_EQ(profile_payload_string_field(std::nullopt, &other), "other");
    EXPECT_FALSE(profile_payload_string_field(std::nullopt, nullptr));
}
