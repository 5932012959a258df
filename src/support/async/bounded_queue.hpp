#pragma once
// A queue of items between two tasks that may run on different threads (each
// running its own io_context), bounded in items and in bytes: the writer
// waits while it is full, the reader while it is empty, and either wait ends
// when the queue closes or the waiter's scope is cancelled. A waiter is woken
// on its own thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/async/cancel_scope.hpp"

namespace brevane_lib::support::async {

// T tells its weight in bytes with size().
template <class T>
class BoundedQueue {
  public:
    BoundedQueue(std::size_t items, std::size_t bytes) : max_items_(items), max_bytes_(bytes) {}

    // Waits while full; false when the queue closed or the scope was cancelled.
    boost::asio::awaitable<bool> push(T item, const std::shared_ptr<CancelScope>& scope) {
        while (true) {
            std::shared_ptr<Waiter> woken, mine;
            {
                std::lock_guard l(m_);
                if (closed_ || scope->cancelled()) co_return false;
                if (!full()) {
                    bytes_ += item.size();
                    items_.push_back(std::move(item));
                    woken = std::exchange(recv_waiter_, nullptr);
                } else {
                    mine = send_waiter_ = std::make_shared<Waiter>();
                }
            }
            if (!mine) {
                wake(woken);
                co_return true;
            }
            co_await wait(mine, scope);
        }
    }
    // The next item; none once closed and drained, or when the scope is cancelled.
    boost::asio::awaitable<std::optional<T>> pop(const std::shared_ptr<CancelScope>& scope) {
        // Declared outside the loop: GCC 12 destroys a local that a co_return
        // in a loop body returns twice.
        std::optional<T> out;
        while (true) {
            std::shared_ptr<Waiter> woken, mine;
            {
                std::lock_guard l(m_);
                if (scope->cancelled()) co_return std::nullopt;
                if (!items_.empty()) {
                    out = std::move(items_.front());
                    items_.pop_front();
                    bytes_ -= out->size();
                    woken = std::exchange(send_waiter_, nullptr);
                } else if (closed_) {
                    co_return std::nullopt;
                } else {
                    mine = recv_waiter_ = std::make_shared<Waiter>();
                }
            }
            if (!mine) {
                wake(woken);
                co_return out;
            }
            co_await wait(mine, scope);
        }
    }
    void close() {
        std::shared_ptr<Waiter> r, s;
        {
            std::lock_guard l(m_);
            closed_ = true;
            r = std::exchange(recv_waiter_, nullptr);
            s = std::exchange(send_waiter_, nullptr);
        }
        wake(r);
        wake(s);
    }

  private:
    // One wait of one side; what it holds is touched on its own thread only.
    struct Waiter {
        boost::asio::io_context* home = home_loop();
        boost::asio::steady_timer* timer = nullptr;
        bool woken = false;
    };
    static boost::asio::awaitable<void> wait(std::shared_ptr<Waiter> w, const std::shared_ptr<CancelScope>& scope) {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
        OnCancel hook(scope, [&t] { t.cancel(); });
        if (w->woken) co_return;
        w->timer = &t;
        co_await sleep_until_woken(t);
        w->timer = nullptr;
    }
    static void wake(const std::shared_ptr<Waiter>& w) {
        if (!w) return;
        auto run = [w] {
            w->woken = true;
            if (w->timer) w->timer->cancel();
        };
        // A waiter on another thread is woken there, once it waits: its
        // registration and its wait happen with no step of its own between.
        if (!w->home || w->home == home_loop())
            run();
        else
            boost::asio::post(*w->home, std::move(run));
    }
    bool full() const { return items_.size() >= max_items_ || bytes_ >= max_bytes_; }

    // A leaf lock: nothing else is locked under it (a scope's flag is an
    // atomic read), and waiters are woken after it is let go.
    std::mutex m_;
    std::size_t max_items_, max_bytes_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    std::deque<T> items_;
    std::shared_ptr<Waiter> send_waiter_;
    std::shared_ptr<Waiter> recv_waiter_;
};

}  // namespace brevane_lib::support::async
