#pragma once
// The live database connection behind a session: one driver object per
// connection, its canceller, and the connect operation.
//
// The operations block their caller: the session layer calls them from a
// command's own task thread, one at a time per driver, and the canceller from
// any other thread while a statement runs.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/db_error.hpp"
#include "infrastructure/db_client/json_rows.hpp"
#include "infrastructure/db_client/pg_types.hpp"
#include "infrastructure/db_client/jump_host.hpp"

namespace brevane_lib::infrastructure::db_client {

enum class TxMode { Auto, Manual };
enum class TxState { Idle, Active, Failed };
const char* tx_state_name(TxState s);

struct ExecOptions {
    std::uint32_t page_size = 500;
    std::uint32_t max_rows = 10000;
    std::optional<std::uint32_t> timeout_ms;
    bool text_mode = false;
};

struct ResultColumn {
    std::string name;
    std::uint32_t type_oid = 0;
    std::string type_name;
    std::optional<std::uint32_t> table_oid;
    std::optional<std::int16_t> column_attnum;
};

using Row = std::vector<Cell>;

struct ExecResult {
    enum class Kind { Rows, Command, Error };
    Kind kind = Kind::Command;
    // rows
    std::string result_id;
    std::vector<ResultColumn> columns;
    JsonRows rows;
    bool has_more = false;
    std::uint64_t total_fetched = 0;
    bool capped = false;
    // command
    std::string tag;
    std::optional<std::uint64_t> rows_affected;
    // error
    DbError error;
};

struct FetchPage {
    JsonRows rows;
    bool has_more = false;
    std::uint64_t total_fetched = 0;
    // The result had more rows than the row cap: known only once the reading
    // reached the cap, which a result read a page at a time does after its
    // first page.
    bool capped = false;
};

struct SchemaInfo {
    std::string name;
    bool is_system = false;
};

struct ExtensionInfo {
    std::string name;
    std::string version;
    std::string schema;
    std::int64_t oid = 0;
};

nlohmann::ordered_json to_json(const ResultColumn& c);
nlohmann::ordered_json to_json(const ExecResult& r);
nlohmann::ordered_json to_json(const FetchPage& p);
// The same records as JSON text, their rows written in as they stand: what
// the session commands answer.
std::string json_text(const ExecResult& r);
std::string json_text(const FetchPage& p);
nlohmann::ordered_json to_json(const SchemaInfo& s);
nlohmann::ordered_json to_json(const ExtensionInfo& e);
// Rows as a JSON array of arrays, their cells moved.
nlohmann::ordered_json rows_json(std::vector<Row>&& rows);

// What query_cells may take: at most `max_rows` rows (0: all of them; one
// more row is read to tell whether more existed, and the statement is then
// stopped), and at most `wait_ms` for each answer of the server (none: no limit).
struct CellLimits {
    std::uint64_t max_rows = 0;
    std::optional<std::uint32_t> wait_ms;
};

struct CellRows {
    std::vector<ResultColumn> columns;  // empty for a statement that returns no rows
    std::vector<Row> rows;
    bool truncated = false;      // more rows existed than max_rows
    std::string status;          // the server's command tag, "UPDATE 1", "COMMIT", ...
    std::uint64_t affected = 0;  // the count of that tag (0 when it has none)
};

struct Notice {
    std::string severity;
    std::string message;
};

// The server's notices of one connection, in the order they came; closed
// once the connection is gone.
class NoticeChannel {
  public:
    void push(Notice n);
    void close();
    // The next notice, or none once the channel is closed and empty.
    std::optional<Notice> next();

