#pragma once
// Reading the text rows of a catalog statement: one typed value at a time,
// the first value that does not read ending the whole operation with an
// error instead of a made-up value; the row-count rules of statements that
// must give one row or at most one; the text form of a list parameter; the
// JSON lists of the records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/db_client/json_or_null.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

// "query returned an unexpected number of rows"
DbError row_count_error();

// The one row of a statement that must give exactly one.
DbResult<TextRow> one_row(DbResult<std::vector<TextRow>> rows);
// The row of a statement that gives at most one; none when it gave none.
DbResult<std::optional<TextRow>> at_most_one_row(DbResult<std::vector<TextRow>> rows);

// The values of one row, read by position. The first fault is kept and
// every later read gives an empty value; `fault()` tells it.
class RowValues {
  public:
    explicit RowValues(const TextRow& row) : row_(row) {}

    std::string text(std::size_t i);
    std::optional<std::string> opt_text(std::size_t i);
    std::int64_t int64(std::size_t i);
    bool flag(std::size_t i);
    // A one-dimensional array of texts in the server's array form.
    std::vector<std::string> text_array(std::size_t i);

    const std::optional<DbError>& fault() const { return fault_; }

  private:
    const std::optional<std::string>* cell(std::size_t i, bool may_be_null);
    void fail(std::size_t i, std::string_view what);

    const TextRow& row_;
    std::optional<DbError> fault_;
};

// The elements of a one-dimensional array in the server's text form
// ({a,"b c",NULL}); none when the text is not such an array.
std::optional<std::vector<std::optional<std::string>>> parse_text_array(std::string_view text);
// The server's text form of a list of texts, for a parameter read as an array.
std::string text_array_literal(const std::vector<std::string>& items);

// The JSON array of records, each written by its to_json.
template <class T>
nlohmann::ordered_json json_list(const std::vector<T>& items) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& i : items) a.push_back(to_json(i));
    return a;
}

// The referential action word of a one-letter code (confupdtype, confdeltype).
std::string action_word(std::string_view code);

}  // namespace brevane_lib::infrastructure::db_client
