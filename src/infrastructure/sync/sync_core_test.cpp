#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/sync/payloads.hpp"
#include "infrastructure/sync/server_state.hpp"
#include "infrastructure/sync/sync_ops.hpp"
#include "infrastructure/sync/startup_repairs.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure;
using brevane_lib::platform::test_support::TempDir;
using sync::Json;

namespace {

struct CoreDb {
    TempDir dir;
    std::unique_ptr<db::Connection> c;
    CoreDb() {
        auto r = db::open_app_database(dir.path() / "brevane.db");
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
    void exec(const std::string& sql) {
        auto r = c->exec(sql);
        if (!r) throw std::runtime_error(r.error());
    }
};

}  // namespace

TEST(ChangeLog, EquivalenceIgnoresServerStampsButNotNumberKinds) {
    const std::pair<const char*, const char*> same[] = {
        {R"({"a":1,"version":3,"updatedAt":5})", R"({"a":1,"createdAt":9,"updatedBy":"x"})"},
        {R"({"a":1,"settings":{}})", R"({"a":1})"},
        {R"({"b":[1,{"c":true}],"a":null})", R"({"a":null,"b":[1,{"c":true}]})"},
    };
    for (auto [a, b] : same) EXPECT_TRUE(sync::payloads_equivalent(std::string(a), std::string(b))) << a;
    const std::pair<const char*, const char*> differ[] = {
        {R"({"a":1})", R"({"a":1.0})"},
        {R"({"a":{"settings":{}}})", R"({"a":{}})"},  // only the top level drops an empty settings
        {R"({"a":1})", R"({"a":1,"b":null})"},
    };
    for (auto [a, b] : differ) EXPECT_FALSE(sync::payloads_equivalent(std::string(a), std::string(b))) << a;
    EXPECT_TRUE(sync::payloads_equivalent(std::nullopt, std::string("not json")));
    EXPECT_FALSE(sync::payloads_equivalent(std::nullopt, std::string("{}")));
}

TEST(ChangeLog, RevertToPublishedDropsDraftsAndLeavesOneMarkerWhenPushed) {
    CoreDb db;
    db::SaveItemArgs a{"i", "w", std::nullopt, "folder", "Published", 0, Json::object()};
    ASSERT_TRUE(db::save_items(*db.c, {a}, 1));
    db.exec(
        "UPDATE change_log SET pushed_at = 1, published_at = 1;"
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
        " SELECT workspace_id, 'item', entity_id, 2, payload FROM change_log;");
    auto edited = a;
    edited.name = "Draft";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(db::save_items(*db.c, {edited}, 2));
        db.exec("UPDATE change_log SET pushed_at = 2 WHERE published_at IS NULL");
        ASSERT_TRUE(db::save_items(*db.c, {a}, 3));  // back to the published content
    }
    EXPECT_EQ(db.col("SELECT action FROM change_log WHERE published_at IS NULL OR action = 'discarded' ORDER BY id"),
              std::vector<std::string>{"discarded"});
    EXPECT_EQ(sync::published_version_of(*db.c, "w", "item", "i"), 2);
    EXPECT_EQ(sync::has_unpublished_draft(*db.c, "w", "item", "i"), false);
    // Deleting a published entity always records the delete with its last payload.
    ASSERT_TRUE(db::delete_item(*db.c, "i"));
    EXPECT_EQ(db.col("SELECT action || ':' || base_version || ':' || json_extract(payload, '$.name') FROM change_log"
                     " WHERE action = 'deleted'"),
              std::vector<std::string>{"deleted:2:Published"});
    // An empty workspace id records nothing.
    EXPECT_TRUE(sync::record_local_change(*db.c, "", "item", "x", "created"));
    auto unknown = sync::record_local_change(*db.c, "w", "ITEM", "x", "created");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown entity_type: ITEM");
}