  private:
    // Taken last: libpq's notice receiver pushes while the driver holds its
    // io_m_, and nothing else is locked while m_ is held.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Notice> queue_;
    bool closed_ = false;
};

// One row of a catalog read, every value as the server's text; NULL as none.
using TextRow = std::vector<std::optional<std::string>>;

// Cancels the statement that runs on a connection, without the driver.
class QueryCanceller {
  public:
    virtual ~QueryCanceller() = default;
    virtual DbResult<void> cancel() = 0;
};

// The place of a row in its table (its ctid): block and item number.
struct RowPlace {
    std::uint32_t block = 0;
    std::uint16_t item = 0;
};

// Where the pages of tables without a key were found to begin on one
// connection: for a table (and its storage) and a filter, the place of the row
// just before each page's first row, by the page's offset. Only the table
// pages read and write it, one call at a time (the session's lock).
struct PagePlaces {
    struct Table {
        std::uint64_t used = 0;  // the use count when this table's pages were last read
        std::map<std::uint32_t, RowPlace> before;
    };
    std::map<std::string, Table> tables;
    std::uint64_t uses = 0;
};

class DbDriver {
  public:
    virtual ~DbDriver() = default;
    PagePlaces page_places;
    virtual DbResult<std::string> server_version() = 0;
    virtual DbResult<void> ping() = 0;
    virtual DbResult<void> cancel() = 0;
    // Ends the connection; never fails. Later operations fail as on a lost connection.
    virtual void close() = 0;
    // The notice channel the first time, none afterwards.
    virtual std::shared_ptr<NoticeChannel> take_notices() = 0;
    virtual std::shared_ptr<QueryCanceller> canceller() = 0;
    virtual DbResult<std::vector<std::string>> list_databases() = 0;
    virtual DbResult<std::vector<SchemaInfo>> list_schemas() = 0;
    virtual DbResult<std::vector<ExtensionInfo>> list_extensions() = 0;
    virtual DbResult<std::vector<ExecResult>> execute(const std::vector<std::string>& statements,
                                                      const ExecOptions& options) = 0;
    virtual DbResult<FetchPage> fetch_more(const std::string& result_id, std::uint32_t n) = 0;
    virtual void close_result(const std::string& result_id) = 0;
    virtual DbResult<void> set_tx_mode(TxMode mode) = 0;
    virtual DbResult<void> commit() = 0;
    virtual DbResult<void> rollback() = 0;
    // "active" also while the driver holds a transaction of its own for a
    // result in auto mode (until that result is read to its cap).
    virtual TxState tx_state() = 0;
    // Called, from a thread of the driver's, when a transaction the driver
    // opened for a result ends with no call running (the result was read on
    // to its cap and committed), with the state that follows.
    virtual void on_tx_settled(std::function<void(TxState)> fn) { (void)fn; }
    // Reads every open result still streaming to its cap now, which ends a
    // transaction the driver holds for one; sends nothing else.
    virtual DbResult<void> settle_results() { return {}; }
    virtual DbResult<void> set_search_path(const std::vector<std::string>& schemas) = 0;

    // False once the connection is known to be gone (a socket error, the
    // server ending it), also while no operation runs.
    virtual bool alive() = 0;
    // Called once, from any thread, when the connection is found gone while
    // no operation runs on it.
    virtual void on_lost(std::function<void()> fn) = 0;

    // Runs one statement with text parameters (none for SQL NULL) and gives
    // all its rows as texts. Open results are read to their end first, so
    // the statement can run beside them; it runs inside the session's
    // transaction when one is open.
    virtual DbResult<std::vector<TextRow>> query(const std::string& sql,
                                                 const std::vector<std::optional<std::string>>& params) = 0;
    // The same in the extended protocol (a text of two statements is the
    // server's error), its values as result cells of the console's forms.
    virtual DbResult<CellRows> query_cells(const std::string& sql,
                                           const std::vector<std::optional<std::string>>& params,
                                           const CellLimits& limits) = 0;
};

DbResult<std::unique_ptr<DbDriver>> connect_postgres(const DataSourceConfig& config, const ConnectSecrets& secrets,
                                                     const HostKeyTrust& trust);

// Statement classes and tags, shared with the read-only query.
enum class StatementKind { TransactionControl, NoTransactionBlock, CopyStdio, Ordinary };
std::vector<std::string> leading_keywords(std::string_view text, std::size_t n);
StatementKind classify_statement(std::string_view text);
std::string command_tag(const std::string& word, std::optional<std::uint64_t> count);

}  // namespace brevane_lib::infrastructure::db_client
