#include "presentation/commands/history_writes.hpp"

namespace brevane_lib::presentation::commands {

HistoryWrites::~HistoryWrites() {
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void HistoryWrites::post(std::function<void()> write) {
    std::lock_guard lk(m_);
    queue_.push_back(std::move(write));
    if (!worker_.joinable()) {
        worker_ = std::thread([this] {
            std::unique_lock lk(m_);
            for (;;) {
                cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
                // Stopping still writes what was posted: history is never dropped.
                if (queue_.empty()) return;
                auto next = std::move(queue_.front());
                queue_.pop_front();
                writing_ = true;
                lk.unlock();
                next();
                lk.lock();
                writing_ = false;
                cv_.notify_all();
            }
        });
    }
    cv_.notify_all();
}

void HistoryWrites::drain() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return queue_.empty() && !writing_; });
}

HistoryWrites& history_writes(platform::AppHandle& app) { return app.state<HistoryWrites>(); }

void drain_history_writes(platform::AppHandle& app) {
    if (auto* w = app.try_state<HistoryWrites>()) w->drain();
}

}  // namespace brevane_lib::presentation::commands
