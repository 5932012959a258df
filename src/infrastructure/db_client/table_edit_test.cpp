// Table pages, counts, cell fetches and row edits against the PostgreSQL
// servers of the test run: tables with a primary key, a composite key, a
// unique index, no key, and one of 1,000,000 rows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/row_edits.hpp"
#include "infrastructure/db_client/table_pages.hpp"
#include "infrastructure/db_client/test_support/catalog_fixture.hpp"
#include "infrastructure/db_client/test_support/row_changes.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using nlohmann::json;
using test_support::insert;
using test_support::remove;
using test_support::text;
using test_support::update;

// Made once per test program in a database of its own; the tests that change
// rows make tables of their own.
const char* const kEditFixture = R"sql(
CREATE EXTENSION IF NOT EXISTS citext;
CREATE SCHEMA ed AUTHORIZATION scram_user;
SET ROLE scram_user;
CREATE TYPE ed.mood AS ENUM ('sad', 'ok', 'happy');
CREATE DOMAIN ed.d1 AS text;
CREATE DOMAIN ed.d2 AS ed.d1;
CREATE DOMAIN ed.d3 AS ed.d2;
CREATE DOMAIN ed.d4 AS ed.d3;
CREATE DOMAIN ed.d5 AS ed.d4;
CREATE DOMAIN ed.d6 AS ed.d5;
CREATE TABLE ed.people (id integer PRIMARY KEY, name text NOT NULL, note text, mood ed.mood, tags int4[],
  cash money, spot point, words tsvector, ci citext, five ed.d5, big text, blob bytea);
INSERT INTO ed.people VALUES
  (1, 'Ann', NULL, 'happy', '{1,2}', 12.5, '(1,2)', 'a b', 'MiXed', 'five', repeat('x', 300000), '\x0102ff'),
  (2, 'Bob', 'n', 'sad', NULL, NULL, NULL, NULL, NULL, NULL, 'short', NULL);
-- Alone in its table, so no shorter chain of the same domains is looked up beside it.
CREATE TABLE ed.deep (six ed.d6);
CREATE TABLE ed.pairs (b int, a text, v text, PRIMARY KEY (b, a));
CREATE UNIQUE INDEX pairs_v_key ON ed.pairs (v);
CREATE TABLE ed.nokey (a int, b text);
INSERT INTO ed.nokey VALUES (1, 'p'), (1, 'p');
CREATE TABLE ed.uniq (zip text NOT NULL, email text NOT NULL, v text);
CREATE UNIQUE INDEX uniq_zip_key ON ed.uniq (zip);
CREATE UNIQUE INDEX uniq_email_key ON ed.uniq (email);
CREATE TABLE ed.weak (email text UNIQUE, code text NOT NULL, mail text NOT NULL);
CREATE UNIQUE INDEX weak_partial ON ed.weak (code) WHERE code <> '';
CREATE UNIQUE INDEX weak_expr ON ed.weak (lower(mail));
CREATE TABLE ed.empty (id int PRIMARY KEY);
CREATE VIEW ed.v_people AS SELECT id, name FROM ed.people;
RESET ROLE;
)sql";

class TableEdit : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        db_ = new test_support::ScratchDatabase(false);
        admin_sql(kEditFixture);
    }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    void SetUp() override { d = db_->connect(); }
    // Set-up SQL of the test's own tables, as the superuser in the test's database.
    static void admin_sql(const std::string& sql) { test_support::pg_admin(sql, 0, db_->name()); }

    TablePage page(TablePageRequest r) {
        auto p = table_page(*d, r);
        if (!p) throw std::runtime_error("page failed: " + p.error().message);
        return std::move(*p);
    }
    std::string page_error(TablePageRequest r) {
        auto p = table_page(*d, r);
        return p ? "no error" : p.error().message;
    }
    // One column of a statement's rows, as text.
    std::vector<std::optional<std::string>> column(const std::string& sql) {
        auto rows = d->query(sql, {});
        if (!rows) throw std::runtime_error(sql + ": " + rows.error().message);
        std::vector<std::optional<std::string>> out;
        for (auto& r : *rows) out.push_back(r.at(0));
        return out;
    }
    ApplyResult apply(const ApplyChangesRequest& r, bool read_only = false) {
        auto a = apply_changes(*d, r, read_only);
        if (!a) throw std::runtime_error("apply failed: " + a.error().message);
        return std::move(*a);
    }

    static inline test_support::ScratchDatabase* db_ = nullptr;
    std::unique_ptr<DbDriver> d;
};

