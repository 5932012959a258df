// Recursive descent over the token list; one function per precedence level.
#include <algorithm>
#include <stdexcept>

#include "expr/expr.hpp"
#include "expr/lexer.hpp"
#include "expr/tree.hpp"

namespace brevane_meter::expr {

namespace {

using detail::Node;
using detail::Op;
using detail::Tok;
using detail::Token;

// Bounds both the parser's recursion and the evaluator's, so hostile input
// cannot exhaust the stack.
constexpr int kMaxDepth = 200;

// The first sentence of the library's message; the rest repeats the pattern.
std::string regex_problem(const boost::regex_error& e) {
    std::string m = e.what();
    if (auto dot = m.find(". "); dot != std::string::npos) m.resize(dot);
    if (!m.empty() && m.back() == '.') m.pop_back();
    return m;
}

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Parser {
  public:
    explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

    detail::Tree parse(std::string_view source) {
        detail::Tree tree;
        tree.source = std::string(source);
        if (peek().kind == Tok::End) fail("empty expression", peek().column);
        tree.root = parse_or();
        if (peek().kind != Tok::End) fail("unexpected " + describe(peek()), peek().column);
        tree.nodes = std::move(nodes_);
        return tree;
    }

  private:
    std::vector<Token> toks_;
    std::size_t pos_ = 0;
    std::vector<Node> nodes_;
    std::vector<int> depth_;  // height of each node's subtree
    int nesting_ = 0;

    [[noreturn]] static void fail(std::string_view what, int column) {
        throw ParseError(detail::error_at(what, column));
    }

    static std::string describe(const Token& t) {
        switch (t.kind) {
            case Tok::End: return "end";
            case Tok::Ident: return "'" + t.text + "'";
            case Tok::Var: return "{{" + t.text + "}}";
            case Tok::Text: return "text";
            case Tok::Number: return "number " + t.text;
            case Tok::LParen: return "'('";
            case Tok::RParen: return "')'";
            case Tok::Not: return "'!'";
            case Tok::Minus: return "'-'";
            case Tok::Plus: return "'+'";
            case Tok::Star: return "'*'";
            case Tok::Slash: return "'/'";
            case Tok::Percent: return "'%'";
            case Tok::OrOr: return "'||'";
            case Tok::AndAnd: return "'&&'";
            case Tok::EqEq: return "'=='";
            case Tok::NotEq: return "'!='";
            case Tok::Lt: return "'<'";
            case Tok::Le: return "'<='";
            case Tok::Gt: return "'>'";
            case Tok::Ge: return "'>='";
        }
        return "token";
    }

    const Token& peek() const { return toks_[pos_]; }
    const Token& take() { return toks_[pos_++]; }
    bool is_word(std::string_view w) const { return peek().kind == Tok::Ident && peek().text == w; }

    int add(Node n, int column) {
        int d = 1;
        if (n.a >= 0) d = std::max(d, depth_[n.a] + 1);
        if (n.b >= 0) d = std::max(d, depth_[n.b] + 1);
        if (d > kMaxDepth) fail("expression too deeply nested", column);
        nodes_.push_back(std::move(n));
        depth_.push_back(d);
        return static_cast<int>(nodes_.size()) - 1;
    }

    int binary(Op op, int a, int b, int column) {
        Node n;
        n.op = op;
        n.a = a;
        n.b = b;
        return add(std::move(n), column);
    }

    struct Guard {
        Parser& p;
        Guard(Parser& parser, int column) : p(parser) {
            if (++p.nesting_ > kMaxDepth) p.fail("expression too deeply nested", column);
        }
        ~Guard() { --p.nesting_; }
    };

    int parse_or() {
        int left = parse_and();
        while (peek().kind == Tok::OrOr) {
            int c = take().column;
            left = binary(Op::Or, left, parse_and(), c);
        }
        return left;
    }

    int parse_and() {
        int left = parse_eq();
        while (peek().kind == Tok::AndAnd) {
            int c = take().column;
            left = binary(Op::And, left, parse_eq(), c);
        }
        return left;
    }

    int parse_eq() {
        int left = parse_rel();
        for (;;) {
            Op op;
            if (peek().kind == Tok::EqEq)
                op = Op::Eq;
            else if (peek().kind == Tok::NotEq)
                op = Op::Ne;
            else
                return left;
            int c = take().column;
            left = binary(op, left, parse_rel(), c);
        }
    }

    int parse_rel() {
        int left = parse_text_op();
        for (;;) {
            Op op;
            switch (peek().kind) {
                case Tok::Lt: op = Op::Lt; break;
                case Tok::Le: op = Op::Le; break;
                case Tok::Gt: op = Op::Gt; break;
                case Tok::Ge: op = Op::Ge; break;
                default: return left;
            }
            int c = take().column;
            left = binary(op, left, parse_text_op(), c);
        }
    }

    int parse_text_op() {
        int left = parse_add();
        for (;;) {
            if (is_word("contains")) {
                int c = take().column;
                left = binary(Op::Contains, left, parse_add(), c);
            } else if (is_word("matches")) {
                int c = take().column;
                int pattern_column = peek().column;
                int right = parse_add();
                left = binary(Op::Matches, left, right, c);
                if (nodes_[right].op == Op::Text) {
                    // A literal pattern is compiled once here, not per evaluation.
                    try {
                        nodes_[left].re =
                            std::make_shared<const boost::regex>(nodes_[right].text, boost::regex::ECMAScript);
                    } catch (const boost::regex_error& e) {
                        fail("bad regular expression (" + regex_problem(e) + ")", pattern_column);
                    }
                }
            } else {
                return left;
            }
        }
    }

    int parse_add() {
        int left = parse_mul();
        for (;;) {
            Op op;
            if (peek().kind == Tok::Plus)
                op = Op::Add;
            else if (peek().kind == Tok::Minus)
                op = Op::Sub;
            else
                return left;
            int c = take().column;
            left = binary(op, left, parse_mul(), c);
        }
    }

    int parse_mul() {
        int left = parse_unary();
        for (;;) {
            Op op;
            switch (peek().kind) {
                case Tok::Star: op = Op::Mul; break;
                case Tok::Slash: op = Op::Div; break;
                case Tok::Percent: op = Op::Mod; break;
                default: return left;
            }
            int c = take().column;
            left = binary(op, left, parse_unary(), c);
        }
    }

    int parse_unary() {
        if (peek().kind == Tok::Not || peek().kind == Tok::Minus) {
            const Token& t = take();
            Guard g(*this, t.column);
            Node n;
            n.op = t.kind == Tok::Not ? Op::Not : Op::Neg;
            n.a = parse_unary();
            return add(std::move(n), t.column);
        }
        return parse_primary();
    }

    int parse_primary() {
        const Token& t = peek();
        Node n;
        switch (t.kind) {
            case Tok::Number:
                n.op = Op::Number;
                n.num = t.num;
                break;
            case Tok::Text:
                n.op = Op::Text;
                n.text = t.text;
                break;
            case Tok::Var:
                n.op = Op::Var;
                n.text = t.text;
                break;
            case Tok::Ident:
                if (t.text == "true" || t.text == "false") {
                    n.op = Op::Bool;
                    n.flag = t.text == "true";
                } else if (t.text == "null") {
                    n.op = Op::Null;
                } else if (t.text == "contains" || t.text == "matches") {
                    fail("unexpected '" + t.text + "'", t.column);
                } else {
                    n.op = Op::Var;
                    n.text = t.text;
                }
                break;
            case Tok::LParen: {
                Guard g(*this, t.column);
                take();
                int inner = parse_or();
                if (peek().kind != Tok::RParen) fail("expected ')' but found " + describe(peek()), peek().column);
                take();
                return inner;
            }
            default: fail("unexpected " + describe(t), t.column);
        }
        int column = t.column;
        take();
        return add(std::move(n), column);
    }
};

}  // namespace

std::expected<Expr, std::string> compile(std::string_view source) {
    auto toks = detail::tokenize(source);
    if (!toks) return std::unexpected(toks.error());
    try {
        Parser p(std::move(*toks));
        return Expr(std::make_shared<const detail::Tree>(p.parse(source)));
    } catch (const ParseError& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brevane_meter::expr
