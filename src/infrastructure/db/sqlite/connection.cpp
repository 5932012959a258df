#include "infrastructure/db/sqlite/connection.hpp"

#include <sqlite3.h>

namespace brevane_lib::infrastructure::db {

namespace {
std::string err_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }
}  // namespace

// --- Stmt -------------------------------------------------------------------

Stmt::Stmt(Stmt&& o) noexcept : s_(o.s_), db_(o.db_), owned_(o.owned_) { o.s_ = nullptr; }

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        this->~Stmt();
        s_ = o.s_;
        db_ = o.db_;
        owned_ = o.owned_;
        o.s_ = nullptr;
    }
    return *this;
}

Stmt::~Stmt() {
    if (!s_) return;
    if (owned_) {
        sqlite3_finalize(s_);
    } else {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    s_ = nullptr;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    sqlite3_bind_text64(s_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}
Stmt& Stmt::bind(int i, std::nullopt_t) {
    sqlite3_bind_null(s_, i);
    return *this;
}
Stmt& Stmt::bind(int i, const std::optional<std::string>& v) {
    return v ? bind(i, std::string_view(*v)) : bind(i, std::nullopt);
}
Stmt& Stmt::bind(int i, const std::optional<std::int64_t>& v) { return v ? bind(i, *v) : bind(i, std::nullopt); }
Stmt& Stmt::bind(int i, const Value& v) {
    switch (v.index()) {
        case 1: return bind(i, std::get<1>(v));
        case 2: return bind(i, std::get<2>(v));
        case 3: return bind(i, std::string_view(std::get<3>(v)));
        default: return bind(i, std::nullopt);
    }
}

Result Stmt::bind_all(const std::vector<Value>& values) {
    if (static_cast<int>(values.size()) != parameter_count())
        return std::unexpected("statement expects " + std::to_string(parameter_count()) + " values, got " +
                               std::to_string(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
    return {};
}

std::expected<bool, std::string> Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string e = err_of(db_);
    sqlite3_reset(s_);
    return std::unexpected(e);
}

Result Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

void Stmt::reset() { sqlite3_reset(s_); }
int Stmt::column_count() const { return sqlite3_column_count(s_); }
Stmt::ColumnType Stmt::column_type(int c) const { return static_cast<ColumnType>(sqlite3_column_type(s_, c)); }
std::string Stmt::column_name(int c) const {
    const char* name = sqlite3_column_name(s_, c);
    return name ? name : "";
}
bool Stmt::is_null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
std::int64_t Stmt::int64(int c) const { return sqlite3_column_int64(s_, c); }
double Stmt::real(int c) const { return sqlite3_column_double(s_, c); }
std::string Stmt::text(int c) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    if (!p) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c)));
}
std::optional<std::string> Stmt::opt_text(int c) const {
    if (is_null(c)) return std::nullopt;
    return text(c);
}
std::optional<std::int64_t> Stmt::opt_int64(int c) const {
    if (is_null(c)) return std::nullopt;
    return int64(c);
}
int Stmt::parameter_count() const { return sqlite3_bind_parameter_count(s_); }

// --- Connection ---------------------------------------------------------------

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string e = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected(e);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 0);
    return std::make_unique<Connection>(db);
}

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() {
    for (auto& [_, s] : cache_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

Result Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string e = msg ? msg : err_of(db_);
        sqlite3_free(msg);
        return std::unexpected(e);
    }
    return {};
}

std::expected<Stmt, std::string> Connection::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return Stmt(it->second, db_, false);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(err_of(db_));
    if (!s) return std::unexpected(std::string("empty statement"));
    cache_.emplace(std::string(sql), s);
    return Stmt(s, db_, false);
}

std::expected<Stmt, std::string> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(err_of(db_));
    if (!s) return std::unexpected(std::string("empty statement"));
    return Stmt(s, db_, true);
}

Result Connection::run(std::string_view sql, const std::vector<Value>& values) {
    auto s = cached(sql);
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all(values); !b) return b;
    return s->run();
}

std::expected<std::int64_t, std::string> Connection::scalar_int(std::string_view sql,
                                                                const std::vector<Value>& values) {
    auto s = cached(sql);
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all(values); !b) return std::unexpected(b.error());
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    return *r ? s->int64(0) : 0;
}

Result Connection::begin_immediate() { return exec("BEGIN IMMEDIATE"); }
Result Connection::begin_deferred() { return exec("BEGIN DEFERRED"); }

Result Connection::commit() {
    auto r = exec("COMMIT");
    if (!r && !sqlite3_get_autocommit(db_)) (void)exec("ROLLBACK");
    return r;
}

Result Connection::rollback() {
    if (sqlite3_get_autocommit(db_)) return {};
    return exec("ROLLBACK");
}

bool Connection::in_transaction() const { return !sqlite3_get_autocommit(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::string Connection::last_error() const { return err_of(db_); }

// --- Transaction ----------------------------------------------------------------

std::expected<Transaction, std::string> Transaction::begin(Connection& c, Kind kind) {
    auto r = kind == Kind::Immediate ? c.begin_immediate() : c.begin_deferred();
    if (!r) return std::unexpected(r.error());
    return Transaction(c);
}

Transaction::~Transaction() {
    if (open_) (void)c_->rollback();
}

Result Transaction::commit() {
    open_ = false;
    return c_->commit();
}

void Transaction::rollback() {
    if (open_) (void)c_->rollback();
    open_ = false;
}

std::expected<bool, std::string> query_exists_row(Stmt& stmt, const std::vector<Value>& values) {
    if (auto b = stmt.bind_all(values); !b) return std::unexpected(b.error());
    auto r = stmt.step();
    stmt.reset();
    return r;
}

}  // namespace brevane_lib::infrastructure::db
