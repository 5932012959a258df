// Cancel scopes across threads that each run a loop: what a cancel reaches,
// where a hook runs, and hooks that come too late or are let go.
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "support/async/cancel_scope.hpp"

namespace asio = boost::asio;
using brevane_lib::support::async::CancelScope;
using brevane_lib::support::async::home_loop;
using brevane_lib::support::async::OnCancel;

namespace {

// A thread running its own loop, as the tunnel's threads do.
class LoopThread {
  public:
    LoopThread()
        : thread_([this] {
              home_loop() = &io_;
              io_.run();
          }) {}
    ~LoopThread() {
        work_.reset();
        thread_.join();
    }
    asio::io_context& io() { return io_; }
    std::thread::id id() const { return thread_.get_id(); }
    // Runs f on the loop and waits for it.
    template <class F>
    auto run(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto done = task.get_future();
        asio::post(io_, [&task] { task(); });
        return done.get();
    }

  private:
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

TEST(CancelScope, ACancelReachesEveryScopeBelowAndScopesMadeLater) {
    auto root = std::make_shared<CancelScope>();
    auto child = root->child();
    auto grandchild = child->child();
    auto sibling = root->child();
    int ran = 0;
    auto h = grandchild->on_cancel([&] { ++ran; });
    child->cancel();
    EXPECT_TRUE(child->cancelled());
    EXPECT_TRUE(grandchild->cancelled());
    EXPECT_FALSE(root->cancelled()) << "a cancel goes down, not up";
    EXPECT_FALSE(sibling->cancelled());
    EXPECT_EQ(ran, 1) << "on a thread without a loop the hook runs at once";
    child->cancel();
    EXPECT_EQ(ran, 1) << "a second cancel runs nothing again";
    EXPECT_TRUE(child->child()->cancelled()) << "a scope made below a cancelled one starts cancelled";
    root->cancel();
    EXPECT_TRUE(sibling->cancelled());
}

TEST(CancelScope, AHookRunsOnTheThreadThatSetItOrNotAtAllOnceLetGo) {
    LoopThread a;
    auto scope = std::make_shared<CancelScope>();
    std::promise<std::thread::id> where;
    bool late_ran = false;
    auto kept = a.run([&] { return scope->on_cancel([&] { where.set_value(std::this_thread::get_id()); }); });
    auto dropped = a.run([&] { return scope->on_cancel([&] { late_ran = true; }); });
    a.run([&] {
        scope->off(dropped);
        return 0;
    });
    scope->cancel();  // from this thread, which runs no loop
    EXPECT_EQ(where.get_future().get(), a.id());
    a.run([] { return 0; });  // anything posted before this has run
    EXPECT_FALSE(late_ran);

    // Set on a scope already cancelled: posted to its loop, and skipped
    // when its wait ended before it ran.
    std::promise<std::thread::id> after;
    a.run([&] { return scope->on_cancel([&] { after.set_value(std::this_thread::get_id()); }); });
    EXPECT_EQ(after.get_future().get(), a.id());
    bool skipped_ran = false;
    a.run([&] {
        OnCancel guard(scope, [&] { skipped_ran = true; });
        return 0;  // the guard lets the hook go before its posted run
    });
    a.run([] { return 0; });
    EXPECT_FALSE(skipped_ran);
}

// Children that ended are let go while the parent lives on, and the ones
// alive are still reached.
TEST(CancelScope, ALongLivedScopeStillReachesItsLiveChildrenAfterManyEnded) {
    auto root = std::make_shared<CancelScope>();
    std::vector<std::shared_ptr<CancelScope>> live;
    for (int i = 0; i < 10000; ++i) {
        auto c = root->child();
        if (i % 1000 == 0) live.push_back(c);
    }
    root->cancel();
    for (auto& c : live) EXPECT_TRUE(c->cancelled());
}

}  // namespace
