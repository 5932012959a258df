#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"
#include "infrastructure/db/ordered_rows.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::db;
using brevane_lib::platform::test_support::TempDir;

namespace {

struct ItemDb {
    TempDir dir;
    std::unique_ptr<Connection> c;
    ItemDb() {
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
};

SaveItemArgs item(std::string id, std::optional<std::string> parent, std::optional<Json> data = std::nullopt,
                  std::string ws = "w1") {
    return SaveItemArgs{std::move(id),  std::move(ws), std::move(parent), parent ? "http" : "folder", "N", 1,
                        std::move(data)};
}

}  // namespace

TEST(ItemStore, SaveRecordsCanonicalPayloadAndRewritesUnpushedDraft) {
    ItemDb db;
    auto r = save_items(*db.c, {item("c1", std::nullopt), item("i1", "c1", Json::parse(R"({"b":[true],"a":1})"))}, 100);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].entity_id, "i1");
    EXPECT_EQ(db.col("SELECT data FROM items WHERE id='i1'")[0], R"({"a":1,"b":[true]})");
    EXPECT_EQ(
        db.col("SELECT action || ' ' || payload FROM change_log WHERE entity_id='i1'"),
        std::vector<std::string>{
            R"(created {"data":{"a":1,"b":[true]},"id":"i1","kind":"http","name":"N","parentId":"c1","sortOrder":1})"});

    // Same content again: nothing new. New content before a push: the row is rewritten and stays "created".
    ASSERT_TRUE(save_items(*db.c, {item("i1", "c1", Json::parse(R"({"a":1,"b":[true]})"))}, 200));
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log WHERE entity_id='i1'")[0], "1");
    ASSERT_TRUE(save_items(*db.c, {item("i1", "c1")}, 300));  // no data: content kept, nothing to record
    EXPECT_EQ(db.col("SELECT data FROM items WHERE id='i1'")[0], R"({"a":1,"b":[true]})");
    EXPECT_EQ(db.col("SELECT created_at || '/' || updated_at FROM items WHERE id='i1'")[0], "100/300");
    ASSERT_TRUE(save_items(*db.c, {item("i1", "c1", Json::parse(R"({"a":2})"))}, 400));
    EXPECT_EQ(db.col("SELECT action || ' ' || json_extract(payload, '$.data.a') FROM change_log WHERE entity_id='i1'"),
              std::vector<std::string>{"created 2"});

    // Once pushed, the next change is a new row.
    ASSERT_TRUE(db.c->exec("UPDATE change_log SET pushed_at = 1"));
    ASSERT_TRUE(save_items(*db.c, {item("i1", "c1", Json::parse(R"({"a":3})"))}, 500));
    EXPECT_EQ(db.col("SELECT action FROM change_log WHERE entity_id='i1' ORDER BY id"),
              (std::vector<std::string>{"created", "updated"}));

    auto all = load_items(*db.c, "w1");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    auto one = get_item(*db.c, "i1");
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)["parentId"], "c1");
    EXPECT_EQ((*one)["data"], Json::parse(R"({"a":3})"));
    EXPECT_TRUE(get_item(*db.c, "nope")->is_null());
}

TEST(ItemStore, BatchIsAllOrNothing) {
    ItemDb db;
    auto r = save_items(*db.c, {item("c1", std::nullopt), item("i1", "missing-parent")}, 1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos) << r.error();
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM items")[0], "0");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log")[0], "0");
    EXPECT_FALSE(db.c->in_transaction());
}

TEST(ItemStore, AnAbortingTriggerRollsBackRowsAndLog) {
    ItemDb db;
    ASSERT_TRUE(
        db.c->exec("CREATE TRIGGER no_log BEFORE INSERT ON change_log WHEN NEW.entity_id = 'i2'"
                   " BEGIN SELECT RAISE(ABORT, 'log refused'); END;"));
    auto r = save_items(*db.c, {item("c1", std::nullopt), item("i2", "c1")}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "log refused");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM items")[0], "0");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log")[0], "0");
    auto d = delete_item_subtree(*db.c, "c1");
    EXPECT_TRUE(d);
}

