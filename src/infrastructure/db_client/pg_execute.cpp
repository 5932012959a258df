// Statements on the driver's connection: the simple and extended requests
// and their time limits, the console's statements with their first page, the
// catalog reads by text and the assistant's cells.
#include "infrastructure/db_client/pg_driver.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "infrastructure/db_client/sql_lexer.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::db_client::pg {

// The limit of a call the program makes of its own accord (catalog reads,
// the type look-up, the search path): the data source's statement
// time-out, or the connect time-out when it sets none. Past it the server
// is asked to cancel, as for a statement.
Deadline PostgresDriver::own_call_deadline() const {
    if (config_.statement_timeout_ms && *config_.statement_timeout_ms > 0)
        return deadline_after(config_.statement_timeout_ms);
    return connect_deadline();
}

DbError PostgresDriver::lost_or(const DbError& e) {
    if (conn_ && PQstatus(conn_) == CONNECTION_BAD) {
        DbError l = e;
        l.kind = DbError::Kind::ConnectionLost;
        if (!e.sqlstate) l.message = "connection closed";
        return l;
    }
    return e;
}

// The next result of the running request; none when it is complete.
// A deadline that passes asks the server to cancel the request.
DbResult<ResultPtr> PostgresDriver::next_result(const Deadline& deadline) {
    if (auto w = wait_input(deadline); !w) return std::unexpected(w.error());
    return ResultPtr(PQgetResult(conn_));
}

// Waits until the next result can be taken without blocking.
DbResult<void> PostgresDriver::wait_input(const Deadline& deadline) {
    if (!conn_) return std::unexpected(connection_lost_error());
    bool cancelled = false;
    Deadline until = deadline;
    while (PQisBusy(conn_)) {
        pollfd p{PQsocket(conn_), POLLIN, 0};
        int n = poll(&p, 1, remaining_ms(until));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            if (cancelled) {
                // The server did not give the statement up: the connection is no use any more.
                PQfinish(conn_);
                conn_ = nullptr;
                return std::unexpected(connection_lost_error("connection closed: statement timed out"));
            }
            cancelled = true;
            timed_out_ = true;
            until = Clock::now() + kCancelGrace;
            ask_to_cancel(conn_, kCancelGrace);
            continue;
        }
        if (!PQconsumeInput(conn_)) return std::unexpected(lost_or(connection_lost_error()));
    }
    return {};
}

// Runs one text as a simple query; the last result of its statements, or the first error.
DbResult<ResultPtr> PostgresDriver::simple(const std::string& sql, const Deadline& deadline) {
    if (!conn_ || closed_) return std::unexpected(connection_lost_error());
    timed_out_ = false;
    if (!PQsendQuery(conn_, sql.c_str())) return std::unexpected(lost_or(error_from_result(conn_, nullptr)));
    ResultPtr last;
    std::optional<DbError> err;
    while (true) {
        auto r = next_result(deadline);
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        auto st = PQresultStatus(r->get());
        if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
            if (!err) err = error_from_result(conn_, r->get());
        } else if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
            // A COPY through stdin/stdout is refused before it is sent;
            // one hidden in a longer text ends here.
            if (st == PGRES_COPY_IN) PQputCopyEnd(conn_, "COPY STDIN/STDOUT is not supported");
            if (!err) err = db_error_from_message("COPY STDIN/STDOUT is not supported; use a file-based client");
        } else {
            last = std::move(*r);
        }
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
    if (err) return std::unexpected(timed_out(lost_or(*err)));
    if (PQstatus(conn_) == CONNECTION_BAD) return std::unexpected(connection_lost_error());
    return last;
}

DbError PostgresDriver::timed_out(DbError e) {
    if (timed_out_ && !e.connection_lost()) {
        DbError t = db_error_from_message("statement timed out");
        t.sqlstate = e.sqlstate;
        t.kind = DbError::Kind::TimedOut;
        return t;
    }
    return e;
}

