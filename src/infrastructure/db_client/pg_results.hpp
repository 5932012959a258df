#pragma once
// A result's columns and rows as the page reads them, how a statement's
// rows are read (through a cursor or as one stream), and the view that reads
// some of its columns as the server's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/db_client/json_rows.hpp"
#include "infrastructure/db_client/pg_types.hpp"
#include "infrastructure/db_client/postgres.hpp"

// libpq's handles, as libpq-fe.h declares them, for the files that do not include it.
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace brevane_lib::infrastructure::db_client::pg {

ResultColumn describe_column(const PGresult* d, int c, const PgType& type);
std::string_view value_of(const PGresult* r, int row, int c);
// Appends row i of a result as a JSON row; the column that cannot be
// formatted, if any (the row is then not kept).
std::optional<int> append_json_row(JsonRows& rows, const std::vector<std::shared_ptr<const PgType>>& types,
                                   const PGresult* res, int i);

// Whether a statement can be read through a cursor: a query (SELECT, VALUES,
// TABLE, or WITH over queries only; a cursor refuses a WITH that changes
// data). Everything else is streamed as it runs.
bool reads_through_cursor(std::string_view sql);

// The query with the columns that have no form of their own here read as
// the server's text: the query becomes a subquery whose columns are renamed
// by place (so names it repeats or lacks do not matter) and the outer list
// casts those columns; a subquery with an order keeps it. None when no
// column needs it, or when the text is more than one statement.
struct TextView {
    std::string before, after;
};
std::optional<TextView> text_view(std::string_view sql, const std::vector<bool>& as_text);

}  // namespace brevane_lib::infrastructure::db_client::pg
