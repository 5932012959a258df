#include "infrastructure/db_client/catalog_values.hpp"

#include <charconv>

namespace brevane_lib::infrastructure::db_client {

DbError row_count_error() { return db_error_from_message("query returned an unexpected number of rows"); }

DbResult<TextRow> one_row(DbResult<std::vector<TextRow>> rows) {
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() != 1) return std::unexpected(row_count_error());
    return std::move(rows->front());
}

DbResult<std::optional<TextRow>> at_most_one_row(DbResult<std::vector<TextRow>> rows) {
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() > 1) return std::unexpected(row_count_error());
    if (rows->empty()) return std::optional<TextRow>{};
    return std::optional<TextRow>(std::move(rows->front()));
}

void RowValues::fail(std::size_t i, std::string_view what) {
    if (!fault_) fault_ = db_error_from_message("catalog column " + std::to_string(i) + " " + std::string(what));
}

const std::optional<std::string>* RowValues::cell(std::size_t i, bool may_be_null) {
    if (fault_) return nullptr;
    if (i >= row_.size()) {
        fail(i, "is missing");
        return nullptr;
    }
    if (!row_[i] && !may_be_null) {
        fail(i, "is NULL where a value is expected");
        return nullptr;
    }
    return &row_[i];
}

std::string RowValues::text(std::size_t i) {
    const auto* c = cell(i, false);
    return c ? **c : std::string();
}

std::optional<std::string> RowValues::opt_text(std::size_t i) {
    const auto* c = cell(i, true);
    return c ? *c : std::nullopt;
}

std::int64_t RowValues::int64(std::size_t i) {
    const auto* c = cell(i, false);
    if (!c) return 0;
    const std::string& t = **c;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) {
        fail(i, "is not an integer: " + t);
        return 0;
    }
    return v;
}

bool RowValues::flag(std::size_t i) {
    const auto* c = cell(i, false);
    if (!c) return false;
    if (**c == "t") return true;
    if (**c == "f") return false;
    fail(i, "is not a boolean: " + **c);
    return false;
}

std::vector<std::string> RowValues::text_array(std::size_t i) {
    const auto* c = cell(i, false);
    if (!c) return {};
    auto items = parse_text_array(**c);
    if (!items) {
        fail(i, "is not an array of texts: " + **c);
        return {};
    }
    std::vector<std::string> out;
    out.reserve(items->size());
    for (auto& e : *items) {
        if (!e) {
            fail(i, "holds a NULL element");
            return {};
        }
        out.push_back(std::move(*e));
    }
    return out;
}

std::optional<std::vector<std::optional<std::string>>> parse_text_array(std::string_view t) {
    // An explicit lower bound ("[0:1]={a,b}") may stand before the braces.
    if (!t.empty() && t.front() == '[') {
        auto eq = t.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        t.remove_prefix(eq + 1);
    }
    if (t.size() < 2 || t.front() != '{' || t.back() != '}') return std::nullopt;
    std::vector<std::optional<std::string>> out;
    std::size_t i = 1;
    const std::size_t end = t.size() - 1;
    if (i == end) return out;
    while (i <= end) {
        std::string item;
        bool quoted = false;
        if (t[i] == '"') {
            quoted = true;
            ++i;
            while (i < end && t[i] != '"') {
                if (t[i] == '\\' && i + 1 < end) ++i;
                item.push_back(t[i++]);
            }
            if (i >= end) return std::nullopt;
            ++i;  // the closing quote
        } else {
            while (i < end && t[i] != ',') {
                if (t[i] == '{' || t[i] == '"') return std::nullopt;  // nested or stray quote
                if (t[i] == '\\' && i + 1 < end) ++i;
                item.push_back(t[i++]);
            }
        }
        if (!quoted && item == "NULL")
            out.emplace_back(std::nullopt);
        else
            out.emplace_back(std::move(item));
        if (i == end) break;
        if (t[i] != ',') return std::nullopt;
        ++i;
        if (i == end) return std::nullopt;  // a trailing comma
    }
    return out;
}

std::string text_array_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

std::string action_word(std::string_view code) {
    if (code == "r") return "RESTRICT";
    if (code == "c") return "CASCADE";
    if (code == "n") return "SET NULL";
    if (code == "d") return "SET DEFAULT";
    return "NO ACTION";
}

}  // namespace brevane_lib::infrastructure::db_client
