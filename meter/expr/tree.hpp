#pragma once
// The compiled form of an expression: a flat list of nodes, children referred
// to by index, the root last.
#include <cstdint>
#include <memory>
#include <boost/regex.hpp>
#include <string>
#include <vector>

namespace brevane_meter::expr::detail {

enum class Op : std::uint8_t {
    Null,
    Bool,
    Number,
    Text,  // literals
    Var,
    Not,
    Neg,
    Or,
    And,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Contains,
    Matches,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
};

struct Node {
    Op op = Op::Null;
    std::int32_t a = -1, b = -1;
    bool flag = false;                       // Bool literal
    double num = 0;                          // Number literal
    std::string text;                        // Text literal, or the Var name
    std::shared_ptr<const boost::regex> re;  // Matches with a literal pattern
};

struct Tree {
    std::string source;
    std::vector<Node> nodes;
    std::int32_t root = -1;
};

}  // namespace brevane_meter::expr::detail
