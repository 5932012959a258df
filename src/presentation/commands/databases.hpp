#pragma once
// The state of the database-session commands: the session table and its idle
// sweep; what the session commands of several files share.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "infrastructure/db_client/readonly_query.hpp"
#include "infrastructure/db_client/sessions.hpp"
#include "lib/command.hpp"
#include "platform/app.hpp"

namespace brevane_lib::presentation::commands {

class DatabaseSessions {
  public:
    ~DatabaseSessions();
    // Events of the sessions go to this application (once).
    void bind(platform::AppHandle& app);
    void start_sweep(std::chrono::milliseconds period);
    void stop_sweep();

    infrastructure::db_client::SessionTable table;
    // The assistant's queries under way, for a cancel of one of them.
    infrastructure::db_client::CallCancels assistant_calls;

  private:
    std::once_flag bound_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread sweeper_;
};

// The program's session table, its events going to the caller's application.
DatabaseSessions& sessions_of(lib::CommandCall& call);
// Runs the body on a thread of its own and answers from there: a session
// command can wait on its server for as long as a statement runs.
lib::Outcome on_own_thread(lib::CommandCall& call, std::function<lib::Outcome()> body);

// What one page's call runs on a session, stopped when that page goes away
// (its bridge socket closes): the statement running for it is cancelled on the
// server, one not yet begun never starts, and the session is free for the
// next caller. Only this call's own statement is cancelled, never another
// caller's on a shared session.
// Lock order: the session's driver lock, then m_ (`guard`); m_, then the
// session's state lock (the cancel in `page_gone`).
class SessionCallStop {
  public:
    SessionCallStop(infrastructure::db_client::SessionTable& table, std::string session_id, std::string account_id)
        : table_(table), session_id_(std::move(session_id)), account_id_(std::move(account_id)) {}
    void page_gone();
    bool gone() {
        std::lock_guard lk(m_);
        return gone_;
    }
    // The driver operation, marked as this call's while it runs.
    template <class T>
    std::function<infrastructure::db_client::DbResult<T>(infrastructure::db_client::DbDriver&)> guard(
        std::function<infrastructure::db_client::DbResult<T>(infrastructure::db_client::DbDriver&)> op) {
        return [this,
                op = std::move(op)](infrastructure::db_client::DbDriver& d) -> infrastructure::db_client::DbResult<T> {
            {
                std::lock_guard lk(m_);
                if (gone_) return std::unexpected(infrastructure::db_client::db_error_from_message(kPageGone));
                running_ = true;
            }
            auto r = op(d);
            std::lock_guard lk(m_);
            running_ = false;
            return r;
        };
    }
    static constexpr const char* kPageGone = "the page that asked for this statement has gone away";

  private:
    infrastructure::db_client::SessionTable& table_;
    const std::string session_id_;
    const std::string account_id_;
    std::mutex m_;
    bool running_ = false;
    bool gone_ = false;
};

// As on_own_thread, for a call that runs statements on a session for its page.
lib::Outcome on_session_thread(lib::CommandCall& call, const std::string& session_id, const std::string& account_id,
                               std::function<lib::Outcome(SessionCallStop&)> body);

// The catalog commands: object lists, details, DDL, completion, schema graph.
void bind_catalog_commands(lib::CommandTable& table);
// What an open request needs of the store (the owner checked).
std::expected<infrastructure::db_client::OpenPlan, std::string> open_plan(
    lib::CommandCall& call, const infrastructure::db_client::OpenSessionArgs& a);
// The table-editing, cell and assistant-query commands (db_editing.cpp).
void bind_editing_commands(lib::CommandTable& table);

}  // namespace brevane_lib::presentation::commands
