#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/sync/entity_kinds.hpp"
#include "infrastructure/sync/sync_ops.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/json/strict.hpp"

using namespace brevane_lib::infrastructure;
using brevane_lib::platform::test_support::TempDir;
using sync::Json;

namespace {

struct OpsDb {
    TempDir dir;
    std::unique_ptr<db::Connection> c;
    OpsDb() {
        auto r = db::open_app_database(dir.path() / "brevane.db");
        if (!r) throw std::runtime_error(r.error());
        c = std::move(*r);
        exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w', 'W', 1, 1), ('other', 'O', 1, 1)");
    }
    std::vector<std::string> col(const std::string& sql) {
        auto s = c->prepare(sql);
        if (!s) throw std::runtime_error(s.error());
        std::vector<std::string> out;
        while (*s->step()) out.push_back(s->is_null(0) ? "NULL" : s->text(0));
        return out;
    }
    std::string one(const std::string& sql) {
        auto v = col(sql);
        return v.empty() ? "<none>" : v[0];
    }
    void exec(const std::string& sql) {
        auto r = c->exec(sql);
        if (!r) throw std::runtime_error(r.error() + " in " + sql);
    }
    // Everything the sync tables and entity tables hold, to show a command left no trace.
    std::string fingerprint() {
        std::string out;
        for (const char* t : {"items", "environments", "environment_variables", "oauth2_profiles", "snapshots",
                              "vaults", "mocks", "mock_scenarios", "change_log", "sync_state"}) {
            auto s = c->prepare(std::string("SELECT * FROM ") + t + " ORDER BY 1");
            if (!s) throw std::runtime_error(s.error());
            while (*s->step()) {
                out += t;
                for (int i = 0; i < s->column_count(); ++i) out += "|" + (s->is_null(i) ? "NULL" : s->text(i));
                out += "\n";
            }
        }
        return out;
    }
};

Json j(const char* text) { return Json::parse(text); }

sync::ChangeEntryArg change(std::int64_t seq, const char* type, const char* id, const char* action,
                            std::optional<Json> payload, std::optional<std::string> actor = "bob") {
    sync::ChangeEntryArg c;
    c.seq = seq;
    c.entity_type = type;
    c.entity_id = id;
    c.action = action;
    c.payload = std::move(payload);
    c.actor_id = std::move(actor);
    c.actor_name = "Bob";
    c.updated_at = "2026-01-02T03:04:05.678Z";
    return c;
}

Json item(const char* id, const char* parent, const char* name, int version) {
    Json p = {{"id", id},       {"kind", "request"},  {"name", name},
              {"sortOrder", 0}, {"data", {{"u", 1}}}, {"version", version}};
    if (parent) p["parentId"] = parent;
    return p;
}

std::string outcomes(const sync::Ordered& o) { return o.dump(); }

}  // namespace

// --- the fold and the outbox -------------------------------------------------------

TEST(SyncFold, FoldsRowsPerEntityInFirstSeenOrder) {
    struct Row {
        const char* entity;
        const char* action;
        const char* payload;  // nullptr: NULL
        bool pushed;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        const char* want;  // the folded listing of the not-yet-published view
    };
    const Case cases[] = {
        {"nothing", {}, "[]"},
        {"created then updated",
         {{"a", "created", R"({"n":1})", false}, {"a", "updated", R"({"n":2})", false}},
         R"([{"entityType":"item","entityId":"a","action":"created","payload":{"n":2},"baseVersion":0,"changedAt":11,"rowIds":[1,2]}])"},
        {"created then deleted, never pushed", {{"a", "created", "{}", false}, {"a", "deleted", "{}", false}}, "[]"},
        {"created then deleted after a push",
         {{"a", "created", "{}", true}, {"a", "deleted", R"({"gone":1})", false}},
         R"([{"entityType":"item","entityId":"a","action":"deleted","payload":{"gone":1},"baseVersion":0,"changedAt":11,"rowIds":[1,2]}])"},
        {"updated then deleted",
         {{"a", "updated", "{}", false}, {"a", "deleted", "{}", false}},
         R"([{"entityType":"item","entityId":"a","action":"deleted","payload":null,"baseVersion":0,"changedAt":11,"rowIds":[1,2]}])"},
        {"deleted then created",
         {{"a", "deleted", "{}", false}, {"a", "created", R"({"n":3})", false}},
         R"([{"entityType":"item","entityId":"a","action":"updated","payload":{"n":3},"baseVersion":0,"changedAt":11,"rowIds":[1,2]}])"},
        {"interleaved",
         {{"a", "updated", "1", false}, {"b", "updated", "2", false}, {"a", "updated", "3", false}},
         R"([{"entityType":"item","entityId":"a","action":"updated","payload":3,"baseVersion":0,"changedAt":12,"rowIds":[1,3]},{"entityType":"item","entityId":"b","action":"updated","payload":2,"baseVersion":0,"changedAt":11,"rowIds":[2]}])"},
    };
    for (const auto& k : cases) {
        OpsDb db;
        int n = 0;
        for (const auto& r : k.rows) {
            db.exec(std::string("INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload,"
                                " base_version, changed_at, pushed_at) VALUES ('w', 'item', '") +
                    r.entity + "', '" + r.action + "', " + (r.payload ? "'" + std::string(r.payload) + "'" : "NULL") +
                    ", 0, " + std::to_string(10 + n++) + ", " + (r.pushed ? "5" : "NULL") + ")");
        }
        db.exec(
            "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, changed_at, published_at)"
            " VALUES ('w', 'item', 'zz', 'discarded', 1, 1)");
        auto got = sync::list_pending(*db.c, "w", sync::PendingView::NotPublished);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->dump(), k.want) << k.name;
    }
    OpsDb bad;
    bad.exec(
        "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, changed_at)"
        " VALUES ('w', 'item', 'a', 'updated', '{broken', 1)");
    EXPECT_FALSE(sync::list_pending(*bad.c, "w", sync::PendingView::NotPushed));
    EXPECT_FALSE(sync::list_change_log(*bad.c, "w"));
}

