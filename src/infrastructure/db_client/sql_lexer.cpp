#include "infrastructure/db_client/sql_lexer.hpp"

#include "support/text/ascii.hpp"
#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_horiz_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool is_newline(char c) { return c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Letters, "_" and every byte of a multi-byte character.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_part(char c) { return is_name_start(c) || is_digit(c) || c == '$'; }
bool is_op_char(char c) { return c != '\0' && std::string_view("~!@#^&|`?+-*/%<>=").find(c) != std::string_view::npos; }

class Lexer {
  public:
    Lexer(std::string_view text, SqlLexOptions o) : s_(text), o_(o) {}

    std::vector<SqlLexeme> run() {
        std::vector<SqlLexeme> out;
        while (i_ < s_.size()) out.push_back(next());
        return out;
    }

  private:
    bool at(std::size_t i, std::string_view what) const { return s_.substr(i, what.size()) == what; }
    char ch(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

    SqlLexeme token(SqlToken kind, std::size_t begin, bool closed = true) { return {kind, begin, i_, closed}; }

    SqlLexeme next() {
        const std::size_t b = i_;
        const char c = s_[i_];
        if (is_space(c)) {
            while (i_ < s_.size() && is_space(s_[i_])) ++i_;
            return token(SqlToken::Space, b);
        }
        if (at(i_, "--")) {
            while (i_ < s_.size() && !is_newline(s_[i_])) ++i_;
            return token(SqlToken::LineComment, b);
        }
        if (at(i_, "/*")) return block_comment(b);
        if (c == '\'') return string(b, b + 1, o_.standard_strings ? Escapes::None : Escapes::Backslash);
        if (c == '"') return quoted_name(b, b + 1);
        if ((c == 'e' || c == 'E') && ch(i_ + 1) == '\'') return string(b, b + 2, Escapes::Backslash);
        if ((c == 'b' || c == 'B' || c == 'x' || c == 'X') && ch(i_ + 1) == '\'')
            return string(b, b + 2, Escapes::None);
        if ((c == 'u' || c == 'U') && ch(i_ + 1) == '&') {
            if (ch(i_ + 2) == '\'') return string(b, b + 3, Escapes::None);
            if (ch(i_ + 2) == '"') return quoted_name(b, b + 3);
        }
        if (c == '$') return dollar(b);
        if (is_digit(c) || (c == '.' && is_digit(ch(i_ + 1)))) return number(b);
        if (is_name_start(c)) {
            while (i_ < s_.size() && is_name_part(s_[i_])) ++i_;
            return token(SqlToken::Word, b);
        }
        ++i_;
        if (c == ';') return token(SqlToken::Semicolon, b);
        if (c == '(' || c == ')' || c == '[' || c == ']' || c == ',' || c == '.' || c == ':')
            return token(SqlToken::Punctuation, b);
        if (is_op_char(c)) {
            // An operator ends where a comment begins.
            while (i_ < s_.size() && is_op_char(s_[i_]) && !at(i_, "--") && !at(i_, "/*")) ++i_;
            return token(SqlToken::Operator, b);
        }
        return token(SqlToken::Other, b);
    }

    SqlLexeme block_comment(std::size_t b) {
        int depth = 0;
        while (i_ < s_.size()) {
            if (at(i_, "/*")) {
                ++depth;
                i_ += 2;
            } else if (at(i_, "*/")) {
                i_ += 2;
                if (--depth == 0) return token(SqlToken::BlockComment, b);
            } else {
                ++i_;
            }
        }
        return token(SqlToken::BlockComment, b, false);
    }

    enum class Escapes { None, Backslash };

    // A string from its body's first byte. Two quotes in a row stay inside;
    // a closing quote followed by white space with a line break and another
    // quote continues the same string.
    SqlLexeme string(std::size_t b, std::size_t body, Escapes esc) {
        i_ = body;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\\' && esc == Escapes::Backslash) {
                i_ += 2;
                continue;
            }
            if (c != '\'') {
                ++i_;
                continue;
            }
            if (ch(i_ + 1) == '\'') {
                i_ += 2;
                continue;
            }
            ++i_;
            if (auto more = continuation(i_)) {
                i_ = *more;
                continue;
            }
            return token(SqlToken::String, b);
        }
        i_ = s_.size();
        return token(SqlToken::String, b, false);
    }

    // Where a string continues after its closing quote: past horizontal
    // space and line comments, a line break, then any white space and line
    // comments, a quote.
    std::optional<std::size_t> continuation(std::size_t j) const {
        auto line_comment = [&](std::size_t& k) {
            if (!at(k, "--")) return false;
            while (k < s_.size() && !is_newline(s_[k])) ++k;
            return true;
        };
        while (j < s_.size() && (is_horiz_space(s_[j]) || line_comment(j))) {
            if (j < s_.size() && is_horiz_space(s_[j])) ++j;
        }
        if (j >= s_.size() || !is_newline(s_[j])) return std::nullopt;
        while (j < s_.size()) {
            if (is_space(s_[j])) {
                ++j;
            } else if (at(j, "--")) {
                std::size_t k = j;
                line_comment(k);
                if (k >= s_.size()) return std::nullopt;  // a comment must end in a line break
                j = k;
            } else {
                break;
            }
        }
        if (ch(j) != '\'') return std::nullopt;
        return j + 1;
    }

    SqlLexeme quoted_name(std::size_t b, std::size_t body) {
        i_ = body;
        while (i_ < s_.size()) {
            if (s_[i_] != '"') {
                ++i_;
                continue;
            }
            if (ch(i_ + 1) == '"') {
                i_ += 2;
                continue;
            }
            ++i_;
            return token(SqlToken::QuotedName, b);
        }
        return token(SqlToken::QuotedName, b, false);
    }

    SqlLexeme dollar(std::size_t b) {
        std::size_t j = b + 1;
        if (is_digit(ch(j))) {
            while (j < s_.size() && is_digit(s_[j])) ++j;
            i_ = j;
            return token(SqlToken::Param, b);
        }
        // A tag: a name without "$", between two "$" (or none: "$$").
        if (ch(j) != '$') {
            if (!is_name_start(ch(j))) {
                i_ = b + 1;
                return token(SqlToken::Other, b);
            }
            while (j < s_.size() && is_name_part(s_[j]) && s_[j] != '$') ++j;
            if (ch(j) != '$') {
                i_ = b + 1;
                return token(SqlToken::Other, b);
            }
        }
        const std::string_view delim = s_.substr(b, j + 1 - b);
        const auto close = s_.find(delim, j + 1);
        if (close == std::string_view::npos) {
            i_ = s_.size();
            return token(SqlToken::DollarText, b, false);
        }
        i_ = close + delim.size();
        return token(SqlToken::DollarText, b);
    }

    SqlLexeme number(std::size_t b) {
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        // "1..10" is a number and "..".
        if (ch(i_) == '.' && ch(i_ + 1) != '.') {
            ++i_;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (ch(i_) == 'e' || ch(i_) == 'E') {
            std::size_t j = i_ + 1;
            if (ch(j) == '+' || ch(j) == '-') ++j;
            if (is_digit(ch(j))) {
                while (j < s_.size() && is_digit(s_[j])) ++j;
                i_ = j;
            }
        }
        return token(SqlToken::Number, b);
    }

    std::string_view s_;
    SqlLexOptions o_;
    std::size_t i_ = 0;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The body of U&"..." with its escapes decoded.
std::optional<std::string> decode_unicode_name(std::string_view body, char esc) {
    std::string out;
    std::uint32_t high = 0;  // a pending first half of a surrogate pair
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != esc) {
            if (high) return std::nullopt;
            out.push_back(body[i++]);
            continue;
        }
        if (i + 1 < body.size() && body[i + 1] == esc) {
            if (high) return std::nullopt;
            out.push_back(esc);
            i += 2;
            continue;
        }
        std::size_t digits = 4, start = i + 1;
        if (i + 1 < body.size() && body[i + 1] == '+') {
            digits = 6;
            start = i + 2;
        }
        if (start + digits > body.size()) return std::nullopt;
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            int v = hex_value(body[start + k]);
            if (v < 0) return std::nullopt;
            cp = cp * 16 + static_cast<std::uint32_t>(v);
        }
        i = start + digits;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (high) return std::nullopt;
            high = cp;
            continue;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!high) return std::nullopt;
            cp = 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00);
            high = 0;
        } else if (high) {
            return std::nullopt;
        }
        if (cp == 0 || cp > 0x10FFFF) return std::nullopt;
        support::text::append_utf8(out, cp);
    }
    if (high) return std::nullopt;
    return out;
}

