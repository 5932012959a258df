#pragma once
// The PostgreSQL driver behind postgres.hpp, shared by its files:
// pg_driver.cpp (its life, the catalog lists, the type cache), pg_connect.cpp,
// pg_execute.cpp, pg_cursor.cpp, pg_transactions.cpp and pg_monitor.cpp, over
// pg_errors.hpp and pg_results.hpp. Nothing outside the driver includes it:
// the rest of the program sees postgres.hpp.

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "infrastructure/db_client/pg_errors.hpp"
#include "infrastructure/db_client/pg_results.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client::pg {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How long a statement that ran out of time may take to give up once the
// server was asked to cancel it, before the connection counts as gone.
constexpr auto kCancelGrace = std::chrono::seconds(10);

// The most results one session keeps open; a new one beyond it drops the oldest.
constexpr std::size_t kMaxOpenResults = 20;

// The most rows one FETCH of a result's cursor asks for.
constexpr std::uint64_t kCursorBatch = 1000;

inline int remaining_ms(const Deadline& d) {
    if (!d) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

inline Deadline deadline_after(std::optional<std::uint32_t> ms) {
    if (!ms) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(*ms);
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

inline bool is_copy(ExecStatusType st) { return st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH; }

struct OpenResult {
    JsonRows rows;             // read and not yet paged
    bool stream_open = false;  // the statement (or its cursor) has rows left to read
    std::uint64_t rows_read = 0;
    std::uint64_t cap = 0;
    bool capped = false;
    std::vector<std::shared_ptr<const PgType>> types;
    // Read through this cursor, a page at a time, instead of as one stream;
    // empty for a streamed statement.
    std::string cursor;
    // The cursor lives in a transaction of its own, opened for it: ended
    // with the cursor (a commit), not left to the user.
    bool own_transaction = false;
    // The reading on to the cap in the background failed: the rows read
    // before it are paged first, then this is the next page's error.
    std::optional<DbError> failure;
};

class PostgresDriver : public DbDriver {
  public:
    PostgresDriver(PGconn* conn, DataSourceConfig config, std::shared_ptr<JumpHostForward> forward,
                   std::shared_ptr<NoticeChannel> notices);
    ~PostgresDriver() override;

    // pg_driver.cpp: the connection's life and the catalog lists.
    DbResult<std::string> server_version() override;
    DbResult<void> ping() override;
    DbResult<void> cancel() override;
    void close() override;
    std::shared_ptr<NoticeChannel> take_notices() override;
    std::shared_ptr<QueryCanceller> canceller() override;
    DbResult<std::vector<std::string>> list_databases() override;
    DbResult<std::vector<SchemaInfo>> list_schemas() override;
    DbResult<std::vector<ExtensionInfo>> list_extensions() override;
    DbResult<void> set_search_path(const std::vector<std::string>& schemas) override;

    // pg_execute.cpp: statements.
    DbResult<std::vector<ExecResult>> execute(const std::vector<std::string>& statements,
                                              const ExecOptions& options) override;
    DbResult<std::vector<TextRow>> query(const std::string& sql,
                                         const std::vector<std::optional<std::string>>& params) override;
    DbResult<CellRows> query_cells(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                   const CellLimits& limits) override;

    // pg_cursor.cpp: the pages of open results.
    DbResult<FetchPage> fetch_more(const std::string& result_id, std::uint32_t n) override;
    void close_result(const std::string& result_id) override;

    // pg_transactions.cpp: the transaction state and mode.
    DbResult<void> set_tx_mode(TxMode mode) override;
    DbResult<void> commit() override;
    DbResult<void> rollback() override;
    TxState tx_state() override;
    DbResult<void> settle_results() override;
    void on_tx_settled(std::function<void(TxState)> fn) override;

    // pg_monitor.cpp: the idle connection watched.
    bool alive() override;
    void on_lost(std::function<void()> fn) override;

  private:
    // Holds the connection for one operation; the watcher of an idle
    // connection steps aside meanwhile.
    struct Op {
        explicit Op(PostgresDriver& d) : d(d), io(d.io_m_) {
            {
                std::lock_guard lk(d.state_m_);
                ++d.busy_;
            }
            d.wake();
        }
        ~Op() {
            bool lost_now = false;
            std::function<void()> fn;
            d.sync_tx_state();
            {
                std::lock_guard lk(d.state_m_);
                // A cursor leaves the connection idle between two pages.
                d.stream_open_ = d.streaming_ != nullptr && d.streaming_->cursor.empty();
                --d.busy_;
                // A connection given up (a time-out whose cancel went unanswered) is gone too.
                if ((!d.conn_ || PQstatus(d.conn_) == CONNECTION_BAD) && !d.lost_ && !d.closed_) {
                    d.lost_ = true;
                    lost_now = true;
                    fn = std::move(d.on_lost_);
                }
            }
            d.idle_cv_.notify_all();
            if (lost_now) d.notices_->close();
            // The caller of the operation sees the error itself; an
            // operation nobody called hands the report on.
            if (hand_over) *hand_over = std::move(fn);
        }
        PostgresDriver& d;
        std::lock_guard<std::mutex> io;
        std::function<void()>* hand_over = nullptr;
    };

    // pg_transactions.cpp
    void settle();
    DbResult<void> end_transaction(const char* sql);
    bool note_statement_error(const DbError& e);
    PGTransactionStatusType server_tx_status() const;
    void sync_tx_state();

    // pg_monitor.cpp
    static void notice_receiver(void* arg, const PGresult* res);
    void wake();
    void monitor();

    // pg_execute.cpp
    Deadline own_call_deadline() const;
    Deadline connect_deadline() const { return Clock::now() + std::chrono::seconds(config_.connect_timeout_sec); }
    DbError lost_or(const DbError& e);
    DbResult<ResultPtr> next_result(const Deadline& deadline);
    DbResult<void> wait_input(const Deadline& deadline);
    DbResult<ResultPtr> simple(const std::string& sql, const Deadline& deadline);
    DbError timed_out(DbError e);
    DbResult<ExecResult> run_ordinary(const std::string& sql, std::uint32_t page, std::uint64_t cap,
                                      std::optional<std::uint32_t> timeout);
    std::optional<DbError> send_with_params(const std::string& sql,
                                            const std::vector<std::optional<std::string>>& params, int result_format);
    void end_copy(ExecStatusType st);
    void stop_statement();

    // pg_driver.cpp: the type cache.
    DbResult<std::shared_ptr<const PgType>> resolve_type(std::uint32_t oid);
    DbResult<void> resolve_types(const std::vector<std::uint32_t>& oids);

    // pg_cursor.cpp
    void abandon_stream();
    DbResult<void> fill(OpenResult& r, std::uint64_t target, const Deadline& first = std::nullopt);
    DbResult<void> fill_cursor(OpenResult& r, std::uint64_t target, const Deadline& first, std::string lead,
                               std::size_t lead_prefix);
    DbResult<void> end_cursor(OpenResult& r, bool ok);
    void forget_cursor(OpenResult& r);
    void end_open_result(OpenResult& r);
    DbResult<void> drain();
    void keep_open_result(const std::string& id);

    PGconn* conn_;
    DataSourceConfig config_;
    std::shared_ptr<JumpHostForward> forward_;
    std::shared_ptr<NoticeChannel> notices_;

    // Lock order: io_m_ before state_m_. io_m_ is held for a whole operation
    // (`Op`); state_m_ only for a few fields at a time, never while waiting
    // on the server, so the monitor and a canceller read them meanwhile.
    // settle_cv_ and idle_cv_ wait on state_m_ alone.
    std::mutex io_m_;  // the connection, one operation at a time
    std::mutex state_m_;
    std::condition_variable idle_cv_;
    int busy_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    bool lost_ = false;
    bool notices_taken_ = false;
    bool timed_out_ = false;
    bool stream_open_ = false;  // a result streamed when the last operation ended
    std::function<void()> on_lost_;
    int wake_[2] = {-1, -1};
    std::thread monitor_;
    std::thread settler_;
    std::condition_variable settle_cv_;
    bool settle_wanted_ = false;  // a result of the driver's own transaction waits to be read on
    bool settling_ = false;       // the settler reads a batch now
    std::function<void(TxState)> on_settled_;

    std::unordered_map<std::string, OpenResult> results_;
    std::vector<std::string> result_order_;
    OpenResult* streaming_ = nullptr;  // the result whose stream or cursor is open
    // Auto mode's transaction around a cursor is open: the server's
    // "in transaction" is not the user's.
    bool own_transaction_open_ = false;
    std::uint64_t cursor_seq_ = 0;
    TxState tx_state_ = TxState::Idle;
    TxMode tx_mode_ = TxMode::Auto;
    std::unordered_map<std::uint32_t, std::shared_ptr<const PgType>> types_;
};

}  // namespace brevane_lib::infrastructure::db_client::pg
