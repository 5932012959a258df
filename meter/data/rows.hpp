#pragma once
// Turning a data file's text into rows.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "data/row.hpp"

namespace brevane_meter::data {

// Names of header-less columns: `columns` when it is a list of texts (it must
// then name every field), else "0", "1", ...
std::expected<std::vector<std::string>, std::string> column_names(const nlohmann::json& columns, std::size_t count);

// Errors carry no file name; the caller adds it.
std::expected<std::vector<Row>, std::string> csv_rows(std::string_view text, char delimiter, bool no_header,
                                                      const nlohmann::json& columns);
std::expected<std::vector<Row>, std::string> json_rows(std::string_view text, const nlohmann::json& columns);

// Outside JSON may nest without end, but writing a value out recurses once per
// level: documents nested deeper than this are refused when read.
inline constexpr int kMaxJsonDepth = 256;

// Whether the value nests deeper than `limit` levels; walks without recursion.
template <class Json>
bool nests_deeper_than(const Json& root, int limit) {
    std::vector<std::pair<const Json*, int>> todo{{&root, 1}};
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *v) todo.push_back({&child, depth + 1});
    }
    return false;
}

}  // namespace brevane_meter::data
