#pragma once
// The live database sessions of the program: one per SQL console, one shared
// explorer session and one shared assistant session per data source and
// database. Opening, reconnecting, the idle sweep and closing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/records.hpp"

namespace brevane_lib::infrastructure::db_client {

enum class SessionState { Connecting, Ready, Busy, Broken, Closed };
const char* session_state_name(SessionState s);

inline constexpr const char* kSessionNotFound = "session not found";
inline constexpr const char* kSessionLost = "DB_SESSION_LOST";
inline constexpr const char* kPasswordRequired = "DB_PASSWORD_REQUIRED";
inline constexpr std::int64_t kIdleLimitMs = 600000;

struct DbSession {
    std::string id;
    std::string ds_id;
    std::string account_id;
    std::string database;
    SessionPurpose purpose;
    DataSourceConfig config;  // with the session's database
    ConnectSecrets secrets;
    HostKeyTrust trust;
    std::atomic<std::int64_t> last_use{0};

    std::mutex driver_m;  // held by a command across its driver call
    std::unique_ptr<DbDriver> driver;

    // Lock order: driver_m (only tried where state_m follows), state_m, then
    // the driver's own state lock (its tx_state) and the table's emitter.
    std::mutex state_m;
    SessionState state = SessionState::Ready;
    std::shared_ptr<QueryCanceller> canceller;

    SessionState get_state() {
        std::lock_guard lk(state_m);
        return state;
    }
};

// What the opener read from the store for one open request.
struct OpenPlan {
    std::string ds_id;
    std::string account_id;
    DataSourceConfig config;
    std::string password_mode;
    ConnectSecrets stored;  // the stored secrets, without the password of mode "session"
    std::optional<std::string> stored_fp;
};

class SessionTable {
  public:
    using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;
    using Connector = std::function<DbResult<std::unique_ptr<DbDriver>>(const DataSourceConfig&, const ConnectSecrets&,
                                                                        const HostKeyTrust&)>;
    using Clock = std::function<std::int64_t()>;

    SessionTable();
    ~SessionTable();
    void set_emit(Emit emit);
    void set_connector(Connector connector);
    void set_clock(Clock clock);

    // The session with this id if it is the account's, else "session not found".
    std::expected<std::shared_ptr<DbSession>, std::string> get_session(const std::string& id,
                                                                       const std::string& account_id);
    std::expected<void, std::string> mark_busy(const std::string& id, const std::string& account_id);
    std::expected<void, std::string> mark_ready(const std::string& id, const std::string& account_id,
                                                std::optional<TxState> tx);
    nlohmann::ordered_json session_info(DbSession& s);
    std::vector<nlohmann::ordered_json> statuses(const std::string& account_id);
    std::expected<void, std::string> close_session(const std::string& id, const std::string& account_id);
    void close_account_sessions(const std::string& account_id);
    void close_all_sessions();

    // Opens (or reuses) a session; the answer is its SessionInfo.
    std::expected<nlohmann::ordered_json, std::string> open(OpenPlan plan, const std::optional<std::string>& database,
                                                            const SessionPurpose& purpose,
                                                            const std::optional<ConnectSecrets>& prompt,
                                                            const std::optional<std::string>& trusted_fp);

    // Runs one driver operation on a session. A lost connection marks a
    // console session broken ("DB_SESSION_LOST"); an explorer or assistant
    // session is reconnected, and the operation runs again only when it
    // changes nothing (`repeatable`); otherwise the loss is reported.
    template <class T>
    std::expected<T, std::string> run_on_session(const std::string& id, const std::string& account_id,
                                                 const std::function<DbResult<T>(DbDriver&)>& op, bool repeatable,
                                                 const char* not_repeated = nullptr);

    // Runs one driver operation that is never run twice (the apply of table
    // edits): a lost connection marks the session broken whatever its purpose,
    // nothing reconnects, and the answer is the operation's own account of the loss.
    template <class T>
    std::expected<T, std::string> run_on_session_once(const std::string& id, const std::string& account_id,
                                                      const std::function<DbResult<T>(DbDriver&)>& op);

