#pragma once
// The statement texts of table pages and row edits, built from names and
// values the page sends. Every name goes through quote_identifier or
// qualified_name; every value that runs is a bound text parameter cast on the
// server to the column's declared type, and only the preview writes values
// inline, as quoted literals.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "infrastructure/db_client/db_error.hpp"
#include "infrastructure/db_client/edit_records.hpp"

namespace brevane_lib::infrastructure::db_client {

// One live column of a relation, in column-number order.
struct TableColumn {
    std::string name;
    std::uint32_t type_oid = 0;
    std::string format_type;  // format_type(atttypid, atttypmod), as the column is shown
    bool nullable = true;
    // format_type(atttypid, -1): what values are cast to. Without the
    // modifier, so a value too long or too precise for the column meets the
    // column's own assignment rule (the server's error) instead of an
    // explicit cast's silent cut. Empty: the format type is used.
    std::string cast_type = {};
    // A default, an identity or a generated value: a new row left without a
    // value here gets the server's.
    bool has_default = false;
};

// What the catalog says of one type, for the text-cast rule.
struct TypeInfo {
    std::uint32_t oid = 0;
    char typtype = ' ';  // b, c, d, e, m, p, r
    std::uint32_t typelem = 0;
    std::uint32_t typbasetype = 0;
    std::string typname;
    std::uint32_t rngsubtype = 0;
};
using TypeCache = std::unordered_map<std::uint32_t, TypeInfo>;

// Whether a column of the type is read as text on a page: its own value
// would reach the page in no readable form.
bool column_needs_text_cast(std::uint32_t oid, const TypeCache& cache);

using Params = std::vector<std::optional<std::string>>;
// One value as a SQL expression: a CAST to the column's formatted type.
using RenderValue = std::function<std::string(const std::string& format_type, const std::optional<std::string>& value)>;

// Appends the value to the parameters: "CAST($n::text AS <type>)".
std::string render_param_value(Params& params, const std::string& format_type, const std::optional<std::string>& value);
// "CAST('<text, quotes doubled>' AS <type>)" or "CAST(NULL AS <type>)".
std::string render_inline_value(const std::string& format_type, const std::optional<std::string>& value);

// The condition that picks one row by its identity columns (without WHERE).
std::expected<std::string, DbError> identity_where(const std::vector<TableColumn>& columns,
                                                   const std::vector<std::string>& identity_columns,
                                                   const IdentityMap& identity, const RenderValue& render);

// The UPDATE, INSERT or DELETE of one change, ending in RETURNING and the
// page's select list.
std::expected<std::string, DbError> build_change_statement(const std::string& schema, const std::string& table,
                                                           const std::vector<TableColumn>& columns,
                                                           const std::vector<std::string>& identity_columns,
                                                           const std::string& select_list, const RowChange& change,
                                                           const RenderValue& render);

}  // namespace brevane_lib::infrastructure::db_client