DbResult<std::vector<TextRow>> PostgresDriver::query(const std::string& sql,
                                                     const std::vector<std::optional<std::string>>& params) {
    Op op(*this);
    if (auto d = drain(); !d) return std::unexpected(d.error());
    if (!conn_ || closed_) return std::unexpected(connection_lost_error());
    if (auto e = send_with_params(sql, params, 0)) return std::unexpected(*e);
    ResultPtr rows;
    std::optional<DbError> err;
    while (true) {
        auto r = next_result(std::nullopt);
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        const auto st = PQresultStatus(r->get());
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
            rows = std::move(*r);
        } else if (!err) {
            err = error_from_result(conn_, r->get());
        }
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
    if (err) {
        DbError e = timed_out(lost_or(*err));
        (void)note_statement_error(e);
        return std::unexpected(e);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) return std::unexpected(connection_lost_error());
    std::vector<TextRow> out;
    if (!rows) return out;
    const int n = PQntuples(rows.get()), f = PQnfields(rows.get());
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        TextRow row;
        row.reserve(static_cast<std::size_t>(f));
        for (int c = 0; c < f; ++c) {
            if (PQgetisnull(rows.get(), i, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(
                    std::string(PQgetvalue(rows.get(), i, c), static_cast<std::size_t>(PQgetlength(rows.get(), i, c))));
        }
        out.push_back(std::move(row));
    }
    return out;
}

namespace {
ExecResult error_outcome(DbError e) {
    ExecResult r;
    r.kind = ExecResult::Kind::Error;
    r.error = std::move(e);
    return r;
}
}  // namespace

DbResult<ExecResult> PostgresDriver::run_ordinary(const std::string& sql, std::uint32_t page, std::uint64_t cap,
                                                  std::optional<std::uint32_t> timeout) {
    const auto first_word = [&] {
        auto w = leading_keywords(sql, 1);
        return w.empty() ? std::string() : w[0];
    }();
    // The length of the text sent before the statement, when it is sent inside another.
    std::size_t shift = 0;
    auto statement_error = [&](DbError e) -> DbResult<ExecResult> {
        if (shift && e.position) {
            if (*e.position > static_cast<std::int32_t>(shift))
                *e.position -= static_cast<std::int32_t>(shift);
            else
                e.position.reset();
        }
        if (note_statement_error(e)) return std::unexpected(e);
        return error_outcome(std::move(e));
    };
    // Collects a request's results; the first error, else the last result.
    auto finish = [&](const Deadline& d) -> DbResult<ResultPtr> {
        ResultPtr last;
        std::optional<DbError> err;
        while (true) {
            auto r = next_result(d);
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            auto st = PQresultStatus(r->get());
            if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) {
                if (!err) err = error_from_result(conn_, r->get());
            } else {
                last = std::move(*r);
            }
        }
        if (err) return std::unexpected(timed_out(lost_or(*err)));
        return last;
    };
    auto lost = [&] { return std::unexpected(lost_or(error_from_result(conn_, nullptr))); };

    // The statement is described first to learn whether it returns rows; it
    // then runs as one extended-protocol request of its own, since the type
    // look-up and the BEGIN in between replace the unnamed statement.
    timed_out_ = false;
    if (!PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr)) return lost();
    if (auto p = finish(deadline_after(timeout)); !p) return statement_error(p.error());
    if (!PQsendDescribePrepared(conn_, "")) return lost();
    auto desc = finish(deadline_after(timeout));
    if (!desc) return statement_error(desc.error());
    PGresult* d = desc->get();
    const int nfields = d ? PQnfields(d) : 0;

    auto ensure_transaction = [&]() -> DbResult<void> {
        if (server_tx_status() != PQTRANS_IDLE) return {};
        auto r = simple("BEGIN", std::nullopt);
        if (!r) return std::unexpected(r.error());
        sync_tx_state();
        return {};
    };
    TxMode mode;
    {
        std::lock_guard lk(state_m_);
        mode = tx_mode_;
    }

    if (nfields == 0) {
        if (mode == TxMode::Manual)
            if (auto t = ensure_transaction(); !t) return std::unexpected(t.error());
        timed_out_ = false;
        if (!PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)) return lost();
        auto r = finish(deadline_after(timeout));
        if (!r) return statement_error(r.error());
        std::uint64_t count = 0;
        if (*r) count = std::strtoull(PQcmdTuples(r->get()), nullptr, 10);
        ExecResult out;
        out.kind = ExecResult::Kind::Command;
        out.tag = command_tag(first_word, count);
        out.rows_affected = count;
        return out;
    }

    std::vector<ResultColumn> columns;
    std::vector<std::uint32_t> oids;
    for (int c = 0; c < nfields; ++c) oids.push_back(PQftype(d, c));
    oids.push_back(oids::kText);
    if (auto t = resolve_types(oids); !t) return statement_error(t.error());
    OpenResult result;
    // Values without a form of their own here come as the server prints them.
    std::vector<bool> as_text;
    for (int c = 0; c < nfields; ++c) {
        auto type = types_[oids[static_cast<std::size_t>(c)]];
        columns.push_back(describe_column(d, c, *type));
        as_text.push_back(needs_text_cast(*type));
        result.types.push_back(type);
    }
    desc->reset();
    const auto view = reads_through_cursor(sql) ? text_view(sql, as_text) : std::nullopt;
    if (view)
        for (std::size_t c = 0; c < as_text.size(); ++c)
            if (as_text[c]) result.types[c] = types_[oids::kText];
    const std::string query = view ? view->before + sql + view->after : sql;

    // Auto mode runs a row-returning statement in a short transaction of its
    // own, unless the user opened one: that one is neither committed nor
    // rolled back here.
    const bool wrap = mode == TxMode::Auto && server_tx_status() == PQTRANS_IDLE;
    auto rollback_auto = [&] {
        if (wrap && conn_ && PQstatus(conn_) != CONNECTION_BAD) (void)simple("ROLLBACK", std::nullopt);
    };
    result.cap = cap;
    if (mode == TxMode::Auto && server_tx_status() != PQTRANS_INERROR && reads_through_cursor(sql)) {
        // A query is read through a cursor, one page at a time, so its
        // first rows are answered while the server has yet to make the
        // rest, and closing it stops the server at once. Its own
        // transaction (unless the user opened one) lasts until the rest
        // is read to the cap in the background (`settle`); one of the
        // user's keeps the cursor until the result is read, closed or replaced.
        result.cursor = "brevane_rows_" + std::to_string(++cursor_seq_);
        // One request opens the transaction and the cursor and reads the
        // first page; the line break ends a line comment the statement may
        // end with.
        const std::string prefix = std::string(wrap ? "BEGIN; " : "") + "DECLARE " + result.cursor +
                                   " BINARY NO SCROLL CURSOR FOR " + (view ? view->before : "");
        result.own_transaction = wrap;
        own_transaction_open_ = wrap;
        result.stream_open = true;
        streaming_ = &result;
        if (auto f = fill_cursor(result, page, deadline_after(timeout),
                                 prefix + sql + (view ? view->after : "") + "\n;\n", prefix.size());
            !f) {
            streaming_ = nullptr;
            return statement_error(f.error());
        }
    } else {
        if (mode == TxMode::Manual) {
            if (auto t = ensure_transaction(); !t) return std::unexpected(t.error());
        } else if (wrap) {
            if (auto b = simple("BEGIN", std::nullopt); !b) return std::unexpected(b.error());
        }
        timed_out_ = false;
        shift = view ? view->before.size() : 0;
        if (!PQsendQueryParams(conn_, query.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)) return lost();
        PQsetSingleRowMode(conn_);
        if (auto w = wait_input(deadline_after(timeout)); !w) {
            rollback_auto();
            return statement_error(w.error());
        }
        result.stream_open = true;
        streaming_ = &result;
        // Any other statement in auto mode (one that may change data, as
        // INSERT ... RETURNING) is read to the cap and committed before it
        // is answered: a change answered as done is done.
        if (auto f = fill(result, mode == TxMode::Manual ? page : cap); !f) {
            streaming_ = nullptr;
            rollback_auto();
            return statement_error(f.error());
        }
        if (wrap) {
            if (auto c = simple("COMMIT", std::nullopt); !c) {
                streaming_ = nullptr;
                return std::unexpected(c.error());
            }
        }
    }
    ExecResult out;
    out.kind = ExecResult::Kind::Rows;
    out.columns = std::move(columns);
    out.rows = result.rows.take(page);
    out.has_more = !result.rows.empty() || result.stream_open;
    out.total_fetched = result.rows_read;
    out.capped = result.capped;
    out.result_id = support::runtime::new_id();
    const bool open = result.stream_open;
    auto [it, inserted] = results_.emplace(out.result_id, std::move(result));
    streaming_ = open ? &it->second : nullptr;
    keep_open_result(out.result_id);
    return out;
}