TEST(SyncOutbox, PublishIsBoundedSoASaveMadeDuringItStaysADraft) {
    OpsDb db;
    db::SaveItemArgs a{"i", "w", std::nullopt, "request", "One", 0, Json::object()};
    ASSERT_TRUE(db::save_items(*db.c, {a}, 1));
    ASSERT_TRUE(sync::mark_pushed(*db.c, {1}, 100));
    auto upto = sync::max_pushed_row_id(*db.c, "w");
    ASSERT_EQ(upto, 1);
    // The user saves while the server publishes.
    a.name = "Two";
    ASSERT_TRUE(db::save_items(*db.c, {a}, 2));
    ASSERT_TRUE(sync::mark_published(*db.c, "w", {{"item", "i", 4}}, *upto, 200));
    EXPECT_EQ(db.col("SELECT id || ':' || action || ':' || base_version || ':' || IFNULL(published_at, '-')"
                     " FROM change_log ORDER BY id"),
              (std::vector<std::string>{"1:created:0:200", "2:updated:4:-"}));
    EXPECT_EQ(db.one("SELECT published_version || ':' || json_extract(published_payload, '$.name') FROM sync_state"),
              "4:One");
    auto pending = sync::list_pending(*db.c, "w", sync::PendingView::NotPushed);
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)[0]["payload"]["name"], "Two");

    // The same race against a published delete: the row saved after the
    // delete went up is not stamped as published, and goes up as new.
    ASSERT_TRUE(sync::mark_pushed(*db.c, {2}, 300));
    ASSERT_TRUE(db::delete_item(*db.c, "i"));
    ASSERT_TRUE(sync::mark_pushed(*db.c, {3}, 301));
    a.name = "Three";
    ASSERT_TRUE(db::save_items(*db.c, {a}, 3));  // recreated meanwhile
    ASSERT_TRUE(sync::mark_published_deleted(*db.c, "w", "item", "i", std::nullopt, 400));
    EXPECT_EQ(db.col("SELECT id || ':' || action || ':' || base_version || ':' || IFNULL(published_at, '-')"
                     " FROM change_log WHERE id > 2 ORDER BY id"),
              (std::vector<std::string>{"3:deleted:4:400", "4:created:0:-"}));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_state"), "0");
}

TEST(SyncOutbox, BootstrapRecordsLiveEntitiesOnceInTypeOrder) {
    OpsDb db;
    db.exec(R"SQL(
        INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES
          ('b', 'w', 'request', 'B', 1, 1), ('a', 'w', 'request', 'A', 1, 1), ('x', 'other', 'request', 'X', 1, 1);
        INSERT INTO oauth2_profiles (id, workspace_id, name, created_at, updated_at) VALUES ('o', 'w', 'O', 1, 1);
        INSERT INTO mocks (id, workspace_id, name, created_at, updated_at, deleted_at) VALUES
          ('live', 'w', 'L', 1, 1, NULL), ('dead', 'w', 'D', 1, 1, 9);
        INSERT INTO mock_scenarios (id, mock_id, workspace_id, name, created_at, updated_at) VALUES
          ('s1', 'live', 'w', 'S', 1, 1), ('s2', 'dead', 'w', 'S', 1, 1);
    )SQL");
    ASSERT_TRUE(sync::bootstrap_workspace(*db.c, "w"));
    ASSERT_TRUE(sync::bootstrap_workspace(*db.c, "w"));
    EXPECT_EQ(db.col("SELECT entity_type || ':' || entity_id || ':' || action FROM change_log ORDER BY id"),
              (std::vector<std::string>{"item:a:created", "item:b:created", "oauth2_profile:o:created",
                                        "mock:live:created", "mock_scenario:s1:created"}));
}

// --- published changes ---------------------------------------------------------------

TEST(SyncApply, OwnVersionFromAnotherDeviceReachesTheLocalRows) {
    OpsDb db;
    ASSERT_TRUE(
        sync::apply_published(*db.c, "w", {change(1, "item", "i", "updated", item("i", nullptr, "Old", 1))}, "me", 10));
    // The same user published a newer version from another device.
    auto r = sync::apply_published(
        *db.c, "w", {change(2, "item", "i", "updated", item("i", nullptr, "New", 2), std::string("me"))}, "me", 20);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(outcomes(r->outcomes),
              R"([{"entityType":"item","entityId":"i","action":"updated","applied":true,"skipped":false}])");
    EXPECT_EQ(db.one("SELECT name FROM items WHERE id = 'i'"), "New");
    EXPECT_EQ(db.one("SELECT published_version FROM sync_state"), "2");

    // With a local draft the newer version is kept beside it instead.
    db::SaveItemArgs draft{"i", "w", std::nullopt, "request", "Draft", 0, Json::object()};
    ASSERT_TRUE(db::save_items(*db.c, {draft}, 30));
    r = sync::apply_published(
        *db.c, "w", {change(3, "item", "i", "updated", item("i", nullptr, "Newer", 3), std::string("me"))}, "me", 40);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcomes[0]["applied"], false);
    EXPECT_EQ(db.one("SELECT name FROM items WHERE id = 'i'"), "Draft");
    EXPECT_EQ(db.one("SELECT published_version || ':' || json_extract(prev_published_payload, '$.name')"
                     " FROM sync_state"),
              "3:New");
    // ... and shows as a conflict, although the version is the user's own.
    auto list = sync::list_conflicts(*db.c, "w", "me");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["reason"], "version_mismatch");
    EXPECT_EQ((*list)[0]["serverUpdatedBy"], "me");
    EXPECT_EQ((*list)[0]["serverPayload"]["name"], "Newer");

    // The other device deleting it does not take the draft with it either.
    r = sync::apply_published(*db.c, "w", {change(4, "item", "i", "deleted", std::nullopt, std::string("me"))}, "me",
                              50);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->outcomes[0]["applied"], false);
    EXPECT_EQ(db.one("SELECT name FROM items WHERE id = 'i'"), "Draft");
    list = sync::list_conflicts(*db.c, "w", "me");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["reason"], "deleted_on_server");
}