std::string undouble(std::string_view body, char quote) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        out.push_back(body[i]);
        if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
    }
    return out;
}

std::size_t next_solid(const std::vector<SqlLexeme>& tokens, std::size_t i) {
    while (i < tokens.size() && is_blank(tokens[i])) ++i;
    return i;
}

// Length of a white-space character (ASCII or Unicode White_Space, UTF-8)
// starting at i, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
    if (c == 0xE2 && b(i + 1) == 0x80 &&
        ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xA8 || b(i + 2) == 0xA9 || b(i + 2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
    return 0;
}

DbError single_statement_error() { return db_error_from_message("only a single SQL statement is allowed"); }

}  // namespace

std::vector<SqlLexeme> lex_sql(std::string_view text, SqlLexOptions options) { return Lexer(text, options).run(); }

std::optional<std::string> sql_name(std::string_view text, const std::vector<SqlLexeme>& tokens, std::size_t index) {
    if (index >= tokens.size()) return std::nullopt;
    const auto& t = tokens[index];
    const auto raw = text.substr(t.begin, t.end - t.begin);
    if (t.kind == SqlToken::Word) return support::text::ascii_lower(raw);
    if (t.kind != SqlToken::QuotedName) return std::nullopt;
    const bool unicode = raw.front() != '"';
    std::string_view body = raw.substr(unicode ? 3 : 1);
    if (t.closed && !body.empty()) body.remove_suffix(1);
    std::string name = undouble(body, '"');
    if (!unicode) return name;
    char esc = '\\';
    std::size_t k = next_solid(tokens, index + 1);
    if (k < tokens.size() && sql_name(text, tokens, k) == "uescape") {
        std::size_t e = next_solid(tokens, k + 1);
        if (e < tokens.size() && tokens[e].kind == SqlToken::String && tokens[e].end - tokens[e].begin == 3)
            esc = text[tokens[e].begin + 1];
    }
    return decode_unicode_name(name, esc);
}

