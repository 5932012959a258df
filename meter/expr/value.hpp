#pragma once
// Number reading and writing shared by the evaluator.
#include <optional>
#include <string>
#include <string_view>

namespace brevane_meter::expr::detail {

// The number the whole text spells (decimal, optional sign, fraction and
// exponent), else nullopt. "", " 1", "0x10", "inf" and "nan" are not numbers.
std::optional<double> read_number(std::string_view s);

// Shortest form: integers without a fraction ("3", "-12"), others as the
// shortest text that reads back to the same double ("2.5", "1e+300").
std::string write_number(double v);

}  // namespace brevane_meter::expr::detail
