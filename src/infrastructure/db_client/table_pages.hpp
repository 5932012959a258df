#pragma once
// The table editor's reads on a session's connection: one page of a
// relation's rows with the columns and the row identity it needs for editing,
// the row count, and one cell's whole text. The catalog is read afresh on
// every call; nothing is kept between calls.
//
// The filter and the ordering are SQL the user typed in the table editor and
// go into the statement as they are (in parentheses, on lines of their own, so
// a line comment in them ends there); a top-level ";" in them is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db_client/edit_records.hpp"
#include "infrastructure/db_client/edit_sql.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

// The oid of the relation of that schema and name (any kind); fails with
// "relation \"<schema>\".\"<name>\" not found".
DbResult<std::int64_t> table_oid(DbDriver& d, const std::string& schema, const std::string& table);
// The relation's live columns, in column-number order.
DbResult<std::vector<TableColumn>> editable_columns(DbDriver& d, std::int64_t oid);

struct ResolvedColumns {
    std::string select_list;  // the page's select list, also the RETURNING list of an edit
    std::vector<EditColumn> columns;
};
DbResult<ResolvedColumns> resolve_edit_columns(DbDriver& d, const std::vector<TableColumn>& columns);

DbResult<TablePage> table_page(DbDriver& d, const TablePageRequest& request);
DbResult<std::uint64_t> table_count(DbDriver& d, const std::string& schema, const std::string& table,
                                    const std::optional<std::string>& filter);
// The cell's whole value as text, none for NULL.
DbResult<std::optional<std::string>> fetch_cell(DbDriver& d, const FetchCellArgs& args);

// Whether a page or count request carries SQL text of its own (a filter or
// an ordering that is not blank).
bool carries_sql_text(const std::optional<std::string>& fragment);

}  // namespace brevane_lib::infrastructure::db_client