std::vector<std::int64_t> ids(const TablePage& p) {
    std::vector<std::int64_t> out;
    for (const auto& r : p.rows) out.push_back(r.at(0).get<std::int64_t>());
    return out;
}

TEST_F(TableEdit, PageColumnsTypesAndRowIdentity) {
    auto p = page({"ed", "people"});
    struct Col {
        const char* name;
        const char* type_name;
        const char* format_type;
        bool nullable;
        bool cast;
    };
    const Col cols[] = {
        {"id", "int4", "integer", false, false},
        {"name", "text", "text", false, false},
        {"note", "text", "text", true, false},
        {"mood", "mood", "ed.mood", true, false},
        {"tags", "_int4", "integer[]", true, false},
        {"cash", "money", "money", true, true},
        {"spot", "point", "point", true, true},
        {"words", "tsvector", "tsvector", true, true},
        {"ci", "citext", "citext", true, false},
        {"five", "d5", "ed.d5", true, false},  // five domains deep: as itself
        {"big", "text", "text", true, false},
        {"blob", "bytea", "bytea", true, false},
    };
    ASSERT_EQ(p.columns.size(), std::size(cols));
    for (std::size_t i = 0; i < p.columns.size(); ++i) {
        const auto& c = p.columns[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, cols[i].name);
        EXPECT_EQ(c.type_name, cols[i].type_name);
        EXPECT_EQ(c.format_type, cols[i].format_type);
        EXPECT_EQ(c.nullable, cols[i].nullable);
        EXPECT_EQ(c.cast_as_text, cols[i].cast);
        if (c.name == "mood")
            EXPECT_EQ(c.enum_values, (std::vector<std::string>{"sad", "ok", "happy"}));
        else
            EXPECT_FALSE(c.enum_values);
    }
    EXPECT_EQ(p.row_identity.kind, "primary_key");
    EXPECT_EQ(p.row_identity.columns, std::vector<std::string>{"id"});
    ASSERT_EQ(p.rows.size(), 2u);
    const auto& ann = p.rows[0];
    EXPECT_EQ(ann[0], 1);
    EXPECT_EQ(ann[2], nullptr);
    EXPECT_EQ(ann[3], "happy");
    EXPECT_EQ(ann[4], json::parse("[1,2]"));
    EXPECT_EQ(ann[5], "$12.50");
    EXPECT_EQ(ann[6], "(1,2)");
    EXPECT_EQ(ann[8], "MiXed");
    EXPECT_EQ(ann[9], "five");
    EXPECT_EQ(ann[10]["len"], 300000);  // cut on the page; the cell fetch gives it whole
    EXPECT_EQ(ann[11], json::parse(R"({"$b":"0102ff","len":3})"));
    // Six domains deep the innermost is beyond the type look-ups: read as text.
    EXPECT_TRUE(page({"ed", "deep"}).columns.at(0).cast_as_text);

    struct Identity {
        const char* table;
        const char* kind;
        std::vector<std::string> columns;
    };
    const Identity identities[] = {
        {"pairs", "primary_key", {"b", "a"}},  // the key wins over a unique index
        {"uniq", "unique_index", {"email"}},   // the first qualifying index by name
        {"weak", "none", {}},                  // nullable, partial and expression indexes do not name a row
        {"nokey", "none", {}},
        {"v_people", "none", {}},
    };
    for (const auto& i : identities) {
        auto ip = page({"ed", i.table});
        EXPECT_EQ(ip.row_identity.kind, i.kind) << i.table;
        EXPECT_EQ(ip.row_identity.columns, i.columns) << i.table;
    }
    EXPECT_EQ(ids(page({"ed", "v_people", std::nullopt, "id DESC"})), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(page_error({"ed", "nope"}), "relation \"ed\".\"nope\" not found");
}

TEST_F(TableEdit, PagesOfAMillionRowsWithFilterOrderAndBounds) {
    admin_sql(
        "SET ROLE scram_user; CREATE TABLE ed.million AS SELECT g AS id, md5(g::text) AS label "
        "FROM generate_series(1, 1000000) g; ALTER TABLE ed.million ADD PRIMARY KEY (id);");
    struct Case {
        const char* what;
        TablePageRequest request;
        std::vector<std::int64_t> first_ids;  // the page's first ids
        std::size_t rows;
    };
    const Case cases[] = {
        {"filter and order", {"ed", "million", "id % 100000 = 0", "id DESC", 0, 3}, {1000000, 900000, 800000}, 3},
        {"offset", {"ed", "million", "id % 100000 = 0", "id DESC", 1, 3}, {900000, 800000, 700000}, 3},
        {"a line comment in the order", {"ed", "million", std::nullopt, "id DESC -- newest", 0, 2}, {1000000}, 2},
        {"a line comment in the filter", {"ed", "million", "id <= 3 -- small", "id", 0, 100}, {1, 2, 3}, 3},
        {"blank texts add nothing", {"ed", "million", "   ", "", 0, 100}, {}, 100},
        {"default size", {"ed", "million"}, {}, 100},
        {"size 0 reads one row", {"ed", "million", std::nullopt, "id", 0, 0}, {1}, 1},
        {"no page above 1000 rows", {"ed", "million", std::nullopt, std::nullopt, 0, 5000}, {}, 1000},
        {"a semicolon inside a string", {"ed", "million", "label = 'a;b'", std::nullopt, 0, 100}, {}, 0},
        {"past the end", {"ed", "million", std::nullopt, "id", 999999, 100}, {1000000}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = page(c.request);
        EXPECT_EQ(p.rows.size(), c.rows);
        auto got = ids(p);
        got.resize(std::min(got.size(), c.first_ids.size()));
        EXPECT_EQ(got, c.first_ids);
    }
    const std::string fragment = "this fragment must not contain a top-level \";\"";
    EXPECT_EQ(page_error({"ed", "million", "id = 1; DROP TABLE ed.million"}), fragment);
    EXPECT_EQ(page_error({"ed", "million", std::nullopt, "id; SELECT 1"}), fragment);
    EXPECT_EQ(page_error({"ed", "million", "nope = 1"}), "column \"nope\" does not exist");

    EXPECT_EQ(table_count(*d, "ed", "million", std::nullopt), 1000000u);
    EXPECT_EQ(table_count(*d, "ed", "million", "id <= 10"), 10u);
    EXPECT_EQ(table_count(*d, "ed", "million", "  "), 1000000u);
    EXPECT_EQ(table_count(*d, "ed", "empty", std::nullopt), 0u);
    EXPECT_EQ(table_count(*d, "ed", "million", "true; DELETE FROM ed.million").error().message, fragment);
    EXPECT_EQ(table_count(*d, "ed", "nope", std::nullopt).error().sqlstate, "42P01");
    EXPECT_EQ(column("SELECT count(*) FROM ed.million").at(0), "1000000");
}

TEST_F(TableEdit, ARowCapStopsAStatementAndTheConnectionGoesOn) {
    // Ten billion rows: read to the end, they would take hours.
    auto r = d->query_cells("SELECT a FROM generate_series(1, 100000) a, generate_series(1, 100000) b", {},
                            {5, std::nullopt});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->rows.size(), 5u);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(column("SELECT 41 + 1").at(0), "42");
    auto zero = d->query_cells("SELECT 1 WHERE false", {}, {5, std::nullopt});
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->columns.size(), 1u);
    EXPECT_FALSE(zero->truncated);
    // A NUL would cut the text sent, so it is refused.
    EXPECT_FALSE(d->query("SELECT $1::text", {std::string("a\0b", 3)}));
}