DbResult<std::vector<ExecResult>> PostgresDriver::execute(const std::vector<std::string>& statements,
                                                          const ExecOptions& options) {
    Op op(*this);
    const std::uint32_t page = options.page_size == 0 ? 1 : std::min<std::uint32_t>(options.page_size, 1000);
    const std::uint64_t cap = std::max<std::uint64_t>(options.max_rows, page);
    std::vector<ExecResult> out;
    for (const auto& sql : statements) {
        if (auto d = drain(); !d) return std::unexpected(d.error());
        if (!conn_ || closed_) return std::unexpected(connection_lost_error());
        const auto kind = classify_statement(sql);
        ExecResult outcome;
        if (kind == StatementKind::CopyStdio) {
            outcome =
                error_outcome(db_error_from_message("COPY STDIN/STDOUT is not supported; use a file-based client"));
        } else if (kind == StatementKind::TransactionControl || kind == StatementKind::NoTransactionBlock) {
            auto res = simple(sql, deadline_after(options.timeout_ms));
            if (res) {
                std::optional<std::uint64_t> count;
                if (*res) count = std::strtoull(PQcmdTuples(res->get()), nullptr, 10);
                auto w = leading_keywords(sql, 1);
                outcome.kind = ExecResult::Kind::Command;
                outcome.tag = command_tag(w.empty() ? std::string() : w[0], count);
                outcome.rows_affected = count;
            } else {
                if (note_statement_error(res.error())) return std::unexpected(res.error());
                outcome = error_outcome(res.error());
            }
        } else {
            auto r = run_ordinary(sql, page, cap, options.timeout_ms);
            if (!r) return std::unexpected(r.error());
            outcome = std::move(*r);
        }
        sync_tx_state();
        const bool stop = outcome.kind == ExecResult::Kind::Error;
        out.push_back(std::move(outcome));
        if (stop) break;
    }
    if (streaming_ && streaming_->own_transaction) {
        std::lock_guard lk(state_m_);
        settle_wanted_ = true;
        settle_cv_.notify_one();
    }
    return out;
}