TEST(ItemStore, UnreadableStoredDataIsNeverPublished) {
    ItemDb db;
    ASSERT_TRUE(
        db.c->exec("INSERT INTO items (id, workspace_id, kind, name, data, created_at, updated_at)"
                   " VALUES ('bad', 'w1', 'http', 'Bad', 'abc', 1, 1)"));
    ASSERT_TRUE(save_items(*db.c, {item("bad", std::nullopt)}, 2));  // keeps the unreadable text
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM change_log")[0], "0");
    EXPECT_EQ((*get_item(*db.c, "bad"))["data"], Json::object());
    // A wrongly typed column fails the read instead of answering a guess.
    ASSERT_TRUE(db.c->exec("UPDATE items SET sort_order = 'x' WHERE id = 'bad'"));
    EXPECT_FALSE(load_items(*db.c, "w1"));
    EXPECT_FALSE(get_item(*db.c, "bad"));
}

// The tree's list: every item of the workspace in sort order, a folder with its
// whole content, anything else with at most its method.
TEST(ItemStore, TreeListKeepsWhatTheTreeDrawsAndNothingElse) {
    ItemDb db;
    ASSERT_TRUE(db.c->exec(
        "INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)"
        " VALUES ('c', 'w1', NULL, 'folder', 'C', 0, '{\"description\":\"d\",\"auth\":{\"authType\":\"none\"}}', 1, 2),"
        " ('r', 'w1', 'c', 'http', 'R', 2, '{\"method\":\" post \",\"url\":\"https://x\",\"body\":\"big\"}', 1, 2),"
        " ('g', 'w1', 'c', 'graphql', 'G', 1, '{\"url\":\"https://x\"}', 1, 2),"
        " ('n', 'w1', 'c', 'http', 'N', 3, '{\"method\":{\"x\":1}}', 1, 2),"
        " ('a', 'w1', 'c', 'http', 'A', 4, '[1,2]', 1, 2),"
        " ('bad', 'w1', 'c', 'http', 'Bad', 5, 'abc', 1, 2),"
        " ('badf', 'w1', 'c', 'folder', 'BadF', 6, 'abc', 1, 2),"
        " ('o', 'w2', NULL, 'folder', 'Other', 0, '{}', 1, 2)"));
    auto tree = load_item_tree_ordered(*db.c, "w1");
    ASSERT_TRUE(tree) << tree.error();
    // The fields are named once; no row names the workspace.
    EXPECT_EQ(tree->dump(), R"({"fields":["id","parentId","kind","name","sortOrder","data","method"],"rows":[)"
                            R"(["c",null,"folder","C",0,{"auth":{"authType":"none"},"description":"d"},null],)"
                            R"(["g","c","graphql","G",1,null,null],)"
                            R"(["r","c","http","R",2,null," post "],)"
                            R"(["n","c","http","N",3,null,null],)"
                            R"(["a","c","http","A",4,null,null],)"
                            R"(["bad","c","http","Bad",5,null,null],)"
                            R"(["badf","c","folder","BadF",6,{},null]]})");
    EXPECT_EQ(load_item_tree_ordered(*db.c, "none")->dump(),
              R"({"fields":["id","parentId","kind","name","sortOrder","data","method"],"rows":[]})");
    // A wrongly typed column fails the list, as it fails load_items.
    ASSERT_TRUE(db.c->exec("UPDATE items SET sort_order = 'x' WHERE id = 'g'"));
    auto failed = load_item_tree_ordered(*db.c, "w1");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("index: 4"), std::string::npos) << failed.error();
}

TEST(ItemStore, SubtreeDeleteRecordsEveryPublishedNodeAndEndsOnACycle) {
    ItemDb db;
    ASSERT_TRUE(
        save_items(*db.c, {item("a", std::nullopt), item("b", "a"), item("c", "b"), item("x", std::nullopt)}, 1));
    ASSERT_TRUE(db.c->exec(
        "UPDATE change_log SET pushed_at = 1, published_at = 1;"
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
        " SELECT workspace_id, 'item', entity_id, 3, payload FROM change_log;"
        // A parent cycle the saves never refuse: a -> b -> c -> a.
        "PRAGMA foreign_keys=OFF; UPDATE items SET parent_id = 'c' WHERE id = 'a'; PRAGMA foreign_keys=ON;"));
    auto r = delete_item_subtree(*db.c, "a");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(db.col("SELECT id FROM items"), std::vector<std::string>{"x"});
    EXPECT_EQ(db.col("SELECT entity_id || ':' || base_version FROM change_log WHERE action = 'deleted' ORDER BY id"),
              (std::vector<std::string>{"a:3", "b:3", "c:3"}));
    // A deleted row carries the last payload.
    EXPECT_EQ(
        db.col(
            "SELECT json_extract(payload, '$.parentId') FROM change_log WHERE action='deleted' AND entity_id='b'")[0],
        "a");
}