TEST(SyncApply, DecidesEachChangeByVersionDraftAndActor) {
    OpsDb db;
    db.exec(
        "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES"
        " ('d', 'w', 'request', 'Mine', 1, 1);"
        "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, changed_at)"
        " VALUES ('w', 'item', 'd', 'updated', '{}', 5);");
    std::vector<sync::ChangeEntryArg> batch = {
        change(1, "item", "a", "updated", item("a", nullptr, "A5", 5)),
        change(2, "item", "a", "updated", item("a", nullptr, "A4", 4)),      // older: no outcome
        change(3, "item", "a", "updated", item("a", nullptr, "A0", 0)),      // version 0: no outcome
        change(4, "widget", "x", "updated", j(R"({"version":1})")),          // unknown type
        change(5, "item", "d", "updated", item("d", nullptr, "Theirs", 2)),  // meets a draft
        change(6, "item", "d", "deleted", std::nullopt),                     // delete meets a draft
        change(7, "item", "n", "updated", std::nullopt),                     // no payload: no outcome
    };
    auto r = sync::apply_published(*db.c, "w", batch, "me", 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(outcomes(r->outcomes),
              R"([{"entityType":"item","entityId":"a","action":"updated","applied":true,"skipped":false},)"
              R"({"entityType":"widget","entityId":"x","action":"updated","applied":false,"skipped":true},)"
              R"({"entityType":"item","entityId":"d","action":"updated","applied":false,"skipped":false},)"
              R"({"entityType":"item","entityId":"d","action":"deleted","applied":false,"skipped":false}])");
    EXPECT_EQ(db.col("SELECT id || ':' || name FROM items ORDER BY id"), (std::vector<std::string>{"a:A5", "d:Mine"}));
    EXPECT_EQ(db.col("SELECT entity_id || ':' || published_version || ':' || remote_deleted || ':' ||"
                     " remote_actor_id || ':' || remote_updated_at FROM sync_state ORDER BY entity_id"),
              (std::vector<std::string>{"a:5:0:bob:1767323045678", "d:2:1:bob:1767323045678"}));
    ASSERT_EQ(r->touched.size(), 1u);
    EXPECT_EQ(r->touched[0].entity_id, "a");
}

TEST(SyncApply, ChildrenBeforeTheirParentsAreWrittenInTheSameBatch) {
    OpsDb db;
    std::vector<sync::ChangeEntryArg> batch = {
        change(
            1, "snapshot", "s", "updated",
            j(R"({"id":"s","requestId":"c","name":"S","method":"GET","url":"u","status":200,"data":"{}","createdAt":7,"version":1})")),
        change(2, "item", "c", "updated", item("c", "p", "Child", 1)),
        change(3, "item", "p", "updated", item("p", nullptr, "Parent", 1)),
    };
    auto r = sync::apply_published(*db.c, "w", batch, "me", 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->outcomes.size(), 3u);
    EXPECT_EQ(r->outcomes[0]["entityId"], "s");  // answered in the order of the batch
    EXPECT_EQ(db.col("SELECT id FROM items ORDER BY id"), (std::vector<std::string>{"c", "p"}));
    EXPECT_EQ(db.one("SELECT request_id FROM snapshots"), "c");

    // A child whose parent is nowhere still fails, and the batch leaves nothing behind.
    auto before = db.fingerprint();
    auto bad = sync::apply_published(*db.c, "w",
                                     {change(4, "item", "p", "updated", item("p", nullptr, "Renamed", 2)),
                                      change(5, "item", "orphan", "updated", item("orphan", "missing", "O", 1))},
                                     "me", 20);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("FOREIGN KEY constraint failed"), std::string::npos) << bad.error();
    EXPECT_EQ(db.fingerprint(), before);
    EXPECT_FALSE(db.c->in_transaction());
}

