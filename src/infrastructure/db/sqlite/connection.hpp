#pragma once
// The program's one SQLite connection: prepared-statement cache, batch
// scripts and transaction helpers. Used only under lock_app_db once the
// application state holds it. It knows no table of the program: the schema,
// the stores and the change log all sit above it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brevane_lib::infrastructure::db {

using Result = std::expected<void, std::string>;

// A bound value: NULL, integer, real or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A prepared statement, owned or borrowed from the connection's cache. A
// cached statement is reset and its bindings cleared when the handle goes.
class Stmt {
  public:
    Stmt() = default;
    Stmt(sqlite3_stmt* s, sqlite3* db, bool owned) : s_(s), db_(db), owned_(owned) {}
    Stmt(Stmt&& o) noexcept;
    Stmt& operator=(Stmt&& o) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::int64_t v);
    Stmt& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
    Stmt& bind(int index, double v);
    Stmt& bind(int index, std::string_view v);
    Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    Stmt& bind(int index, std::nullopt_t);
    Stmt& bind(int index, const std::optional<std::string>& v);
    Stmt& bind(int index, const std::optional<std::int64_t>& v);
    Stmt& bind(int index, const Value& v);
    // Binds the values to ?1, ?2, ... in order; an error when the count
    // differs from the statement's parameter count.
    Result bind_all(const std::vector<Value>& values);

    // true: a row is ready; false: done.
    std::expected<bool, std::string> step();
    // Runs to the end, ignoring rows.
    Result run();
    void reset();

    int column_count() const;
    // A column's storage class in the current row, numbered as SQLite does.
    enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };
    ColumnType column_type(int col) const;
    // The column's name in the result ("" when SQLite has none).
    std::string column_name(int col) const;
    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    int parameter_count() const;
    sqlite3_stmt* raw() const { return s_; }

  private:
    sqlite3_stmt* s_ = nullptr;
    sqlite3* db_ = nullptr;
    bool owned_ = false;
};

class Connection {
  public:
    // Opens read-write, creating the file, URI names allowed, no mutex of
    // its own (the application's lock serialises every use), busy timeout
    // 5,000 ms.
    static std::expected<std::unique_ptr<Connection>, std::string> open(const std::filesystem::path& file);
    explicit Connection(sqlite3* db);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* raw() const { return db_; }

    // A batch of statements, run one after another; the first failure ends it.
    Result exec(std::string_view sql);

    // A statement from the cache (prepared once per text).
    std::expected<Stmt, std::string> cached(std::string_view sql);
    // A statement owned by the caller (for one-off texts).
    std::expected<Stmt, std::string> prepare(std::string_view sql);

    // A single statement with positional values, ignoring rows.
    Result run(std::string_view sql, const std::vector<Value>& values = {});
    // The first column of the first row as an integer (0 when no row).
    std::expected<std::int64_t, std::string> scalar_int(std::string_view sql, const std::vector<Value>& values = {});

    Result begin_immediate();
    Result begin_deferred();
    // A failed COMMIT leaves SQLite's transaction open on some errors; it is
    // rolled back here so the shared connection never stays inside one.
    Result commit();
    Result rollback();
    bool in_transaction() const;

    std::int64_t total_changes() const;
    std::int64_t changes() const;
    std::string last_error() const;

  private:
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// Rolls back on scope exit unless committed.
class Transaction {
  public:
    enum class Kind { Deferred, Immediate };
    static std::expected<Transaction, std::string> begin(Connection& c, Kind kind = Kind::Immediate);
    Transaction(Transaction&& o) noexcept : c_(o.c_), open_(o.open_) { o.open_ = false; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    Result commit();
    void rollback();

  private:
    explicit Transaction(Connection& c) : c_(&c), open_(true) {}
    Connection* c_;
    bool open_;
};

// true when the prepared "SELECT 1 FROM ..." yields a row.
std::expected<bool, std::string> query_exists_row(Stmt& stmt, const std::vector<Value>& values);

}  // namespace brevane_lib::infrastructure::db
