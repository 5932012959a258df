#include "infrastructure/db_client/readonly_query.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

#include "infrastructure/db_client/sql_lexer.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// Functions whose effect does not end with the transaction, or that run SQL
// given to them as text. A name matches exactly or, for the families, by its
// beginning.
constexpr std::string_view kRefusedNames[] = {"pg_terminate_backend",
                                              "pg_cancel_backend",
                                              "pg_reload_conf",
                                              "pg_rotate_logfile",
                                              "pg_rotate_logfile_old",
                                              "pg_promote",
                                              "pg_switch_wal",
                                              "pg_create_restore_point",
                                              "pg_backup_start",
                                              "pg_backup_stop",
                                              "pg_start_backup",
                                              "pg_stop_backup",
                                              "pg_wal_replay_pause",
                                              "pg_wal_replay_resume",
                                              "pg_log_backend_memory_contexts",
                                              "pg_logical_emit_message",
                                              "pg_import_system_collations",
                                              "pg_replication_slot_advance",
                                              "lo_import",
                                              "lo_export",
                                              "query_to_xml",
                                              "query_to_xmlschema",
                                              "query_to_xml_and_xmlschema",
                                              "ts_stat",
                                              "connectby",
                                              "xpath_table"};
constexpr std::string_view kRefusedFamilies[] = {"dblink",  // other connections, outside this transaction
                                                 "pg_advisory_lock",
                                                 "pg_advisory_unlock",
                                                 "pg_try_advisory_lock",  // session-level locks outlive a rollback
                                                 "pg_stat_reset",
                                                 "pg_replication_origin",
                                                 "pg_create_physical_replication_slot",
                                                 "pg_create_logical_replication_slot",
                                                 "pg_copy_",
                                                 "pg_drop_replication_slot",
                                                 "pg_logical_slot_",
                                                 "pg_file_",
                                                 "crosstab"};

bool refused_name(std::string_view name) {
    if (std::find(std::begin(kRefusedNames), std::end(kRefusedNames), name) != std::end(kRefusedNames)) return true;
    return std::any_of(std::begin(kRefusedFamilies), std::end(kRefusedFamilies),
                       [&](std::string_view f) { return name.starts_with(f); });
}

std::optional<DbError> refusal(std::string text) { return db_error_from_message(std::move(text)); }

}  // namespace

std::optional<DbError> readonly_refusal(std::string_view statement) {
    if (is_blank_text(statement)) return refusal("no SQL statement given");
    switch (classify_statement(statement)) {
        case StatementKind::TransactionControl:
            return refusal("transaction-control statements (BEGIN/COMMIT/ROLLBACK/SAVEPOINT/...) are not allowed");
        case StatementKind::NoTransactionBlock:
            return refusal("this statement cannot run inside a transaction and is not allowed here");
        case StatementKind::CopyStdio:
        case StatementKind::Ordinary: break;
    }
    const auto words = leading_keywords(statement, 1);
    const std::string first = words.empty() ? "" : words[0];
    if (first == "COPY") return refusal("COPY is not supported");
    if (first == "DO") return refusal("DO blocks are not allowed in a read-only query");
    if (first == "LOAD") return refusal("LOAD is not allowed in a read-only query");
    // Under either reading of plain strings, so no name hides in what one of them takes for a string.
    for (bool standard : {true, false})
        for (const auto& name : sql_called_names(statement, {standard}))
            if (refused_name(name)) return refusal("the function " + name + " is not allowed in a read-only query");
    return std::nullopt;
}

bool CallCancel::enter(std::shared_ptr<QueryCanceller> canceller) {
    std::lock_guard lk(m_);
    if (cancelled_) return false;
    running_ = std::move(canceller);
    return true;
}

void CallCancel::leave() {
    // Waits for a cancel under way, whose request must reach the server
    // while this statement is still the one the connection runs.
    {
        std::lock_guard lk(m_);
        running_.reset();
    }
    left_.notify_all();
}

DbResult<void> CallCancel::cancel() {
    std::unique_lock lk(m_);
    cancelled_ = true;
    // The server drops a cancel request that comes while the connection runs
    // no statement, as when it overtakes the statement on its way: it is sent
    // again, less and less often, until the statement's answer is in.
    auto again = std::chrono::milliseconds(10);
    DbResult<void> first{};
    for (bool sent = false; running_;) {
        auto r = running_->cancel();
        if (!sent) first = r;
        sent = true;
        if (!r) return r;
        if (left_.wait_for(lk, again, [this] { return !running_; })) break;
        again = std::min(again * 2, std::chrono::milliseconds(1000));
    }
    return first;
}

