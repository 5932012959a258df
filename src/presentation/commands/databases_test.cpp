// The database commands through the dispatcher: data sources and their
// secrets on a real database, sessions against real PostgreSQL servers
// (started by the test run), secrets also in a real gnome-keyring. Over 800
// lines on purpose: the cases share one fixture of servers and a keyring that
// is dear to start.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "infrastructure/app_auth/credential_store.hpp"
#include "infrastructure/app_auth/test_support/keyring_session.hpp"
#include "infrastructure/db_client/ds_store.hpp"
#include "infrastructure/db_client/masking.hpp"
#include "infrastructure/db_client/test_support/catalog_fixture.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/ssh_server.hpp"
#include "infrastructure/db_client/test_support/stalling_server.hpp"
#include "lib/area.hpp"
#include "presentation/commands/databases.hpp"
#include "presentation/commands/test_support/db_commands_fixture.hpp"

namespace aa = brevane_lib::infrastructure::app_auth;
namespace dbc = brevane_lib::infrastructure::db_client;
using brevane_lib::presentation::commands::DatabaseSessions;
using dbc::test_support::pg_cluster;
using dbc::test_support::ssh_server;
using nlohmann::json;

namespace {

using brevane_lib::presentation::commands::test_support::config;
using brevane_lib::presentation::commands::test_support::DbCommands;
using brevane_lib::presentation::commands::test_support::kDs;
using brevane_lib::presentation::commands::test_support::kDs2;

TEST_F(DbCommands, DataSourcesAreTheAccountsOwnAndKeepTheirStoredFields) {
    auto saved = save(kDs, "A", config(5432));
    EXPECT_EQ(saved["id"], kDs);
    EXPECT_EQ(saved["config"]["sslMode"], "disable");
    EXPECT_EQ(saved["config"]["visibleSchemas"], json::object());
    EXPECT_EQ(saved["hasPassword"], false);
    EXPECT_TRUE(good("db_ds_list", {{"accountId", "B"}}).empty());
    EXPECT_EQ(good("db_ds_get", {{"id", kDs}, {"accountId", "B"}}), nullptr);
    // Another account's id is refused and the row stays as it was.
    EXPECT_EQ(bad("db_ds_save", {{"args",
                                  {{"id", kDs},
                                   {"accountId", "B"},
                                   {"name", "stolen"},
                                   {"folder", ""},
                                   {"config", config(1)},
                                   {"passwordMode", "keychain"},
                                   {"sortOrder", 0}}}}),
              "data source not found in this account");
    EXPECT_EQ(good("db_ds_get", {{"id", kDs}, {"accountId", "A"}})["name"], "DS");
    for (const char* cmd : {"db_ds_delete", "db_ds_duplicate"})
        EXPECT_EQ(bad(cmd, {{"id", kDs}, {"accountId", "B"}, {"newName", "x"}}),
                  "data source not found in this account");
    EXPECT_EQ(bad("db_ds_trust_host_key", {{"dsId", kDs}, {"accountId", "B"}, {"fingerprint", "SHA256:x"}}),
              "data source not found in this account");

    // A second save keeps the first's creation time and trusted fingerprint.
    good("db_ds_trust_host_key", {{"dsId", kDs}, {"accountId", "A"}, {"fingerprint", "SHA256:abc"}});
    auto again = save(kDs, "A", config(5433), "keychain", "Renamed");
    EXPECT_EQ(again["createdAt"], saved["createdAt"]);
    EXPECT_EQ(again["sshHostKeyFp"], "SHA256:abc");
    EXPECT_EQ(again["config"]["port"], 5433);

    // A failing save is never reported as saved.
    EXPECT_NE(bad("db_ds_save", {{"args",
                                  {{"id", kDs},
                                   {"accountId", "A"},
                                   {"name", "x"},
                                   {"folder", ""},
                                   {"config", config(5432)},
                                   {"passwordMode", "sometimes"},
                                   {"sortOrder", 0}}}})
                  .find("CHECK constraint failed"),
              std::string::npos);
    EXPECT_EQ(good("db_ds_get", {{"id", kDs}, {"accountId", "A"}})["passwordMode"], "keychain");
}

TEST_F(DbCommands, EmptiedNumberFieldsAreRefusedByTheRecord) {
    struct Case {
        const char* key;
        json value;
        const char* text;
    };
    for (const Case& c :
         {Case{"port", 0, "invalid value: integer `0`, expected a port from 1 to 65535"},
          Case{"connectTimeoutSec", 0, "invalid value: integer `0`, expected a connect time-out of at least 1 second"},
          Case{"port", 70000, "expected u16"}, Case{"sslMode", "verify_full", "unknown variant"}}) {
        auto cfg = config(5432);
        cfg[c.key] = c.value;
        auto text = bad("db_ds_save", {{"args",
                                        {{"id", kDs},
                                         {"accountId", "A"},
                                         {"name", "x"},
                                         {"folder", ""},
                                         {"config", cfg},
                                         {"passwordMode", "keychain"},
                                         {"sortOrder", 0}}}});
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    EXPECT_TRUE(good("db_ds_list", {{"accountId", "A"}}).empty());
}

TEST_F(DbCommands, SecretsLiveInTheCredentialStoreAndFollowTheRow) {
    save(kDs, "A", config(5432));
    save(kDs2, "A", config(5432), "never");
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "one"}});
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "two"}});
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "ssh_password"}, {"value", "s"}});
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "ssh_key_inline"}, {"value", "KEY"}});
    EXPECT_EQ(store_->get(std::string("db-ds-") + kDs + "-password").value(), "two");
    EXPECT_EQ(bad("db_ds_set_secret", {{"dsId", kDs2}, {"accountId", "A"}, {"kind", "password"}, {"value", "x"}}),
              "cannot store a password in the keychain: this data source's \"Save password\" mode is not "
              "\"keychain\"");
    EXPECT_EQ(bad("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "B"}, {"kind", "password"}, {"value", "x"}}),
              "data source not found in this account");
    auto view = good("db_ds_get", {{"id", kDs}, {"accountId", "A"}});
    EXPECT_EQ(view["hasPassword"], true);
    EXPECT_EQ(view["hasSshPassword"], true);
    EXPECT_EQ(view["hasSshPassphrase"], false);
    EXPECT_EQ(view["hasSshKeyInline"], true);
    EXPECT_EQ(view.dump().find("two"), std::string::npos);

    auto copy = good("db_ds_duplicate", {{"id", kDs}, {"accountId", "A"}, {"newName", "Copy"}});
    EXPECT_EQ(copy["hasPassword"], true);
    EXPECT_EQ(copy["hasSshKeyInline"], true);
    good("db_ds_clear_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "ssh_passphrase"}});  // never set
    good("db_ds_clear_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "ssh_key_inline"}});
    EXPECT_EQ(good("db_ds_get", {{"id", kDs}, {"accountId", "A"}})["hasSshKeyInline"], false);
    good("db_ds_delete", {{"id", kDs}, {"accountId", "A"}});
    EXPECT_FALSE(store_->get(std::string("db-ds-") + kDs + "-password").value());
    EXPECT_EQ(good("db_ds_list", {{"accountId", "A"}}).size(), 2u);
}

TEST_F(DbCommands, ConnectionTestChecksTheOwnerAndNeverSendsTheStoredPasswordElsewhere) {
    const auto& pg = pg_cluster();
    save(kDs, "A", config(pg.plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto ok = good("db_ds_test", {{"args", {{"config", config(pg.plain_port)}, {"dsId", kDs}, {"accountId", "A"}}}});
    EXPECT_TRUE(ok["serverVersion"].get<std::string>().starts_with("PostgreSQL 15"));
    EXPECT_TRUE(ok["latencyMs"].is_number_unsigned());
    EXPECT_EQ(bad("db_ds_test", {{"args", {{"config", config(pg.plain_port)}, {"dsId", kDs}, {"accountId", "B"}}}}),
              "data source not found in this account");
    EXPECT_NE(bad("db_ds_test", {{"args", {{"config", config(pg.plain_port)}, {"dsId", kDs}}}}).find("accountId"),
              std::string::npos);
    // The same data source pointed at another server: the stored password
    // stays home, and the test asks for it as an open does.
    auto elsewhere = config(pg.self_port);
    EXPECT_EQ(bad("db_ds_test", {{"args", {{"config", elsewhere}, {"dsId", kDs}, {"accountId", "A"}}}}),
              "DB_PASSWORD_REQUIRED");
    good("db_ds_test", {{"args",
                         {{"config", elsewhere},
                          {"dsId", kDs},
                          {"accountId", "A"},
                          {"secretsOverride", {{"password", "scram-pass"}}}}}});
    EXPECT_EQ(
        bad("db_ds_test",
            {{"args",
              {{"config", config(pg.plain_port)}, {"accountId", "A"}, {"secretsOverride", {{"password", "wrong"}}}}}}),
        "password authentication failed for user \"scram_user\"");
}

TEST_F(DbCommands, TheStoredPasswordGoesOnlyToItsTargetReachedTheSameWay) {
    const auto& pg = pg_cluster();
    const auto& ssh = ssh_server();
    const json jump = {{"enabled", true},      {"host", "127.0.0.1"}, {"port", ssh.port},
                       {"user", ssh.key_user}, {"auth", "key_file"},  {"keyPath", ssh.user_key}};
    auto with_jump = config(pg.plain_port);
    with_jump["ssh"] = jump;
    auto verified = config(pg.tls_port);
    verified["host"] = "localhost";
    verified["sslMode"] = "verify-full";
    verified["caCertPath"] = pg.ca;
    auto stronger = config(pg.plain_port);
    stronger["sslMode"] = "prefer";
    auto other_user = config(pg.plain_port, "md5_user");
    auto no_jump = with_jump;
    no_jump["ssh"]["enabled"] = false;
    auto downgraded = verified;
    downgraded["sslMode"] = "disable";
    // The same CA in another file: to the program, other roots.
    const auto ca_copy = (dir_.path() / "ca-copy.crt").string();
    std::filesystem::copy_file(pg.ca, ca_copy);
    auto other_roots = verified;
    other_roots["caCertPath"] = ca_copy;
    struct Case {
        const char* what;
        json saved, tested;
        bool sent;  // the stored password reaches the server
    };
    const Case cases[] = {
        {"the saved settings", config(pg.plain_port), config(pg.plain_port), true},
        {"a stronger TLS mode", config(pg.plain_port), stronger, true},
        {"the same jump host", with_jump, with_jump, true},
        {"the same verified server", verified, verified, true},
        {"another database user", config(pg.plain_port), other_user, false},
        {"a jump host added", config(pg.plain_port), with_jump, false},
        {"the jump host removed", with_jump, config(pg.plain_port), false},
        {"the jump host switched off", with_jump, no_jump, false},
        {"verify-full to disable", verified, downgraded, false},
        {"checked against other roots", verified, other_roots, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save(kDs, "A", c.saved);
        good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
        json args = {{"config", c.tested}, {"dsId", kDs}, {"accountId", "A"}, {"trustedHostKeyFp", ssh.host_fp}};
        auto [ok, answer] = call_wait("db_ds_test", {{"args", args}});
        if (c.sent) {
            EXPECT_TRUE(ok) << answer;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(answer, "DB_PASSWORD_REQUIRED");
            // Typed again, it goes.
            args["secretsOverride"] = {{"password", c.tested["user"] == "md5_user" ? "md5-pass" : "scram-pass"}};
            good("db_ds_test", {{"args", args}});
        }
    }
}

TEST_F(DbCommands, AChangedJumpHostKeyIsAMismatchWhateverElseWasEdited) {
    const auto& pg = pg_cluster();
    const auto& ssh = ssh_server();
    auto jumped = config(pg.plain_port);
    jumped["ssh"] = {{"enabled", true},      {"host", "127.0.0.1"}, {"port", ssh.port},
                     {"user", ssh.key_user}, {"auth", "key_file"},  {"keyPath", ssh.user_key}};
    auto other_host = jumped;
    other_host["host"] = "localhost";
    auto other_port = jumped;
    other_port["port"] = pg.self_port;
    auto other_user = jumped;
    other_user["ssh"]["user"] = "nobody-else";
    const std::string mismatch = "SSH_HOST_KEY_MISMATCH:" + ssh.other_fp + ":" + ssh.host_fp;
    struct Case {
        const char* what;
        json tested;
    };
    for (const Case& c : {Case{"the saved settings", jumped}, Case{"another database host", other_host},
                          Case{"another database port", other_port}, Case{"another jump-host user", other_user}}) {
        SCOPED_TRACE(c.what);
        save(kDs, "A", jumped);
        good("db_ds_trust_host_key", {{"dsId", kDs}, {"accountId", "A"}, {"fingerprint", ssh.other_fp}});
        json args = {
            {"config", c.tested}, {"dsId", kDs}, {"accountId", "A"}, {"secretsOverride", {{"password", "scram-pass"}}}};
        EXPECT_EQ(bad("db_ds_test", {{"args", args}}), mismatch);
        // Accepting the presented key in the prompt does not get past the stored one.
        args["trustedHostKeyFp"] = ssh.host_fp;
        EXPECT_EQ(bad("db_ds_test", {{"args", args}}), mismatch);
        // Forgotten, the key is new: asked for, then taken once trusted.
        good("db_ds_forget_host_key", {{"dsId", kDs}, {"accountId", "A"}});
        args.erase("trustedHostKeyFp");
        EXPECT_EQ(bad("db_ds_test", {{"args", args}}), "SSH_HOST_KEY_UNKNOWN:" + ssh.host_fp);
    }
}

TEST_F(DbCommands, AConnectionTestUsesEachStoredSecretWhoseInputIsNull) {
    const auto& pg = pg_cluster();
    const auto& ssh = ssh_server();
    auto jumped = config(pg.plain_port);
    jumped["ssh"] = {{"enabled", true},      {"host", "127.0.0.1"}, {"port", ssh.port},
                     {"user", ssh.key_user}, {"auth", "key_file"},  {"keyPath", ssh.user_key_enc}};
    save(kDs, "A", jumped);
    good("db_ds_trust_host_key", {{"dsId", kDs}, {"accountId", "A"}, {"fingerprint", ssh.host_fp}});
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    good("db_ds_set_secret",
         {{"dsId", kDs}, {"accountId", "A"}, {"kind", "ssh_passphrase"}, {"value", std::string("key-pass")}});
    const json untouched = {
        {"password", nullptr}, {"sshPassword", nullptr}, {"sshPassphrase", nullptr}, {"sshKeyInline", nullptr}};
    auto with = [&](const char* key, json value) {
        json o = untouched;
        o[key] = std::move(value);
        return o;
    };
    struct Case {
        const char* what;
        json override_;
        std::string error;  // empty: connects
    };
    const Case cases[] = {
        {"nothing typed", nullptr, ""},
        {"every input null", untouched, ""},
        {"the password typed, the passphrase null", with("password", "scram-pass"), ""},
        {"the passphrase typed", with("sshPassphrase", std::string("key-pass")), ""},
        {"a wrong passphrase typed", with("sshPassphrase", "nope"),
         "failed to decrypt SSH private key: wrong passphrase?"},
        // An empty text is a secret as typed, not an untouched input.
        {"an empty passphrase", with("sshPassphrase", ""), "failed to decrypt SSH private key: wrong passphrase?"},
        {"an empty password", with("password", ""), "password authentication failed for user \"scram_user\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [ok, answer] = call_wait(
            "db_ds_test",
            {{"args", {{"config", jumped}, {"dsId", kDs}, {"accountId", "A"}, {"secretsOverride", c.override_}}}});
        if (c.error.empty())
            EXPECT_TRUE(ok) << answer;
        else
            EXPECT_EQ(answer, c.error);
    }
}

TEST_F(DbCommands, OpeningSessionsSharesExplorersAndAsksForMissingPasswords) {
    const auto& pg = pg_cluster();
    save(kDs, "A", config(pg.plain_port));
    EXPECT_EQ(
        bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", {{"kind", "explorer"}}}}}}),
        "DB_PASSWORD_REQUIRED");
    EXPECT_EQ(
        bad("db_session_open", {{"args", {{"accountId", "B"}, {"dsId", kDs}, {"purpose", {{"kind", "explorer"}}}}}}),
        "data source not found in this account");
    EXPECT_EQ(bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", {{"kind", "mcp"}}}}}}),
              "this data source does not have MCP access enabled");
    EXPECT_EQ(bad("db_session_open", {{"args",
                                       {{"accountId", "A"},
                                        {"dsId", kDs},
                                        {"purpose", {{"kind", "explorer"}}},
                                        {"promptSecrets", {{"password", "wrong"}}}}}}),
              "password authentication failed for user \"scram_user\"");
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto first = open(kDs, "A", {{"kind", "explorer"}});
    EXPECT_EQ(first["state"], "ready");
    EXPECT_EQ(first["database"], "brevane_test");
    auto second = open(kDs, "A", {{"kind", "explorer"}});
    EXPECT_EQ(second["sessionId"], first["sessionId"]);
    auto console = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}});
    EXPECT_NE(console["sessionId"], first["sessionId"]);
    EXPECT_EQ(console["purpose"], (json{{"kind", "console"}, {"consoleId", "c1"}}));

    auto dbs = good("db_list_databases", {{"sessionId", first["sessionId"]}, {"accountId", "A"}});
    EXPECT_NE(std::find(dbs.begin(), dbs.end(), "brevane_test"), dbs.end());
    EXPECT_EQ(bad("db_list_schemas", {{"sessionId", first["sessionId"]}, {"accountId", "B"}}), "session not found");
    EXPECT_EQ(good("db_session_status_all", {{"accountId", "A"}}).size(), 2u);
    EXPECT_TRUE(good("db_session_status_all", {{"accountId", "B"}}).empty());
    EXPECT_EQ(bad("db_session_close", {{"sessionId", first["sessionId"]}, {"accountId", "B"}}), "session not found");
    good("db_session_close", {{"sessionId", first["sessionId"]}, {"accountId", "A"}});
    wait_event(first["sessionId"], "closed");
    good("db_session_close", {{"sessionId", first["sessionId"]}, {"accountId", "A"}});
    good("db_close_all", {{"accountId", "A"}});
    wait_event(console["sessionId"], "closed");
    EXPECT_TRUE(good("db_session_status_all", {{"accountId", "A"}}).empty());
}

// The editor's settings before a save: a session of its own on them, with the
// stored password only for the route it was saved for.
TEST_F(DbCommands, ASessionOnSettingsNotYetSavedConnectsWithThemAlone) {
    const auto& pg = pg_cluster();
    auto stored = config(pg.plain_port);
    stored["database"] = "";
    save(kDs, "A", stored);
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    const json mine = {{"kind", "console"}, {"consoleId", "editor"}};
    EXPECT_EQ(bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", mine}}}}),
              "no database specified");
    auto typed =
        good("db_session_open",
             {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", mine}, {"config", config(pg.plain_port)}}}});
    EXPECT_EQ(typed["database"], "brevane_test");
    auto schemas = good("db_list_schemas", {{"sessionId", typed["sessionId"]}, {"accountId", "A"}});
    EXPECT_FALSE(schemas.empty());
    // Never the shared session: nothing else runs on settings not saved.
    EXPECT_EQ(bad("db_session_open", {{"args",
                                       {{"accountId", "A"},
                                        {"dsId", kDs},
                                        {"purpose", {{"kind", "explorer"}}},
                                        {"config", config(pg.plain_port)}}}}),
              "settings not saved open only a session of its own");
    // Another server: the stored password stays home until it is typed.
    EXPECT_EQ(bad("db_session_open",
                  {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", mine}, {"config", config(pg.self_port)}}}}),
              "DB_PASSWORD_REQUIRED");
    auto typed_elsewhere = good("db_session_open", {{"args",
                                                     {{"accountId", "A"},
                                                      {"dsId", kDs},
                                                      {"purpose", {{"kind", "console"}, {"consoleId", "editor2"}}},
                                                      {"config", config(pg.self_port)},
                                                      {"promptSecrets", {{"password", "scram-pass"}}}}}});
    EXPECT_EQ(typed_elsewhere["state"], "ready");
    EXPECT_EQ(
        bad("db_session_open",
            {{"args", {{"accountId", "B"}, {"dsId", kDs}, {"purpose", mine}, {"config", config(pg.plain_port)}}}}),
        "data source not found in this account");
    good("db_close_all", {{"accountId", "A"}});
}

TEST_F(DbCommands, ASessionPasswordIsRememberedUntilTheAccountsSessionsClose) {
    auto cfg = config(pg_cluster().plain_port);
    cfg["mcpAccess"] = true;
    save(kDs, "A", cfg, "session");
    const json explorer = {{"kind", "explorer"}};
    EXPECT_EQ(bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", explorer}}}}),
              "DB_PASSWORD_REQUIRED");
    // Prompt secrets without any field count as none.
    EXPECT_EQ(
        bad("db_session_open",
            {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", explorer}, {"promptSecrets", json::object()}}}}),
        "DB_PASSWORD_REQUIRED");
    open(kDs, "A", explorer, {{"password", "scram-pass"}});
    // Another session of the data source needs no prompt now, the assistant's among them.
    auto mcp = open(kDs, "A", {{"kind", "mcp"}});
    EXPECT_EQ(mcp["purpose"], (json{{"kind", "mcp"}}));
    good("db_close_all", {{"accountId", "A"}});
    wait_event(mcp["sessionId"], "closed");
    EXPECT_EQ(bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", explorer}}}}),
              "DB_PASSWORD_REQUIRED");
}

TEST_F(DbCommands, ARememberedPasswordEndsWithSignOutAndWithItsDataSource) {
    save(kDs, "A", config(pg_cluster().plain_port), "session");
    const json explorer = {{"kind", "explorer"}};
    auto remember = [&] {
        auto s = open(kDs, "A", explorer, {{"password", "scram-pass"}})["sessionId"];
        good("db_session_close", {{"sessionId", s}, {"accountId", "A"}});
        wait_event(s, "closed");
    };
    auto asks = [&] {
        return bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", explorer}}}});
    };
    // Signing out with no session of the data source open forgets it all the same.
    remember();
    good("db_close_all", {{"accountId", "A"}});
    EXPECT_EQ(asks(), "DB_PASSWORD_REQUIRED");
    // So does deleting the data source: a new one under its id starts without it.
    remember();
    good("db_ds_delete", {{"id", kDs}, {"accountId", "A"}});
    save(kDs, "A", config(pg_cluster().plain_port), "session");
    EXPECT_EQ(asks(), "DB_PASSWORD_REQUIRED");
}

TEST_F(DbCommands, AStoredConfigurationThatDoesNotReadIsRefused) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    sql(std::string("UPDATE db_data_sources SET config_json = '{\"host\": 5}' WHERE id = '") + kDs + "'");
    auto text =
        bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", {{"kind", "explorer"}}}}}});
    EXPECT_EQ(text,
              "the stored settings of this data source cannot be read: invalid type: integer `5`, expected a string");
    // The list still shows it, with the default settings.
    EXPECT_EQ(good("db_ds_get", {{"id", kDs}, {"accountId", "A"}})["config"]["host"], "localhost");
}

TEST_F(DbCommands, StatementsTransactionsAndTheirSessionEvents) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    json ids = {{"sessionId", s}, {"accountId", "A"}};
    good("db_tx_set_mode", {{"sessionId", s}, {"accountId", "A"}, {"mode", "manual"}});
    auto r = good(
        "db_execute",
        {{"args", {{"sessionId", s}, {"accountId", "A"}, {"stmts", {"SELECT 1 AS one", "SELECT nope", "SELECT 3"}}}}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["kind"], "rows");
    EXPECT_EQ(r[0]["rows"], json::parse("[[1]]"));
    EXPECT_EQ(r[1]["kind"], "error");
    EXPECT_EQ(r[1]["error"]["sqlstate"], "42703");
    EXPECT_EQ(good("db_tx_state", ids), "failed");
    // The commit of a failed transaction says that nothing was committed.
    EXPECT_EQ(bad("db_tx_commit", ids),
              "the transaction had failed and was rolled back by the server: nothing was committed");
    auto last = wait_event(s, "ready");
    (void)last;
    EXPECT_EQ(good("db_tx_state", ids), "idle");
    bool saw_tx = false;
    for (const auto& [name, p] : session_events())
        if (name == "db://session" && p["sessionId"] == s && p.contains("txState")) saw_tx = true;
    EXPECT_TRUE(saw_tx);
    int query_events = 0;
    for (const auto& [name, p] : app_.events)
        if (name == "db://query" && p["sessionId"] == s) ++query_events;
    EXPECT_EQ(query_events, 4);
}

TEST_F(DbCommands, AResultsOwnTransactionShowsAsActiveUntilItEndsByItself) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    auto other = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c2"}})["sessionId"].get<std::string>();
    auto run = [&](const std::string& session, const std::string& sql) {
        return good("db_execute", {{"args", {{"sessionId", session}, {"accountId", "A"}, {"stmts", {sql}}}}});
    };
    json ids = {{"sessionId", s}, {"accountId", "A"}};
    // The reading on after the first page stops at row 600 on a lock held here.
    run(other, "SELECT pg_advisory_lock(4264)");
    auto r = run(s,
                 "SELECT g, CASE WHEN g = 600 THEN (SELECT 1 FROM pg_advisory_lock_shared(4264)) END "
                 "FROM generate_series(1, 20000) g");
    ASSERT_EQ(r[0]["rows"].size(), 500u);
    EXPECT_EQ(good("db_tx_state", ids), "active");
    auto tx_events = [&] {
        std::vector<std::string> out;
        for (const auto& [name, p] : session_events())
            if (name == "db://session" && p["sessionId"] == s && p["state"] == "ready" && p.contains("txState"))
                out.push_back(p["txState"]);
        return out;
    };
    ASSERT_FALSE(tx_events().empty());
    EXPECT_EQ(tx_events().back(), "active");
    const auto before = tx_events().size();
    run(other, "SELECT pg_advisory_unlock(4264)");
    // The end of the program's own transaction is reported by itself.
    {
        std::unique_lock lk(events_m_);
        EXPECT_TRUE(events_cv_.wait_for(lk, std::chrono::seconds(60), [&] {
            int seen = 0;
            for (const auto& [name, p] : session_events_)
                if (name == "db://session" && p["sessionId"] == s && p["state"] == "ready" && p.contains("txState") &&
                    ++seen > static_cast<int>(before) && p["txState"] == "idle")
                    return true;
            return false;
        }));
    }
    EXPECT_EQ(good("db_tx_state", ids), "idle");
    auto more =
        good("db_fetch_more", {{"sessionId", s}, {"accountId", "A"}, {"resultId", r[0]["resultId"]}, {"n", 500}});
    EXPECT_EQ(more["rows"][0][0], 501);
}

TEST_F(DbCommands, CancelStopsARunningStatement) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    auto running = std::async(std::launch::async, [&] {
        return good("db_execute",
                    {{"args", {{"sessionId", s}, {"accountId", "A"}, {"stmts", {"SELECT pg_sleep(30)"}}}}});
    });
    wait_event(s, "busy");
    // The statement may not have reached the server yet: cancel until it ends.
    while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        good("db_cancel", {{"sessionId", s}, {"accountId", "A"}});
    auto r = running.get();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["error"]["sqlstate"], "57014");
}

// The page that asked went away (its bridge socket closed): its statement is
// cancelled on the server and the session serves the next call; a call of
// that page still waiting for the session never runs, and cancels no other
// caller's statement.
TEST_F(DbCommands, AStatementWhosePageWentAwayIsCancelledOnTheServer) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    auto watcher = open(kDs, "A", {{"kind", "console"}, {"consoleId", "watch"}})["sessionId"].get<std::string>();
    auto running = [&](const std::string& marker) {
        auto r = good("db_execute", {{"args",
                                      {{"sessionId", watcher},
                                       {"accountId", "A"},
                                       {"stmts",
                                        {"SELECT count(*)::int AS n FROM pg_stat_activity WHERE state = 'active' AND "
                                         "query LIKE '%" +
                                         marker + "%' AND pid <> pg_backend_pid()"}}}}});
        return r.at(0).at("rows").at(0).at(0).get<int>();
    };
    auto wait_running = [&](const std::string& marker, int want) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (running(marker) != want) ASSERT_LT(std::chrono::steady_clock::now(), until) << marker << " " << want;
    };
    auto start = [&](const std::string& sql, std::shared_ptr<brevane_lib::platform::PageConnection> page) {
        auto answered = std::make_shared<std::promise<std::pair<bool, json>>>();
        brevane_lib::platform::Invocation inv;
        inv.cmd = "db_execute";
        inv.args = {{"args", {{"sessionId", s}, {"accountId", "A"}, {"stmts", {sql}}}}};
        inv.app = &app_;
        inv.connection = std::move(page);
        inv.respond = [answered](bool ok, nlohmann::json v) {
            if (auto text = brevane_lib::platform::answer_json_text(v)) v = json::parse(*text);
            answered->set_value({ok, std::move(v)});
        };
        EXPECT_TRUE(brevane_lib::lib::invoke_dispatch(table_, inv));
        return answered->get_future();
    };

    auto page = std::make_shared<brevane_lib::platform::PageConnection>();
    auto asked = start("SELECT pg_sleep(60) /* page-one */", page);
    wait_running("page-one", 1);
    page->close();
    wait_running("page-one", 0);
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [ok, answer] = asked.get();
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer.at(0)["error"]["sqlstate"], "57014");
    // The session is free for the next caller.
    auto next = good("db_execute", {{"args", {{"sessionId", s}, {"accountId", "A"}, {"stmts", {"SELECT 1"}}}}});
    EXPECT_EQ(next.at(0)["kind"], "rows");

    // Queued behind another caller's statement: the page's own never runs, the other's runs to its end.
    auto other = start("SELECT pg_sleep(2) /* other-caller */", nullptr);
    wait_running("other-caller", 1);
    auto queued_page = std::make_shared<brevane_lib::platform::PageConnection>();
    auto queued = start("SELECT 42 /* never-run */", queued_page);
    queued_page->close();
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [other_ok, other_answer] = other.get();
    ASSERT_TRUE(other_ok) << other_answer;
    EXPECT_EQ(other_answer.at(0)["kind"], "rows") << other_answer;
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(queued.get(), std::make_pair(false, json("the page that asked for this statement has gone away")));
    auto history = good("db_history_list", {{"accountId", "A"}, {"dsId", kDs}});
    for (const auto& h : history) EXPECT_EQ(h.dump().find("never-run"), std::string::npos) << h;
}

TEST_F(DbCommands, ALostConnectionBreaksAConsoleAndReconnectsAnExplorer) {
    save(kDs, "A", config(pg_cluster().plain_port));
    save(kDs2, "A", config(pg_cluster().plain_port));
    for (const char* id : {kDs, kDs2})
        good("db_ds_set_secret", {{"dsId", id}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});

    auto console = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    terminate_backend_of(console);
    // Broken at once, before any further command.
    auto broken = wait_event(console, "broken");
    EXPECT_EQ(broken["error"], "DB_SESSION_LOST");
    EXPECT_EQ(bad("db_list_schemas", {{"sessionId", console}, {"accountId", "A"}}), "DB_SESSION_LOST");
    EXPECT_EQ(bad("db_execute", {{"args", {{"sessionId", console}, {"accountId", "A"}, {"stmts", {"SELECT 1"}}}}}),
              "DB_SESSION_LOST");
    auto listed = good("db_session_status_all", {{"accountId", "A"}});
    bool still_broken = false;
    for (const auto& info : listed)
        if (info["sessionId"] == console) still_broken = info["state"] == "broken";
    EXPECT_TRUE(still_broken);

    auto explorer = open(kDs, "A", {{"kind", "explorer"}})["sessionId"].get<std::string>();
    terminate_backend_of(explorer);
    // A catalog read runs again on the new connection.
    auto schemas = good("db_list_schemas", {{"sessionId", explorer}, {"accountId", "A"}});
    EXPECT_FALSE(schemas.empty());
    wait_event(explorer, "broken");

    terminate_backend_of(explorer);
    // A statement that may have written is not repeated.
    auto text =
        bad("db_execute",
            {{"args", {{"sessionId", explorer}, {"accountId", "A"}, {"stmts", {"INSERT INTO nowhere VALUES (1)"}}}}});
    EXPECT_NE(text.find("the statement was not run again"), std::string::npos) << text;
    EXPECT_EQ(good("db_execute",
                   {{"args", {{"sessionId", explorer}, {"accountId", "A"}, {"stmts", {"SELECT 2"}}}}})[0]["rows"],
              json::parse("[[2]]"));
}

// The events of a session after its first one in the given state.
std::vector<json> events_after(const std::vector<std::pair<std::string, json>>& all, const std::string& session,
                               const std::string& state) {
    std::vector<json> out;
    bool seen = false;
    for (const auto& [name, p] : all) {
        if (name != "db://session" || p["sessionId"] != session) continue;
        if (seen) out.push_back(p);
        seen = seen || p["state"] == state;
    }
    EXPECT_TRUE(seen) << "no " << state << " event";
    return out;
}

TEST_F(DbCommands, AConnectionGivenUpAfterATimeOutIsLost) {
    // The server takes the statement and never answers, not even the cancel
    // (whose connection it keeps open): after the grace the driver drops the
    // connection.
    dbc::test_support::StallingServer server(0, true);
    json cfg = config(server.port(), "anyone");
    cfg["database"] = "anything";
    save(kDs, "A", cfg, "never");
    auto s = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    EXPECT_EQ(bad("db_execute",
                  {{"args",
                    {{"sessionId", s}, {"accountId", "A"}, {"stmts", {"SELECT 1"}}, {"opts", {{"timeoutMs", 200}}}}}}),
              "DB_SESSION_LOST");
    EXPECT_GE(server.cancels(), 1);
    for (const auto& e : events_after(session_events(), s, "broken")) EXPECT_EQ(e["state"], "broken") << e;
    auto listed = good("db_session_status_all", {{"accountId", "A"}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["state"], "broken");
}

TEST_F(DbCommands, AnExplorerWhoseReconnectFailedStaysBrokenAndIsNotHandedOut) {
    const std::string role = "relogin_user";
    dbc::test_support::pg_admin("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
                                "') THEN CREATE ROLE " + role + "; END IF; END $$; ALTER ROLE " + role +
                                " LOGIN PASSWORD 'relogin-pass'");
    save(kDs, "A", config(pg_cluster().plain_port, role));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "relogin-pass"}});
    const json explorer = {{"kind", "explorer"}};
    auto first = open(kDs, "A", explorer)["sessionId"].get<std::string>();
    // The server ends the session and refuses the user a new one.
    dbc::test_support::pg_admin("ALTER ROLE " + role +
                                " NOLOGIN; SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" +
                                role + "'");
    json ids = {{"sessionId", first}, {"accountId", "A"}};
    auto text = bad("db_execute", {{"args", {{"sessionId", first}, {"accountId", "A"}, {"stmts", {"SELECT 1"}}}}});
    EXPECT_NE(text.find("not permitted to log in"), std::string::npos) << text;
    bad("db_tx_rollback", ids);
    for (const auto& e : events_after(session_events(), first, "broken")) EXPECT_NE(e["state"], "ready") << e;
    auto listed = good("db_session_status_all", {{"accountId", "A"}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["state"], "broken");
    // An open connects anew instead of answering the dead session.
    EXPECT_EQ(bad("db_session_open", {{"args", {{"accountId", "A"}, {"dsId", kDs}, {"purpose", explorer}}}}),
              "DB_PASSWORD_REQUIRED");
    dbc::test_support::pg_admin("ALTER ROLE " + role + " LOGIN");
    EXPECT_NE(open(kDs, "A", explorer)["sessionId"], first);
}

