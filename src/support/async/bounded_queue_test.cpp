// A bounded queue between tasks on two loops: its bounds hold the writer,
// order is kept across threads, and a close or a cancel ends either wait.
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/async/bounded_queue.hpp"

namespace asio = boost::asio;
using brevane_lib::support::async::BoundedQueue;
using brevane_lib::support::async::CancelScope;
using brevane_lib::support::async::home_loop;

namespace {

struct Piece {
    std::string data;
    std::size_t size() const { return data.size(); }
};
using Queue = BoundedQueue<Piece>;

// Each item is pushed from a named one, as the program's callers do: GCC 12
// keeps a temporary made in a co_await's argument in the frame bit for bit,
// and a short string's pointer then points into the gone original.
constexpr int kItems = 2000;

class Loop {
  public:
    Loop()
        : thread_([this] {
              home_loop() = &io_;
              io_.run();
          }) {}
    ~Loop() {
        work_.reset();
        thread_.join();
    }
    template <class T>
    std::future<T> spawn(asio::awaitable<T> a) {
        return asio::co_spawn(io_, std::move(a), asio::use_future);
    }

  private:
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

TEST(BoundedQueue, ItemsCrossThreadsInOrderWhileTheBoundsHoldTheWriter) {
    struct Case {
        std::size_t items, bytes;
    };
    for (auto c : std::vector<Case>{{1, 1 << 20}, {4, 1 << 20}, {64, 10}}) {
        Loop writer, reader;
        auto q = std::make_shared<Queue>(c.items, c.bytes);
        auto scope = std::make_shared<CancelScope>();

        auto wrote = writer.spawn([](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s) -> asio::awaitable<int> {
            for (int i = 0; i < kItems; ++i) {
                Piece p{std::to_string(i)};
                if (!co_await q->push(std::move(p), s)) co_return i;
            }
            q->close();
            co_return kItems;
        }(q, scope));
        auto read = reader.spawn(
            [](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s) -> asio::awaitable<std::vector<std::string>> {
                std::vector<std::string> got;
                while (true) {
                    std::optional<Piece> p = co_await q->pop(s);
                    if (!p) break;
                    got.push_back(p->data);
                }
                co_return got;
            }(q, scope));
        EXPECT_EQ(wrote.get(), kItems);
        auto got = read.get();
        ASSERT_EQ(got.size(), std::size_t(kItems)) << c.items << "/" << c.bytes;
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], std::to_string(i));
    }
}

TEST(BoundedQueue, AFullQueueHoldsTheWriterUntilAnItemIsTaken) {
    Loop writer, reader;
    auto q = std::make_shared<Queue>(2, 1 << 20);
    auto scope = std::make_shared<CancelScope>();
    std::promise<void> pushed_two;
    auto third = writer.spawn(
        [](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s, std::promise<void>* two) -> asio::awaitable<bool> {
            Piece a{"a"}, b{"b"}, c{"c"};
            co_await q->push(std::move(a), s);
            co_await q->push(std::move(b), s);
            two->set_value();
            co_return co_await q->push(std::move(c), s);
        }(q, scope, &pushed_two));
    pushed_two.get_future().get();
    // The third push stays waiting while both places are taken: it ends only
    // once the reader takes one.
    EXPECT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    auto first =
        reader.spawn([](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s) -> asio::awaitable<std::string> {
            auto p = co_await q->pop(s);
            co_return p ? p->data : "";
        }(q, scope));
    EXPECT_EQ(first.get(), "a");
    EXPECT_TRUE(third.get());
}

TEST(BoundedQueue, ACloseDrainsAndACancelEndsEitherWait) {
    Loop a, b;
    // Closed: what is queued is still read, then nothing; a push is refused.
    {
        auto q = std::make_shared<Queue>(4, 1 << 20);
        auto s = std::make_shared<CancelScope>();
        auto got = a.spawn([](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s) -> asio::awaitable<int> {
            Piece x{"x"}, y{"y"};
            co_await q->push(std::move(x), s);
            q->close();
            int n = 0;
            while (true) {
                auto p = co_await q->pop(s);
                if (!p) break;
                ++n;
            }
            const bool refused = !co_await q->push(std::move(y), s);
            co_return refused ? n : -1;
        }(q, s));
        EXPECT_EQ(got.get(), 1);
    }
    // A reader waiting on an empty queue, and a writer on a full one, each
    // cancelled from another thread.
    {
        auto empty = std::make_shared<Queue>(1, 1 << 20);
        auto full = std::make_shared<Queue>(1, 1 << 20);
        auto rs = std::make_shared<CancelScope>(), ws = std::make_shared<CancelScope>();
        auto ready = std::make_shared<CancelScope>();
        auto popped = a.spawn([](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s) -> asio::awaitable<bool> {
            auto p = co_await q->pop(s);
            co_return p.has_value();
        }(empty, rs));
        auto pushed = b.spawn([](std::shared_ptr<Queue> q, std::shared_ptr<CancelScope> s,
                                 std::shared_ptr<CancelScope> other) -> asio::awaitable<bool> {
            Piece one{"1"}, two{"2"};
            co_await q->push(std::move(one), other);
            co_return co_await q->push(std::move(two), s);
        }(full, ws, ready));
        rs->cancel();
        ws->cancel();
        EXPECT_FALSE(popped.get());
        EXPECT_FALSE(pushed.get());
    }
}

}  // namespace