CallCancels::Claim::~Claim() {
    if (!owner_) return;
    std::lock_guard lk(owner_->m_);
    owner_->calls_.erase(key_);
    keep(owner_->ended_, std::move(key_));
}

void CallCancels::keep(std::deque<Key>& keys, Key key) {
    keys.push_back(std::move(key));
    if (keys.size() > kKeysKept) keys.pop_front();
}

bool CallCancels::take(std::deque<Key>& keys, const Key& key) {
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return false;
    keys.erase(it);
    return true;
}

std::expected<CallCancels::Claim, std::string> CallCancels::claim(const std::string& account_id,
                                                                  const std::string& key) {
    Key k{account_id, key};
    auto call = std::make_shared<CallCancel>();
    std::lock_guard lk(m_);
    if (calls_.contains(k)) return std::unexpected(std::string("another call runs under this call key"));
    take(ended_, k);
    const bool stopped = std::any_of(stopped_prefixes_.begin(), stopped_prefixes_.end(),
                                     [&](const std::string& p) { return key.starts_with(p); });
    if (take(early_, k) || stopped) (void)call->cancel();
    calls_.emplace(k, call);
    return Claim(this, std::move(k), std::move(call));
}

DbResult<void> CallCancels::cancel(const std::string& account_id, const std::string& key) {
    Key k{account_id, key};
    std::shared_ptr<CallCancel> call;
    {
        std::lock_guard lk(m_);
        auto it = calls_.find(k);
        if (it == calls_.end()) {
            if (std::find(ended_.begin(), ended_.end(), k) == ended_.end() &&
                std::find(early_.begin(), early_.end(), k) == early_.end())
                keep(early_, std::move(k));
            return {};
        }
        call = it->second;
    }
    return call->cancel();
}

void CallCancels::cancel_prefixed(const std::string& prefix) {
    std::vector<std::shared_ptr<CallCancel>> stop;
    {
        std::lock_guard lk(m_);
        for (const auto& [k, call] : calls_)
            if (k.second.starts_with(prefix)) stop.push_back(call);
        stopped_prefixes_.push_back(prefix);
        if (stopped_prefixes_.size() > kKeysKept) stopped_prefixes_.pop_front();
    }
    for (const auto& c : stop) (void)c->cancel();
}

DbResult<ReadonlyQueryResult> query_readonly(DbDriver& d, const std::string& statement, std::uint32_t max_rows,
                                             std::uint32_t timeout_ms, CallCancel* call) {
    if (auto why = readonly_refusal(statement)) return std::unexpected(std::move(*why));
    const std::uint32_t cap = max_rows == 0 ? 1 : std::min(max_rows, kReadonlyMaxRows);
    // A BEGIN inside an open transaction would change nothing, and the
    // ROLLBACK would end the user's transaction. (The program's own one,
    // around a console result read on in the background, is ended first.)
    if (auto s = d.settle_results(); !s) return std::unexpected(s.error());
    if (d.tx_state() != TxState::Idle)
        return std::unexpected(db_error_from_message("a transaction is open on this session"));
    if (auto begin = d.query("BEGIN TRANSACTION READ ONLY", {}); !begin) return std::unexpected(begin.error());

    // The server's own time-out ends the statement; the client waits a
    // little longer for its answer before it gives up itself.
    const CellLimits wait{0, timeout_ms + 1000};
    auto run = [&]() -> DbResult<ReadonlyQueryResult> {
        auto set = d.query_cells("SET LOCAL statement_timeout = '" + std::to_string(timeout_ms) + "ms'", {}, wait);
        if (!set) return std::unexpected(set.error());
        if (call && !call->enter(d.canceller())) {
            DbError stopped = db_error_from_message("canceling statement due to user request");
            stopped.sqlstate = "57014";
            return std::unexpected(std::move(stopped));
        }
        auto rows = d.query_cells(statement, {}, {cap, wait.wait_ms});
        if (call) call->leave();
        if (!rows) return std::unexpected(rows.error());
        ReadonlyQueryResult out;
        if (rows->columns.empty()) {
            const auto w = leading_keywords(statement, 1);
            out.command_tag = command_tag(w.empty() ? std::string() : w[0], rows->affected);
            return out;
        }
        out.columns = std::move(rows->columns);
        out.rows = std::move(rows->rows);
        out.truncated = rows->truncated;
        return out;
    };
    auto outcome = run();
    (void)d.query("ROLLBACK", {});
    return outcome;
}

}  // namespace brevane_lib::infrastructure::db_client
