#include "data/rows.hpp"

#include <algorithm>

#include "data/csv.hpp"

namespace brevane_meter::data {

std::expected<std::vector<std::string>, std::string> column_names(const nlohmann::json& columns, std::size_t count) {
    std::vector<std::string> names;
    if (columns.is_array() && !columns.empty() &&
        std::all_of(columns.begin(), columns.end(), [](const auto& c) { return c.is_string(); })) {
        if (columns.size() != count)
            return std::unexpected("columns names " + std::to_string(columns.size()) + " columns but the rows have " +
                                   std::to_string(count));
        for (const auto& c : columns) names.push_back(c.template get<std::string>());
        return names;
    }
    for (std::size_t k = 0; k < count; ++k) names.push_back(std::to_string(k));
    return names;
}

namespace {

std::string fields(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

std::vector<Row> zip(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& values) {
    std::vector<Row> rows;
    rows.reserve(values.size());
    for (const auto& v : values) {
        Row r;
        r.reserve(names.size());
        for (std::size_t k = 0; k < names.size(); ++k) r.emplace_back(names[k], v[k]);
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace

std::expected<std::vector<Row>, std::string> csv_rows(std::string_view text, char delimiter, bool no_header,
                                                      const nlohmann::json& columns) {
    auto recs = parse_csv(text, delimiter);
    if (!recs) return std::unexpected(recs.error());
    if (recs->empty()) return std::vector<Row>{};
    const std::size_t width = recs->front().fields.size();
    for (const auto& r : *recs)
        if (r.fields.size() != width)
            return std::unexpected("line " + std::to_string(r.line) + ": " + fields(r.fields.size()) + " where the " +
                                   (no_header ? "first row has " : "header has ") + std::to_string(width));
    std::vector<std::string> names;
    std::size_t first = 0;
    if (no_header) {
        auto n = column_names(columns, width);
        if (!n) return std::unexpected(n.error());
        names = std::move(*n);
    } else {
        names = std::move(recs->front().fields);
        first = 1;
    }
    std::vector<std::vector<std::string>> values;
    values.reserve(recs->size() - first);
    for (std::size_t k = first; k < recs->size(); ++k) values.push_back(std::move((*recs)[k].fields));
    return zip(names, values);
}

namespace {

std::string as_text(const nlohmann::ordered_json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<std::vector<Row>, std::string> json_rows(std::string_view text, const nlohmann::json& columns) {
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Not only syntax: a number past the double range is refused the same way.
        return std::unexpected(std::string("bad JSON: ") + e.what());
    }
    if (nests_deeper_than(doc, kMaxJsonDepth))
        return std::unexpected("bad JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    if (!doc.is_array()) return std::unexpected("expected an array of objects or of arrays");
    if (doc.empty()) return std::vector<Row>{};
    if (doc.front().is_object()) {
        std::vector<Row> rows;
        rows.reserve(doc.size());
        for (std::size_t k = 0; k < doc.size(); ++k) {
            const auto& item = doc[k];
            if (!item.is_object())
                return std::unexpected("item " + std::to_string(k) + " is not an object like item 0");
            Row r;
            r.reserve(item.size());
            for (auto it = item.begin(); it != item.end(); ++it) r.emplace_back(it.key(), as_text(it.value()));
            rows.push_back(std::move(r));
        }
        return rows;
    }
    if (!doc.front().is_array()) return std::unexpected("expected an array of objects or of arrays");
    const std::size_t width = doc.front().size();
    std::vector<std::vector<std::string>> values;
    values.reserve(doc.size());
    for (std::size_t k = 0; k < doc.size(); ++k) {
        const auto& item = doc[k];
        if (!item.is_array()) return std::unexpected("item " + std::to_string(k) + " is not an array like item 0");
        if (item.size() != width)
            return std::unexpected("item " + std::to_string(k) + " has " + std::to_string(item.size()) +
                                   (item.size() == 1 ? " value" : " values") + " where item 0 has " +
                                   std::to_string(width));
        std::vector<std::string> v;
        v.reserve(width);
        for (const auto& x : item) v.push_back(as_text(x));
        values.push_back(std::move(v));
    }
    auto names = column_names(columns, width);
    if (!names) return std::unexpected(names.error());
    return zip(*names, values);
}

}  // namespace brevane_meter::data
