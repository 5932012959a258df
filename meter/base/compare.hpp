#pragma once
// The comparison operators that plan rules and checks share.
#include <string_view>

namespace brevane_meter::base {

inline bool is_comparison(std::string_view op) {
    return op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "=" || op == "!=";
}

// False for an operator that is not a comparison.
inline bool compare_numbers(double a, std::string_view op, double b) {
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    if (op == ">=") return a >= b;
    if (op == "==" || op == "=") return a == b;
    if (op == "!=") return a != b;
    return false;
}

}  // namespace brevane_meter::base