TEST(Payloads, BuiltFromRowsWithByteExactKeyOrder) {
    CoreDb db;
    db.exec(R"SQL(
        INSERT INTO workspaces (id, name, created_at, updated_at, description, visibility, settings)
          VALUES ('w', 'Main', 1, 1, NULL, 'team', '{"z":{"b":1,"a":"é\t"}}');
        INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)
          VALUES ('p', 'w', NULL, 'folder', 'P', -3, '[1,"x"]', 1, 1);
        INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)
          VALUES ('c', 'w', 'p', 'http', 'C', 2, '{"b":1, "a":{"d":0,"c":1}}', 1, 1);
        INSERT INTO environments (id, workspace_id, name, is_global, sort_order, created_at, updated_at)
          VALUES ('e', 'w', 'E', 2, 1, 1, 1);
        INSERT INTO environment_variables (id, environment_id, key, value, secret, enabled, sort_order)
          VALUES ('v3', 'e', 'k3', 'x', 0, 1, 3), ('v1', 'e', 'k1', 'y', -1, 0, 1);
        INSERT INTO mocks (id, workspace_id, name, created_at, updated_at, deleted_at) VALUES ('m', 'w', 'M', 1, 1, 5);
        INSERT INTO vaults (id, workspace_id, name, kind, config, sort_order, created_at, updated_at)
          VALUES ('va', 'w', 'V', 'local', '{"x":1}', 0, 1, 1);
        INSERT INTO oauth2_profiles (id, workspace_id, name, created_at, updated_at) VALUES ('o', 'w', 'O', 1, 1);
    )SQL");
    auto text = [&](const char* type, const char* id) -> std::string {
        auto b = sync::build_entity_payload(*db.c, type, id);
        if (!b) return "error: " + b.error();
        return b->value ? b->value->dump() : "none";
    };
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"item", "c"},
         R"({"data":{"a":{"c":1,"d":0},"b":1},"id":"c","kind":"http","name":"C","parentId":"p","sortOrder":2})"},
        {{"item", "p"}, R"({"data":[1,"x"],"id":"p","kind":"folder","name":"P","sortOrder":-3})"},
        {{"environment", "e"},
         R"({"id":"e","isGlobal":true,"name":"E","sortOrder":1,"variables":[{"enabled":false,"key":"k1","secret":true,"sortOrder":1,"value":""},{"enabled":true,"key":"k3","secret":false,"sortOrder":3,"value":"x"}]})"},
        {{"workspace", "w"}, R"({"id":"w","name":"Main","settings":{"z":{"a":"é\t","b":1}},"visibility":"team"})"},
        {{"vault", "va"}, R"({"config":"{\"x\":1}","id":"va","kind":"local","name":"V","sortOrder":0})"},
        {{"oauth2_profile", "o"},
         R"({"authUrl":"","clientAuth":"basic_header","clientId":"","grantType":"authorization_code","headerPrefix":"Bearer","id":"o","name":"O","redirectUri":"","useBrowser":false})"},
        {{"mock", "m"}, "none"},
        {{"snapshot", "nope"}, "none"},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(text(key.first, key.second), want) << key.first;

    auto item = sync::load_item_payload(*db.c, "c");
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(sync::item_payload_to_text((*item)->payload),
              R"({"id":"c","parentId":"p","kind":"http","name":"C","sortOrder":2,"data":{"a":{"c":1,"d":0},"b":1}})");
    auto ws = sync::load_workspace_meta_payload(*db.c, "w");
    ASSERT_TRUE(ws && *ws);
    EXPECT_EQ(sync::workspace_meta_payload_to_text(**ws),
              "{\"id\":\"w\",\"name\":\"Main\",\"visibility\":\"team\",\"settings\":{\"z\":{\"a\":\"é\\t\",\"b\":1}}}");

    db.exec("UPDATE items SET sort_order = 'abc' WHERE id = 'p'");
    EXPECT_EQ(text("item", "p").rfind("error: ", 0), 0u);
}

