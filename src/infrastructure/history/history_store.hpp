#pragma once
// The device-local request history: one row per recorded send with its
// request and response headers, kept to the newest rows of each workspace.
// Rows never enter the change log.

#include <cstdint>
#include <initializer_list>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/answers.gen.hpp"
#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::history {

using Json = nlohmann::json;

// How many rows one workspace keeps; older ones go when a new one arrives.
inline constexpr std::int64_t kHistoryRowsKept = 500;
inline constexpr std::int64_t kHistoryDefaultLimit = 100;

struct HeaderArgs {
    std::string key;
    std::string value;
};

struct AddHistoryArgs {
    std::optional<std::string> id;
    std::string workspace_id;
    std::optional<std::string> protocol;
    std::string method;
    std::string url;
    std::optional<std::string> body;
    std::optional<std::int64_t> status;
    std::optional<std::string> response_body;
    std::optional<std::int64_t> elapsed_ms;
    std::optional<std::int64_t> response_size;
    std::optional<std::string> error;
    std::vector<HeaderArgs> request_headers;
    std::vector<HeaderArgs> response_headers;
};

std::expected<AddHistoryArgs, std::string> read_add_history_args(const Json& v);
// A list of {key, value} records, or null for none; `record` names the record in errors.
std::expected<std::vector<HeaderArgs>, std::string> read_header_list(const Json* v, const char* record);

// Inserts the row and its headers and trims the workspace, all in one
// transaction. The new row itself is never trimmed, so a clock that went back
// cannot make the answer name a row that is not stored.
std::expected<std::string, std::string> add_history(db::Connection& c, const AddHistoryArgs& a,
                                                    const std::string& new_row_id, std::int64_t now_ms);
// Newest first; a negative limit sets no bound.
std::expected<std::vector<answers::HistoryEntry>, std::string> load_history(db::Connection& c,
                                                                            const std::string& workspace_id,
                                                                            std::int64_t limit);
db::Result delete_history(db::Connection& c, const std::string& id);
db::Result clear_history(db::Connection& c, const std::string& workspace_id);

// The storage class a read expects in one column of a row: `text` or an
// integer, and whether NULL may stand there. Answers the read error of the
// first column that differs.
struct Column {
    bool text;
    bool nullable;
};
std::optional<std::string> column_mismatch(const db::Stmt& st, std::initializer_list<Column> columns);

// An optional value to bind: NULL for none.
db::Value opt(const std::optional<std::string>& v);
db::Value opt(const std::optional<std::int64_t>& v);

// Reads the header rows a statement selects (id, owner id, key, value) into
// records of the owner's kind (HistoryHeader, SavedResponseHeader), in
// insertion order.
template <class Header>
std::expected<std::vector<Header>, std::string> read_header_rows(db::Stmt& st);

}  // namespace brevane_lib::infrastructure::history
