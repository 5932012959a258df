#pragma once
// The texts of the server's errors the driver reads without libpq's help.

#include <chrono>
#include <optional>
#include <string>

#include "infrastructure/db_client/db_error.hpp"

// libpq's handles, as libpq-fe.h declares them, for the files that do not include it.
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace brevane_lib::infrastructure::db_client::pg {

std::string trim_end(std::string s);
// A server error inside a connect failure, in libpq's verbose form
// "SEVERITY:  CODE: message" with DETAIL:/HINT: lines after it.
std::optional<DbError> parse_verbose_server_error(const std::string& text);
// libpq's connect failure text without its "connection to server at ... failed: " lead.
std::string connect_failure_reason(const std::string& text);
// The error of a failed request: the server's fields, else the connection's
// loss or libpq's text.
DbError error_from_result(PGconn* conn, const PGresult* res);
// Asks the server to cancel what runs on the connection, waiting at most `wait`.
void ask_to_cancel(PGconn* conn, std::chrono::milliseconds wait);
// A value of the column that cannot be read.
DbError decode_error(int column);

}  // namespace brevane_lib::infrastructure::db_client::pg
