// The pages of an open result: a stream read a row at a time or a cursor
// fetched a batch at a time, each up to the result's row cap, and the open
// results a session keeps.
#include "infrastructure/db_client/pg_driver.hpp"

#include <algorithm>

namespace brevane_lib::infrastructure::db_client::pg {

// Ends the stream of rows the connection is delivering, without keeping them.
// (The rows are read and dropped: a cancel would end the user's transaction.)
void PostgresDriver::abandon_stream() {
    while (conn_) {
        auto r = next_result(std::nullopt);
        if (!r || !*r) break;
    }
    if (streaming_) streaming_->stream_open = false;
    streaming_ = nullptr;
}

// Ends the rows of an open result at once: a cursor is closed, a stream read to its end.
void PostgresDriver::end_open_result(OpenResult& r) {
    if (!r.stream_open) return;
    if (!r.cursor.empty())
        (void)end_cursor(r, true);
    else
        abandon_stream();
}

void PostgresDriver::close_result(const std::string& result_id) {
    Op op(*this);
    auto it = results_.find(result_id);
    if (it == results_.end()) return;
    end_open_result(it->second);
    results_.erase(it);
    std::erase(result_order_, result_id);
}

DbResult<void> PostgresDriver::fill(OpenResult& r, std::uint64_t target, const Deadline& first) {
    if (!r.cursor.empty()) return fill_cursor(r, target, first, {}, 0);
    auto read_one = [&](bool keep) -> DbResult<bool> {  // true while rows follow
        auto res = next_result(std::nullopt);
        if (!res) return std::unexpected(res.error());
        if (!*res) {
            r.stream_open = false;
            streaming_ = nullptr;
            return false;
        }
        const auto st = PQresultStatus(res->get());
        if (st == PGRES_SINGLE_TUPLE) {
            if (!keep) return true;
            if (auto bad = append_json_row(r.rows, r.types, res->get(), 0)) {
                // The rest of the statement's rows still arrive; they are dropped.
                abandon_stream();
                return std::unexpected(decode_error(*bad));
            }
            ++r.rows_read;
            return true;
        }
        if (st == PGRES_TUPLES_OK) {
            auto end = next_result(std::nullopt);  // the end of the request
            r.stream_open = false;
            streaming_ = nullptr;
            if (!end) return std::unexpected(end.error());
            return false;
        }
        DbError e = timed_out(error_from_result(conn_, res->get()));
        abandon_stream();
        r.stream_open = false;
        // A server that ends the session sends its error before it closes
        // the connection: the close is seen only after the error was read.
        return std::unexpected(lost_or(e));
    };
    while (r.rows_read < target && r.stream_open) {
        auto more = read_one(true);
        if (!more) return std::unexpected(more.error());
    }
    if (r.rows_read >= r.cap && r.stream_open) {
        auto more = read_one(false);
        if (!more) return std::unexpected(more.error());
        if (*more) {
            r.capped = true;
            abandon_stream();
        }
        r.stream_open = false;
        streaming_ = nullptr;
    }
    return {};
}

// Reads a cursor's rows up to the target (never beyond the cap: the last
// batch asks one row more, which only tells whether the cap cut the result
// short). A cursor that gives fewer rows than asked is done and ended. The
// first batch may go in one request after the text that opens the cursor
// (`lead`, whose error positions then count from the user's statement).
DbResult<void> PostgresDriver::fill_cursor(OpenResult& r, std::uint64_t target, const Deadline& first, std::string lead,
                                           std::size_t lead_prefix) {
    Deadline deadline = first;
    bool opening = !lead.empty();
    while ((r.rows_read < std::min(target, r.cap) || opening) && r.stream_open) {
        const std::uint64_t want = std::min<std::uint64_t>(std::min(target, r.cap) - r.rows_read, kCursorBatch);
        const bool probe = r.rows_read + want == r.cap;
        const std::uint64_t ask = want + (probe ? 1 : 0);
        // The cursor is a binary one: its rows come in the binary form the
        // value formatting reads, whichever protocol asks for them.
        const std::string sql = lead + "FETCH FORWARD " + std::to_string(ask) + " FROM " + r.cursor;
        timed_out_ = false;
        if (!PQsendQuery(conn_, sql.c_str())) {
            DbError e = lost_or(error_from_result(conn_, nullptr));
            forget_cursor(r);
            return std::unexpected(e);
        }
        ResultPtr rows;
        std::optional<DbError> err;
        while (true) {
            auto res = next_result(deadline);
            if (!res) {
                forget_cursor(r);
                return std::unexpected(res.error());
            }
            if (!*res) break;
            const auto st = PQresultStatus(res->get());
            if (st == PGRES_TUPLES_OK)
                rows = std::move(*res);
            else if (st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY && !err)
                err = error_from_result(conn_, res->get());
        }
        deadline.reset();  // the limit covers the statement's start: its first rows
        if (err || !rows) {
            DbError e = err ? timed_out(lost_or(*err)) : db_error_from_message("the server sent no rows");
            if (opening && e.position) {
                if (*e.position > static_cast<std::int32_t>(lead_prefix))
                    *e.position -= static_cast<std::int32_t>(lead_prefix);
                else
                    e.position.reset();
            }
            if (e.connection_lost())
                forget_cursor(r);
            else
                (void)end_cursor(r, false);
            return std::unexpected(lost_or(e));
        }
        lead.clear();
        opening = false;
        const auto got = static_cast<std::uint64_t>(PQntuples(rows.get()));
        const int keep = static_cast<int>(std::min(got, want));
        for (int i = 0; i < keep; ++i) {
            if (auto bad = append_json_row(r.rows, r.types, rows.get(), i)) {
                (void)end_cursor(r, false);
                return std::unexpected(decode_error(*bad));
            }
            ++r.rows_read;
        }
        if (got > want) r.capped = true;
        if (got < ask || probe) {
            if (auto e = end_cursor(r, true); !e) return e;
        }
    }
    return {};
}

// Closes a result's cursor and, when the cursor had a transaction of its
// own, ends that too: committed when the result was read as asked, rolled
// back after a failure. Afterwards the result has nothing left to read.
DbResult<void> PostgresDriver::end_cursor(OpenResult& r, bool ok) {
    const bool own = r.own_transaction;
    const std::string name = r.cursor;
    forget_cursor(r);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) return {};
    if (own) {
        auto res = simple(ok ? "COMMIT" : "ROLLBACK", std::nullopt);
        if (!res) return std::unexpected(res.error());
        return {};
    }
    // In the user's transaction: a failure has aborted it, and the cursor with it.
    if (server_tx_status() == PQTRANS_INTRANS) {
        auto res = simple("CLOSE " + name, std::nullopt);
        if (!res) return std::unexpected(res.error());
    }
    return {};
}

