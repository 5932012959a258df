#pragma once
// Strict column reads for the sync tables: a column is read by position as
// the storage class it must hold; a NULL in a required column, or a value of
// another storage class, fails the read with the database layer's message
// ("Invalid column type Null at index: 1, name: entity_type (expected text)").
//
// Usage, reading a whole row and failing on its first bad column:
//   StrictRow row(*stmt);
//   row.get(0, r.id).get(1, r.entity_type).get(4, r.payload);  // payload optional
//   if (row.error()) return std::unexpected(*row.error());

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::sync {

class StrictRow {
  public:
    explicit StrictRow(const db::Stmt& s) : s_(s) {}

    std::expected<std::string, std::string> text(int c) const {
        if (type(c) != db::Stmt::ColumnType::text) return std::unexpected(bad(c, "text"));
        return s_.text(c);
    }
    std::expected<std::optional<std::string>, std::string> opt_text(int c) const {
        if (type(c) == db::Stmt::ColumnType::null) return std::optional<std::string>{};
        auto t = text(c);
        if (!t) return std::unexpected(t.error());
        return std::optional<std::string>(std::move(*t));
    }
    std::expected<std::int64_t, std::string> int64(int c) const {
        if (type(c) != db::Stmt::ColumnType::integer) return std::unexpected(bad(c, "integer"));
        return s_.int64(c);
    }
    std::expected<std::optional<std::int64_t>, std::string> opt_int64(int c) const {
        if (type(c) == db::Stmt::ColumnType::null) return std::optional<std::int64_t>{};
        auto v = int64(c);
        if (!v) return std::unexpected(v.error());
        return std::optional<std::int64_t>(*v);
    }

    // Reads column c into out (an optional target accepts NULL); after the
    // first failure the row keeps that error and later reads do nothing.
    template <class T>
    StrictRow& get(int c, T& out) {
        if (error_) return *this;
        auto v = read(c, static_cast<T*>(nullptr));
        if (v)
            out = std::move(*v);
        else
            error_ = std::move(v.error());
        return *this;
    }
    const std::optional<std::string>& error() const { return error_; }

  private:
    auto read(int c, std::string*) const { return text(c); }
    auto read(int c, std::optional<std::string>*) const { return opt_text(c); }
    auto read(int c, std::int64_t*) const { return int64(c); }
    auto read(int c, std::optional<std::int64_t>*) const { return opt_int64(c); }

    db::Stmt::ColumnType type(int c) const { return s_.column_type(c); }
    std::string bad(int c, const char* want) const {
        static const char* names[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
        int t = static_cast<int>(type(c));
        std::string name = s_.column_name(c);
        return std::string("Invalid column type ") + names[t >= 1 && t <= 5 ? t : 0] +
               " at index: " + std::to_string(c) + ", name: " + (name.empty() ? "?" : name) + " (expected " + want +
               ")";
    }

    const db::Stmt& s_;
    std::optional<std::string> error_;
};

}  // namespace brevane_lib::infrastructure::sync