TEST_F(DbCommands, TheIdleSweepClosesUnusedSharedSessionsOnly) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto explorer = open(kDs, "A", {{"kind", "explorer"}})["sessionId"].get<std::string>();
    auto console = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    auto& table = app_.state<DatabaseSessions>().table;
    const auto now = brevane_lib::support::runtime::now_ms();
    table.reap_idle(now + dbc::kIdleLimitMs - 1000);  // not idle long enough
    EXPECT_EQ(good("db_session_status_all", {{"accountId", "A"}}).size(), 2u);
    table.reap_idle(now + dbc::kIdleLimitMs + 1000);
    wait_event(explorer, "closed");
    auto left = good("db_session_status_all", {{"accountId", "A"}});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["sessionId"], console);
}

TEST_F(DbCommands, DeletingAnAccountsDataEndsItsSessionsAndRemovesItsPasswords) {
    save(kDs, "A", config(pg_cluster().plain_port));
    good("db_ds_set_secret", {{"dsId", kDs}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto s = open(kDs, "A", {{"kind", "explorer"}})["sessionId"].get<std::string>();
    good("delete_account_data", {{"accountId", "A"}});
    wait_event(s, "closed");
    EXPECT_FALSE(store_->get(std::string("db-ds-") + kDs + "-password").value());
    EXPECT_TRUE(good("db_ds_list", {{"accountId", "A"}}).empty());
}

TEST(DbMasking, PasswordsInUrlsAreMasked) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"failed: postgres://bob:s3cret@db.example:5432/app now",
                  "failed: postgres://bob:***@db.example:5432/app now"},
             Case{"postgres://bob@host/db", "postgres://bob@host/db"},
             Case{"x://:@h", "x://:***@h"},
             Case{"x://@h", "x://@h"},
             Case{"a://u:p:q@h b://v:w@i", "a://u:***@h b://v:***@i"},
             Case{"a://host/path mail me@home", "a://host/path mail me@home"},
             Case{"a://u:p word@h", "a://u:p word@h"},
             Case{"no url", "no url"},
             Case{"", ""},
         })
        EXPECT_EQ(dbc::mask_url_password(c.in), c.out) << c.in;
}