    // Closes the shared sessions unused for longer than the idle limit.
    void reap_idle(std::int64_t now);
    std::expected<void, std::string> cancel(const std::string& id, const std::string& account_id);

    std::optional<std::string> remembered_password(const std::string& ds_id);
    // Forgets the password remembered for a data source (it was deleted).
    void forget_password(const std::string& ds_id);
    // Waits until every close started so far has ended and emitted its event.
    void wait_closes();

  private:
    using Key = std::pair<std::string, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.first) ^ (std::hash<std::string>()(k.second) * 31);
        }
    };

    void emit_status(const DbSession& s, SessionState state, const std::optional<std::string>& error,
                     std::optional<TxState> tx = std::nullopt);
    void emit_status(const std::string& id, const std::string& ds, const std::string& db, SessionState state,
                     const std::optional<std::string>& error, std::optional<TxState> tx = std::nullopt);
    void spawn_close(std::shared_ptr<DbSession> s);
    void remove_locked(const DbSession& s);
    std::optional<DbError> reconnect(const std::shared_ptr<DbSession>& s);
    void attach(const std::shared_ptr<DbSession>& s);
    void mark_lost(DbSession& s);
    std::string masked(const DbError& e);
    std::int64_t now();

    std::mutex m_;
    std::unordered_map<std::string, std::shared_ptr<DbSession>> sessions_;
    std::unordered_map<Key, std::string, KeyHash> explorer_;
    std::unordered_map<Key, std::string, KeyHash> assistant_;
    struct Remembered {
        std::string account_id;
        std::string password;
    };
    std::unordered_map<std::string, Remembered> passwords_;  // by data source

    std::mutex closes_m_;
    std::condition_variable closes_cv_;
    int closes_ = 0;

    std::mutex emit_m_;
    Emit emit_;
    Connector connector_;
    Clock clock_;
};

bool is_auth_failure(const DbError& e);
nlohmann::ordered_json session_status_json(const std::string& id, const std::string& ds, const std::string& db,
                                           SessionState state, const std::optional<std::string>& error,
                                           std::optional<TxState> tx);

template <class T>
std::expected<T, std::string> SessionTable::run_on_session(const std::string& id, const std::string& account_id,
                                                           const std::function<DbResult<T>(DbDriver&)>& op,
                                                           bool repeatable, const char* not_repeated) {
    auto found = get_session(id, account_id);
    if (!found) return std::unexpected(found.error());
    auto s = *found;
    s->last_use = now();
    auto run = [&]() -> DbResult<T> {
        std::lock_guard lk(s->driver_m);
        if (!s->driver) return std::unexpected(connection_lost_error());
        return op(*s->driver);
    };
    auto first = run();
    if (first) return std::move(*first);
    const DbError& e = first.error();
    if (!e.connection_lost()) return std::unexpected(masked(e));
    if (s->purpose.kind == SessionPurpose::Kind::Console) {
        mark_lost(*s);
        return std::unexpected(std::string(kSessionLost));
    }
    if (auto r = reconnect(s)) return std::unexpected(masked(*r));
    if (!repeatable)
        return std::unexpected(std::string(
            not_repeated ? not_repeated
                         : "the connection was lost and has been opened again; the statement was not run again, so "
                           "whether it took effect is unknown"));
    auto second = run();
    if (second) return std::move(*second);
    return std::unexpected(masked(second.error()));
}

template <class T>
std::expected<T, std::string> SessionTable::run_on_session_once(const std::string& id, const std::string& account_id,
                                                                const std::function<DbResult<T>(DbDriver&)>& op) {
    auto found = get_session(id, account_id);
    if (!found) return std::unexpected(found.error());
    auto s = *found;
    s->last_use = now();
    auto r = [&]() -> DbResult<T> {
        std::lock_guard lk(s->driver_m);
        if (!s->driver) return std::unexpected(connection_lost_error());
        return op(*s->driver);
    }();
    if (r) return std::move(*r);
    if (r.error().connection_lost()) mark_lost(*s);
    return std::unexpected(masked(r.error()));
}

}  // namespace brevane_lib::infrastructure::db_client