void PostgresDriver::forget_cursor(OpenResult& r) {
    r.stream_open = false;
    if (r.own_transaction) own_transaction_open_ = false;
    r.own_transaction = false;
    if (streaming_ == &r) streaming_ = nullptr;
}

DbResult<void> PostgresDriver::drain() {
    if (!streaming_) return {};
    auto f = fill(*streaming_, streaming_->cap);
    sync_tx_state();
    return f;
}

// Stores a new result under its id and lets go of the oldest beyond the bound.
void PostgresDriver::keep_open_result(const std::string& id) {
    result_order_.push_back(id);
    while (result_order_.size() > kMaxOpenResults) {
        const std::string oldest = result_order_.front();
        result_order_.erase(result_order_.begin());
        auto it = results_.find(oldest);
        if (it == results_.end()) continue;
        if (streaming_ == &it->second) end_open_result(it->second);
        results_.erase(it);
    }
}

DbResult<FetchPage> PostgresDriver::fetch_more(const std::string& result_id, std::uint32_t n) {
    Op op(*this);
    auto it = results_.find(result_id);
    if (it == results_.end())
        return std::unexpected(
            db_error_from_message("result not found (already closed or never a row-returning statement)"));
    auto& r = it->second;
    if (r.rows.size() < n && r.stream_open && !r.capped) {
        const std::uint64_t target = std::min<std::uint64_t>(r.rows_read + (n - r.rows.size()), r.cap);
        if (auto f = fill(r, target); !f) return std::unexpected(f.error());
    }
    if (r.failure && r.rows.empty()) {
        DbError e = *r.failure;
        results_.erase(it);
        std::erase(result_order_, result_id);
        return std::unexpected(e);
    }
    FetchPage page;
    page.rows = r.rows.take(n);
    page.has_more = !r.rows.empty() || r.stream_open || r.failure;
    page.total_fetched = r.rows_read;
    page.capped = r.capped;
    if (!page.has_more) {
        results_.erase(it);
        std::erase(result_order_, result_id);
    }
    return page;
}

}  // namespace brevane_lib::infrastructure::db_client::pg
