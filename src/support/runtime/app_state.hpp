#pragma once
// The one shared native state and the helpers every area uses.
// Lock order: members are locked one at a time; no member lock is held while
// another is taken, and none is held across a network wait.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brevane_lib::platform {
class AppHandle;
}
namespace brevane_lib::infrastructure::db {
class Connection;
}

namespace brevane_lib::support::runtime {

// A mutex that remembers a holder that left by exception ("poisoned").
class PoisonMutex {
  public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool poisoned() const { return poisoned_; }
    void poison() { poisoned_ = true; }

  private:
    std::mutex m_;
    bool poisoned_ = false;
};

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The database connection held under lock_app_db. A guard destroyed while an
// exception unwinds poisons the lock.
class DbGuard {
  public:
    DbGuard(PoisonMutex& m, infrastructure::db::Connection& c);
    DbGuard(DbGuard&& o) noexcept;
    DbGuard(const DbGuard&) = delete;
    DbGuard& operator=(const DbGuard&) = delete;
    ~DbGuard();
    infrastructure::db::Connection& operator*() const { return *conn_; }
    infrastructure::db::Connection* operator->() const { return conn_; }

  private:
    PoisonMutex* m_;
    infrastructure::db::Connection* conn_;
    int exceptions_at_entry_;
};

struct AppState {
    // The connection is held by a shared pointer, whose deleter comes with it
    // from the caller, so this layer needs only the connection's name.
    explicit AppState(std::shared_ptr<infrastructure::db::Connection> db);
    ~AppState();

    // 1. database
    PoisonMutex db_mutex;
    std::shared_ptr<infrastructure::db::Connection> db;

    // Every area keeps its state in a type of its own, managed on the
    // application handle (AreaBuilder::manage), with its own lock.
};

// The locked connection, or "poisoned lock: another task failed inside".
std::expected<DbGuard, std::string> lock_app_db(platform::AppHandle& app);
std::expected<DbGuard, std::string> lock_app_db(AppState& state);

std::int64_t now_ms();
std::int64_t now_secs();
std::string new_id();

// "brevane://data-changed" {workspaceId, entityType, entityId}; failures ignored.
void emit_data_changed(platform::AppHandle& app, std::string_view workspace_id, std::string_view entity_type,
                       std::string_view entity_id);

}  // namespace brevane_lib::support::runtime