TEST_F(TableEdit, FetchCellGivesTheWholeText) {
    auto fetch = [&](const std::string& table, IdentityMap identity, std::vector<std::string> identity_columns,
                     const std::string& col) {
        return fetch_cell(*d, {"ed", table, std::move(identity), std::move(identity_columns), col});
    };
    auto big = fetch("people", {{"id", "1"}}, {"id"}, "big");
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(*big, std::string(300000, 'x'));
    EXPECT_EQ(fetch("people", {{"id", "1"}}, {"id"}, "note").value(), std::nullopt);
    EXPECT_EQ(fetch("people", {{"id", "1"}}, {"id"}, "blob").value(), "\\x0102ff");
    EXPECT_EQ(fetch("people", {{"id", "99"}}, {"id"}, "name").error().message, "expected exactly 1 row, got 0");
    EXPECT_EQ(fetch("nokey", {{"a", "1"}}, {"a"}, "b").error().message, "expected exactly 1 row, got more than 1");
    EXPECT_EQ(fetch("people", {{"id", "1"}}, {"id"}, "zz").error().message, "unknown column \"zz\"");
    EXPECT_EQ(fetch("people", {{"id", "1"}}, {}, "name").error().message,
              "this table has no primary key or unique NOT NULL index \xe2\x80\x94 it is read-only");
    EXPECT_EQ(fetch("gone", {{"id", "1"}}, {"id"}, "name").error().message, "relation \"ed\".\"gone\" not found");
}

