#pragma once
// Cancellation across threads that each run their own io_context: a tree of
// scopes whose hooks close the sockets and wake the timers a task waits on,
// each on the thread of the task that set it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brevane_lib::support::async {

// An awaited operation's error comes back as a value, not thrown.
inline constexpr auto tuple_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

// The loop the calling thread runs, set once by a thread that runs one (null
// elsewhere): a hook, or a queue's waiter, is run on the loop it belongs to.
inline boost::asio::io_context*& home_loop() {
    thread_local boost::asio::io_context* home = nullptr;
    return home;
}

// Cancelling runs the hooks of this scope and of every scope below it; a
// scope made below a cancelled one starts cancelled. A scope may be cancelled
// from any thread: each hook runs on the thread that set it (at once when
// that is the cancelling one, else posted to it), since what it closes or
// wakes is that thread's. A hook posted after its wait ended is skipped; one
// set on a scope already cancelled is posted, so it runs once its task is
// waiting.
class CancelScope {
  public:
    bool cancelled() const { return flag_.load(std::memory_order_acquire); }
    std::shared_ptr<CancelScope> child();

    // What a hook is: its work, the loop it runs on and whether its wait is
    // still on (read and written on that loop only).
    struct Hook {
        std::function<void()> f;
        boost::asio::io_context* home = home_loop();
        bool live = true;
    };
    std::shared_ptr<Hook> on_cancel(std::function<void()> f);
    // Hooks live as long as one wait: there are a few at a time.
    void off(const std::shared_ptr<Hook>& h);
    void cancel();

  private:
    static void later(const std::shared_ptr<Hook>& h);

    // A leaf lock: no other lock is taken while it is held, and hooks run and
    // children are cancelled after it is let go, so a parent's and a child's
    // are never held together.
    std::mutex m_;
    std::atomic<bool> flag_ = false;
    std::size_t prune_at_ = 16;
    std::vector<std::shared_ptr<Hook>> hooks_;
    std::vector<std::weak_ptr<CancelScope>> children_;
};

// A hook that lives as long as the wait it guards, on the thread that set it.
class OnCancel {
  public:
    OnCancel(std::shared_ptr<CancelScope> c, std::function<void()> f)
        : c_(std::move(c)), h_(c_->on_cancel(std::move(f))) {}
    ~OnCancel() { c_->off(h_); }
    OnCancel(const OnCancel&) = delete;
    OnCancel& operator=(const OnCancel&) = delete;

  private:
    std::shared_ptr<CancelScope> c_;
    std::shared_ptr<CancelScope::Hook> h_;
};

// Waits until woken (the timer cancelled) or the time passes.
inline boost::asio::awaitable<void> sleep_until_woken(boost::asio::steady_timer& t) {
    co_await t.async_wait(tuple_awaitable);
}

}  // namespace brevane_lib::support::async
