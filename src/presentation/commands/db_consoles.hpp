#pragma once
// The saved consoles, the query history and the diagram layouts of the
// database area: their commands, and the history row of each statement that
// a session runs.

#include <cstdint>
#include <optional>
#include <string>

#include "infrastructure/db_client/postgres.hpp"
#include "lib/command.hpp"
#include "platform/app.hpp"

namespace brevane_lib::presentation::commands {

// Binds db_console_*, db_history_* and db_layout_*.
void attach_db_consoles(lib::CommandTable& table);

class HistoryWrites;

// Records one executed statement; `outcome` is none when the statement gave
// none. The row is taken now and written by `writes` after the statement's
// answer, in the order recorded. A failure is logged and otherwise ignored:
// the statement's own answer goes to the page unchanged.
void record_execution_history(HistoryWrites& writes, platform::AppHandle& app, const std::string& ds_id,
                              const std::string& account_id, const std::optional<std::string>& database,
                              const std::optional<std::string>& console_id, const std::string& statement,
                              std::int64_t duration_ms, const infrastructure::db_client::ExecResult* outcome);

}  // namespace brevane_lib::presentation::commands