TEST_F(TableEdit, PreviewNamesEveryColumnAndValue) {
    ApplyChangesRequest r{"ed", "pairs", {"b", "a"}, {remove({{"b", "1"}, {"a", "x"}}), insert({{"v", text("it's")}})}};
    auto p = preview_changes(*d, r);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(
        p->statements,
        (std::vector<std::string>{
            "DELETE FROM \"ed\".\"pairs\" WHERE \"b\" = CAST('1' AS integer) AND \"a\" = CAST('x' AS text) "
            "RETURNING \"b\", \"a\", \"v\"",
            "INSERT INTO \"ed\".\"pairs\" (\"v\") VALUES (CAST('it''s' AS text)) RETURNING \"b\", \"a\", \"v\""}));
    auto cast = preview_changes(*d, {"ed", "people", {"id"}, {remove({{"id", "7"}})}});
    ASSERT_TRUE(cast);
    EXPECT_NE(cast->statements.at(0).find("\"cash\"::text AS \"cash\""), std::string::npos) << cast->statements[0];
    EXPECT_TRUE(preview_changes(*d, {"ed", "pairs", {}, {}})->statements.empty());
    EXPECT_EQ(preview_changes(*d, {"ed", "nope", {}, {}}).error().message, "relation \"ed\".\"nope\" not found");
    EXPECT_EQ(preview_changes(*d, {"ed", "pairs", {"b", "a"}, {update({{"b", "1"}, {"a", "x"}}, {})}}).error().message,
              "update has no columns to set");
}

TEST_F(TableEdit, ApplyInt8KeysAboveTwoTo53AndCompositeKeys) {
    admin_sql(
        "DROP TABLE IF EXISTS ed.k53, ed.pairs2; CREATE TABLE ed.k53 (id int8 PRIMARY KEY, v text); "
        "INSERT INTO ed.k53 VALUES (9007199254740992, 'even'), (9007199254740993, 'odd'); "
        "CREATE TABLE ed.pairs2 (b int, a text, v text, PRIMARY KEY (b, a)); "
        "INSERT INTO ed.pairs2 VALUES (1, 'x', 'one'), (1, 'y', 'two'), (2, 'x', 'three'); "
        "ALTER TABLE ed.k53 OWNER TO scram_user; ALTER TABLE ed.pairs2 OWNER TO scram_user;");
    // As a JSON number 9007199254740993 would read as ...992, the other row.
    auto k = apply({"ed", "k53", {"id"}, {update({{"id", "9007199254740993"}}, {{"v", text("changed")}})}});
    ASSERT_TRUE(k.ok) << to_json(std::move(k)).dump();
    EXPECT_EQ(to_json(std::move(k))["returnedRows"], json::parse(R"([[["9007199254740993","changed"]]])"));
    EXPECT_EQ(column("SELECT id::text || '=' || v FROM ed.k53 ORDER BY id"),
              (std::vector<std::optional<std::string>>{"9007199254740992=even", "9007199254740993=changed"}));

    auto p = apply({"ed",
                    "pairs2",
                    {"b", "a"},
                    {remove({{"b", "1"}, {"a", "y"}}), update({{"b", "1"}, {"a", "x"}}, {{"v", text("uno")}}),
                     insert({{"b", text("3")}, {"a", text("z")}, {"v", text("new")}})}});
    ASSERT_TRUE(p.ok);
    // One entry per applied change, each the rows its statement returned.
    EXPECT_EQ(to_json(std::move(p))["returnedRows"],
              json::parse(R"([[[1,"y","two"]],[[1,"x","uno"]],[[3,"z","new"]]])"));
    EXPECT_EQ(column("SELECT b || a || v FROM ed.pairs2 ORDER BY b, a"),
              (std::vector<std::optional<std::string>>{"1xuno", "2xthree", "3znew"}));
}

