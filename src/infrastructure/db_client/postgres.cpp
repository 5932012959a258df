#include "infrastructure/db_client/postgres.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_map>

#include "infrastructure/db_client/sql_lexer.hpp"
#include "infrastructure/db_client/tls.hpp"
#include "platform/log.hpp"
#include "support/runtime/app_state.hpp"

extern char** environ;

namespace brevane_lib::infrastructure::db_client {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How long a statement that ran out of time may take to give up once the
// server was asked to cancel it, before the connection counts as gone.
constexpr auto kCancelGrace = std::chrono::seconds(10);

// The most results one session keeps open; a new one beyond it drops the oldest.
constexpr std::size_t kMaxOpenResults = 20;

// The most rows one FETCH of a result's cursor asks for.
constexpr std::uint64_t kCursorBatch = 1000;

TunnelOpener& tunnel_opener() {
    static TunnelOpener opener;
    return opener;
}

// Nothing of the connection may come from the environment (a password, a
// service file, options): every keyword is given, and the variables libpq
// would fall back to for the few that cannot be are cleared once.
void clear_libpq_environment() {
    static std::mutex m;
    std::lock_guard lk(m);
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("PG")) names.emplace_back(v.substr(0, v.find('=')));
    }
    for (const auto& n : names) unsetenv(n.c_str());
}

int remaining_ms(const Deadline& d) {
    if (!d) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

Deadline deadline_after(std::optional<std::uint32_t> ms) {
    if (!ms) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(*ms);
}

std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// A server error inside a connect failure, in libpq's verbose form
// "SEVERITY:  CODE: message" with DETAIL:/HINT: lines after it.
std::optional<DbError> parse_verbose_server_error(const std::string& text) {
    static const char* const kSeverities[] = {"FATAL:  ", "ERROR:  ", "PANIC:  "};
    std::size_t at = std::string::npos;
    for (const char* s : kSeverities) {
        auto p = text.rfind(s);
        if (p != std::string::npos && (at == std::string::npos || p > at)) at = p + std::strlen(s);
    }
    if (at == std::string::npos) return std::nullopt;
    std::string rest = text.substr(at);
    if (rest.size() < 7 || rest[5] != ':' || rest[6] != ' ') return std::nullopt;
    DbError e;
    e.sqlstate = rest.substr(0, 5);
    std::istringstream lines(rest.substr(7));
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (first) {
            e.message = line;
            first = false;
        } else if (line.starts_with("DETAIL:  ")) {
            e.detail = line.substr(9);
        } else if (line.starts_with("HINT:  ")) {
            e.hint = line.substr(7);
        }
    }
    return e;
}

// libpq's connect failure text without its "connection to server at ... failed: " lead.
std::string connect_failure_reason(const std::string& text) {
    std::string t = trim_end(text);
    static const std::string kFailed = "failed: ";
    auto p = t.rfind(kFailed);
    if (p != std::string::npos && t.rfind("connection to server", p) != std::string::npos)
        t = t.substr(p + kFailed.size());
    return t;
}

DbError error_from_result(PGconn* conn, const PGresult* res) {
    if (res) {
        if (const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE)) {
            DbError e;
            e.sqlstate = code;
            const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
            e.message = msg ? msg : "";
            if (const char* d = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) e.detail = d;
            if (const char* h = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT)) e.hint = h;
            const char* pos = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION);
            if (!pos) pos = PQresultErrorField(res, PG_DIAG_INTERNAL_POSITION);
            if (pos) e.position = std::atoi(pos);
            // A server that ends the session (administrator command, shut-down)
            // reports it as an error and then closes the connection.
            if (PQstatus(conn) == CONNECTION_BAD) e.kind = DbError::Kind::ConnectionLost;
            return e;
        }
    }
    if (PQstatus(conn) == CONNECTION_BAD) return connection_lost_error();
    return db_error_from_message(trim_end(res ? PQresultErrorMessage(res) : PQerrorMessage(conn)));
}

