#pragma once
// Splits an expression source into tokens, each with its column.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_meter::expr::detail {

enum class Tok {
    End,
    Ident,
    Var,
    Text,
    Number,
    LParen,
    RParen,
    Not,
    Minus,
    Plus,
    Star,
    Slash,
    Percent,
    OrOr,
    AndAnd,
    EqEq,
    NotEq,
    Lt,
    Le,
    Gt,
    Ge,
};

struct Token {
    Tok kind = Tok::End;
    int column = 1;
    std::string text;  // Ident, Var name, decoded Text, Number spelling
    double num = 0;
};

// Errors are already in the "expression: <what> at column N" form.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view src);

std::string error_at(std::string_view what, int column);

}  // namespace brevane_meter::expr::detail
