#pragma once
// An application handle for tests: records events, runs spawned work on
// real threads and waits for them on request.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/ipc.hpp"

namespace brevane_test {

class FakeApp : public brevane_lib::platform::AppHandle {
  public:
    explicit FakeApp(std::filesystem::path dir = {}) {
        paths_.app_data_dir = dir;
        paths_.log_dir = dir / "logs";
    }
    ~FakeApp() override { join(); }

    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard l(m_);
        event_messages.push_back(brevane_lib::platform::event_message(event, payload, false));
        // A payload sent as JSON text (keys in its own order) reads back as its value.
        auto text = brevane_lib::platform::answer_json_text(payload);
        events.emplace_back(std::string(event), text ? nlohmann::json::parse(*text) : payload);
        emitted_.notify_all();
    }
    // Waits until an event of this name whose payload `match` takes has been
    // emitted (from any thread).
    void wait_for_event(std::string_view event, const std::function<bool(const nlohmann::json&)>& match) {
        std::unique_lock l(m_);
        emitted_.wait(l, [&] {
            for (const auto& [name, payload] : events)
                if (name == event && match(payload)) return true;
            return false;
        });
    }
    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        emit(event, payload);
    }
    const brevane_lib::platform::AppPaths& paths() const override { return paths_; }
    void spawn(std::function<void()> fn) override {
        std::lock_guard l(m_);
        threads_.emplace_back(std::move(fn));
    }
    void join() {
        std::vector<std::thread> ts;
        {
            std::lock_guard l(m_);
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
    }

    std::vector<std::pair<std::string, nlohmann::json>> events;
    // The same events in the byte form the shells send.
    std::vector<std::string> event_messages;

  private:
    std::mutex m_;
    std::condition_variable emitted_;
    std::vector<std::thread> threads_;
    brevane_lib::platform::AppPaths paths_;
};

}  // namespace brevane_test
