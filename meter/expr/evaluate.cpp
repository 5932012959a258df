// Tree walking evaluator. Literal texts are borrowed from the tree, so most
// evaluations allocate nothing beyond what the lookup itself returns.
#include <cmath>

#include "expr/expr.hpp"
#include "expr/tree.hpp"
#include "expr/value.hpp"

namespace brevane_meter::expr {

namespace {

using detail::Node;
using detail::Op;
using detail::Tree;

struct Value {
    enum Kind : unsigned char { Null, Bool, Number, Text } kind = Null;
    bool flag = false;
    bool owned = false;
    double num = 0;
    std::string_view borrowed;
    std::string own;

    static Value null() { return {}; }
    static Value boolean(bool b) {
        Value v;
        v.kind = Bool;
        v.flag = b;
        return v;
    }
    static Value number(double d) {
        if (!std::isfinite(d)) return null();
        Value v;
        v.kind = Number;
        v.num = d;
        return v;
    }
    static Value view(std::string_view s) {
        Value v;
        v.kind = Text;
        v.borrowed = s;
        return v;
    }
    static Value text(std::string s) {
        Value v;
        v.kind = Text;
        v.owned = true;
        v.own = std::move(s);
        return v;
    }

    std::string_view str() const { return owned ? std::string_view(own) : borrowed; }

    bool truthy() const {
        switch (kind) {
            case Null: return false;
            case Bool: return flag;
            case Number: return num != 0;
            case Text: {
                auto s = str();
                return !(s.empty() || s == "0" || s == "false");
            }
        }
        return false;
    }

    std::optional<double> as_number() const {
        if (kind == Number) return num;
        if (kind == Text) return detail::read_number(str());
        return std::nullopt;
    }

    // Text form without allocating when the value already is text.
    std::string_view as_text(std::string& scratch) const {
        switch (kind) {
            case Null: return {};
            case Bool: return flag ? "true" : "false";
            case Number: scratch = detail::write_number(num); return scratch;
            case Text: return str();
        }
        return {};
    }

    std::string to_string() && {
        if (kind == Text) return owned ? std::move(own) : std::string(borrowed);
        std::string scratch;
        return std::string(as_text(scratch));
    }
};

// Three-way comparison: numeric when both sides are numbers, else by text.
int compare(const Value& x, const Value& y) {
    auto nx = x.as_number();
    if (nx) {
        if (auto ny = y.as_number()) return *nx < *ny ? -1 : (*nx > *ny ? 1 : 0);
    }
    std::string sx, sy;
    int c = x.as_text(sx).compare(y.as_text(sy));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

class Evaluator {
  public:
    Evaluator(const Tree& t, const Lookup& lookup) : t_(t), lookup_(lookup) {}

    Value eval(std::int32_t i) const {
        const Node& n = t_.nodes[static_cast<std::size_t>(i)];
        switch (n.op) {
            case Op::Null: return Value::null();
            case Op::Bool: return Value::boolean(n.flag);
            case Op::Number: return Value::number(n.num);
            case Op::Text: return Value::view(n.text);
            case Op::Var: {
                if (!lookup_) return Value::null();
                auto v = lookup_(n.text);
                return v ? Value::text(std::move(*v)) : Value::null();
            }
            case Op::Not: return Value::boolean(!eval(n.a).truthy());
            case Op::Neg: {
                auto x = eval(n.a).as_number();
                return x ? Value::number(-*x) : Value::null();
            }
            case Op::Or: return Value::boolean(eval(n.a).truthy() || eval(n.b).truthy());
            case Op::And: return Value::boolean(eval(n.a).truthy() && eval(n.b).truthy());
            case Op::Eq: return Value::boolean(compare(eval(n.a), eval(n.b)) == 0);
            case Op::Ne: return Value::boolean(compare(eval(n.a), eval(n.b)) != 0);
            case Op::Lt: return Value::boolean(compare(eval(n.a), eval(n.b)) < 0);
            case Op::Le: return Value::boolean(compare(eval(n.a), eval(n.b)) <= 0);
            case Op::Gt: return Value::boolean(compare(eval(n.a), eval(n.b)) > 0);
            case Op::Ge: return Value::boolean(compare(eval(n.a), eval(n.b)) >= 0);
            case Op::Contains: {
                Value x = eval(n.a), y = eval(n.b);
                std::string sx, sy;
                return Value::boolean(x.as_text(sx).find(y.as_text(sy)) != std::string_view::npos);
            }
            case Op::Matches: return Value::boolean(matches(n));
            case Op::Add: {
                Value x = eval(n.a), y = eval(n.b);
                if (auto nx = x.as_number())
                    if (auto ny = y.as_number()) return Value::number(*nx + *ny);
                std::string sx, sy;
                auto tx = x.as_text(sx), ty = y.as_text(sy);
                std::string joined;
                joined.reserve(tx.size() + ty.size());
                joined.append(tx).append(ty);
                return Value::text(std::move(joined));
            }
            case Op::Sub:
            case Op::Mul:
            case Op::Div:
            case Op::Mod: {
                auto x = eval(n.a).as_number();
                auto y = eval(n.b).as_number();
                if (!x || !y) return Value::null();
                switch (n.op) {
                    case Op::Sub: return Value::number(*x - *y);
                    case Op::Mul: return Value::number(*x * *y);
                    case Op::Div: return *y == 0 ? Value::null() : Value::number(*x / *y);
                    default: return *y == 0 ? Value::null() : Value::number(std::fmod(*x, *y));
                }
            }
        }
        return Value::null();
    }

  private:
    const Tree& t_;
    const Lookup& lookup_;

    bool matches(const Node& n) const {
        Value x = eval(n.a);
        std::string sx;
        auto subject = x.as_text(sx);
        try {
            if (n.re) return boost::regex_search(subject.begin(), subject.end(), *n.re);
            Value p = eval(n.b);
            std::string sp;
            boost::regex re(std::string(p.as_text(sp)), boost::regex::ECMAScript);
            return boost::regex_search(subject.begin(), subject.end(), re);
        } catch (const std::exception&) {
            // A pattern from a variable may not compile, and a search may run out
            // of its memory or complexity budget (the matcher does not recurse on
            // the stack, so long texts cannot crash it); all read as "no match".
            return false;
        }
    }
};

}  // namespace

bool Expr::truthy(const Lookup& lookup) const {
    if (!tree_) return false;
    return Evaluator(*tree_, lookup).eval(tree_->root).truthy();
}

std::string Expr::text(const Lookup& lookup) const {
    if (!tree_) return {};
    return Evaluator(*tree_, lookup).eval(tree_->root).to_string();
}

const std::string& Expr::source() const {
    static const std::string empty;
    return tree_ ? tree_->source : empty;
}

}  // namespace brevane_meter::expr