TEST(SyncApply, RowsOfAnotherWorkspaceAreNeitherMovedNorDeleted) {
    struct Case {
        const char* type;
        const char* setup;
        const char* payload;
        const char* table;
    };
    const Case cases[] = {
        {"item",
         "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES ('x', 'other', 'request', "
         "'X', 1, 1)",
         R"({"id":"x","kind":"request","name":"Moved","sortOrder":0,"version":3})", "items"},
        {"vault",
         "INSERT INTO vaults (id, workspace_id, name, kind, created_at, updated_at) VALUES ('x', 'other', 'X', "
         "'local', 1, 1)",
         R"({"id":"x","name":"Moved","kind":"local","config":"{}","sortOrder":0,"version":3})", "vaults"},
        {"oauth2_profile",
         "INSERT INTO oauth2_profiles (id, workspace_id, name, created_at, updated_at) VALUES ('x', 'other', 'X', 1, "
         "1)",
         R"({"id":"x","name":"Moved","authUrl":"","clientId":"","redirectUri":"","version":3})", "oauth2_profiles"},
        {"mock", "INSERT INTO mocks (id, workspace_id, name, created_at, updated_at) VALUES ('x', 'other', 'X', 1, 1)",
         R"({"id":"x","name":"Moved","description":"","preferredPort":1,"config":"{}","sortOrder":0,"version":3})",
         "mocks"},
        {"snapshot",
         "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES ('r', 'other', 'request', "
         "'R', 1, 1);"
         "INSERT INTO snapshots (id, request_id, workspace_id, name, data, created_at) VALUES ('x', 'r', 'other', 'X', "
         "'{}', 1)",
         R"({"id":"x","requestId":"r","name":"Moved","method":"GET","url":"","status":1,"data":"{}","createdAt":1,"version":3})",
         "snapshots"},
    };
    for (const auto& k : cases) {
        OpsDb db;
        db.exec(k.setup);
        for (const char* action : {"updated", "deleted"}) {
            auto r = sync::apply_published(
                *db.c, "w",
                {change(1, k.type, "x", action,
                        action == std::string("deleted") ? std::nullopt : std::optional<Json>(j(k.payload)))},
                "me", 10);
            ASSERT_TRUE(r) << k.type << ": " << r.error();
            // Left alone, the change reaches no decision; `skipped` stays for types that are not synced.
            EXPECT_EQ(outcomes(r->outcomes), "[]") << k.type << " " << action;
            EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_state WHERE entity_id = 'x'"), "0") << k.type << " " << action;
            EXPECT_EQ(db.one(std::string("SELECT workspace_id || ':' || name FROM ") + k.table + " WHERE id = 'x'"),
                      "other:X")
                << k.type << " " << action;
        }
        // Taking the server's side of a conflict is refused the same way.
        auto adopt = sync::take_theirs(*db.c, "w", k.type, "x", j(k.payload), false, 20);
        EXPECT_FALSE(adopt) << k.type;
        ASSERT_TRUE(sync::take_theirs(*db.c, "w", k.type, "x", std::nullopt, true, 20));
        EXPECT_EQ(db.one(std::string("SELECT COUNT(*) FROM ") + k.table + " WHERE id = 'x'"), "1") << k.type;
    }
}

// Device A owns the team workspace under the server's id; device B pulled it
// under a local id of its own. A's rename, published, reaches B's copy, by the
// feed and by taking the server's side of a conflict; B's other workspaces stay.
TEST(SyncApply, AWorkspaceRenamedOnAnotherDeviceReachesThePulledCopy) {
    OpsDb a;
    a.exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('srv-ws', 'Team space', 1, 1)");
    a.exec("UPDATE workspaces SET name = 'Team space (renamed)' WHERE id = 'srv-ws'");
    auto built = sync::build_entity_payload(*a.c, "workspace", "srv-ws");
    ASSERT_TRUE(built && built->value) << (built ? "no payload" : built.error());
    Json published = *built->value;
    published["version"] = 2;

    OpsDb b;
    b.exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('pulled', 'Team space', 1, 1)");
    auto r = sync::apply_published(*b.c, "pulled", {change(7, "workspace", "srv-ws", "updated", published)}, "me", 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(outcomes(r->outcomes),
              R"([{"entityType":"workspace","entityId":"srv-ws","action":"updated","applied":true,"skipped":false}])");
    EXPECT_EQ(b.col("SELECT id || ':' || name FROM workspaces ORDER BY id"),
              (std::vector<std::string>{"other:O", "pulled:Team space (renamed)", "w:W"}));

    published["name"] = "Team space (theirs)";
    published["version"] = 3;
    ASSERT_TRUE(sync::take_theirs(*b.c, "pulled", "workspace", "srv-ws", published, false, 20));
    EXPECT_EQ(b.one("SELECT name FROM workspaces WHERE id = 'pulled'"), "Team space (theirs)");
    EXPECT_EQ(b.one("SELECT name FROM workspaces WHERE id = 'w'"), "W");
}

TEST(SyncApply, VaultDataThisDeviceCannotReadKeepsTheLocalVault) {
    OpsDb db;
    db.exec(
        "INSERT INTO vaults (id, workspace_id, name, kind, data, created_at, updated_at)"
        " VALUES ('v', 'w', 'Local', 'local', 'mine', 1, 1)");
    sync::ApplyHooks hooks;
    hooks.vault_data_readable = [](const std::string&, const std::string& data) { return data == "mine"; };
    auto r = sync::apply_published(
        *db.c, "w",
        {change(
            1, "vault", "v", "updated",
            j(R"({"id":"v","name":"Theirs","kind":"local","config":"{}","data":"foreign","sortOrder":0,"version":2})"))},
        "me", 10, hooks);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->outcomes[0]["applied"], false);
    EXPECT_EQ(db.one("SELECT name || ':' || data FROM vaults"), "Local:mine");
    EXPECT_EQ(db.one("SELECT published_version || ':' || json_extract(published_payload, '$.data') FROM sync_state"),
              "2:foreign");
    // Readable ciphertext is taken over.
    r = sync::apply_published(
        *db.c, "w",
        {change(
            2, "vault", "v", "updated",
            j(R"({"id":"v","name":"Theirs","kind":"local","config":"{}","data":"mine","sortOrder":0,"version":3})"))},
        "me", 20, hooks);
    ASSERT_TRUE(r);
    EXPECT_EQ(db.one("SELECT name FROM vaults"), "Theirs");
}