TEST_F(TableEdit, ApplyIsAllOrNone) {
    admin_sql(
        "DROP TABLE IF EXISTS ed.roll, ed.nokey2, ed.auto; "
        "CREATE TABLE ed.roll (id int PRIMARY KEY, n int NOT NULL, t text); "
        "INSERT INTO ed.roll VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 20, 'c'); "
        "CREATE TABLE ed.nokey2 (a int, b text); "
        "CREATE TABLE ed.auto (id int GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, label text NOT NULL); "
        "ALTER TABLE ed.roll OWNER TO scram_user; ALTER TABLE ed.nokey2 OWNER TO scram_user; "
        "ALTER TABLE ed.auto OWNER TO scram_user;");
    auto rows = [&] { return column("SELECT id || ':' || n || ':' || t FROM ed.roll ORDER BY id"); };
    const auto before = rows();
    struct Case {
        const char* what;
        ApplyChangesRequest request;
        std::uint64_t index;
        std::string message;
        std::optional<std::string> sqlstate;
    };
    const Case cases[] = {
        {"a value the column's type refuses",
         {"ed",
          "roll",
          {"id"},
          {remove({{"id", "1"}}), insert({{"id", text("10")}, {"n", text("5")}}),
           update({{"id", "2"}}, {{"n", text("abc")}})}},
         2,
         "invalid input syntax for type integer: \"abc\"",
         "22P02"},
        {"a row that is gone",
         {"ed", "roll", {"id"}, {remove({{"id", "1"}}), update({{"id", "99"}}, {{"t", text("x")}})}},
         1,
         "row changed or not found (expected 1 row, got 0)",
         std::nullopt},
        {"an identity that names two rows",
         {"ed", "roll", {"n"}, {remove({{"n", "10"}}), remove({{"n", "20"}})}},
         1,
         "row changed or not found (expected 1 row, got 2)",
         std::nullopt},
        {"an insert without values",
         {"ed", "roll", {"id"}, {remove({{"id", "1"}}), insert({})}},
         1,
         "insert has no values",
         std::nullopt},
        {"a table without a key",
         {"ed", "nokey2", {}, {insert({{"a", text("1")}}), update({{"a", "1"}}, {{"b", text("x")}})}},
         1,
         "this table has no primary key or unique NOT NULL index \xe2\x80\x94 it is read-only",
         std::nullopt},
        {"a column dropped meanwhile",
         {"ed", "roll", {"id"}, {update({{"id", "1"}}, {{"gone", text("x")}})}},
         0,
         "unknown column \"gone\"",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = apply(c.request);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.returned_rows.empty());
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->change_index, c.index);
        EXPECT_EQ(r.error->error.message, c.message);
        EXPECT_EQ(r.error->error.sqlstate, c.sqlstate);
        EXPECT_EQ(rows(), before);  // nothing of the earlier changes stays
        EXPECT_TRUE(column("SELECT count(*) FROM ed.nokey2").at(0) == "0");
    }
    // Inserts need no key, and a default fills an identity column.
    EXPECT_TRUE(apply({"ed", "nokey2", {}, {insert({{"a", text("1")}})}}).ok);
    auto a =
        apply({"ed", "auto", {"id"}, {insert({{"id", {EditValue::Kind::Default, {}}}, {"label", text("first")}})}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(to_json(std::move(a))["returnedRows"], json::parse(R"([[[1,"first"]]])"));

    EXPECT_EQ(apply_changes(*d, {"ed", "roll", {"id"}, {remove({{"id", "1"}})}}, true).error().message,
              "this data source is read-only");
    EXPECT_EQ(apply_changes(*d, {"ed", "roll", {"id"}, {}}, true).error().message, "this data source is read-only");
    EXPECT_EQ(apply_changes(*d, {"ed", "nope", {"id"}, {}}, true).error().message,
              "relation \"ed\".\"nope\" not found");
    auto none = apply({"ed", "roll", {"id"}, {}});
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.error);

    // A transaction the user holds open is not ended by the edits.
    ASSERT_TRUE(d->set_tx_mode(TxMode::Manual));
    ASSERT_TRUE(d->execute({"DELETE FROM ed.roll WHERE id = 3"}, {}));
    auto open = apply_changes(*d, {"ed", "roll", {"id"}, {remove({{"id", "1"}})}}, false);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message,
              "a transaction is open on this session \xe2\x80\x94 commit or roll it back before applying changes");
    ASSERT_TRUE(d->rollback());
    EXPECT_EQ(rows(), before);
}

