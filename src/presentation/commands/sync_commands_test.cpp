// The sync commands through the real dispatcher, on a real database file.
#include <gtest/gtest.h>

#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"
#include "lib/area.hpp"
#include "platform/ipc.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

using nlohmann::json;

namespace brevane_lib::presentation::commands {
namespace {

class SyncCommands : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override {
        lib::attach_areas(table, &app_, {"items", "environments", "workspaces", "sync"});
    }
    // The commands run on the worker pool; the answer is the reply body the shells send.
    std::string body(const std::string& name, json args) {
        std::string out = "<no answer>";
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.respond = [&](bool ok, json v) { out = platform::answer_body(ok, v); };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        app_.join();
        return out;
    }
    std::string value(const std::string& name, json args) {
        auto text = body(name, std::move(args));
        const std::string head = R"({"ok":true,"value":)";
        EXPECT_EQ(text.rfind(head, 0), 0u) << name << ": " << text;
        return text.size() > head.size() ? text.substr(head.size(), text.size() - head.size() - 1) : text;
    }
    static std::string failure(const std::string& error) { return json{{"ok", false}, {"error", error}}.dump(); }
    std::vector<std::string> changed() {
        std::vector<std::string> out;
        for (const auto& [event, payload] : app_.events)
            if (event == "brevane://data-changed")
                out.push_back(payload.value("entityType", "") + ":" + payload.value("entityId", ""));
        app_.events.clear();
        return out;
    }
};

TEST_F(SyncCommands, AnswersKeepTheirRecordsKeyOrder) {
    sql("INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version, changed_at)"
        " VALUES ('w', 'item', 'i', 'updated', '{\"z\":1,\"a\":2}', 3, 9)");
    EXPECT_EQ(
        value("changelog_unpushed", {{"workspaceId", "w"}}),
        R"([{"entityType":"item","entityId":"i","action":"updated","payload":{"a":2,"z":1},"baseVersion":3,"changedAt":9,"rowIds":[1]}])");
    EXPECT_EQ(
        value("changelog_list", {{"workspaceId", "w"}}),
        R"([{"id":1,"entityType":"item","entityId":"i","action":"updated","payload":{"a":2,"z":1},"baseVersion":3,"changedAt":9}])");
    EXPECT_EQ(value("changelog_unpushed_keys", {{"workspaceId", "w"}}), R"([{"entityType":"item","entityId":"i"}])");
    EXPECT_EQ(value("changelog_max_pushed_row_id", {{"workspaceId", "w"}}), "0");
    EXPECT_EQ(value("changelog_mark_pushed", {{"ids", {1}}}), "null");
    EXPECT_EQ(value("changelog_max_pushed_row_id", {{"workspaceId", "w"}}), "1");
    EXPECT_EQ(value("changelog_pending_discards", {{"workspaceId", "unknown"}}), "[]");
    EXPECT_EQ(value("sync_seed_workspace_state", {{"workspaceId", "w"}, {"version", 2}}), "null");
    EXPECT_EQ(value("sync_state_list", {{"workspaceId", "w"}}),
              R"([{"entityType":"workspace","entityId":"w","publishedVersion":2}])");
    // An ordinary value is sent as before.
    EXPECT_EQ(platform::answer_body(false, json("bad")), R"({"error":"bad","ok":false})");
    EXPECT_EQ(platform::answer_body(true, json{{"b", 1}, {"a", 2}}), R"({"ok":true,"value":{"a":2,"b":1}})");
}

TEST_F(SyncCommands, RecordArgumentsAreReadStrictlyBeforeAnythingIsWritten) {
    sql("INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, changed_at, pushed_at)"
        " VALUES ('w', 'item', 'i', 'updated', '{}', 1, 1)");
    const std::pair<const char*, json> cases[] = {
        {R"(invalid args `entities` for command `changelog_mark_published`: missing field `version`)",
         {{"workspaceId", "w"},
          {"entities", json::array({{{"entityType", "item"}, {"entityId", "i"}, {"version", 2}},
                                    {{"entityType", "item"}, {"entityId", "j"}}})},
          {"uptoRowId", 5}}},
        {R"(invalid args `entities` for command `changelog_mark_published`: invalid length 2, expected struct PublishedEntityArg with 3 elements)",
         {{"workspaceId", "w"}, {"entities", json::array({json::array({"item", "i"})})}, {"uptoRowId", 5}}},
        {R"(invalid args `entities` for command `changelog_mark_published`: invalid type: floating point `2.5`, expected i64)",
         {{"workspaceId", "w"}, {"entities", json::array({json::array({"item", "i", 2.5})})}, {"uptoRowId", 5}}},
    };
    for (const auto& [want, args] : cases) EXPECT_EQ(body("changelog_mark_published", args), failure(want));
    EXPECT_EQ(
        body("sync_record_server_conflicts",
             {{"workspaceId", "w"}, {"myUserId", "me"}, {"conflicts", json::array({json::array({"item", "i"})})}}),
        failure("invalid args `conflicts` for command `sync_record_server_conflicts`: invalid length 2, "
                "expected struct ServerConflictArg with 9 elements"));
    EXPECT_EQ(body("sync_import_snapshot", {{"workspaceId", "w"}, {"snapshot", {{"items", nullptr}}}}),
              failure("invalid args `snapshot` for command `sync_import_snapshot`: invalid type: null, expected "
                      "a sequence"));
    EXPECT_EQ(value("changelog_unpublished", {{"workspaceId", "w"}}).find("\"rowIds\":[1]") != std::string::npos, true);
    EXPECT_EQ(value("sync_state_list", {{"workspaceId", "w"}}), "[]");
}

TEST_F(SyncCommands, AppliedChangesAreAnnouncedOnlyWhenTheyCommitted) {
    sql("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w', 'W', 1, 1)");
    json parent = {{"id", "p"}, {"kind", "folder"}, {"name", "P"}, {"sortOrder", 0}, {"version", 1}};
    json child = {{"id", "c"}, {"parentId", "p"}, {"kind", "request"}, {"name", "C"}, {"sortOrder", 0}, {"version", 1}};
    auto changes = json::array(
        {{{"seq", 1}, {"entityType", "item"}, {"entityId", "c"}, {"action", "updated"}, {"payload", child}},
         {{"seq", 2}, {"entityType", "item"}, {"entityId", "p"}, {"action", "updated"}, {"payload", parent}}});
    EXPECT_EQ(value("sync_apply_published", {{"workspaceId", "w"}, {"changes", changes}, {"myUserId", "me"}}),
              R"([{"entityType":"item","entityId":"c","action":"updated","applied":true,"skipped":false},)"
              R"({"entityType":"item","entityId":"p","action":"updated","applied":true,"skipped":false}])");
    EXPECT_EQ(changed(), (std::vector<std::string>{"item:p", "item:c"}));

    // A batch that fails leaves nothing and announces nothing.
    json orphan = {{"id", "o"},   {"parentId", "nowhere"}, {"kind", "request"},
                   {"name", "O"}, {"sortOrder", 0},        {"version", 1}};
    parent["name"] = "Renamed";
    parent["version"] = 2;
    auto bad = json::array(
        {{{"seq", 3}, {"entityType", "item"}, {"entityId", "p"}, {"action", "updated"}, {"payload", parent}},
         {{"seq", 4}, {"entityType", "item"}, {"entityId", "o"}, {"action", "updated"}, {"payload", orphan}}});
    auto text = body("sync_apply_published", {{"workspaceId", "w"}, {"changes", bad}, {"myUserId", "me"}});
    EXPECT_NE(text.find("FOREIGN KEY constraint failed"), std::string::npos) << text;
    EXPECT_TRUE(changed().empty());
    auto name = state_->db->scalar_int("SELECT COUNT(*) FROM items WHERE name = 'Renamed'");
    EXPECT_EQ(name, 0);

    // Taking the server's side removes the local entity and says so.
    EXPECT_EQ(value("sync_adopt_server",
                    {{"workspaceId", "w"}, {"entityType", "item"}, {"entityId", "p"}, {"deleted", true}}),
              "null");
    EXPECT_EQ(changed(), std::vector<std::string>{"item:p"});
    EXPECT_EQ(state_->db->scalar_int("SELECT COUNT(*) FROM items"), 0);  // the child went with its parent
}

// Vault data pulled from the server that this device's key for the account
// cannot open (encrypted under another account's key) must not replace the
// local vault; data that opens is taken as any other change.
TEST_F(SyncCommands, PulledVaultDataThatDoesNotOpenKeepsTheLocalVault) {
    namespace aa = infrastructure::app_auth;
    namespace vault = infrastructure::vault;
    auto store = std::make_shared<aa::MemoryCredentialStore>();
    aa::set_account_credential_store(store);
    auto key = vault::get_or_create_vault_master_key(*store, std::string("A"));
    ASSERT_TRUE(key.has_value());
    auto mine = vault::vault_encrypt(*key, R"({"token":"local"})");
    auto other_key = vault::random_bytes(32);
    ASSERT_TRUE(mine && other_key);
    auto foreign = vault::vault_encrypt(*other_key, R"({"token":"theirs"})");
    auto readable = vault::vault_encrypt(*key, R"({"token":"new"})");
    ASSERT_TRUE(foreign && readable);
    sql("INSERT INTO workspaces (id, name, created_at, updated_at, account_id) VALUES ('w', 'W', 1, 1, 'A')");
    sql("INSERT INTO vaults (id, workspace_id, name, kind, data, created_at, updated_at) VALUES ('v', 'w', 'Local', "
        "'local', '" +
        *mine + "', 1, 1)");
    auto change = [](int seq, const std::string& data, int version) {
        json payload = {{"id", "v"},      {"name", "Theirs"}, {"kind", "local"},   {"config", "{}"},
                        {"sortOrder", 0}, {"data", data},     {"version", version}};
        return json::array(
            {{{"seq", seq}, {"entityType", "vault"}, {"entityId", "v"}, {"action", "updated"}, {"payload", payload}}});
    };
    auto data = [&]() -> std::string {
        auto q = state_->db->prepare("SELECT name || ':' || data FROM vaults WHERE id = 'v'");
        if (!q) return q.error();
        auto row = q->step();
        return row && *row ? q->text(0) : "<no vault>";
    };

    value("sync_apply_published", {{"workspaceId", "w"}, {"changes", change(1, *foreign, 2)}, {"myUserId", "me"}});
    EXPECT_EQ(data(), "Local:" + *mine);
    // The server's copy waits beside the local one, for the user to decide.
    EXPECT_EQ(state_->db->scalar_int("SELECT published_version FROM sync_state WHERE entity_type = 'vault'"
                                     " AND entity_id = 'v' AND published_payload LIKE '%Theirs%'"),
              2);

    value("sync_apply_published", {{"workspaceId", "w"}, {"changes", change(2, *readable, 3)}, {"myUserId", "me"}});
    EXPECT_EQ(data(), "Theirs:" + *readable);
    aa::set_account_credential_store(nullptr);
}

TEST_F(SyncCommands, TheyRunOnTheWorkerPool) {
    for (const auto& spec : table_.specs())
        if (spec.area == "sync" && (spec.name.starts_with("changelog_") || spec.name.starts_with("sync_")))
            EXPECT_EQ(spec.form, lib::Form::Task) << spec.name;
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