TEST(SyncApply, ProfileWithoutClientAuthOrHeaderPrefixTakesTheColumnDefaults) {
    OpsDb db;
    for (int v : {1, 2}) {  // insert, then update
        auto r = sync::apply_published(*db.c, "w",
                                       {change(v, "oauth2_profile", "o", "updated",
                                               Json{{"id", "o"},
                                                    {"name", "P" + std::to_string(v)},
                                                    {"authUrl", ""},
                                                    {"clientId", ""},
                                                    {"redirectUri", ""},
                                                    {"version", v}})},
                                       "me", 10);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(db.one("SELECT name || ':' || grant_type || ':' || client_auth || ':' || header_prefix || ':' ||"
                         " use_browser FROM oauth2_profiles"),
                  "P" + std::to_string(v) + ":authorization_code:basic_header:Bearer:0");
    }
}

TEST(SyncApply, AuthorDraftsWithAnUnreadableTimeNeverWin) {
    OpsDb db;
    db.exec(
        "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES"
        " ('i', 'w', 'request', 'Local', 1, 1);"
        "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, changed_at)"
        " VALUES ('w', 'item', 'i', 'updated', '{}', 1000);");
    sync::DraftEntryArg d{"item", "i", "updated", item("i", nullptr, "Remote", 0), 0, "yesterday-ish"};
    ASSERT_TRUE(sync::apply_author_drafts(*db.c, "w", {d}, 10));
    EXPECT_EQ(db.one("SELECT name FROM items"), "Local");
    // A readable, newer draft replaces the local drafts with one pushed row.
    d.changed_at = "2030-01-01T00:00:00+01:00";
    auto t = sync::apply_author_drafts(*db.c, "w", {d}, 10);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(db.one("SELECT name FROM items"), "Remote");
    EXPECT_EQ(db.col("SELECT action || ':' || changed_at || ':' || pushed_at || ':' || IFNULL(published_at, '-')"
                     " FROM change_log"),
              std::vector<std::string>{"updated:1893452400000:1893452400000:-"});
}

TEST(SyncApply, OwnDraftsTakenFromAnotherDeviceLeaveTheOutboxWhenThatDevicePublishesThem) {
    OpsDb db;
    // This device took in two drafts the user pushed from another device.
    sync::DraftEntryArg a{"item", "a", "created", item("a", nullptr, "Orders", 0), 0, "2026-01-02T03:04:05Z"};
    sync::DraftEntryArg b{"item", "b", "created", item("b", "a", "Refunds", 0), 0, "2026-01-02T03:04:06Z"};
    ASSERT_TRUE(sync::apply_author_drafts(*db.c, "w", {a, b}, 10));
    // "b" was edited here afterwards: that edit is this device's own and stays a draft.
    db::SaveItemArgs edit{"b", "w", std::string("a"), "request", "Refunds here", 0, Json::object()};
    ASSERT_TRUE(db::save_items(*db.c, {edit}, 2000000000000));
    // The other device publishes what it had.
    auto r =
        sync::apply_published(*db.c, "w",
                              {change(1, "item", "a", "created", item("a", nullptr, "Orders", 1), std::string("me")),
                               change(2, "item", "b", "created", item("b", "a", "Refunds", 1), std::string("me"))},
                              "me", 30);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(outcomes(r->outcomes),
              R"([{"entityType":"item","entityId":"a","action":"created","applied":true,"skipped":false},)"
              R"({"entityType":"item","entityId":"b","action":"created","applied":false,"skipped":false}])");
    EXPECT_EQ(db.col("SELECT entity_id || ':' || IFNULL(published_at, '-') FROM change_log WHERE entity_id = 'a'"),
              std::vector<std::string>{"a:30"});
    // The taken draft and the edit on top of it both wait for this device's publish.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM change_log WHERE entity_id = 'b' AND published_at IS NULL"), "2");
    EXPECT_EQ(db.col("SELECT entity_id || ':' || published_version FROM sync_state ORDER BY entity_id"),
              (std::vector<std::string>{"a:1", "b:1"}));
    EXPECT_EQ(db.col("SELECT name FROM items ORDER BY id"), (std::vector<std::string>{"Orders", "Refunds here"}));
    auto list = sync::list_conflicts(*db.c, "w", "me");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["entityId"], "b");
}