// Asks the server to cancel what runs on the connection; its answer, if any,
// comes on the connection itself. libpq waits for the server to close the
// cancel's own connection, with no limit, so the request goes from a thread
// of its own, waited for at most `wait`: the caller's time limit holds even
// when nothing answers, and in the usual case the server has taken the
// request before the caller sends anything else.
void ask_to_cancel(PGconn* conn, std::chrono::milliseconds wait) {
    PGcancel* c = PQgetCancel(conn);
    if (!c) return;
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    std::thread([c, sent] {
        char err[256];
        PQcancel(c, err, sizeof err);
        PQfreeCancel(c);
        sent->set_value();
    }).detach();
    done.wait_for(wait);
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Opens a TCP connection within the time limit and tells which address
// answered, so the connection keywords name it and no second lookup differs.
DbResult<std::string> open_stream(const std::string& host, std::uint16_t port, const Deadline& deadline) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(
            db_error_from_message("failed to connect to " + host + ":" + std::to_string(port) + ": " + why));
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0)
        return fail(gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
    std::string last = "no address";
    for (auto* ai = list; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n = poll(&p, 1, remaining_ms(deadline));
            if (n == 0) {
                ::close(fd);
                return std::unexpected(db_error_from_message("connection timed out"));
            }
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        ::close(fd);
        if (err == 0) {
            char buf[INET6_ADDRSTRLEN] = {};
            const void* addr = ai->ai_family == AF_INET
                                   ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                                   : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
            inet_ntop(ai->ai_family, addr, buf, sizeof buf);
            return std::string(buf);
        }
        last = std::strerror(err);
        if (deadline && Clock::now() >= *deadline)
            return std::unexpected(db_error_from_message("connection timed out"));
    }
    return fail(last);
}

DbError decode_error(int column) {
    const auto idx = std::to_string(column);
    return db_error_from_message("failed to decode column " + idx + ": error deserializing column " + idx);
}

ResultColumn describe_column(const PGresult* d, int c, const PgType& type) {
    ResultColumn col;
    col.name = PQfname(d, c);
    col.type_oid = PQftype(d, c);
    col.type_name = type.name;
    if (Oid t = PQftable(d, c); t != InvalidOid) {
        col.table_oid = t;
        col.column_attnum = static_cast<std::int16_t>(PQftablecol(d, c));
    }
    return col;
}

std::string_view value_of(const PGresult* r, int row, int c) {
    return {PQgetvalue(r, row, c), static_cast<std::size_t>(PQgetlength(r, row, c))};
}

bool is_copy(ExecStatusType st) { return st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH; }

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

// Appends row i of a result as a JSON row; the column that cannot be
// formatted, if any (the row is then not kept).
std::optional<int> append_json_row(JsonRows& rows, const std::vector<std::shared_ptr<const PgType>>& types,
                                   const PGresult* res, int i) {
    std::string& out = rows.start_row();
    const int n = PQnfields(res);
    for (int c = 0; c < n; ++c) {
        if (c > 0) out += ',';
        if (PQgetisnull(res, i, c)) {
            out += "null";
            continue;
        }
        if (!append_pg_value_json(out, *types[static_cast<std::size_t>(c)], value_of(res, i, c))) {
            rows.drop_row();
            return c;
        }
    }
    rows.end_row();
    return std::nullopt;
}

// Whether a statement can be read through a cursor: a query (SELECT, VALUES,
// TABLE, or WITH over queries only; a cursor refuses a WITH that changes
// data). Everything else is streamed as it runs.
bool reads_through_cursor(std::string_view sql) {
    const auto w = leading_keywords(sql, 1);
    if (w.empty()) return false;
    if (w[0] == "SELECT" || w[0] == "VALUES" || w[0] == "TABLE") return true;
    if (w[0] != "WITH") return false;
    const auto tokens = lex_sql(sql);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != SqlToken::Word) continue;
        const auto name = sql_name(sql, tokens, i);
        if (name && (*name == "insert" || *name == "update" || *name == "delete" || *name == "merge")) return false;
    }
    return true;
}

