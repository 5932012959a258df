#pragma once
// What the console, history and layout stores share of their rows: typed
// reads by position, where a value of another storage class (a number in a
// text column, NULL where the table wants a value) is an error, not an empty
// text; and the optional values written as NULL or JSON null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db_client/json_or_null.hpp"

namespace brevane_lib::infrastructure::db_client {

// The first failing read is kept; the reads after it give empty values.
class RowReader {
  public:
    explicit RowReader(const db::Stmt& s) : s_(s) {}
    std::string text(int col);
    std::optional<std::string> opt_text(int col);
    std::int64_t int64(int col);
    std::optional<std::int64_t> opt_int64(int col);
    // The first failed read's message, none when every read held.
    const std::optional<std::string>& fault() const { return fault_; }

  private:
    bool check(int col, db::Stmt::ColumnType want, bool null_allowed);
    const db::Stmt& s_;
    std::optional<std::string> fault_;
};

// Every row of a prepared statement through `read` (a row to a record or an
// error text), in statement order; the first failure is the answer.
template <class Read>
auto gather_rows(db::Stmt& s, Read read)
    -> std::expected<std::vector<typename decltype(read(s))::value_type>, std::string> {
    std::vector<typename decltype(read(s))::value_type> out;
    while (true) {
        auto row = s.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto record = read(s);
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
    }
}

template <class T>
db::Value nullable(const std::optional<T>& v) {
    return v ? db::Value(*v) : db::Value(std::monostate{});
}

}  // namespace brevane_lib::infrastructure::db_client