TEST(SyncTime, ReadsAndWritesRfc3339) {
    const std::pair<const char*, std::optional<std::int64_t>> reads[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-01-02T03:04:05.678999Z", 1767323045678},
        {"2026-01-02 04:04:05.678+01:00", 1767323045678},
        {"2026-01-02T03:04:05z", 1767323045000},
        {"2016-12-31T23:59:60Z", 1483228799999},
        {"2016-12-30T23:59:60Z", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-01-02T03:04:05Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [text, want] : reads) EXPECT_EQ(sync::parse_rfc3339_ms(text), want) << text;
    const std::pair<std::int64_t, const char*> writes[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1500, "1970-01-01T00:00:01.5Z"},
        {1720, "1970-01-01T00:00:01.72Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300800000, ""},
    };
    for (auto [ms, want] : writes) EXPECT_EQ(sync::format_rfc3339(ms), want) << ms;
    EXPECT_EQ(sync::server_time_ms("nonsense", "changedAt"), 0);
}

// --- round trips through apply and back through the builders --------------------------

TEST(SyncPayloads, EveryEntityTypeRoundTripsByteForByte) {
    OpsDb db;
    db.exec(
        "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES"
        " ('req', 'w', 'request', 'R', 1, 1);"
        "INSERT INTO mocks (id, workspace_id, name, created_at, updated_at) VALUES ('m0', 'w', 'M', 1, 1);");
    const std::pair<const char*, const char*> cases[] = {
        {"item",
         R"({"data":{"a":[1,{"b":null}],"z":"é"},"id":"e1","kind":"request","name":"N","parentId":"req","sortOrder":-2})"},
        {"environment",
         R"({"id":"e1","isGlobal":true,"name":"Env","sortOrder":3,"variables":[{"enabled":false,"key":"k","secret":true,"sortOrder":0,"value":""},{"enabled":true,"key":"k2","secret":false,"sortOrder":1,"value":""}]})"},
        {"oauth2_profile",
         R"({"authRequestParams":"{\"a\":1}","authUrl":"https://a","clientAuth":"body","clientId":"c","clientSecret":"s","grantType":"password","headerPrefix":"Token","id":"e1","name":"P","password":"pw","redirectUri":"r","refreshRequestParams":"[]","refreshTokenUrl":"https://r","scope":"x y","state":"st","tokenRequestParams":"{}","tokenUrl":"https://t","useBrowser":true,"username":"u"})"},
        {"snapshot",
         R"({"createdAt":42,"data":"{\"b\":2}","id":"e1","method":"POST","name":"S","requestId":"req","status":201,"url":"https://x"})"},
        {"vault", R"({"config":"{\"k\":1}","data":"c2VjcmV0","id":"e1","kind":"local","name":"V","sortOrder":4})"},
        {"mock",
         R"({"config":"{}","defaultScenarioId":"sc","description":"d","id":"e1","name":"M","preferredPort":4501,"sortOrder":1,"sourceCollectionId":"req"})"},
        {"mock_scenario",
         R"({"examples":"[1]","id":"e1","mockId":"m0","name":"Sc","script":"return 1","sortOrder":2})"},
        {"workspace", R"({"description":"D","id":"w","name":"Renamed","settings":{"a":{"b":1}},"visibility":"team"})"},
    };
    for (auto [type, text] : cases) {
        std::string id = type == std::string("workspace") ? "w" : "e1";
        auto applied = sync::apply_entity_payload(*db.c, "w", type, id, j(text), 5);
        ASSERT_TRUE(applied) << type << ": " << applied.error();
        auto built = sync::build_entity_payload(*db.c, type, id);
        ASSERT_TRUE(built && built->value) << type;
        EXPECT_EQ(brevane_lib::support::json::write_canonical(*built->value), text) << type;
    }
    // The row id is the entity id, whatever the payload's own id says.
    ASSERT_TRUE(sync::apply_entity_payload(*db.c, "w", "item", "other-id",
                                           j(R"({"id":"e1","kind":"k","name":"n","sortOrder":0})"), 5));
    EXPECT_EQ(db.one("SELECT data FROM items WHERE id = 'other-id'"), "null");
    auto bad = sync::apply_entity_payload(*db.c, "w", "item", "z", Json(nullptr), 5);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: null, expected struct ItemPayload");
    EXPECT_EQ(sync::apply_entity_payload(*db.c, "w", "Item", "z", Json::object(), 5).error(),
              "unknown entity_type: Item");
}

// --- snapshots --------------------------------------------------------------------------

TEST(SyncImport, ParentsFirstDraftsKeptAndMissingEntitiesRemoved) {
    OpsDb db;
    db.exec(R"SQL(
        INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES
          ('gone', 'w', 'request', 'Gone', 1, 1), ('kept', 'w', 'request', 'Kept', 1, 1),
          ('local', 'w', 'request', 'Never published', 1, 1), ('drafted', 'w', 'request', 'My draft', 1, 1);
        INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload) VALUES
          ('w', 'item', 'gone', 1, '{}'), ('w', 'item', 'kept', 1, '{}'), ('w', 'item', 'drafted', 1, '{"name":"Old"}');
        INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, changed_at) VALUES
          ('w', 'item', 'kept', 'updated', '{}', 1), ('w', 'item', 'drafted', 'updated', '{}', 1);
    )SQL");
    auto snap = sync::read_workspace_payload_arg(j(R"({
        "version": 7, "teamId": "ignored",
        "items": [
          {"id":"grandchild","parentId":"child","kind":"request","name":"G","sortOrder":0},
          {"id":"child","parentId":"root","kind":"folder","name":"C","sortOrder":0,"version":3},
          {"id":"root","kind":"folder","name":"R","sortOrder":0},
          {"id":"drafted","kind":"request","name":"Server","sortOrder":0,"version":2}
        ],
        "snapshots": [{"id":"s","requestId":"grandchild","name":"S","method":"GET","url":"","status":1,"data":"{}","createdAt":1}]
    })"));
    ASSERT_TRUE(snap) << snap.error();
    auto r = sync::import_snapshot(*db.c, "w", *snap, 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(db.col("SELECT id || ':' || name FROM items ORDER BY id"),
              (std::vector<std::string>{"child:C", "drafted:My draft", "grandchild:G", "kept:Kept",
                                        "local:Never published", "root:R"}));
    EXPECT_EQ(db.col("SELECT entity_id || ':' || published_version || ':' || remote_deleted || ':' ||"
                     " IFNULL(json_extract(prev_published_payload, '$.name'), '-') FROM sync_state ORDER BY entity_id"),
              (std::vector<std::string>{"child:3:0:-", "drafted:2:0:Old", "grandchild:1:0:-", "kept:1:1:-",
                                        "root:1:0:-", "s:1:0:-", "w:7:0:-"}));
}