TEST(Payloads, ReaderErrors) {
    struct Case {
        const char* type;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"item", R"(null)", "invalid type: null, expected struct ItemPayload"},
        {"item", R"({"id":"i","kind":"k","name":"n","sortOrder":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"item", R"({"id":"i","kind":"k","name":"n","sortOrder":"3"})", "invalid type: string \"3\", expected i64"},
        {"item", R"({"id":"i","kind":"k","name":"n","sortOrder":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"item", R"({"id":"i","kind":"k","sortOrder":1})", "missing field `name`"},
        {"item", R"(["i",null,"k","n"])", "invalid length 4, expected struct ItemPayload with 7 elements"},
        {"environment", R"({"id":"e","name":"n","sortOrder":1})", "missing field `isGlobal`"},
        {"environment",
         R"({"id":"e","name":"n","isGlobal":true,"sortOrder":1,"variables":[{"key":"k","sortOrder":1}]})",
         "missing field `value`"},
        {"workspace", R"({"id":"w","name":"n","visibility":3})", "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) {
        Json v = Json::parse(c.json);
        std::string got;
        if (std::string(c.type) == "item") {
            auto r = sync::item_payload_from_value(v);
            got = r ? "ok" : r.error();
        } else if (std::string(c.type) == "environment") {
            auto r = sync::environment_payload_from_value(v);
            got = r ? "ok" : r.error();
        } else {
            auto r = sync::workspace_meta_payload_from_value(v);
            got = r ? "ok" : r.error();
        }
        EXPECT_EQ(got, c.error) << c.json;
    }
    auto short_item = sync::item_payload_from_value(Json::parse(R"(["i",null,"k","n",-4])"));
    ASSERT_TRUE(short_item) << short_item.error();
    EXPECT_TRUE(short_item->data.is_null());
    EXPECT_EQ(short_item->sort_order, -4);
    auto env = sync::environment_payload_from_value(Json::parse(
        R"({"id":"e","name":"n","isGlobal":false,"sortOrder":0,"variables":[{"key":"k","value":"v","sortOrder":0}]})"));
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->variables[0].enabled);
    EXPECT_FALSE(env->variables[0].secret);
    auto ws = sync::workspace_meta_payload_from_value(
        Json::parse(R"({"id":"w","name":"n","visibility":"v","settings":null,"x":1})"));
    ASSERT_TRUE(ws);
    EXPECT_FALSE(ws->settings.has_value());
}

TEST(StartupRepairs, CollapseAndBaselineRefresh) {
    CoreDb db;
    db.exec(R"SQL(
        INSERT INTO change_log (workspace_id, entity_type, entity_id, action, changed_at, pushed_at) VALUES
          ('w', 'item', 'gone', 'created', 1, 1), ('w', 'item', 'gone', 'deleted', 2, NULL),
          ('w', 'item', 'pub', 'deleted', 2, NULL),
          ('w', 'item', 'back', 'deleted', 1, NULL), ('w', 'item', 'back', 'updated', 2, NULL);
        INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload) VALUES
          ('w', 'item', 'pub', 3, NULL),
          ('w', 'item', 'legacy', 4, '{"id":"legacy","name":"old"}'),
          ('w', 'item', 'current', 1, '{"kind":"x","data":{}}'),
          ('w', 'item', 'broken', 1, '[1]'),
          ('w', 'item', 'missing', 1, '{"name":"x"}');
        INSERT INTO items (id, workspace_id, kind, name, data, created_at, updated_at)
          VALUES ('legacy', 'w', 'http', 'New', '{"u":1}', 1, 1);
    )SQL");
    EXPECT_EQ(sync::collapse_never_published_deletes(*db.c), 1);
    EXPECT_EQ(db.col("SELECT entity_id || ':' || action FROM change_log ORDER BY id"),
              (std::vector<std::string>{"pub:deleted", "back:deleted", "back:updated", "gone:discarded"}));
    db.exec("DELETE FROM change_log");
    EXPECT_EQ(sync::refresh_legacy_item_baselines(*db.c), 1);
    EXPECT_EQ(
        db.col("SELECT published_version || ' ' || published_payload FROM sync_state WHERE entity_id = 'legacy'")[0],
        R"(4 {"id":"legacy","kind":"http","name":"New","sortOrder":0,"data":{"u":1}})");
    EXPECT_EQ(db.col("SELECT published_payload FROM sync_state WHERE entity_id = 'broken'")[0], "[1]");
}

