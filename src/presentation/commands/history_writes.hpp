#pragma once
// The query history's writes, off the path of a statement's answer.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/app.hpp"

namespace brevane_lib::presentation::commands {

// The writes of query history, on one thread of their own in the order they
// were posted: a statement's answer does not wait for its history row.
class HistoryWrites {
  public:
    ~HistoryWrites();
    void post(std::function<void()> write);
    // Waits until every write posted so far has ended, for a reader of the
    // history that must see each statement already answered.
    void drain();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool writing_ = false;
    bool stop_ = false;
    std::thread worker_;
};

// The application's history writer (the session area manages it).
HistoryWrites& history_writes(platform::AppHandle& app);
// Waits for the history rows already posted, where the application has a writer.
void drain_history_writes(platform::AppHandle& app);

}  // namespace brevane_lib::presentation::commands
