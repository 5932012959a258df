#pragma once
// The assistant's one road into a database: one statement, run so that
// nothing it does can last.
//
// - It must be one statement; it is sent alone in the extended protocol, so
//   the server refuses a second one whatever hides it from the checks here.
// - Transaction control, statements that cannot run in a transaction, COPY
//   (to a client, a file or a program), DO blocks and LOAD are refused before
//   anything is sent, and so are calls of the functions that act outside the
//   transaction (other connections, other sessions' processes, server files,
//   session-level locks, replication slots) or that run SQL handed to them as
//   text, where the checks cannot see it.
// - It runs inside "BEGIN TRANSACTION READ ONLY", under a statement time-out,
//   and the transaction is always rolled back; at most the row cap of rows is
//   read, and the statement is stopped once one more row shows that more exist.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "infrastructure/db_client/edit_records.hpp"
#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

inline constexpr std::uint32_t kReadonlyTimeoutMs = 15000;
inline constexpr std::uint32_t kReadonlyMaxRows = 200;

// Why the statement may not run as a read-only query, or none.
std::optional<DbError> readonly_refusal(std::string_view statement);

// The cancel of one call's statement. The assistant's queries share one
// session, so a cancel of the session could stop another call's statement:
// this one reaches the connection only while the call's own statement runs.
class CallCancel {
  public:
    // Called as the statement is sent, with its connection's canceller; false
    // when the call was cancelled already (the statement is then not sent).
    bool enter(std::shared_ptr<QueryCanceller> canceller);
    // Called once the statement's answer is in, before the connection is used again.
    void leave();
    // Stops the statement if it runs, and any the call would still send;
    // returns once the running statement has answered.
    DbResult<void> cancel();

  private:
    std::mutex m_;
    std::condition_variable left_;
    bool cancelled_ = false;
    std::shared_ptr<QueryCanceller> running_;
};

// The cancels of the calls under way, by account and the call's key.
class CallCancels {
  public:
    using Key = std::pair<std::string, std::string>;  // account, call key

    // Holds a key for one call while it lasts.
    class Claim {
      public:
        Claim(CallCancels* owner, Key key, std::shared_ptr<CallCancel> call)
            : owner_(owner), key_(std::move(key)), call_(std::move(call)) {}
        Claim(Claim&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)), call_(std::move(o.call_)) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        ~Claim();
        CallCancel& call() { return *call_; }

      private:
        CallCancels* owner_;
        Key key_;
        std::shared_ptr<CallCancel> call_;
    };

    // Refused while another call holds the key.
    std::expected<Claim, std::string> claim(const std::string& account_id, const std::string& key);
    // Cancels the call that holds the key. A cancel that comes before its
    // call (the two commands may run in either order) is kept for a while and
    // stops that call as it starts; one of a call that has ended does nothing.
    // Every key is the page's own for one call, never used again.
    DbResult<void> cancel(const std::string& account_id, const std::string& key);
    // Cancels the calls of every account whose key begins with the prefix,
    // and those that claim such a key later.
    void cancel_prefixed(const std::string& prefix);

  private:
    static constexpr std::size_t kKeysKept = 64;
    static void keep(std::deque<Key>& keys, Key key);
    static bool take(std::deque<Key>& keys, const Key& key);

    std::mutex m_;
    std::map<Key, std::shared_ptr<CallCancel>> calls_;
    std::deque<Key> early_;  // cancelled before their call came
    std::deque<Key> ended_;  // the last calls that ended
    std::deque<std::string> stopped_prefixes_;
};

// `max_rows` 0 reads one row; more than 200 reads 200. With `call`, the
// statement runs only while the call is not cancelled.
DbResult<ReadonlyQueryResult> query_readonly(DbDriver& d, const std::string& statement, std::uint32_t max_rows,
                                             std::uint32_t timeout_ms = kReadonlyTimeoutMs, CallCancel* call = nullptr);

}  // namespace brevane_lib::infrastructure::db_client