// A file written elsewhere may hold a NULL, or a value of another kind, in a
// column the readers need: the read fails with the column named, never a
// default value in its place.
TEST(ChangeLog, RowReadersFailOnNullOrWrongKindInRequiredColumns) {
    auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error(); };
    struct Case {
        const char* row;
        std::vector<std::pair<std::string, std::string>> errors;  // reader, error
    };
    const Case cases[] = {
        {"INSERT INTO change_log (id, workspace_id, entity_type, entity_id, action, base_version, changed_at)"
         " VALUES (1, 'w', NULL, 'i', 'updated', 0, 5)",
         {{"pending", "Invalid column type Null at index: 1, name: entity_type (expected text)"},
          {"list", "Invalid column type Null at index: 1, name: entity_type (expected text)"},
          {"unpushed", "Invalid column type Null at index: 0, name: entity_type (expected text)"}}},
        {"INSERT INTO change_log (id, workspace_id, entity_type, entity_id, action, base_version, changed_at)"
         " VALUES (1, 'w', 'item', 'i', 'updated', 'x', 5)",
         {{"pending", "Invalid column type Text at index: 5, name: base_version (expected integer)"},
          {"list", "Invalid column type Text at index: 5, name: base_version (expected integer)"}}},
        {"INSERT INTO change_log (id, workspace_id, entity_type, entity_id, action, base_version, changed_at)"
         " VALUES (1, 'w', 'item', 'i', 'created', 0, NULL)",
         {{"pending", "Invalid column type Null at index: 6, name: changed_at (expected integer)"},
          {"list", "Invalid column type Null at index: 6, name: changed_at (expected integer)"}}},
        {"INSERT INTO change_log (id, workspace_id, entity_type, entity_id, action, base_version, changed_at)"
         " VALUES (NULL, 'w', 'item', 'i', 'discarded', 0, 5)",
         {{"discards", "Invalid column type Null at index: 0, name: id (expected integer)"}}},
        {"INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, remote_deleted)"
         " VALUES ('w', 'item', 'i', NULL, 0)",
         {{"state", "Invalid column type Null at index: 0, name: published_version (expected integer)"},
          {"states", "Invalid column type Null at index: 2, name: published_version (expected integer)"}}},
        {"INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, remote_deleted)"
         " VALUES ('w', 'item', 'i', 3, NULL)",
         {{"state", "Invalid column type Null at index: 2, name: remote_deleted (expected integer)"},
          {"states", "ok"}}},
    };
    for (const auto& c : cases) {
        CoreDb db;
        // The same columns without their NOT NULL constraints, as a file
        // from elsewhere may have them.
        for (const char* t : {"change_log", "sync_state"})
            db.exec(std::string("CREATE TABLE loose AS SELECT * FROM ") + t + " WHERE 0; DROP TABLE " + t +
                    "; ALTER TABLE loose RENAME TO " + t);
        db.exec(c.row);
        for (const auto& [reader, want] : c.errors) {
            std::string got;
            if (reader == "pending") got = error_of(sync::query_pending_rows(*db.c, "w", sync::PendingView::NotPushed));
            if (reader == "list") got = error_of(sync::list_change_log(*db.c, "w"));
            if (reader == "unpushed") got = error_of(sync::list_unpushed_keys(*db.c, "w"));
            if (reader == "discards") got = error_of(sync::list_pending_discards(*db.c, "w"));
            if (reader == "state") got = error_of(sync::read_sync_state_row(*db.c, "w", "item", "i"));
            if (reader == "states") got = error_of(sync::list_sync_state(*db.c, "w"));
            EXPECT_EQ(got, want) << c.row << " / " << reader;
        }
    }
}