// The query with the columns that have no form of their own here read as
// the server's text: the query becomes a subquery whose columns are renamed
// by place (so names it repeats or lacks do not matter) and the outer list
// casts those columns; a subquery with an order keeps it. None when no
// column needs it, or when the text is more than one statement.
struct TextView {
    std::string before, after;
};
std::optional<TextView> text_view(std::string_view sql, const std::vector<bool>& as_text) {
    if (std::find(as_text.begin(), as_text.end(), true) == as_text.end()) return std::nullopt;
    if (!check_fragment(sql)) return std::nullopt;
    std::string list, names;
    for (std::size_t i = 0; i < as_text.size(); ++i) {
        const std::string name = "brevane_" + std::to_string(i + 1);
        list += (i ? ", " : "") + (as_text[i] ? "q." + name + "::text" : "q." + name);
        names += (i ? ", " : "") + name;
    }
    // The line break ends a line comment the query may end with.
    return TextView{"SELECT " + list + " FROM (\n", "\n) AS q(" + names + ")"};
}

class PostgresCanceller : public QueryCanceller {
  public:
    PostgresCanceller(PGcancel* cancel, std::shared_ptr<DbTunnel> tunnel)
        : cancel_(cancel), tunnel_(std::move(tunnel)) {}
    ~PostgresCanceller() override {
        if (cancel_) PQfreeCancel(cancel_);
    }
    DbResult<void> cancel() override {
        if (!cancel_)
            return std::unexpected(db_error_from_message("error communicating with the server: no connection"));
        char err[256] = {};
        if (!PQcancel(cancel_, err, sizeof err))
            return std::unexpected(db_error_from_message("error communicating with the server: " + trim_end(err)));
        return {};
    }

  private:
    PGcancel* cancel_;
    std::shared_ptr<DbTunnel> tunnel_;
};

class PostgresDriver : public DbDriver {
  public:
    PostgresDriver(PGconn* conn, DataSourceConfig config, std::shared_ptr<DbTunnel> tunnel,
                   std::shared_ptr<NoticeChannel> notices)
        : conn_(conn), config_(std::move(config)), tunnel_(std::move(tunnel)), notices_(std::move(notices)) {
        PQsetNoticeReceiver(conn_, &PostgresDriver::notice_receiver, notices_.get());
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        monitor_ = std::thread([this] { monitor(); });
        settler_ = std::thread([this] { settle(); });
    }

    ~PostgresDriver() override { close(); }

    DbResult<std::string> server_version() override {
        Op op(*this);
        // Asked by the connection test, whose time is the connect time-out.
        auto res = simple("SELECT version()", connect_deadline());
        if (!res) return std::unexpected(res.error());
        if (PQntuples(res->get()) != 1)
            return std::unexpected(db_error_from_message("query returned an unexpected number of rows"));
        return std::string(PQgetvalue(res->get(), 0, 0));
    }

    DbResult<void> ping() override {
        Op op(*this);
        auto res = simple("SELECT 1", own_call_deadline());
        if (!res) return std::unexpected(res.error());
        return {};
    }

    DbResult<void> cancel() override { return canceller()->cancel(); }