std::optional<DbError> PostgresDriver::send_with_params(const std::string& sql,
                                                        const std::vector<std::optional<std::string>>& params,
                                                        int result_format) {
    // A NUL would end the text early: the statement or the value would be another one.
    if (sql.find('\0') != std::string::npos)
        return db_error_from_message("the statement holds a NUL character, which PostgreSQL text cannot carry");
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        if (p && p->find('\0') != std::string::npos)
            return db_error_from_message("a value holds a NUL character, which PostgreSQL text cannot carry");
        values.push_back(p ? p->c_str() : nullptr);
    }
    timed_out_ = false;
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                           values.empty() ? nullptr : values.data(), nullptr, nullptr, result_format))
        return lost_or(error_from_result(conn_, nullptr));
    return std::nullopt;
}

// A COPY is not run through these reads: its data is refused or dropped.
void PostgresDriver::end_copy(ExecStatusType st) {
    if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) PQputCopyEnd(conn_, "COPY is not supported");
    if (st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
        char* buf = nullptr;
        while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
    }
}

// Outside a transaction of the user's the server is asked to stop at once
// (within one, a cancel would end it); what is left of the answer is dropped.
void PostgresDriver::stop_statement() {
    bool own = false;
    {
        std::lock_guard lk(state_m_);
        own = tx_state_ == TxState::Idle;
    }
    if (own) {
        if (PGcancel* c = PQgetCancel(conn_)) {
            char err[256];
            PQcancel(c, err, sizeof err);
            PQfreeCancel(c);
        }
    }
    while (conn_) {
        auto r = next_result(std::nullopt);
        if (!r || !*r) break;
        if (is_copy(PQresultStatus(r->get()))) end_copy(PQresultStatus(r->get()));
    }
}

