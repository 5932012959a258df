#pragma once
// PostgreSQL's lexical rules, as far as the client needs them to know where a
// statement ends, what its leading words are and which functions it calls:
// white space, line and nested block comments, words, quoted names (also
// U&"..."), strings (standard, E'...' with backslash escapes, B'', X'',
// U&'', and quote continuation across a line break), dollar-quoted text with
// or without a tag, numbers, parameters, operators and punctuation.
//
// A string without a prefix follows standard_conforming_strings: with it off
// the server reads backslash escapes in every string. The checks that refuse
// text (a second statement, a semicolon in a fragment) look at the text both
// ways, so they hold whatever the server's setting.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/db_client/db_error.hpp"

namespace brevane_lib::infrastructure::db_client {

enum class SqlToken {
    Space,
    LineComment,
    BlockComment,
    Word,        // an unquoted name or keyword
    QuotedName,  // "..." or U&"..."
    String,      // '...', E'...', B'...', X'...', U&'...'
    DollarText,  // $$...$$, $tag$...$tag$
    Number,
    Param,  // $1
    Operator,
    Punctuation,  // ( ) [ ] , . :
    Semicolon,
    Other,  // a byte that starts no token (the server refuses it)
};

struct SqlLexeme {
    SqlToken kind = SqlToken::Other;
    std::size_t begin = 0;  // byte range in the text
    std::size_t end = 0;
    // False for a string, quoted name, dollar text or block comment that the
    // text ends inside.
    bool closed = true;
};

struct SqlLexOptions {
    // The server's standard_conforming_strings: a plain '...' string keeps
    // its backslashes as they are.
    bool standard_strings = true;
};

std::vector<SqlLexeme> lex_sql(std::string_view text, SqlLexOptions options = {});

// Comments and white space carry no meaning between tokens.
inline bool is_blank(const SqlLexeme& t) {
    return t.kind == SqlToken::Space || t.kind == SqlToken::LineComment || t.kind == SqlToken::BlockComment;
}

// The name a word or quoted name stands for: a word folded to lower case
// (ASCII letters only, as the server does), a quoted name as written with its
// doubled quotes made single and, for U&"...", its escapes decoded (with the
// UESCAPE character that follows it, if any). None for other tokens and for a
// U& name whose escapes are invalid.
std::optional<std::string> sql_name(std::string_view text, const std::vector<SqlLexeme>& tokens, std::size_t index);

// The first words of a statement, upper-cased, before any other token.
std::vector<std::string> sql_leading_words(std::string_view text, std::size_t n, SqlLexOptions options = {});

// The names of the functions the text calls: each name (a word or quoted
// name, the last part of a qualified one) that is followed by "(".
std::vector<std::string> sql_called_names(std::string_view text, SqlLexOptions options = {});

// Byte index of the first ";" outside strings, quoted names, dollar text and
// comments, or none.
std::optional<std::size_t> find_top_level_semicolon(std::string_view text, SqlLexOptions options = {});

// The one statement of a text: trimmed, without one trailing ";". Fails
// with "no SQL statement given" for a blank text and "only a single SQL
// statement is allowed" when anything follows the first ";" (under either
// reading of plain strings).
std::expected<std::string, DbError> ensure_single_statement(std::string_view text);

// A WHERE or ORDER BY fragment holds no top-level ";" (under either reading
// of plain strings): "this fragment must not contain a top-level \";\"".
std::expected<void, DbError> check_fragment(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);
// Whether a text is empty or white space only.
bool is_blank_text(std::string_view text);

}  // namespace brevane_lib::infrastructure::db_client