    void close() override {
        {
            std::lock_guard lk(state_m_);
            if (closed_) return;
            closed_ = true;
            stopping_ = true;
            on_settled_ = nullptr;
        }
        wake();
        idle_cv_.notify_all();
        settle_cv_.notify_all();
        // A reading on to the cap is cut short: the connection ends anyway.
        bool settling = false;
        {
            std::lock_guard lk(state_m_);
            settling = settling_;
        }
        if (settling) (void)canceller()->cancel();
        // A watcher that reports the loss may release the last owner itself.
        for (auto* t : {&monitor_, &settler_}) {
            if (!t->joinable()) continue;
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
        std::lock_guard io(io_m_);
        if (conn_) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
        if (tunnel_) {
            tunnel_->disconnect();
            tunnel_.reset();
        }
        results_.clear();
        notices_->close();
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }

    std::shared_ptr<NoticeChannel> take_notices() override {
        std::lock_guard lk(state_m_);
        if (notices_taken_) return nullptr;
        notices_taken_ = true;
        return notices_;
    }

    std::shared_ptr<QueryCanceller> canceller() override {
        std::lock_guard io(state_m_);
        PGcancel* c = conn_ && !closed_ ? PQgetCancel(conn_) : nullptr;
        return std::make_shared<PostgresCanceller>(c, tunnel_);
    }

    DbResult<std::vector<std::string>> list_databases() override {
        Op op(*this);
        auto res = simple(
            "SELECT datname FROM pg_catalog.pg_database WHERE datallowconn AND NOT datistemplate ORDER BY datname",
            own_call_deadline());
        if (!res) return std::unexpected(res.error());
        std::vector<std::string> out;
        for (int i = 0; i < PQntuples(res->get()); ++i) out.emplace_back(PQgetvalue(res->get(), i, 0));
        return out;
    }

    DbResult<std::vector<SchemaInfo>> list_schemas() override {
        Op op(*this);
        auto res = simple(
            "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_toast%' AND nspname NOT LIKE "
            "'pg\\_temp\\_%' ORDER BY nspname",
            own_call_deadline());
        if (!res) return std::unexpected(res.error());
        std::vector<SchemaInfo> out;
        for (int i = 0; i < PQntuples(res->get()); ++i) {
            std::string n = PQgetvalue(res->get(), i, 0);
            bool sys = n == "pg_catalog" || n == "information_schema" || n.starts_with("pg_");
            out.push_back({n, sys});
        }
        return out;
    }

    DbResult<std::vector<ExtensionInfo>> list_extensions() override {
        Op op(*this);
        auto res = simple(
            "SELECT e.extname, e.extversion, n.nspname, e.oid::int8 FROM pg_catalog.pg_extension e JOIN "
            "pg_catalog.pg_namespace n ON n.oid = e.extnamespace ORDER BY e.extname",
            own_call_deadline());
        if (!res) return std::unexpected(res.error());
        std::vector<ExtensionInfo> out;
        for (int i = 0; i < PQntuples(res->get()); ++i)
            out.push_back({PQgetvalue(res->get(), i, 0), PQgetvalue(res->get(), i, 1), PQgetvalue(res->get(), i, 2),
                           std::atoll(PQgetvalue(res->get(), i, 3))});
        return out;
    }

    DbResult<std::vector<ExecResult>> execute(const std::vector<std::string>& statements,
                                              const ExecOptions& options) override;
    DbResult<FetchPage> fetch_more(const std::string& result_id, std::uint32_t n) override;

    void close_result(const std::string& result_id) override {
        Op op(*this);
        auto it = results_.find(result_id);
        if (it == results_.end()) return;
        end_open_result(it->second);
        results_.erase(it);
        std::erase(result_order_, result_id);
    }

    DbResult<void> set_tx_mode(TxMode mode) override {
        Op op(*this);
        if (auto d = drain(); !d) return d;
        if (tx_state_ != TxState::Idle)
            return std::unexpected(db_error_from_message(
                "cannot switch transaction mode while a transaction is active \xe2\x80\x94 commit or roll back first"));
        tx_mode_ = mode;
        return {};
    }

    DbResult<void> commit() override { return end_transaction("COMMIT"); }
    DbResult<void> rollback() override { return end_transaction("ROLLBACK"); }

    TxState tx_state() override {
        std::lock_guard lk(state_m_);
        return tx_state_;
    }

    DbResult<void> settle_results() override {
        Op op(*this);
        return drain();
    }

    void on_tx_settled(std::function<void(TxState)> fn) override {
        std::lock_guard lk(state_m_);
        on_settled_ = std::move(fn);
    }

    DbResult<void> set_search_path(const std::vector<std::string>& schemas) override {
        Op op(*this);
        if (auto d = drain(); !d) return d;
        std::string sql = "SET search_path TO ";
        if (schemas.empty()) {
            sql += "DEFAULT";
        } else {
            for (std::size_t i = 0; i < schemas.size(); ++i) sql += (i ? ", " : "") + quote_identifier(schemas[i]);
        }
        auto res = simple(sql, own_call_deadline());
        if (!res) return std::unexpected(res.error());
        return {};
    }

    bool alive() override {
        std::lock_guard lk(state_m_);
        return !lost_ && !closed_;
    }

    void on_lost(std::function<void()> fn) override {
        bool now = false;
        {
            std::lock_guard lk(state_m_);
            if (lost_)
                now = true;
            else
                on_lost_ = std::move(fn);
        }
        if (now && fn) fn();
    }

    DbResult<std::vector<TextRow>> query(const std::string& sql,
                                         const std::vector<std::optional<std::string>>& params) override {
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
                    row.emplace_back(std::string(PQgetvalue(rows.get(), i, c),
                                                 static_cast<std::size_t>(PQgetlength(rows.get(), i, c))));
            }
            out.push_back(std::move(row));
        }
        return out;
    }
    DbResult<CellRows> query_cells(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                   const CellLimits& limits) override;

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

    // Reads a result of auto mode's own transaction on to its cap once its
    // first page is answered, a batch at a time (any call may come between
    // two), and commits: no result holds a snapshot or a lock for longer
    // than reading to its cap takes, and the server's idle-in-transaction
    // time-out never meets a result left open.
    void settle() {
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

    static void notice_receiver(void* arg, const PGresult* res) {
        auto* ch = static_cast<NoticeChannel*>(arg);
        const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY);
        const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        ch->push({sev ? sev : "", msg ? msg : ""});
    }

    void wake() {
        if (wake_[1] >= 0) {
            char c = 1;
            (void)!::write(wake_[1], &c, 1);
        }
    }

    // Watches the idle connection, so a server that ends it (or a socket that
    // fails) is noticed at once, not at the next statement.
    void monitor() {
        while (true) {
            bool streaming = false;
            {
                std::unique_lock lk(state_m_);
                idle_cv_.wait(lk, [&] { return stopping_ || busy_ == 0; });
                if (stopping_ || lost_) return;
                streaming = stream_open_;
            }
            // The rows of a result that still streams wait in the socket for
            // the caller's next page: read here, the whole rest of the result
            // would pile up in memory. Only the server's end of the
            // connection is watched for meanwhile.
            int sock = PQsocket(conn_);
            pollfd fds[2] = {{sock, static_cast<short>(streaming ? POLLRDHUP : POLLIN), 0}, {wake_[0], POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                char buf[64];
                while (::read(wake_[0], buf, sizeof buf) > 0) {}
                continue;
            }
            if (!(fds[0].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
            std::unique_lock io(io_m_, std::try_to_lock);
            if (!io.owns_lock()) continue;
            {
                std::lock_guard lk(state_m_);
                if (busy_ > 0 || stopping_) continue;
            }
            bool ok = PQconsumeInput(conn_) != 0;
            while (PGnotify* note = PQnotifies(conn_)) PQfreemem(note);
            if (ok && PQstatus(conn_) != CONNECTION_BAD) continue;
            std::string why = trim_end(PQerrorMessage(conn_));
            if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
            std::function<void()> fn;
            {
                std::lock_guard lk(state_m_);
                lost_ = true;
                fn = std::move(on_lost_);
            }
            io.unlock();
            platform::log_warn("db_client",
                               "postgres connection task ended: " + (why.empty() ? "connection closed" : why));
            notices_->close();
            if (fn) fn();
            return;
        }
    }

    // The limit of a call the program makes of its own accord (catalog reads,
    // the type look-up, the search path): the data source's statement
    // time-out, or the connect time-out when it sets none. Past it the server
    // is asked to cancel, as for a statement.
    Deadline own_call_deadline() const {
        if (config_.statement_timeout_ms && *config_.statement_timeout_ms > 0)
            return deadline_after(config_.statement_timeout_ms);
        return connect_deadline();
    }
    Deadline connect_deadline() const { return Clock::now() + std::chrono::seconds(config_.connect_timeout_sec); }

    DbError lost_or(const DbError& e) {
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
    DbResult<ResultPtr> next_result(const Deadline& deadline) {
        if (auto w = wait_input(deadline); !w) return std::unexpected(w.error());
        return ResultPtr(PQgetResult(conn_));
    }

    // Waits until the next result can be taken without blocking.
    DbResult<void> wait_input(const Deadline& deadline) {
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
    DbResult<ResultPtr> simple(const std::string& sql, const Deadline& deadline) {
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

    DbError timed_out(DbError e) {
        if (timed_out_ && !e.connection_lost()) {
            DbError t = db_error_from_message("statement timed out");
            t.sqlstate = e.sqlstate;
            t.kind = DbError::Kind::TimedOut;
            return t;
        }
        return e;
    }

    // Ends the stream of rows the connection is delivering, without keeping them.
    // (The rows are read and dropped: a cancel would end the user's transaction.)
    void abandon_stream() {
        while (conn_) {
            auto r = next_result(std::nullopt);
            if (!r || !*r) break;
        }
        if (streaming_) streaming_->stream_open = false;
        streaming_ = nullptr;
    }

    DbResult<std::shared_ptr<const PgType>> resolve_type(std::uint32_t oid);
    DbResult<void> resolve_types(const std::vector<std::uint32_t>& oids);
    DbResult<void> fill(OpenResult& r, std::uint64_t target, const Deadline& first = std::nullopt);
    DbResult<void> fill_cursor(OpenResult& r, std::uint64_t target, const Deadline& first, std::string lead,
                               std::size_t lead_prefix);
    DbResult<void> end_cursor(OpenResult& r, bool ok);
    void forget_cursor(OpenResult& r);
    // Ends the rows of an open result at once: a cursor is closed, a stream read to its end.
    void end_open_result(OpenResult& r) {
        if (!r.stream_open) return;
        if (!r.cursor.empty())
            (void)end_cursor(r, true);
        else
            abandon_stream();
    }
    DbResult<void> drain();
    DbResult<void> end_transaction(const char* sql);
    DbResult<ExecResult> run_ordinary(const std::string& sql, std::uint32_t page, std::uint64_t cap,
                                      std::optional<std::uint32_t> timeout);
    bool note_statement_error(const DbError& e);
    std::optional<DbError> send_with_params(const std::string& sql,
                                            const std::vector<std::optional<std::string>>& params, int result_format);
    void end_copy(ExecStatusType st);
    void stop_statement();
    PGTransactionStatusType server_tx_status() const;
    void sync_tx_state();
    void keep_open_result(const std::string& id);

    PGconn* conn_;
    DataSourceConfig config_;
    std::shared_ptr<DbTunnel> tunnel_;
    std::shared_ptr<NoticeChannel> notices_;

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
    // Lock order: io_m_ before state_m_; settle_cv_ waits on state_m_ alone.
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

DbResult<void> PostgresDriver::resolve_types(const std::vector<std::uint32_t>& wanted) {
    struct RawType {
        std::string name;
        char typtype = 'b';
        char category = 'U';
        std::uint32_t elem = 0, base = 0, sub = 0;
    };
    std::unordered_map<std::uint32_t, RawType> raw;
    std::vector<std::uint32_t> todo;
    for (auto oid : wanted)
        if (!types_.count(oid) && builtin_type_name(oid).empty()) todo.push_back(oid);
    while (!todo.empty()) {
        std::string list = "{";
        for (std::size_t i = 0; i < todo.size(); ++i) list += (i ? "," : "") + std::to_string(todo[i]);
        list += "}";
        // The list holds numbers only, so it goes into the text as it is.
        auto got = simple(
            "SELECT t.oid, t.typname, t.typtype, t.typcategory, t.typelem, t.typbasetype, "
            "coalesce(r.rngsubtype, 0) FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_range r "
            "ON r.rngtypid = t.oid WHERE t.oid = ANY('" +
                list + "'::oid[])",
            own_call_deadline());
        if (!got) return std::unexpected(got.error());
        ResultPtr res = std::move(*got);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return std::unexpected(error_from_result(conn_, res.get()));
        std::vector<std::uint32_t> next;
        auto need = [&](std::uint32_t oid) {
            if (oid && !types_.count(oid) && !raw.count(oid) && builtin_type_name(oid).empty()) next.push_back(oid);
        };
        for (auto oid : todo) raw[oid].name = "unknown";  // a type the catalog no longer has
        for (int i = 0; i < PQntuples(res.get()); ++i) {
            auto oid = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 0), nullptr, 10));
            RawType t;
            t.name = PQgetvalue(res.get(), i, 1);
            t.typtype = PQgetvalue(res.get(), i, 2)[0];
            t.category = PQgetvalue(res.get(), i, 3)[0];
            t.elem = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 4), nullptr, 10));
            t.base = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 5), nullptr, 10));
            t.sub = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(res.get(), i, 6), nullptr, 10));
            raw[oid] = t;
        }
        for (const auto& [oid, t] : raw) {
            if (t.category == 'A') need(t.elem);
            if (t.typtype == 'd') need(t.base);
            if (t.typtype == 'r') need(t.sub);
        }
        todo = std::move(next);
    }
    // Build inner types first.
    auto build = [&](auto& self, std::uint32_t oid) -> std::shared_ptr<const PgType> {
        if (auto it = types_.find(oid); it != types_.end()) return it->second;
        auto t = std::make_shared<PgType>();
        t->oid = oid;
        if (auto name = builtin_type_name(oid); !name.empty()) {
            t->name = std::string(name);
        } else if (auto it = raw.find(oid); it != raw.end()) {
            const auto& r = it->second;
            t->name = r.name;
            if (r.category == 'A' && r.elem) {
                t->kind = PgType::Kind::Array;
                t->inner = self(self, r.elem);
            } else if (r.typtype == 'd') {
                t->kind = PgType::Kind::Domain;
                t->inner = self(self, r.base);
            } else if (r.typtype == 'r') {
                t->kind = PgType::Kind::Range;
                t->inner = self(self, r.sub);
            } else if (r.typtype == 'e') {
                t->kind = PgType::Kind::Enum;
            } else if (r.typtype == 'c') {
                t->kind = PgType::Kind::Composite;
            } else if (r.typtype == 'p') {
                t->kind = PgType::Kind::Pseudo;
            } else if (r.typtype == 'm') {
                t->kind = PgType::Kind::Multirange;
            }
        } else {
            t->name = "unknown";
        }
        types_[oid] = t;
        return t;
    };
    for (auto oid : wanted) build(build, oid);
    return {};
}

