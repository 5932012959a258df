#include "expr/lexer.hpp"

#include <charconv>
#include <cstdio>
#include <cstdint>

namespace brevane_meter::expr::detail {

std::string error_at(std::string_view what, int column) {
    // Control characters (a NUL above all) are escaped: the message travels as C text too.
    std::string shown;
    for (unsigned char c : what) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            shown += b;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return "expression: " + shown + " at column " + std::to_string(column);
}

namespace {

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string shown(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        static const char* hex = "0123456789ABCDEF";
        std::string s = "byte 0x";
        s += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
        s += hex[static_cast<unsigned char>(c) & 0xF];
        return s;
    }
    return std::string("'") + c + "'";
}

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto col = [](std::size_t at) { return static_cast<int>(at) + 1; };
    auto push = [&](Tok k, std::size_t at, std::size_t len) {
        out.push_back(Token{k, col(at), {}, 0});
        i = at + len;
    };
    while (i < n) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        std::size_t at = i;
        char d = i + 1 < n ? s[i + 1] : '\0';
        if (ident_start(c)) {
            while (i < n && ident_char(s[i])) ++i;
            out.push_back(Token{Tok::Ident, col(at), std::string(s.substr(at, i - at)), 0});
        } else if (digit(c) || (c == '.' && digit(d))) {
            while (i < n && digit(s[i])) ++i;
            if (i < n && s[i] == '.') {
                ++i;
                if (i >= n || !digit(s[i])) return std::unexpected(error_at("bad number", col(at)));
                while (i < n && digit(s[i])) ++i;
            }
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                ++i;
                if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
                if (i >= n || !digit(s[i])) return std::unexpected(error_at("bad number", col(at)));
                while (i < n && digit(s[i])) ++i;
            }
            if (i < n && ident_char(s[i])) return std::unexpected(error_at("bad number", col(at)));
            Token t{Tok::Number, col(at), std::string(s.substr(at, i - at)), 0};
            auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.num);
            if (ec != std::errc() || p != t.text.data() + t.text.size())
                return std::unexpected(error_at("bad number", col(at)));
            out.push_back(std::move(t));
        } else if (c == '\'' || c == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < n) {
                char x = s[i++];
                if (x == c) {
                    closed = true;
                    break;
                }
                if (x != '\\') {
                    text += x;
                    continue;
                }
                if (i >= n) break;
                char e = s[i++];
                switch (e) {
                    case 'n': text += '\n'; break;
                    case 't': text += '\t'; break;
                    case 'r': text += '\r'; break;
                    case 'b': text += '\b'; break;
                    case 'f': text += '\f'; break;
                    case 'v': text += '\v'; break;
                    case '0': text += '\0'; break;
                    case 'u': {
                        const int at_escape = col(i - 2);
                        auto hex4 = [&](std::uint32_t& cp) {
                            if (i + 4 > n) return false;
                            auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 4, cp, 16);
                            if (ec != std::errc() || p != s.data() + i + 4) return false;
                            i += 4;
                            return true;
                        };
                        std::uint32_t cp = 0;
                        if (!hex4(cp)) return std::unexpected(error_at("bad \\u escape", at_escape));
                        if (cp >= 0xD800 && cp <= 0xDBFF) {  // a UTF-16 pair spells one code point
                            std::uint32_t low = 0;
                            if (!(i + 2 <= n && s[i] == '\\' && s[i + 1] == 'u'))
                                return std::unexpected(error_at("bad \\u escape", at_escape));
                            i += 2;
                            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                                return std::unexpected(error_at("bad \\u escape", at_escape));
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return std::unexpected(error_at("bad \\u escape", at_escape));
                        }
                        put_utf8(text, cp);
                        break;
                    }
                    default: text += e;  // \\ \' \" and any other character stand for themselves
                }
            }
            if (!closed) return std::unexpected(error_at("unterminated text", col(at)));
            out.push_back(Token{Tok::Text, col(at), std::move(text), 0});
        } else if (c == '{' && d == '{') {
            auto close = s.find("}}", i + 2);
            if (close == std::string_view::npos) return std::unexpected(error_at("unterminated {{", col(at)));
            auto name = s.substr(i + 2, close - i - 2);
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            if (name.empty()) return std::unexpected(error_at("empty variable name", col(at)));
            out.push_back(Token{Tok::Var, col(at), std::string(name), 0});
            i = close + 2;
        } else if (c == '(') {
            push(Tok::LParen, at, 1);
        } else if (c == ')') {
            push(Tok::RParen, at, 1);
        } else if (c == '+') {
            push(Tok::Plus, at, 1);
        } else if (c == '-') {
            push(Tok::Minus, at, 1);
        } else if (c == '*') {
            push(Tok::Star, at, 1);
        } else if (c == '/') {
            push(Tok::Slash, at, 1);
        } else if (c == '%') {
            push(Tok::Percent, at, 1);
        } else if (c == '!') {
            if (d == '=')
                push(Tok::NotEq, at, 2);
            else
                push(Tok::Not, at, 1);
        } else if (c == '=') {
            if (d != '=') return std::unexpected(error_at("unexpected '=' (compare with ==)", col(at)));
            push(Tok::EqEq, at, 2);
        } else if (c == '<') {
            if (d == '=')
                push(Tok::Le, at, 2);
            else
                push(Tok::Lt, at, 1);
        } else if (c == '>') {
            if (d == '=')
                push(Tok::Ge, at, 2);
            else
                push(Tok::Gt, at, 1);
        } else if (c == '&') {
            if (d != '&') return std::unexpected(error_at("unexpected '&' (use &&)", col(at)));
            push(Tok::AndAnd, at, 2);
        } else if (c == '|') {
            if (d != '|') return std::unexpected(error_at("unexpected '|' (use ||)", col(at)));
            push(Tok::OrOr, at, 2);
        } else {
            return std::unexpected(error_at("unexpected character " + shown(c), col(at)));
        }
    }
    out.push_back(Token{Tok::End, col(n), {}, 0});
    return out;
}

}  // namespace brevane_meter::expr::detail
