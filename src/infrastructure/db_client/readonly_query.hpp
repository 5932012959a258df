#pragma once
// The assistant's one road into a database: one statement, run so that
// nothing it does can last.
//
// - It must be one statement; it is sent alone in the extended protocol, so
//   the server refuses a second one whatever hides it from the checks here.
// - Transaction control, statements that cannot run in a transaction, COPY
//   (to a client, a file or a program), DO blocks and LOAD are refused before
//   anything is sent, and so are calls of the functions that act outside the
//   transaction (other connections, other sessions' processes, server files,
//   session-level locks, replication slots) or that run SQL handed to them as
//   text, where the checks cannot see it.
// - It runs inside "BEGIN TRANSACTION READ ONLY", under a statement time-out,
//   and the transaction is always rolled back; at most the row cap of rows is
//   read, and the statement is stopped once one more row shows that more exist.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/db_client/edit_records.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

inline constexpr std::uint32_t kReadonlyTimeoutMs = 15000;
inline constexpr std::uint32_t kReadonlyMaxRows = 200;

// Why the statement may not run as a read-only query, or none.
std::optional<DbError> readonly_refusal(std::string_view statement);

// `max_rows` 0 reads one row; more than 200 reads 200.
DbResult<ReadonlyQueryResult> query_readonly(DbDriver& d, const std::string& statement, std::uint32_t max_rows,
                                             std::uint32_t timeout_ms = kReadonlyTimeoutMs);

}  // namespace brevane_lib::infrastructure::db_client