DbResult<std::shared_ptr<const PgType>> PostgresDriver::resolve_type(std::uint32_t oid) {
    if (auto r = resolve_types({oid}); !r) return std::unexpected(r.error());
    return types_[oid];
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

}  // namespace

void set_tunnel_opener(TunnelOpener opener) { tunnel_opener() = std::move(opener); }

DbResult<std::unique_ptr<DbDriver>> connect_postgres(const DataSourceConfig& config, const ConnectSecrets& secrets,
                                                     const HostKeyTrust& trust) {
    clear_libpq_environment();
    // 1. The jump host.
    std::shared_ptr<DbTunnel> tunnel;
    if (config.ssh && config.ssh->enabled) {
        if (!tunnel_opener())
            return std::unexpected(db_error_from_message("SSH error: no jump-host support in this build"));
        auto t = tunnel_opener()(config, secrets, trust);
        if (!t) return std::unexpected(t.error());
        tunnel = std::move(*t);
    }
    // 3. TLS settings (files read and checked now).
    auto tls = postgres_tls_config(config);
    if (!tls) return std::unexpected(tls.error());
    // 4. The byte stream, under the connect time-out.
    const auto limit = std::chrono::seconds(config.connect_timeout_sec);
    std::string address;
    std::uint16_t port = config.port;
    if (tunnel) {
        address = "127.0.0.1";
        port = tunnel->local_port();
    } else {
        auto a = open_stream(config.host, config.port, Clock::now() + limit);
        if (!a) return std::unexpected(a.error());
        address = *a;
    }
    if (*tls && !valid_tls_server_name(config.host))
        return std::unexpected(db_error_from_message("invalid TLS server name " + config.host + ": invalid dns name"));

    // 6. The handshake: every keyword given, so nothing comes from files or the environment.
    const std::string port_text = std::to_string(port);
    const std::string timeout_text = std::to_string(std::max<std::uint32_t>(2, config.connect_timeout_sec));
    std::vector<std::pair<const char*, std::string>> kw = {
        {"host", config.host},
        {"hostaddr", address},
        {"port", port_text},
        {"dbname", config.database},
        {"user", config.user},
        {"passfile", kNoFile},
        {"channel_binding", "prefer"},
        {"connect_timeout", timeout_text},
        {"client_encoding", "UTF8"},
        {"application_name", "Brevane"},
        {"fallback_application_name", "Brevane"},
        {"keepalives", "1"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"},
        {"sslmode", *tls ? (*tls)->libpq_mode : "disable"},
        {"sslcompression", "0"},
        {"sslcert", *tls ? (*tls)->client_cert : kNoFile},
        {"sslkey", *tls ? (*tls)->client_key : kNoFile},
        {"sslrootcert", *tls ? (*tls)->root_cert : kNoFile},
        {"sslcrl", kNoFile},
        {"sslcrldir", kNoFile},
        {"sslsni", "1"},
        {"ssl_min_protocol_version", "TLSv1.2"},
        {"ssl_max_protocol_version", "TLSv1.3"},
        {"gssencmode", "disable"},
        {"krbsrvname", "postgres"},
        {"target_session_attrs", "any"},
    };
    if (secrets.password && !secrets.password->empty()) kw.emplace_back("password", *secrets.password);
    if (config.options) kw.emplace_back("options", *config.options);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : kw) {
        keys.push_back(k);
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn) return std::unexpected(db_error_from_message("error connecting to server: out of memory"));
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    auto notices = std::make_shared<NoticeChannel>();
    PQsetNoticeReceiver(
        conn,
        [](void* arg, const PGresult* res) {
            auto* ch = static_cast<NoticeChannel*>(arg);
            const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY);
            const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
            ch->push({sev ? sev : "", msg ? msg : ""});
        },
        notices.get());
    auto fail = [&](DbError e) -> DbResult<std::unique_ptr<DbDriver>> {
        PQfinish(conn);
        if (tunnel) tunnel->disconnect();
        return std::unexpected(std::move(e));
    };
    const Deadline deadline = Clock::now() + limit;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    ConnStatusType phase = PQstatus(conn);
    while (st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED || phase == CONNECTION_BAD && st != PGRES_POLLING_WRITING) break;
        pollfd p{PQsocket(conn), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int n = poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return fail(db_error_from_message("connection timed out"));
        phase = PQstatus(conn);
        st = PQconnectPoll(conn);
    }
    if (st != PGRES_POLLING_OK) {
        const std::string text = PQerrorMessage(conn);
        const std::string reason = connect_failure_reason(text);
        if (phase == CONNECTION_SSL_STARTUP) {
            std::string why = reason;
            if (why.find("server does not support SSL") != std::string::npos) why = "server does not support TLS";
            return fail(db_error_from_message("error performing TLS handshake: " + why));
        }
        if (auto server = parse_verbose_server_error(text)) return fail(*server);
        if (reason.find("no password supplied") != std::string::npos) {
            // An empty password is never sent by the client: the server would
            // have refused it, so that is what the caller learns.
            if (secrets.password) {
                DbError e;
                e.sqlstate = "28P01";
                e.message = "password authentication failed for user \"" + config.user + "\"";
                return fail(e);
            }
            return fail(db_error_from_message("invalid configuration: password missing"));
        }
        return fail(db_error_from_message(reason.empty() ? "error connecting to server" : reason));
    }
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);

    // 8. Session settings, within the connect time-out: a server that stops
    // answering after the login is asked to cancel and given up.
    const Deadline settings_deadline = Clock::now() + limit;
    auto setting = [&](const std::string& sql) -> std::optional<DbError> {
        if (!PQsendQuery(conn, sql.c_str())) return error_from_result(conn, nullptr);
        std::optional<DbError> err;
        while (true) {
            while (PQisBusy(conn)) {
                pollfd p{PQsocket(conn), POLLIN, 0};
                int n = poll(&p, 1, remaining_ms(settings_deadline));
                if (n < 0 && errno == EINTR) continue;
                if (n == 0) {
                    ask_to_cancel(conn, std::chrono::milliseconds(0));  // the connection is given up anyway
                    return db_error_from_message("connection timed out");
                }
                if (!PQconsumeInput(conn)) return error_from_result(conn, nullptr);
            }
            ResultPtr r(PQgetResult(conn));
            if (!r) return err;
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && !err) err = error_from_result(conn, r.get());
        }
    };
    if (config.statement_timeout_ms)
        if (auto e = setting("SET statement_timeout = " + std::to_string(*config.statement_timeout_ms)))
            return fail(*e);
    if (config.read_only)
        if (auto e = setting("SET default_transaction_read_only = on")) return fail(*e);
    return std::unique_ptr<DbDriver>(std::make_unique<PostgresDriver>(conn, config, std::move(tunnel), notices));
}

}  // namespace brevane_lib::infrastructure::db_client
