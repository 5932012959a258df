#include "infrastructure/db_client/store_rows.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Type = db::Stmt::ColumnType;

const char* type_name(Type t) {
    switch (t) {
        case Type::integer: return "Integer";
        case Type::real: return "Real";
        case Type::text: return "Text";
        case Type::blob: return "Blob";
        case Type::null: return "Null";
    }
    return "Unknown";
}

}  // namespace

bool RowReader::check(int col, Type want, bool null_allowed) {
    if (fault_) return false;
    const auto got = s_.column_type(col);
    if (got == want) return true;
    if (got == Type::null && null_allowed) return false;
    fault_ = "Invalid column type " + std::string(type_name(got)) + " at index: " + std::to_string(col) +
             ", name: " + s_.column_name(col);
    return false;
}

std::string RowReader::text(int col) { return check(col, Type::text, false) ? s_.text(col) : std::string(); }

std::optional<std::string> RowReader::opt_text(int col) {
    if (!check(col, Type::text, true)) return std::nullopt;
    return s_.text(col);
}

std::int64_t RowReader::int64(int col) { return check(col, Type::integer, false) ? s_.int64(col) : 0; }

std::optional<std::int64_t> RowReader::opt_int64(int col) {
    if (!check(col, Type::integer, true)) return std::nullopt;
    return s_.int64(col);
}

}  // namespace brevane_lib::infrastructure::db_client
