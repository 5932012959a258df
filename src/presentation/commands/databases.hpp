#pragma once
// The state of the database-session commands: the session table and its idle sweep.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "infrastructure/db_client/sessions.hpp"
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

  private:
    std::once_flag bound_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread sweeper_;
};

}  // namespace brevane_lib::presentation::commands