TEST_F(TableEdit, ValuesMeetTheColumnsOwnRulesAndTheServersErrorComesBack) {
    admin_sql(
        "DROP TABLE IF EXISTS ed.sized; "
        "CREATE TABLE ed.sized (id int PRIMARY KEY, code varchar(3), fixed char(3), flags bit(3), "
        "  price numeric(4,1), tags varchar(2)[]); "
        "INSERT INTO ed.sized VALUES (1, 'abc', 'abc', B'101', 1.5, '{ab}'); "
        "ALTER TABLE ed.sized OWNER TO scram_user;");
    auto row = [&] { return column("SELECT concat_ws('|', code, fixed, flags, price, tags) FROM ed.sized"); };
    const auto before = row();
    struct Case {
        const char* column;
        const char* value;
        const char* message;
    };
    // An explicit cast to the sized type would cut each of these silently.
    const Case cases[] = {
        {"code", "abcdefgh", "value too long for type character varying(3)"},
        {"fixed", "abcdefgh", "value too long for type character(3)"},
        {"flags", "10101", "bit string length 5 does not match type bit(3)"},
        {"price", "12345.6", "numeric field overflow"},
        {"tags", "{abcdef}", "value too long for type character varying(2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        for (const auto& change : {update({{"id", "1"}}, {{c.column, text(c.value)}}),
                                   insert({{"id", text("2")}, {c.column, text(c.value)}})}) {
            auto r = apply({"ed", "sized", {"id"}, {change}});
            EXPECT_FALSE(r.ok);
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->error.message, c.message);
            EXPECT_EQ(row(), before);
        }
    }
    // Values that fit go in as typed; the preview shows the cast without the size.
    auto fits = apply({"ed", "sized", {"id"}, {update({{"id", "1"}}, {{"code", text("xy")}, {"flags", text("011")}})}});
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(column("SELECT code || flags::text FROM ed.sized"), (std::vector<std::optional<std::string>>{"xy011"}));
    auto shown = preview_changes(*d, {"ed", "sized", {"id"}, {update({{"id", "1"}}, {{"code", text("abcdefgh")}})}});
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->statements.at(0).find("\"code\" = CAST('abcdefgh' AS character varying)"), std::string::npos)
        << shown->statements[0];
}

TEST_F(TableEdit, PagesWithoutAnOrderKeepTheirRowsAcrossEdits) {
    admin_sql(
        "DROP TABLE IF EXISTS ed.films, ed.loose; "
        "CREATE TABLE ed.films (id int PRIMARY KEY, \"user\" text, \"order\" int); "
        "INSERT INTO ed.films SELECT g, 'u' || (10 - g), g % 3 FROM generate_series(1, 9) g; "
        "CREATE TABLE ed.loose (a int, b text); "
        "INSERT INTO ed.loose SELECT g, 'x' FROM generate_series(1, 6) g; "
        "ALTER TABLE ed.films OWNER TO scram_user; ALTER TABLE ed.loose OWNER TO scram_user;");
    // An update writes a new row version elsewhere in the table: without an
    // order the edited row would move to the end of the scan.
    ASSERT_TRUE(apply({"ed", "films", {"id"}, {update({{"id", "2"}}, {{"user", text("edited")}})}}).ok);
    TablePageRequest first{"ed", "films"};
    first.limit = 5;
    TablePageRequest second = first;
    second.offset = 5;
    EXPECT_EQ(ids(page(first)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids(page(second)), (std::vector<std::int64_t>{6, 7, 8, 9}));
    // Without a key: the rows' places, the same after an edit of another row.
    admin_sql("UPDATE ed.loose SET b = 'y' WHERE a = 2;");
    auto loose = page({"ed", "loose"});
    std::vector<std::int64_t> a;
    for (const auto& r : loose.rows) a.push_back(r.at(0).get<std::int64_t>());
    EXPECT_EQ(a, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 2}));
    // Quoted names sort by the column itself, not the current user or a syntax error.
    EXPECT_EQ(ids(page({"ed", "films", std::nullopt, "\"user\""})),
              (std::vector<std::int64_t>{2, 9, 8, 7, 6, 5, 4, 3, 1}));
    EXPECT_EQ(ids(page({"ed", "films", std::nullopt, "\"order\" DESC, id"})),
              (std::vector<std::int64_t>{2, 5, 8, 1, 4, 7, 3, 6, 9}));
}