TEST(ItemStore, DeleteOneItemRecordsOnlyItAndNeverPublishedLeavesNoRow) {
    ItemDb db;
    ASSERT_TRUE(save_items(*db.c, {item("a", std::nullopt), item("b", "a"), item("c", "b")}, 1));
    ASSERT_TRUE(
        db.c->exec("INSERT INTO responses (id, request_id, status, saved_at) VALUES ('r1', 'c', 200, 1);"
                   "INSERT INTO response_headers (id, response_id, key) VALUES ('h1', 'r1', 'k');"));
    ASSERT_TRUE(delete_item(*db.c, "a"));
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM items")[0], "0");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM response_headers")[0], "0");
    // Never published: the drafts go and no "deleted" row is written.
    EXPECT_EQ(db.col("SELECT entity_id FROM change_log ORDER BY id"), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(delete_item(*db.c, "nothing-here"));
}

TEST(ItemStore, DuplicateCopiesOneRowAndItsStoredText) {
    ItemDb db;
    ASSERT_TRUE(save_items(*db.c, {item("a", std::nullopt), item("b", "a")}, 1));
    ASSERT_TRUE(db.c->exec("UPDATE items SET data = '{ \"z\" : 1 }' WHERE id = 'a'"));
    auto r = duplicate_item(*db.c, "a", "a2", std::nullopt, "Copy", 9);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(db.col("SELECT data FROM items WHERE id='a2'")[0], "{ \"z\" : 1 }");
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM items WHERE parent_id='a2'")[0], "0");
    EXPECT_EQ(db.col("SELECT action FROM change_log WHERE entity_id='a2'")[0], "created");
    auto missing = duplicate_item(*db.c, "zz", "n", std::nullopt, "x", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "duplicate_item: source item zz not found");
    EXPECT_FALSE(duplicate_item(*db.c, "a", "b", std::nullopt, "x", 1));
    EXPECT_EQ(db.col("SELECT name FROM items WHERE id='b'")[0], "N");
}

TEST(ItemStore, SaveItemArgsReader) {
    struct Case {
        const char* json;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"id":"i","workspaceId":"w","kind":"http","name":"n","sortOrder":1})", ""},
        {R"(["i","w",null,"http","n",1])", ""},
        {R"({"id":"i","workspaceId":"w","kind":"http","name":"n","sortOrder":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"i","workspaceId":"w","kind":"http","name":"n","sortOrder":"3"})",
         "invalid type: string \"3\", expected i64"},
        {R"({"id":"i","workspaceId":"w","kind":"http","sortOrder":1})", "missing field `name`"},
        {R"(null)", "invalid type: null, expected struct SaveItemArgs"},
    };
    for (const auto& c : cases) {
        auto r = read_save_item_args(Json::parse(c.json));
        if (*c.error == 0) {
            EXPECT_TRUE(r) << c.json << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }
}

TEST(ItemStore, SubtreeLargerThanTheHostParameterLimitIsDeletedWhole) {
    ItemDb db;
    ASSERT_TRUE(
        db.c->exec("INSERT INTO items (id, workspace_id, parent_id, kind, name, data, created_at, updated_at)"
                   " VALUES ('root', 'w1', NULL, 'folder', 'R', '{}', 1, 1);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000)"
                   " INSERT INTO items (id, workspace_id, parent_id, kind, name, data, created_at, updated_at)"
                   " SELECT 'i' || i, 'w1', CASE WHEN i % 2 = 0 THEN 'i' || (i / 2) ELSE 'root' END, 'http', 'N', "
                   "'{}', 1, 1 FROM n;"));
    auto r = delete_item_subtree(*db.c, "root");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(db.col("SELECT COUNT(*) FROM items")[0], "0");
}
