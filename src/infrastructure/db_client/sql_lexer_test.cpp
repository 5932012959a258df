// The lexer of statement texts as tables of texts: where a statement ends,
// the one-statement and fragment checks, the leading words and the names of
// called functions.
#include <gtest/gtest.h>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/sql_lexer.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

// Which ";" of the text (counting every ";" byte from 0) is the first one at
// top level, or -1 for none.
int top_level_ordinal(std::string_view text, bool standard) {
    auto at = find_top_level_semicolon(text, {standard});
    if (!at) return -1;
    int n = 0;
    for (std::size_t i = 0; i < *at; ++i) n += text[i] == ';';
    return n;
}

TEST(SqlLexer, TopLevelSemicolonsUnderBothReadingsOfPlainStrings) {
    struct Case {
        const char* sql;
        int standard;  // standard_conforming_strings on
        int escaped;   // off: plain strings take backslash escapes
    };
    const Case cases[] = {
        {"SELECT 1; SELECT 2", 0, 0},
        {"SELECT 'a;b'; x", 1, 1},
        {"SELECT 'it''s;'; x", 1, 1},
        {"SELECT \"a;\"\"b\"; x", 1, 1},
        {"SELECT $$;$$; x", 1, 1},
        {"SELECT $body$ ; $$ ; $body$; x", 2, 2},
        {"SELECT $x$ $y$ ; $x$ ; x", 1, 1},
        {"SELECT $1 ;", 0, 0},         // a parameter, no dollar quote
        {"SELECT $1$ ; $1$", 0, 0},    // a tag cannot start with a digit
        {"SELECT a$b$ ; x$b$", 0, 0},  // "$" inside a name is part of it
        {"SELECT 1 -- ;\n; x", 1, 1},
        {"SELECT 1 -- ;\r; x", 1, 1},
        {"SELECT /* /* ; */ ; */ 1; x", 2, 2},
        {"SELECT 1 */* ; */ ; x", 1, 1},  // an operator ends where a comment begins
        {"SELECT 1 +-- ;\n ; x", 1, 1},
        {"SELECT E'\\';'; x", 1, 1},             // E'\'' keeps the quote inside
        {"SELECT e'\\\\'; x", 0, 0},             // an escaped backslash, then the end
        {"SELECT '\\';'; x", 0, 1},              // only with backslash escapes is the quote kept
        {"SELECT typE'\\';' ; x", 0, 1},         // a name ending in E is no E-string
        {"SELECT 'a'\n'b;' ; x", 1, 1},          // continued across a line break
        {"SELECT E'a' -- c\n'\\';' ; x", 1, 1},  // a continued E-string keeps its escapes
        {"SELECT 'a' '\\';' ; x", 0, 1},         // no line break: a new string
        {"SELECT U&'\\0061;' ; x", 1, 1},        // U& strings take no backslash escapes
        {"SELECT U&\"a;b\" ; x", 1, 1},
        {"SELECT B'01;' ; x", 1, 1},
        {"SELECT x::text; y", 0, 0},
        {"SELECT 'open ; x", -1, -1},
        {"SELECT \"open ; x", -1, -1},
        {"SELECT /* open /* */ ; x", -1, -1},
        {"SELECT $q$ open ; x", -1, -1},
        {";", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(top_level_ordinal(c.sql, true), c.standard);
        EXPECT_EQ(top_level_ordinal(c.sql, false), c.escaped);
    }
    EXPECT_EQ(find_top_level_semicolon("$1 ;"), 3u);
}

TEST(SqlLexer, OneStatementOnly) {
    const std::string single = "only a single SQL statement is allowed";
    const std::string none = "no SQL statement given";
    struct Case {
        const char* sql;
        std::string statement;  // or the error
        bool ok;
    };
    const Case cases[] = {
        {"  SELECT 1;  ", "SELECT 1", true},
        {"SELECT 1 ;", "SELECT 1", true},
        {"\xc2\xa0SELECT 1\xe3\x80\x80", "SELECT 1", true},  // Unicode white space at the ends
        {";", "", true},
        {"SELECT $$a;b$$;", "SELECT $$a;b$$", true},
        {"SELECT 1 -- no ; here", "SELECT 1 -- no ; here", true},
        {"/* /* */ SELECT 1; */ SELECT 2", "/* /* */ SELECT 1; */ SELECT 2", true},
        {"SELECT E'\\'; DROP TABLE t; --'", "SELECT E'\\'; DROP TABLE t; --'", true},
        {"SELECT 1; SELECT 2", single, false},
        {"SELECT 1; -- done", single, false},
        {"SELECT 1;;", single, false},
        {"SELECT 1; COMMIT; DROP TABLE t", single, false},
        {"SELECT '\\'; DROP TABLE t; --'", single, false},  // a statement under standard strings
        {"SELECT 'a\\'';'", single, false},                 // the two readings end it apart
        {"   \n\t ", none, false},
        {"", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = ensure_single_statement(c.sql);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().message);
        if (r)
            EXPECT_EQ(*r, c.statement);
        else
            EXPECT_EQ(r.error().message, c.statement);
    }
}

TEST(SqlLexer, FragmentsHoldNoTopLevelSemicolon) {
    for (const char* ok : {"note = 'a;b'", "id > 1 -- ;\n", "x = $$;$$", "\"a;b\" DESC", ""})
        EXPECT_TRUE(check_fragment(ok)) << ok;
    for (const char* bad : {"a = 1; DROP TABLE t", "note = '\\'; x'", "id DESC;"}) {
        auto r = check_fragment(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "this fragment must not contain a top-level \";\"");
    }
}

TEST(SqlLexer, LeadingWordsAndStatementKinds) {
    EXPECT_EQ(sql_leading_words("  -- c\n/* b */ begin work", 3), (std::vector<std::string>{"BEGIN", "WORK"}));
    EXPECT_EQ(sql_leading_words("(SELECT 1)", 2), std::vector<std::string>{});
    struct Case {
        const char* sql;
        StatementKind kind;
    };
    const Case cases[] = {
        {"/* /* */ SELECT 1 */ COMMIT", StatementKind::TransactionControl},  // the comment nests
        {"/* c */ end", StatementKind::TransactionControl},
        {"COPY t TO STDOUT", StatementKind::CopyStdio},
        {"COPY t TO 'stdout.csv'", StatementKind::Ordinary},  // a file name, not the word
        {"COPY \"stdin\" FROM '/x'", StatementKind::Ordinary},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_statement(c.sql), c.kind) << c.sql;
}

TEST(SqlLexer, CalledFunctionNames) {
    const std::string sql =
        "SELECT public.dblink_exec ('x'), \"dblink\"(1), U&\"\\0064blink_x\"(2), f /* c */ (3), 'g(', $$h($$, "
        "COUNT(*), U&\"d!0061\" UESCAPE '!'(4), \"Mixed\"(5) -- i(\n";
    EXPECT_EQ(sql_called_names(sql),
              (std::vector<std::string>{"dblink_exec", "dblink", "dblink_x", "f", "count", "da", "Mixed"}));
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