DbResult<CellRows> PostgresDriver::query_cells(const std::string& sql,
                                               const std::vector<std::optional<std::string>>& params,
                                               const CellLimits& limits) {
    Op op(*this);
    if (auto d = drain(); !d) return std::unexpected(d.error());
    if (!conn_ || closed_) return std::unexpected(connection_lost_error());
    if (auto e = send_with_params(sql, params, 1)) return std::unexpected(*e);
    PQsetSingleRowMode(conn_);
    CellRows out;
    std::vector<ResultPtr> raw;  // the rows, formatted once the answer is complete
    ResultPtr end;               // the end of a row-returning answer: it names the columns
    std::optional<DbError> err;
    while (true) {
        auto r = next_result(deadline_after(limits.wait_ms));
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        const auto st = PQresultStatus(r->get());
        if (st == PGRES_SINGLE_TUPLE) {
            if (limits.max_rows && raw.size() >= limits.max_rows) {
                out.truncated = true;
                stop_statement();
                break;
            }
            raw.push_back(std::move(*r));
        } else if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
            out.status = PQcmdStatus(r->get());
            out.affected = std::strtoull(PQcmdTuples(r->get()), nullptr, 10);
            if (st == PGRES_TUPLES_OK) end = std::move(*r);
        } else if (is_copy(st)) {
            end_copy(st);
            if (!err) err = db_error_from_message("COPY is not supported");
        } else if (st != PGRES_EMPTY_QUERY) {
            if (!err) err = error_from_result(conn_, r->get());
        }
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
    if (err) {
        DbError e = timed_out(lost_or(*err));
        (void)note_statement_error(e);
        return std::unexpected(e);
    }
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) return std::unexpected(connection_lost_error());
    const PGresult* desc = !raw.empty() ? raw.front().get() : end.get();
    const int nfields = desc ? PQnfields(desc) : 0;
    if (nfields == 0) return out;
    std::vector<std::uint32_t> oids;
    for (int c = 0; c < nfields; ++c) oids.push_back(PQftype(desc, c));
    if (auto t = resolve_types(oids); !t) return std::unexpected(t.error());
    std::vector<std::shared_ptr<const PgType>> types;
    for (int c = 0; c < nfields; ++c) {
        types.push_back(types_[oids[static_cast<std::size_t>(c)]]);
        out.columns.push_back(describe_column(desc, c, *types.back()));
    }
    out.rows.reserve(raw.size());
    for (const auto& res : raw) {
        Row row;
        row.reserve(static_cast<std::size_t>(nfields));
        for (int c = 0; c < nfields; ++c) {
            if (PQgetisnull(res.get(), 0, c)) {
                row.emplace_back(nullptr);
                continue;
            }
            auto cell = format_pg_value(*types[static_cast<std::size_t>(c)], value_of(res.get(), 0, c));
            if (!cell) return std::unexpected(decode_error(c));
            row.push_back(std::move(*cell));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client::pg
