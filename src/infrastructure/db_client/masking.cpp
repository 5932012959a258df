#include "infrastructure/db_client/masking.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "infrastructure/db_client/sql_lexer.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// Unicode White_Space, as UTF-8 at position i; its length, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (c == 0xE2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (white_space_at(s, i)) return true;
    return false;
}

bool is_literal(const SqlLexeme& t) { return t.kind == SqlToken::String || t.kind == SqlToken::DollarText; }

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The values of "password=" keys of a connection string written inside a
// literal, as "***". In the literal's text a quoted value reads ''...''.
std::string mask_conninfo_password(std::string_view text) {
    std::string out;
    std::size_t pos = 0, i = 0;
    constexpr std::string_view kKey = "password";
    while (i + kKey.size() <= text.size()) {
        const bool word_start =
            i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        if (!word_start || !ieq(text.substr(i, kKey.size()), kKey)) {
            ++i;
            continue;
        }
        std::size_t j = i + kKey.size();
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= text.size() || text[j] != '=') {
            i = j;
            continue;
        }
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        std::size_t end = j;
        if (text.substr(j, 2) == "''") {
            // Up to the closing doubled quote, past backslash escapes inside the value.
            end = j + 2;
            while (end < text.size() && text.substr(end, 2) != "''") end += text[end] == '\\' ? 2 : 1;
            end = std::min(text.size(), end + 2);
        } else {
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '\'')
                ++end;
        }
        if (end == j) {
            i = j;
            continue;
        }
        out.append(text.substr(pos, j - pos));
        out.append("***");
        pos = i = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string mask_sql_passwords(std::string_view sql) {
    // Strings read as the server reads them by default (standard_conforming_strings on).
    const auto tokens = lex_sql(sql);
    std::string out;
    std::size_t pos = 0;
    std::optional<std::size_t> password_word;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& t = tokens[k];
        if (is_blank(t)) continue;
        const bool after_password = password_word.has_value();
        password_word.reset();
        if (t.kind == SqlToken::Word && ieq(sql.substr(t.begin, t.end - t.begin), "password")) {
            password_word = k;
            continue;
        }
        if (!is_literal(t)) continue;
        out.append(sql.substr(pos, t.begin - pos));
        if (after_password)
            out.append("'***'");
        else
            out.append(mask_url_password(mask_conninfo_password(sql.substr(t.begin, t.end - t.begin))));
        pos = t.end;
    }
    out.append(sql.substr(pos));
    return out;
}

std::string mask_url_password(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        const auto start = scheme + 3;
        const auto at = text.find('@', start);
        if (at != std::string_view::npos) {
            auto cand = text.substr(start, at - start);
            auto colon = cand.find(':');
            if (!cand.empty() && cand.find('/') == std::string_view::npos && !has_white_space(cand) &&
                colon != std::string_view::npos) {
                out.append(text.substr(pos, start + colon + 1 - pos));
                out.append("***@");
                pos = at + 1;
                continue;
            }
        }
        out.append(text.substr(pos, start - pos));
        pos = start;
    }
}

}  // namespace brevane_lib::infrastructure::db_client
