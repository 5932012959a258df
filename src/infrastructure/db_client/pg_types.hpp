#pragma once
// One database value, in PostgreSQL's binary transfer format, as the JSON cell
// the console, the read-only query and the table pages show.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::db_client {

using Cell = nlohmann::ordered_json;

// What the catalog says of a column's type.
struct PgType {
    enum class Kind { Simple, Pseudo, Enum, Array, Range, Multirange, Domain, Composite };
    std::uint32_t oid = 0;
    std::string name;
    Kind kind = Kind::Simple;
    // The element type of an array, the subtype of a range, the base type of a domain.
    std::shared_ptr<const PgType> inner;
};

namespace oids {
inline constexpr std::uint32_t kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                               kText = 25, kOid = 26, kJson = 114, kXml = 142, kCidr = 650, kFloat4 = 700,
                               kFloat8 = 701, kMacaddr8 = 774, kMacaddr = 829, kInet = 869, kBpchar = 1042,
                               kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184,
                               kInterval = 1186, kTimetz = 1266, kNumeric = 1700, kUuid = 2950, kJsonb = 3802;
}

// The name of a built-in type with a native form, or empty.
std::string_view builtin_type_name(std::uint32_t oid);

std::expected<Cell, std::string> format_pg_value(const PgType& type, std::string_view bytes);
// Appends the same value's cell as compact JSON, the text that cell is
// written as, without building the cell for the common types; the reason
// when the payload does not decode (nothing appended then).
std::expected<void, std::string> append_pg_value_json(std::string& out, const PgType& type, std::string_view bytes);
Cell text_value(std::string_view text);
bool needs_text_cast(const PgType& type);

}  // namespace brevane_lib::infrastructure::db_client
