#pragma once
// The page's HTTP requests still waiting, by the page's request id, each with
// the function that cancels it, and every call of the area under way (with a
// request id or without) for the exit to end. The network area keeps one,
// managed on the application handle, so each application ends only its own.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infrastructure/http/executor.hpp"

namespace brevane_lib::infrastructure::http {

class InFlightRequests {
  public:
    // A second request under the same id replaces the first's cancel. One
    // whose id falls under a prefix cancelled a moment ago is cancelled at once.
    void add(const std::string& id, std::function<void()> cancel) {
        {
            std::lock_guard lock(mutex_);
            const bool stopped = std::any_of(stopped_prefixes_.begin(), stopped_prefixes_.end(),
                                             [&](const std::string& p) { return id.starts_with(p); });
            if (!stopped) {
                cancels_[id] = std::move(cancel);
                return;
            }
        }
        cancel();
    }
    // Cancels every request whose id begins with the prefix, and those that
    // come under it later (their command may still be on its way).
    void cancel_prefixed(const std::string& prefix) {
        std::vector<std::function<void()>> stop;
        {
            std::lock_guard lock(mutex_);
            for (auto it = cancels_.lower_bound(prefix); it != cancels_.end() && it->first.starts_with(prefix);) {
                stop.push_back(std::move(it->second));
                it = cancels_.erase(it);
            }
            stopped_prefixes_.push_back(prefix);
            if (stopped_prefixes_.size() > kPrefixesKept) stopped_prefixes_.pop_front();
        }
        for (auto& c : stop) c();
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
    static constexpr std::size_t kPrefixesKept = 64;
    const std::shared_ptr<CallRegistry> calls_ = std::make_shared<CallRegistry>();
    mutable std::mutex mutex_;
    std::map<std::string, std::function<void()>> cancels_;
    std::deque<std::string> stopped_prefixes_;
};

}  // namespace brevane_lib::infrastructure::http