TEST(SyncImport, GuardRefusesEntitiesOfAnotherWorkspaceOfEveryKind) {
    struct Case {
        const char* setup;
        const char* snapshot;
        const char* want;
    };
    const Case cases[] = {
        {"INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES ('x', 'other', 'r', 'X', 1, "
         "1)",
         R"({"items":[{"id":"x","kind":"r","name":"X","sortOrder":0}]})", "items x"},
        {"INSERT INTO vaults (id, workspace_id, name, kind, created_at, updated_at) VALUES ('x', 'other', 'X', "
         "'local', 1, 1)",
         R"({"vaults":[{"id":"x","name":"X","kind":"local","config":"{}","sortOrder":0}]})", "vaults x"},
        {"INSERT INTO oauth2_profiles (id, workspace_id, name, created_at, updated_at) VALUES ('x', 'other', 'X', 1, "
         "1)",
         R"({"oauth2Profiles":[{"id":"x","name":"X","authUrl":"","clientId":"","redirectUri":""}]})",
         "oauth2_profiles x"},
    };
    for (const auto& k : cases) {
        OpsDb db;
        db.exec(k.setup);
        auto before = db.fingerprint();
        auto snap = sync::read_workspace_payload_arg(j(k.snapshot));
        ASSERT_TRUE(snap) << snap.error();
        auto r = sync::import_snapshot(*db.c, "w", *snap, 10);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("sync_import_snapshot: ") + k.want +
                                 " already belongs to local workspace other; this server workspace is already pulled"
                                 " there");
        EXPECT_EQ(db.fingerprint(), before);
        // The same ids in the target workspace pass.
        EXPECT_TRUE(sync::import_snapshot(*db.c, "other", *snap, 10)) << k.want;
    }
}

TEST(SyncImport, ReadsTheSnapshotArgumentStrictly) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", ""},
        {R"([null,null,null,null])", ""},
        {R"({"items":null})", "invalid type: null, expected a sequence"},
        {R"({"settings":null})", "invalid type: null, expected a map"},
        {R"({"versionVector":{"a":1.5}})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"version":"7"})", "invalid type: string \"7\", expected i64"},
        {R"({"mocks":[{"id":"m","name":"M","description":"","config":"{}","sortOrder":0}]})",
         "missing field `preferredPort`"},
        {"[]", "invalid length 0, expected struct WorkspacePayload with 12 elements"},
        {"[null]", "invalid length 2, expected struct WorkspacePayload with 12 elements"},
        {"[null,null,null]", "invalid length 3, expected struct WorkspacePayload with 12 elements"},
        {"[null,null,null,null,[],[],[],[],[],[],[],{},1]", "invalid length 13, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct WorkspacePayload"},
    };
    for (auto [text, want] : cases) {
        auto r = sync::read_workspace_payload_arg(j(text));
        EXPECT_EQ(r ? std::string() : r.error(), want) << text;
    }
}

// --- conflicts -----------------------------------------------------------------------------

TEST(SyncConflicts, ListedFromDraftsAgainstOtherPeoplesVersions) {
    OpsDb db;
    db.exec(R"SQL(
        INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version, changed_at) VALUES
          ('w', 'item', 'old', 'updated', '{"name":"Mine"}', 1, 1),
          ('w', 'item', 'new', 'created', '{}', 0, 1),
          ('w', 'item', 'own', 'updated', '{"name":"Same"}', 1, 1),
          ('w', 'item', 'elsewhere', 'updated', '{"name":"Here"}', 1, 1),
          ('w', 'item', 'uptodate', 'updated', '{}', 5, 1),
          ('w', 'item', 'nostate', 'updated', '{}', 0, 1);
        INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload,
                                remote_actor_id, remote_actor_name, remote_updated_at) VALUES
          ('w', 'item', 'old', 2, '{"name":"Theirs"}', 'bob', 'Bob', 1500),
          ('w', 'item', 'new', 1, NULL, 'bob', NULL, NULL),
          ('w', 'item', 'own', 2, '{"name":"Same","version":2}', 'me', NULL, NULL),
          ('w', 'item', 'elsewhere', 2, '{"name":"There","version":2}', 'me', 'Me', NULL),
          ('w', 'item', 'uptodate', 5, NULL, 'bob', NULL, NULL);
    )SQL");
    auto list = sync::list_conflicts(*db.c, "w", "me");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(
        list->dump(),
        R"([{"entityType":"item","entityId":"old","action":"updated","reason":"version_mismatch","myPayload":{"name":"Mine"},"myBaseVersion":1,"serverPayload":{"name":"Theirs"},"serverVersion":2,"serverUpdatedBy":"bob","serverUpdatedAt":"1970-01-01T00:00:01.5Z","serverActorName":"Bob","name":"Mine","hasDraft":true},)"
        R"({"entityType":"item","entityId":"new","action":"created","reason":"already_exists","myPayload":{},"myBaseVersion":0,"serverPayload":null,"serverVersion":1,"serverUpdatedBy":"bob","serverUpdatedAt":null,"serverActorName":null,"name":null,"hasDraft":true},)"
        // The user's own version is theirs when it holds the draft; one published from their other device is not.
        R"({"entityType":"item","entityId":"elsewhere","action":"updated","reason":"version_mismatch","myPayload":{"name":"Here"},"myBaseVersion":1,"serverPayload":{"name":"There","version":2},"serverVersion":2,"serverUpdatedBy":"me","serverUpdatedAt":null,"serverActorName":"Me","name":"Here","hasDraft":true}])");
}

