#pragma once
// The page's HTTP requests still waiting, by the page's request id, each with
// the function that cancels it, and every call of the area under way (with a
// request id or without) for the exit to end. The network area keeps one,
// managed on the application handle, so each application ends only its own.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "infrastructure/http/executor.hpp"

namespace brevane_lib::infrastructure::http {

class InFlightRequests {
  public:
    // A second request under the same id replaces the first's cancel.
    void add(const std::string& id, std::function<void()> cancel) {
        std::lock_guard lock(mutex_);
        cancels_[id] = std::move(cancel);
    }
    void remove(const std::string& id) {
        std::lock_guard lock(mutex_);
        cancels_.erase(id);
    }
    // The request's cancel, no longer listed; empty when none is waiting.
    std::function<void()> take(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto it = cancels_.find(id);
        if (it == cancels_.end()) return {};
        auto cancel = std::move(it->second);
        cancels_.erase(it);
        return cancel;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return cancels_.size();
    }

    // Every call of this application under way.
    const std::shared_ptr<CallRegistry>& calls() const { return calls_; }

  private:
    const std::shared_ptr<CallRegistry> calls_ = std::make_shared<CallRegistry>();
    mutable std::mutex mutex_;
    std::map<std::string, std::function<void()>> cancels_;
};

}  // namespace brevane_lib::infrastructure::http
