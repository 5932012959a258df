#pragma once
// Turning a data file's text into rows.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "data/data_source.hpp"

namespace brevane_meter::data {

// Names of header-less columns: `columns` when it is a list of texts (it must
// then name every field), else "0", "1", ...
std::expected<std::vector<std::string>, std::string> column_names(const nlohmann::json& columns, std::size_t count);

// Errors carry no file name; the caller adds it.
std::expected<std::vector<Row>, std::string> csv_rows(std::string_view text, char delimiter, bool no_header,
                                                      const nlohmann::json& columns);
std::expected<std::vector<Row>, std::string> json_rows(std::string_view text, const nlohmann::json& columns);

}  // namespace brevane_meter::data