std::vector<std::string> sql_leading_words(std::string_view text, std::size_t n, SqlLexOptions options) {
    std::vector<std::string> words;
    const auto tokens = lex_sql(text, options);
    for (const auto& t : tokens) {
        if (words.size() >= n) break;
        if (is_blank(t)) continue;
        if (t.kind != SqlToken::Word) break;
        std::string w(text.substr(t.begin, t.end - t.begin));
        for (auto& c : w)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        words.push_back(std::move(w));
    }
    return words;
}

std::vector<std::string> sql_called_names(std::string_view text, SqlLexOptions options) {
    std::vector<std::string> names;
    const auto tokens = lex_sql(text, options);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != SqlToken::Word && tokens[i].kind != SqlToken::QuotedName) continue;
        std::size_t k = next_solid(tokens, i + 1);
        // U&"..." UESCAPE '!' (
        if (tokens[i].kind == SqlToken::QuotedName && text[tokens[i].begin] != '"' &&
            sql_name(text, tokens, k) == "uescape") {
            const std::size_t e = next_solid(tokens, k + 1);
            if (e < tokens.size() && tokens[e].kind == SqlToken::String) k = next_solid(tokens, e + 1);
        }
        if (k >= tokens.size() || tokens[k].kind != SqlToken::Punctuation || text[tokens[k].begin] != '(') continue;
        if (auto name = sql_name(text, tokens, i)) names.push_back(std::move(*name));
    }
    return names;
}

std::optional<std::size_t> find_top_level_semicolon(std::string_view text, SqlLexOptions options) {
    for (const auto& t : lex_sql(text, options))
        if (t.kind == SqlToken::Semicolon) return t.begin;
    return std::nullopt;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        const auto n = space_at(text, b);
        if (!n) break;
        b += n;
    }
    std::size_t e = text.size();
    while (e > b) {
        // The start of the last character before e.
        std::size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && e - k < 4) --k;
        const auto n = space_at(text, k);
        if (!n || k + n != e) break;
        e = k;
    }
    return text.substr(b, e - b);
}

bool is_blank_text(std::string_view text) { return trim_unicode_space(text).empty(); }

std::expected<std::string, DbError> ensure_single_statement(std::string_view text) {
    const auto t = trim_unicode_space(text);
    if (t.empty()) return std::unexpected(db_error_from_message("no SQL statement given"));
    std::optional<std::size_t> cut[2];
    for (int mode = 0; mode < 2; ++mode) {
        const auto tokens = lex_sql(t, {mode == 0});
        for (const auto& tk : tokens) {
            if (tk.kind != SqlToken::Semicolon) continue;
            if (!is_blank_text(t.substr(tk.end))) return std::unexpected(single_statement_error());
            cut[mode] = tk.begin;
            break;
        }
    }
    // The two readings of plain strings must agree on where the statement ends.
    if (cut[0] != cut[1]) return std::unexpected(single_statement_error());
    if (!cut[0]) return std::string(t);
    return std::string(trim_unicode_space(t.substr(0, *cut[0])));
}

std::expected<void, DbError> check_fragment(std::string_view text) {
    for (bool standard : {true, false})
        if (find_top_level_semicolon(text, {standard}))
            return std::unexpected(db_error_from_message("this fragment must not contain a top-level \";\""));
    return {};
}

}  // namespace brevane_lib::infrastructure::db_client