TEST(SyncConflicts, ServerConflictWithoutAVersionIsRecordedAsUnknown) {
    OpsDb db;
    db.exec(
        "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES"
        " ('i', 'w', 'request', 'Mine', 1, 1);"
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
        " VALUES ('w', 'item', 'i', 3, '{\"name\":\"Base\"}');"
        "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version, changed_at)"
        " VALUES ('w', 'item', 'i', 'updated', '{}', 3, 1);");
    sync::ServerConflictArg k;
    k.entity_type = "item";
    k.entity_id = "i";
    k.reason = "version_mismatch";
    k.server_updated_by = "bob";
    k.server_updated_at = "not a time";
    ASSERT_TRUE(sync::record_server_conflicts(*db.c, "w", {k}));
    auto list = sync::list_conflicts(*db.c, "w", "me");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE((*list)[0]["serverVersion"].is_null());
    EXPECT_EQ((*list)[0]["serverUpdatedAt"], "1970-01-01T00:00:00Z");
    // Keeping the local version on top of an unknown version is refused until it is known.
    auto kept = sync::keep_mine(*db.c, "w", "item", "i", 10);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("not known yet"), std::string::npos);
    k.server_version = 4;
    ASSERT_TRUE(sync::record_server_conflicts(*db.c, "w", {k}));
    ASSERT_TRUE(sync::keep_mine(*db.c, "w", "item", "i", 10));
    EXPECT_EQ(db.col("SELECT action || ':' || base_version || ':' || json_extract(payload, '$.name') FROM change_log"),
              std::vector<std::string>{"updated:4:Mine"});

    // A failing element rolls back the whole batch.
    sync::ServerConflictArg fine = k, broken = k;
    fine.entity_id = "j";
    broken.server_payload = Json("x");
    db.exec("DROP TABLE sync_state");
    db.exec(
        "CREATE TABLE sync_state (workspace_id TEXT, entity_type TEXT, entity_id TEXT, published_version INTEGER,"
        " published_payload TEXT, remote_deleted INTEGER NOT NULL DEFAULT 0, remote_actor_name TEXT,"
        " remote_updated_at INTEGER, prev_published_payload TEXT, remote_actor_id TEXT CHECK (remote_actor_id <> "
        "'bad'),"
        " PRIMARY KEY (workspace_id, entity_type, entity_id))");
    broken.server_updated_by = "bad";
    EXPECT_FALSE(sync::record_server_conflicts(*db.c, "w", {fine, broken}));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_state"), "0");
}

TEST(SyncConflicts, ServerConflictWithoutAVersionTakesThePayloadsVersion) {
    OpsDb db;
    db.exec(
        "INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES"
        " ('i', 'w', 'request', 'Mine', 1, 1);"
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
        " VALUES ('w', 'item', 'i', 3, '{\"name\":\"Base\"}');"
        "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version, changed_at)"
        " VALUES ('w', 'item', 'i', 'updated', '{}', 3, 1);");
    sync::ServerConflictArg k;
    k.entity_type = "item";
    k.entity_id = "i";
    k.reason = "version_mismatch";
    k.server_updated_by = "bob";
    k.server_payload = j(R"({"id":"i","name":"Theirs","version":5})");
    ASSERT_TRUE(sync::record_server_conflicts(*db.c, "w", {k}));
    auto list = sync::list_conflicts(*db.c, "w", "me");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["serverVersion"], 5);
    // The version is known, so keeping the local version builds on it at once.
    ASSERT_TRUE(sync::keep_mine(*db.c, "w", "item", "i", 10));
    EXPECT_EQ(db.col("SELECT action || ':' || base_version FROM change_log"), std::vector<std::string>{"updated:5"});
    // A number the server does send wins over the payload's.
    k.server_version = 7;
    ASSERT_TRUE(sync::record_server_conflicts(*db.c, "w", {k}));
    EXPECT_EQ(db.one("SELECT published_version FROM sync_state WHERE entity_id = 'i'"), "7");
}

TEST(SyncConflicts, TakeTheirsAppliesTheStashedVersionOrDeletes) {
    OpsDb db;
    db.exec(R"SQL(
        INSERT INTO items (id, workspace_id, kind, name, created_at, updated_at) VALUES ('i', 'w', 'request', 'Mine', 1, 1);
        INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, changed_at, pushed_at) VALUES
          ('w', 'item', 'i', 'updated', '{}', 1, 1), ('w', 'item', 'i', 'updated', '{}', 2, NULL);
        INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload,
                                prev_published_payload, remote_actor_id)
          VALUES ('w', 'item', 'i', 4, '{"id":"i","kind":"request","name":"Theirs","sortOrder":0,"version":4}', '{}', 'bob');
    )SQL");
    auto t = sync::take_theirs(*db.c, "w", "item", "i", std::nullopt, false, 10);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(db.one("SELECT name FROM items"), "Theirs");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM change_log"), "0");
    EXPECT_EQ(db.one("SELECT published_version || ':' || IFNULL(remote_actor_id, '-') || ':' ||"
                     " IFNULL(prev_published_payload, '-') FROM sync_state"),
              "4:-:-");
    ASSERT_TRUE(sync::take_theirs(*db.c, "w", "item", "i", std::nullopt, true, 10));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM items"), "0");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sync_state"), "0");
}