// The data-source secrets in a real gnome-keyring on a private D-Bus session.
TEST(DbKeyring, DataSourceSecretsRoundTripThroughTheSecretService) {
    if (!aa::test_support::in_keyring_session()) {
        aa::test_support::rerun_in_keyring_session("DbKeyring.*");
        return;
    }
    auto store = aa::make_secret_service_store("Brevane-db-test");
    // The keyring daemon of the private session may still be opening its
    // collection: wait until a write goes through.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!store->set("db-test-probe", "x") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)store->remove("db-test-probe");
    ASSERT_TRUE(dbc::put_ds_secret(*store, kDs, "password", "pw"));
    ASSERT_TRUE(dbc::put_ds_secret(*store, kDs, "ssh-passphrase", "pp"));
    EXPECT_EQ(dbc::get_ds_secret(*store, kDs, "password").value(), "pw");
    ASSERT_TRUE(dbc::copy_ds_secrets(*store, kDs, kDs2));
    EXPECT_EQ(dbc::get_ds_secret(*store, kDs2, "ssh-passphrase").value(), "pp");
    ASSERT_TRUE(dbc::delete_ds_secrets(*store, kDs));
    EXPECT_FALSE(dbc::get_ds_secret(*store, kDs, "password").value());
    EXPECT_FALSE(dbc::put_ds_secret(*store, "../../other", "password", "x"));
    ASSERT_TRUE(dbc::delete_ds_secrets(*store, kDs2));
}

