#pragma once
// The small expression language of plan conditions (`if`, `while`) and
// thresholds. A source is compiled once; the compiled tree is immutable and
// shared, so an Expr is cheap to copy and safe to evaluate from many threads.
//
// Values are texts at heart: a variable is whatever the lookup gives, and it
// counts as a number only where an operator needs one and the whole text reads
// as a number. Rules worth knowing:
//   - Unknown variables and `null` are null: false, and "" as text.
//   - "" "0" "false" (and the number 0) are false; every other value is true.
//   - Comparisons are numeric when both sides read fully as numbers, else
//     they compare the texts byte by byte. `+` adds numbers, else joins texts.
//   - `- * / %` and unary `-` need numbers; with a side that is not a number,
//     a division or remainder by zero, or a result that is not finite, they
//     give null (false / ""), never a fault.
//   - `&&` `||` `!` and the comparisons give true or false.
//   - `a contains b` looks for the text b inside a; `a matches b` searches a
//     for the ECMAScript regular expression b (anchor with ^ and $ for a whole
//     match). A pattern that will not compile at evaluation time gives false.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brevane_meter::expr {

using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

namespace detail {
struct Tree;
}

class Expr {
  public:
    // An empty expression: false, and "" as text.
    Expr() = default;

    bool truthy(const Lookup&) const;
    std::string text(const Lookup&) const;
    // The text it was compiled from.
    const std::string& source() const;

  private:
    friend std::expected<Expr, std::string> compile(std::string_view source);
    explicit Expr(std::shared_ptr<const detail::Tree> t) : tree_(std::move(t)) {}
    std::shared_ptr<const detail::Tree> tree_;
};

// Errors read "expression: <what> at column N" (columns count from 1).
std::expected<Expr, std::string> compile(std::string_view source);

}  // namespace brevane_meter::expr