// Pages of `size` rows from offset 0 until one comes back short: the first
// column of every row, in page order.
std::vector<std::int64_t> walk(const std::function<TablePage(TablePageRequest)>& page, TablePageRequest r,
                               std::uint32_t size) {
    std::vector<std::int64_t> out;
    r.limit = size;
    for (r.offset = 0;; r.offset += size) {
        auto p = page(r);
        for (const auto& row : p.rows) out.push_back(row.at(0).get<std::int64_t>());
        if (p.rows.size() < size) break;
    }
    return out;
}

TEST_F(TableEdit, SortedPagesVisitEveryRowOnceDespiteTies) {
    // Three values among 3000 rows: without a tie-breaker each page's sort
    // of a different bound orders the ties anew, and pages repeat and skip rows.
    admin_sql(
        "DROP TABLE IF EXISTS ed.ties, ed.ties_loose, ed.ties_uniq; "
        "CREATE TABLE ed.ties (id int PRIMARY KEY, grp int); "
        "INSERT INTO ed.ties SELECT g, (g * 7919) % 3 FROM generate_series(1, 3000) g; "
        "CREATE TABLE ed.ties_loose AS SELECT * FROM ed.ties; "
        "CREATE TABLE ed.ties_uniq (code int NOT NULL, grp int); "
        "CREATE UNIQUE INDEX ties_uniq_code ON ed.ties_uniq (code); "
        "INSERT INTO ed.ties_uniq SELECT * FROM ed.ties; "
        "ANALYZE ed.ties; ANALYZE ed.ties_loose; ANALYZE ed.ties_uniq; "
        "ALTER TABLE ed.ties OWNER TO scram_user; ALTER TABLE ed.ties_loose OWNER TO scram_user; "
        "ALTER TABLE ed.ties_uniq OWNER TO scram_user;");
    struct Case {
        const char* table;
        const char* order;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"ties", "grp", 100},
        {"ties", "grp DESC -- the comment ends with its line", 70},
        {"ties_loose", "grp", 100},  // no key: the rows' places break the ties
        {"ties_uniq", "grp NULLS FIRST", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " by " + c.order);
        auto got = walk([&](TablePageRequest r) { return page(r); }, {"ed", c.table, std::nullopt, c.order}, c.size);
        ASSERT_EQ(got.size(), 3000u);
        std::set<std::int64_t> seen(got.begin(), got.end());
        EXPECT_EQ(seen.size(), 3000u);
    }
    // The user's order still comes first.
    auto desc = page({"ed", "ties", std::nullopt, "grp DESC", 0, 1000});
    EXPECT_EQ(desc.rows.front().at(1), 2);
    EXPECT_EQ(desc.rows.back().at(1), 2);
    EXPECT_EQ(ids(page({"ed", "ties", std::nullopt, "grp, id DESC", 0, 2})), (std::vector<std::int64_t>{3000, 2997}));
}

