// The statement texts of row edits and the text-cast rule, without a server.
#include <gtest/gtest.h>

#include "infrastructure/db_client/edit_sql.hpp"
#include "infrastructure/db_client/test_support/row_changes.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

const std::vector<TableColumn> kColumns = {
    {"id", 23, "integer", false}, {"name", 25, "text", true},
    {"note", 25, "text", true},   {"A", 25, "text", true},
    {"a", 25, "text", true},      {"b", 25, "text", true},
    {"a\"b", 25, "text", true},   {"amount", 1700, "numeric(10,2)", true},
    {"tenant", 25, "text", true},
};
const std::string kSelect = "\"id\", \"name\"";

using test_support::insert;
using test_support::kDefault;
using test_support::kNull;
using test_support::remove;
using test_support::text;
using test_support::update;

TEST(EditSql, PreviewTextOfEachKindOfEdit) {
    struct Case {
        const char* what;
        RowChange change;
        std::vector<std::string> identity_columns;
        std::string text;  // the statement, or the error
        bool ok;
    };
    const std::vector<Case> cases = {
        {"delete by id",
         remove({{"id", "7"}}),
         {"id"},
         "DELETE FROM \"public\".\"t\" WHERE \"id\" = CAST('7' AS integer) RETURNING \"id\", \"name\"",
         true},
        {"update, values in name order",
         update({{"id", "7"}}, {{"note", kNull}, {"name", text("Bob")}}),
         {"id"},
         "UPDATE \"public\".\"t\" SET \"name\" = CAST('Bob' AS text), \"note\" = CAST(NULL AS text) WHERE \"id\" = "
         "CAST('7' AS integer) RETURNING \"id\", \"name\"",
         true},
        {"set columns in byte order",
         update({{"id", "1"}}, {{"b", text("3")}, {"a", text("2")}, {"A", text("1")}}),
         {"id"},
         "UPDATE \"public\".\"t\" SET \"A\" = CAST('1' AS text), \"a\" = CAST('2' AS text), \"b\" = CAST('3' AS "
         "text) WHERE \"id\" = CAST('1' AS integer) RETURNING \"id\", \"name\"",
         true},
        {"insert with a default",
         insert({{"id", kDefault}, {"name", text("O'Hara")}}),
         {"id"},
         "INSERT INTO \"public\".\"t\" (\"id\", \"name\") VALUES (DEFAULT, CAST('O''Hara' AS text)) RETURNING "
         "\"id\", \"name\"",
         true},
        {"quoted names and a typed value",
         update({{"a\"b", "x"}, {"tenant", std::nullopt}}, {{"amount", text("1.5")}}),
         {"a\"b", "tenant"},
         "UPDATE \"public\".\"t\" SET \"amount\" = CAST('1.5' AS numeric(10,2)) WHERE \"a\"\"b\" = CAST('x' AS text) "
         "AND \"tenant\" IS NULL RETURNING \"id\", \"name\"",
         true},
        {"backslashes stay",
         insert({{"name", text("a\\b")}}),
         {},
         "INSERT INTO \"public\".\"t\" (\"name\") VALUES (CAST('a\\b' AS text)) RETURNING \"id\", \"name\"",
         true},
        {"update without columns", update({{"id", "1"}}, {}), {"id"}, "update has no columns to set", false},
        {"insert without values", insert({}), {"id"}, "insert has no values", false},
        {"default in an update",
         update({{"id", "1"}}, {{"name", kDefault}}),
         {"id"},
         "DEFAULT is only valid in an insert, not an update",
         false},
        {"unknown column", update({{"id", "1"}}, {{"gone", text("x")}}), {"id"}, "unknown column \"gone\"", false},
        {"no row identity",
         remove({{"id", "1"}}),
         {},
         "this table has no primary key or unique NOT NULL index \xe2\x80\x94 it is read-only",
         false},
        {"identity value missing",
         remove({{"id", "1"}}),
         {"id", "tenant"},
         "missing identity value for column \"tenant\"",
         false},
        {"identity column unknown", remove({{"zz", "1"}}), {"zz"}, "unknown column \"zz\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r =
            build_change_statement("public", "t", kColumns, c.identity_columns, kSelect, c.change, render_inline_value);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().message);
        EXPECT_EQ(r ? *r : r.error().message, c.text);
        if (!r) EXPECT_FALSE(r.error().sqlstate);
    }
}

TEST(EditSql, ValuesThatRunAreNumberedTextParameters) {
    Params params;
    auto render = [&](const std::string& type, const std::optional<std::string>& v) {
        return render_param_value(params, type, v);
    };
    auto sql = build_change_statement(
        "public", "t", kColumns, {"id", "tenant"}, kSelect,
        update({{"id", "7"}, {"tenant", std::nullopt}}, {{"name", text("it's")}, {"note", kNull}}), render);
    ASSERT_TRUE(sql) << sql.error().message;
    EXPECT_EQ(*sql,
              "UPDATE \"public\".\"t\" SET \"name\" = CAST($1::text AS text), \"note\" = CAST($2::text AS text) WHERE "
              "\"id\" = CAST($3::text AS integer) AND \"tenant\" IS NULL RETURNING \"id\", \"name\"");
    EXPECT_EQ(params, (Params{"it's", std::nullopt, "7"}));

    Params more{"a", "b"};
    EXPECT_EQ(render_param_value(more, "numeric(10,2)", "1"), "CAST($3::text AS numeric(10,2))");
    EXPECT_EQ(render_inline_value("integer", std::nullopt), "CAST(NULL AS integer)");
}

TEST(EditSql, TextCastRule) {
    TypeCache cache;
    auto add = [&](std::uint32_t oid, char typtype, std::string name, std::uint32_t elem = 0, std::uint32_t base = 0,
                   std::uint32_t sub = 0) { cache[oid] = {oid, typtype, elem, base, std::move(name), sub}; };
    add(23, 'b', "int4");
    add(1007, 'b', "_int4", 23);
    add(600, 'b', "point", 701);  // an element type, but no array
    add(19, 'b', "name", 18);
    add(3904, 'r', "int4range", 0, 0, 23);
    add(20000, 'e', "mood");
    add(20001, 'd', "email", 0, 20002);
    add(20002, 'b', "citext");
    add(20003, 'b', "_citext", 20002);
    add(20004, 'b', "_pair", 20005);
    add(20005, 'c', "pair");
    add(20006, 'm', "floatmultirange");
    add(20007, 'r', "intrange", 0, 0, 23);
    add(20008, 'b', "_mood", 20000);
    add(20009, 'b', "hstore");
    struct Case {
        std::uint32_t oid;
        bool cast;
    };
    const Case cases[] = {
        {23, false},
        {1007, false},
        {600, true},
        {19, false},
        {3904, false},
        {790, true} /* money */,
        {3614, true} /* tsvector */,
        {20000, false},
        {20001, false},
        {20002, false},
        {20003, false},
        {20004, false},
        {20006, true},
        {20007, false},
        {20008, false},
        {20009, true},
        {30000, true} /* unknown */,
    };
    for (const auto& c : cases) EXPECT_EQ(column_needs_text_cast(c.oid, cache), c.cast) << c.oid;
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
