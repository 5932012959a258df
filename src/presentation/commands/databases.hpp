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

// The catalog commands: object lists, details, DDL, completion, schema graph.
void bind_catalog_commands(lib::CommandTable& table);
// What an open request needs of the store (the owner checked).
std::expected<infrastructure::db_client::OpenPlan, std::string> open_plan(
    lib::CommandCall& call, const infrastructure::db_client::OpenSessionArgs& a);
// The table-editing, cell and assistant-query commands (db_editing.cpp).
void bind_editing_commands(lib::CommandTable& table);

}  // namespace brevane_lib::presentation::commands
