#pragma once
// One row of a data file, as the parsers make it and the sources hand it out.
#include <string>
#include <utility>
#include <vector>

namespace brevane_meter::data {

using Row = std::vector<std::pair<std::string, std::string>>;  // column name -> value, in file order

}  // namespace brevane_meter::data
