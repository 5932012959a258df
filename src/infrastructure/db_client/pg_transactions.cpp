// The transaction state of the driver's connection as the server reports
// it, the mode, commit and rollback, and the transaction the driver opens
// itself for a result in auto mode, read on to its cap and committed.
#include "infrastructure/db_client/pg_driver.hpp"

namespace brevane_lib::infrastructure::db_client::pg {

DbResult<void> PostgresDriver::set_tx_mode(TxMode mode) {
    Op op(*this);
    if (auto d = drain(); !d) return d;
    if (tx_state_ != TxState::Idle)
        return std::unexpected(db_error_from_message(
            "cannot switch transaction mode while a transaction is active \xe2\x80\x94 commit or roll back first"));
    tx_mode_ = mode;
    return {};
}

DbResult<void> PostgresDriver::commit() { return end_transaction("COMMIT"); }

DbResult<void> PostgresDriver::rollback() { return end_transaction("ROLLBACK"); }

TxState PostgresDriver::tx_state() {
    std::lock_guard lk(state_m_);
    return tx_state_;
}

DbResult<void> PostgresDriver::settle_results() {
    Op op(*this);
    return drain();
}

void PostgresDriver::on_tx_settled(std::function<void(TxState)> fn) {
    std::lock_guard lk(state_m_);
    on_settled_ = std::move(fn);
}

// Reads a result of auto mode's own transaction on to its cap once its
// first page is answered, a batch at a time (any call may come between
// two), and commits: no result holds a snapshot or a lock for longer
// than reading to its cap takes, and the server's idle-in-transaction
// time-out never meets a result left open.
void PostgresDriver::settle() {
    while (true) {
        {
            std::unique_lock lk(state_m_);
            settle_cv_.wait(lk, [&] { return stopping_ || settle_wanted_; });
            if (stopping_) return;
            settle_wanted_ = false;
        }
        bool ended = false;
        std::function<void()> lost;
        while (!ended) {
            Op op(*this);
            op.hand_over = &lost;
            OpenResult* r = streaming_;
            {
                std::lock_guard lk(state_m_);
                if (stopping_ || !r || !r->own_transaction || r->cursor.empty() || !conn_ || closed_) break;
                settling_ = true;
            }
            const std::uint64_t target = std::min(r->rows_read + kCursorBatch, r->cap);
            auto f = fill_cursor(*r, target, std::nullopt, {}, 0);
            if (!f) r->failure = f.error();
            ended = !f || !r->stream_open;
            std::lock_guard lk(state_m_);
            settling_ = false;
        }
        if (lost) {
            lost();
            return;
        }
        if (!ended) continue;
        std::function<void(TxState)> fn;
        TxState now;
        {
            // A driver being closed reports nothing: its session may be gone.
            std::lock_guard lk(state_m_);
            if (stopping_) return;
            fn = on_settled_;
            now = tx_state_;
        }
        if (fn) fn(now);
    }
}

// Whether a statement's error ends the call (the connection is gone); the
// transaction state follows from the connection itself.
bool PostgresDriver::note_statement_error(const DbError& e) {
    if (e.connection_lost()) return true;
    sync_tx_state();
    return false;
}

PGTransactionStatusType PostgresDriver::server_tx_status() const {
    return conn_ ? PQtransactionStatus(conn_) : PQTRANS_UNKNOWN;
}

// The transaction state as the server reports it after each statement, so a
// BEGIN, COMMIT AND CHAIN or a procedure's own COMMIT typed by the user is
// seen as it is. The driver's own transaction around a result counts as
// active too: it holds a snapshot and locks as the user's would.
void PostgresDriver::sync_tx_state() {
    const auto st = server_tx_status();
    std::lock_guard lk(state_m_);
    switch (st) {
        case PQTRANS_IDLE: tx_state_ = TxState::Idle; break;
        case PQTRANS_INTRANS: tx_state_ = TxState::Active; break;
        case PQTRANS_INERROR: tx_state_ = TxState::Failed; break;
        case PQTRANS_ACTIVE:
        case PQTRANS_UNKNOWN: break;
    }
}

DbResult<void> PostgresDriver::end_transaction(const char* sql) {
    Op op(*this);
    if (auto d = drain(); !d) return d;
    auto res = simple(sql, std::nullopt);
    if (!res) return std::unexpected(res.error());
    const std::string status = *res ? PQcmdStatus(res->get()) : "";
    sync_tx_state();
    results_.clear();
    result_order_.clear();
    // The server answers a commit of a failed transaction with a rollback.
    if (std::string_view(sql) == "COMMIT" && status == "ROLLBACK")
        return std::unexpected(db_error_from_message(
            "the transaction had failed and was rolled back by the server: nothing was committed"));
    return {};
}

}  // namespace brevane_lib::infrastructure::db_client::pg