TEST_F(TableEdit, PagesOfATableWithoutAKeyFollowTheRowsPlaces) {
    // Gaps of every size: single rows, and whole blocks deleted.
    admin_sql(
        "DROP TABLE IF EXISTS ed.heap; "
        "CREATE TABLE ed.heap (a int, pad text); "
        "INSERT INTO ed.heap SELECT g, repeat('p', 40) FROM generate_series(1, 20000) g; "
        "DELETE FROM ed.heap WHERE a % 7 = 0 OR a BETWEEN 5000 AND 9000; "
        "ANALYZE ed.heap; ALTER TABLE ed.heap OWNER TO scram_user;");
    auto order = [&](const std::string& where) {
        std::vector<std::int64_t> out;
        for (const auto& v : column("SELECT a FROM ed.heap" + where + " ORDER BY ctid")) out.push_back(std::stoll(*v));
        return out;
    };
    const auto all = order("");
    ASSERT_EQ(all.size(), 13713u);
    auto read = [&](TablePageRequest r) { return page(r); };
    EXPECT_EQ(walk(read, {"ed", "heap"}, 100), all);
    EXPECT_EQ(walk(read, {"ed", "heap"}, 1000), all);
    EXPECT_EQ(walk(read, {"ed", "heap", "a % 3 = 0 -- a third"}, 100), order(" WHERE a % 3 = 0"));
    EXPECT_EQ(walk(read, {"ed", "heap", "a > 19990"}, 4), order(" WHERE a > 19990"));

    // Pages by number, on a fresh connection that knows no page yet: deep,
    // then back, then past the end.
    d = db_->connect();
    auto slice = [&](std::size_t from, std::size_t n) {
        return std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                         all.begin() + static_cast<std::ptrdiff_t>(std::min(from + n, all.size())));
    };
    for (std::uint32_t offset : {12345u, 50u, 12345u, 13700u, 6000u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(ids(page({"ed", "heap", std::nullopt, std::nullopt, offset, 100})), slice(offset, 100));
    }
    EXPECT_TRUE(page({"ed", "heap", std::nullopt, std::nullopt, 13713, 100}).rows.empty());

    // A row of the first page deleted by someone else: the next page goes
    // on after the last row shown, so no row is skipped.
    auto first = ids(page({"ed", "heap", std::nullopt, std::nullopt, 0, 5}));
    EXPECT_EQ(first, slice(0, 5));
    admin_sql("DELETE FROM ed.heap WHERE a = " + std::to_string(first[1]) + ";");
    EXPECT_EQ(ids(page({"ed", "heap", std::nullopt, std::nullopt, 5, 5})), slice(5, 5));
    // The table rewritten: its old places mean nothing.
    admin_sql("TRUNCATE ed.heap; INSERT INTO ed.heap SELECT g, 'q' FROM generate_series(1, 30) g;");
    EXPECT_EQ(ids(page({"ed", "heap", std::nullopt, std::nullopt, 5, 5})), (std::vector<std::int64_t>{6, 7, 8, 9, 10}));
}

TEST_F(TableEdit, PageColumnsSayWhichHaveADefault) {
    admin_sql(
        "DROP TABLE IF EXISTS ed.defaults; "
        "CREATE TABLE ed.defaults (id serial PRIMARY KEY, made date DEFAULT '2026-01-01', n int, "
        "  ident int GENERATED ALWAYS AS IDENTITY, twice int GENERATED ALWAYS AS (n * 2) STORED); "
        "ALTER TABLE ed.defaults OWNER TO scram_user;");
    std::map<std::string, bool> got;
    for (const auto& c : page({"ed", "defaults"}).columns) got[c.name] = c.has_default;
    EXPECT_EQ(got, (std::map<std::string, bool>{
                       {"id", true}, {"made", true}, {"n", false}, {"ident", true}, {"twice", true}}));
    EXPECT_EQ(to_json(page({"ed", "defaults"}).columns.at(2))["hasDefault"], false);
}

TEST_F(TableEdit, ALostConnectionSaysWhetherAnythingWasApplied) {
    // Triggers that end their own session: while a change runs, or while the COMMIT runs.
    admin_sql(R"sql(
DROP TABLE IF EXISTS ed.during, ed.doomed;
DROP FUNCTION IF EXISTS ed.end_session();
SET ROLE scram_user;
CREATE FUNCTION ed.end_session() RETURNS trigger LANGUAGE plpgsql AS
  $$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$;
CREATE TABLE ed.during (id int PRIMARY KEY);
CREATE TRIGGER during_change AFTER INSERT ON ed.during FOR EACH ROW EXECUTE FUNCTION ed.end_session();
CREATE TABLE ed.doomed (id int PRIMARY KEY);
CREATE CONSTRAINT TRIGGER doomed_at_commit AFTER INSERT ON ed.doomed DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW EXECUTE FUNCTION ed.end_session();
RESET ROLE;
)sql");
    auto before = apply_changes(*d, {"ed", "during", {"id"}, {insert({{"id", text("1")}})}}, false);
    ASSERT_FALSE(before);
    EXPECT_TRUE(before.error().connection_lost());
    EXPECT_EQ(before.error().message,
              "the connection was lost before the changes were committed: none of them was applied");

    SetUp();
    auto during = apply_changes(*d, {"ed", "doomed", {"id"}, {insert({{"id", text("1")}})}}, false);
    ASSERT_FALSE(during);
    EXPECT_TRUE(during.error().connection_lost());
    EXPECT_EQ(during.error().message,
              "the connection was lost while the changes were being committed: whether they were applied is unknown "
              "\xe2\x80\x94 reload the table to see before you submit them again");
    SetUp();
    EXPECT_EQ(column("SELECT count(*) FROM ed.during").at(0), "0");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
