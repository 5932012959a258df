#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "infrastructure/db/connection.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::db;
using brevane_lib::platform::test_support::TempDir;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(BREVANE_SOURCE_DIR) + "/src/infrastructure/db/testdata/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Legacy {
    TempDir dir;
    std::filesystem::path file = dir.path() / "brevane.db";
    explicit Legacy(const std::string& name) {
        auto c = Connection::open(file);
        if (!c) throw std::runtime_error(c.error());
        auto r = (*c)->exec(fixture(name));
        if (!r) throw std::runtime_error(name + ": " + r.error());
    }
};

std::vector<std::string> col(Connection& c, const std::string& sql) {
    auto s = c.prepare(sql);
    if (!s) throw std::runtime_error(s.error());
    std::vector<std::string> out;
    while (*s->step()) out.push_back(s->is_null(0) ? "NULL" : s->text(0));
    return out;
}

}  // namespace

TEST(LegacyBackfill, FullShapeBecomesItemsWithTheirDataAndKeepsResponseHeaders) {
    Legacy db("legacy_full.sql");
    auto c = open_app_database(db.file);
    ASSERT_TRUE(c) << c.error();
    auto& k = **c;
    EXPECT_EQ(col(k,
                  "SELECT id || ':' || kind || ':' || COALESCE(parent_id, '-') || ':' || workspace_id FROM items ORDER "
                  "BY id"),
              (std::vector<std::string>{"cy1:folder:-:w1", "cy2:folder:-:w1", "dang:folder:-:w1", "f1:folder:-:w1",
                                        "md:markdown:f1:w1", "orph1:http:-:w1", "orph2:loadtest:f1:w1",
                                        "orph3:http:-:", "req1:http:f1:w1", "under:folder:-:w1"}));
    EXPECT_EQ(
        col(k, "SELECT data FROM items WHERE id = 'f1'")[0],
        R"J({"auth":{"authType":"bearer","bearerToken":"tok"},"description":"The API",)J"
        R"J("scripts":[{"content":"console.log(1)","scriptType":"pre"}],)J"
        R"J("variables":[{"description":"first","enabled":true,"key":"a","secret":false,"sortOrder":1,"value":"1"},)J"
        R"J({"description":null,"enabled":false,"key":"b","secret":true,"sortOrder":2,"value":"2"}]})J");
    EXPECT_EQ(col(k, "SELECT data FROM items WHERE id = 'req1'")[0],
              R"J({"auth":{"authType":"none"},"bodyType":"none","headers":[)J"
              R"J({"description":"d","enabled":false,"isDefault":true,"key":"A","sortOrder":1,"value":"a"},)J"
              R"J({"description":null,"enabled":true,"isDefault":false,"key":"B","sortOrder":2,"value":"b"}],)J"
              R"J("method":"post","params":[{"description":null,"enabled":true,"key":"q","paramType":"query",)J"
              R"J("sortOrder":0,"value":"v"}],"rawContentType":"json","url":"http://x/u"})J");
    EXPECT_EQ(col(k, "SELECT created_at || '/' || updated_at || '/' || sort_order FROM items WHERE id = 'req1'")[0],
              "10/12/2");
    EXPECT_EQ(col(k, "SELECT data FROM items WHERE id = 'md'")[0], R"J({"content":""})J");
    EXPECT_EQ(col(k, "SELECT data FROM items WHERE id = 'orph2'")[0], R"J({"method":"GET","n":1,"url":"http://o2"})J");
    EXPECT_EQ(col(k, "SELECT data FROM items WHERE id = 'dang'")[0], R"J({"description":""})J");
    EXPECT_EQ(col(k, "SELECT id FROM responses"), std::vector<std::string>{"resp1"});
    EXPECT_EQ(col(k, "SELECT id FROM response_headers"), std::vector<std::string>{"rh1"});
    EXPECT_TRUE(
        col(k, "SELECT name FROM sqlite_master WHERE name IN ('collections', 'requests', 'request_headers')").empty());
    EXPECT_EQ(col(k, "SELECT COUNT(*) FROM schema_migrations")[0], "24");
    EXPECT_EQ(col(k, "PRAGMA foreign_keys")[0], "1");
    // The rebuilt table now points at items.
    EXPECT_NE(col(k, "SELECT sql FROM sqlite_master WHERE name = 'responses'")[0].find("REFERENCES items(id)"),
              std::string::npos);
    ASSERT_TRUE(k.exec("DELETE FROM items WHERE id = 'f1'"));
    EXPECT_EQ(col(k, "SELECT COUNT(*) FROM response_headers")[0], "0");
}

TEST(LegacyBackfill, OldestShapeGetsItsColumnsRepairedFirst) {
    Legacy db("legacy_minimal.sql");
    auto c = open_app_database(db.file);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(
        col(**c, "SELECT data FROM items WHERE id = 'c1'")[0],
        R"J({"variables":[{"description":null,"enabled":true,"key":"host","secret":false,"sortOrder":0,"value":""}]})J");
    EXPECT_EQ(col(**c, "SELECT kind || ' ' || data FROM items WHERE id = 'r1'")[0],
              R"J(http {"bodyType":"none","method":"GET","rawContentType":"json","url":"http://ping"})J");
    EXPECT_EQ(col(**c, "SELECT workspace_id FROM items WHERE id = 'r1'")[0], "");
}

TEST(LegacyBackfill, AnUnreadableNodeRollsBackEverythingAndTheNextStartRetries) {
    Legacy db("legacy_broken.sql");
    auto first = open_app_database(db.file);
    ASSERT_FALSE(first);
    {
        auto raw = Connection::open(db.file);
        ASSERT_TRUE(raw);
        EXPECT_EQ(col(**raw, "SELECT COUNT(*) FROM items")[0], "0");
        EXPECT_EQ(col(**raw, "SELECT COUNT(*) FROM schema_migrations WHERE version = '0021_items_backfill'")[0], "0");
        EXPECT_EQ(col(**raw, "SELECT COUNT(*) FROM collections")[0], "2");
        EXPECT_EQ(col(**raw, "SELECT COUNT(*) FROM schema_migrations")[0], "23");
        ASSERT_TRUE((*raw)->exec("UPDATE collections SET sort_order = 5 WHERE id = 'bad'"));
    }
    auto second = open_app_database(db.file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(col(**second, "SELECT id FROM items ORDER BY id"), (std::vector<std::string>{"bad", "ok"}));
    EXPECT_EQ(col(**second, "SELECT COUNT(*) FROM schema_migrations WHERE version = '0021_items_backfill'")[0], "1");
}
