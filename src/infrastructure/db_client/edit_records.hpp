#pragma once
// The records of table pages, row edits, cell fetches and the assistant's
// read-only query: the argument records the page sends (read) and the
// answers (written with their keys in a fixed order, every key present). The
// table page request and the read-only query's arguments come from the build
// (src/commands/commands.txt describes them).
//
// Values and row keys travel as texts (null for SQL NULL), never as JSON
// numbers, so an int8 key above 2^53 names its row exactly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"
#include "infrastructure/db_client/db_error.hpp"
#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/records.hpp"

namespace brevane_lib::infrastructure::db_client {

// A row's identity: identity column name to its value as text, none for NULL.
using IdentityMap = std::map<std::string, std::optional<std::string>>;

struct FetchCellArgs {
    std::string schema;
    std::string table;
    IdentityMap identity;
    std::vector<std::string> identity_columns;
    std::string column;
};
ReadResult<FetchCellArgs> read_fetch_cell_args(const Json& v);

struct EditValue {
    enum class Kind { Value, Default };
    Kind kind = Kind::Value;
    std::optional<std::string> value;  // none: SQL NULL
};

struct RowChange {
    enum class Kind { Update, Insert, Delete };
    Kind kind = Kind::Update;
    IdentityMap identity;                     // update, delete
    std::map<std::string, EditValue> values;  // update: `set`; insert: `values` (in byte order of the names)
};

struct ApplyChangesRequest {
    std::string schema;
    std::string table;
    std::vector<std::string> identity_columns;
    std::vector<RowChange> changes;
};
ReadResult<ApplyChangesRequest> read_apply_changes_request(const Json& v);

// One column of a table page.
struct EditColumn {
    std::string name;
    std::uint32_t type_oid = 0;
    std::string type_name;
    std::string format_type;
    bool nullable = true;
    bool cast_as_text = false;
    std::optional<std::vector<std::string>> enum_values;
    bool has_default = false;
};

struct RowIdentity {
    std::string kind = "none";  // "primary_key", "unique_index" or "none"
    std::vector<std::string> columns;
};

struct TablePage {
    std::vector<EditColumn> columns;
    std::vector<Row> rows;
    RowIdentity row_identity;
};

struct ChangePreview {
    std::vector<std::string> statements;
};

struct ApplyError {
    std::uint64_t change_index = 0;
    DbError error;
};

struct ApplyResult {
    bool ok = true;
    // Per applied change, in the order of the request, the rows its statement returned.
    std::vector<std::vector<Row>> returned_rows;
    std::optional<ApplyError> error;
};

struct ReadonlyQueryResult {
    std::vector<ResultColumn> columns;
    std::vector<Row> rows;
    bool truncated = false;
    std::optional<std::string> command_tag;
};

nlohmann::ordered_json to_json(const EditColumn& c);
nlohmann::ordered_json to_json(const RowIdentity& r);
nlohmann::ordered_json to_json(TablePage&& p);
nlohmann::ordered_json to_json(const ChangePreview& p);
nlohmann::ordered_json to_json(ApplyResult&& r);
nlohmann::ordered_json to_json(ReadonlyQueryResult&& r);

}  // namespace brevane_lib::infrastructure::db_client
