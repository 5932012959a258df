#pragma once
// Cancellation scope shared by the run's tasks. A child ends with its parent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brevane_meter::base {

class Context : public std::enable_shared_from_this<Context> {
  public:
    static std::shared_ptr<Context> make() { return std::shared_ptr<Context>(new Context()); }
    std::shared_ptr<Context> child() {
        auto c = make();
        std::lock_guard lk(mu_);
        if (cancelled_)
            c->cancel();
        else
            children_.push_back(c);
        return c;
    }
    void cancel() {
        std::vector<std::weak_ptr<Context>> kids;
        {
            std::lock_guard lk(mu_);
            if (cancelled_) return;
            cancelled_ = true;
            flag_.store(true);
            kids.swap(children_);
        }
        cv_.notify_all();
        for (auto& w : kids)
            if (auto c = w.lock()) c->cancel();
    }
    bool cancelled() const { return flag_.load(); }
    // True when the context ended before the time passed.
    template <class Rep, class Per>
    bool wait_for(std::chrono::duration<Rep, Per> d) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, d, [&] { return cancelled_; });
    }
    void wait() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return cancelled_; });
    }

  private:
    Context() = default;
    std::mutex mu_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::atomic<bool> flag_{false};
    std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace brevane_meter::base