TEST_F(DbCommands, CatalogCommandsReadTheirArgumentsAndRunTheirReadOnTheSession) {
    dbc::test_support::ScratchDatabase db;
    auto cfg = config(pg_cluster().plain_port);
    cfg["database"] = db.name();
    save(kDs, "A", cfg);
    save(kDs2, "A", config(pg_cluster().plain_port));
    for (const char* id : {kDs, kDs2})
        good("db_ds_set_secret", {{"dsId", id}, {"accountId", "A"}, {"kind", "password"}, {"value", "scram-pass"}});
    auto explorer = open(kDs, "A", {{"kind", "explorer"}})["sessionId"].get<std::string>();
    const json at = {{"sessionId", explorer}, {"accountId", "A"}};
    auto with = [&](json extra) {
        json args = at;
        args.update(extra);
        return args;
    };

    // The answer's own text keeps the records' key order.
    std::promise<std::string> text;
    auto got = text.get_future();
    brevane_lib::platform::Invocation inv;
    inv.cmd = "db_list_objects";
    inv.args = with({{"schema", "fx"}, {"kinds", {"procedure", "view"}}});
    inv.app = &app_;
    inv.respond = [&](bool, json v) {
        auto t = brevane_lib::platform::answer_json_text(v);
        text.set_value(t ? std::string(*t) : v.dump());
    };
    ASSERT_TRUE(brevane_lib::lib::invoke_dispatch(table_, inv));
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto listed = got.get();
    EXPECT_EQ(listed.substr(0, 46), R"([{"schema":"fx","name":"big_orders","kind":"vi)") << listed;
    EXPECT_NE(listed.find(R"("rowEstimate":null,"comment":"orders over 100"})"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("name":"reset_counts","kind":"procedure")"), std::string::npos) << listed;

    // Kinds and references are read before any session is touched.
    const std::string prefix = "invalid args `kinds` for command `db_list_objects`: ";
    EXPECT_EQ(bad("db_list_objects", with({{"schema", "fx"}, {"kinds", {"Table"}}})).substr(0, prefix.size() + 16),
              prefix + "unknown variant ");
    EXPECT_NE(bad("db_list_objects", with({{"schema", "fx"}, {"kinds", "table"}})).find("invalid type"),
              std::string::npos);
    EXPECT_NE(bad("db_object_details", with({{"objectRef", {{"schema", "fx"}, {"kind", "table"}}}}))
                  .find("invalid args `objectRef` for command `db_object_details`: missing field `name`"),
              std::string::npos);
    EXPECT_EQ(
        bad("db_list_objects", {{"sessionId", "nope"}, {"accountId", "A"}, {"schema", "fx"}, {"kinds", json::array()}}),
        "session not found");
    EXPECT_EQ(bad("db_list_objects", with({{"schema", "FX"}, {"kinds", json::array()}})), "schema \"FX\" not found");

    // A reference as an object with extra keys, as the four-element array, with its kind as a map.
    auto details =
        good("db_object_details",
             with({{"objectRef", {{"schema", "fx"}, {"name", "orders"}, {"kind", "table"}, {"rowEstimate", 3}}}}));
    EXPECT_EQ(details["columns"].size(), 6u);
    EXPECT_EQ(
        good("db_object_details", with({{"objectRef", {"fx", "big_orders", {{"view", nullptr}}, nullptr}}}))["comment"],
        "orders over 100");
    EXPECT_EQ(
        bad("db_object_details", with({{"objectRef", {{"schema", "fx"}, {"name", "add"}, {"kind", "function"}}}})),
        "structure details are only available for tables, views and materialized views");
    auto ddl = good("db_object_ddl", with({{"objectRef", {{"schema", "fx"}, {"name", "span"}, {"kind", "type"}}}}));
    EXPECT_EQ(ddl, "CREATE TYPE \"fx\".\"span\" AS RANGE (\n    SUBTYPE = integer\n);");

    // The reads run again on the new connection of a reconnected explorer.
    terminate_backend_of(explorer);
    auto graph = good("db_schema_graph", with({{"schema", "fx"}}));
    EXPECT_EQ(graph["tables"].size(), 11u);
    wait_event(explorer, "broken");

    // A console's lost connection is reported, not mended.
    auto console = open(kDs, "A", {{"kind", "console"}, {"consoleId", "c1"}})["sessionId"].get<std::string>();
    const json in_console = {{"sessionId", console}, {"accountId", "A"}, {"schemas", {"fx"}}};
    EXPECT_EQ(good("db_completion_catalog", in_console)["relations"].size(), 11u);
    terminate_backend_of(console);
    wait_event(console, "broken");
    EXPECT_EQ(bad("db_completion_catalog", in_console), "DB_SESSION_LOST");
}

}  // namespace
