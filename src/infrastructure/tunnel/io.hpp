#pragma once
// The registry's threads. One thread (`tunnel-io`) runs every relay
// WebSocket, session and engine, so an owner's relay reads and writes and its
// stream table stay serial without a lock. A relayed request that comes while
// others of its session are in flight is forwarded on one of the
// `tunnel-local` threads (each its own loop): writing it to the local target,
// which wakes that server on the writer's time, and reading the answer run
// beside the relay's work, and a finished answer comes back in one hand-off.
// A request alone in flight is forwarded on `tunnel-io` itself, with no
// hand-off either way. WebSocket passthrough and replay stay on `tunnel-io`;
// so does everything when there is no local thread.

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "infrastructure/tunnel/engine.hpp"
#include "support/async/cancel_scope.hpp"

namespace brevane_lib::infrastructure::tunnel {

// The I/O thread's own executor. It runs on that one thread only, so what an
// owner runs is serial on it without a strand's lock and queue per handler.
using Executor = boost::asio::io_context::executor_type;
using support::async::CancelScope;
using support::async::OnCancel;
using support::async::sleep_until_woken;
using support::async::tuple_awaitable;

// An io_context whose pending work can be let go before any loop is
// destroyed: a session's task on one loop holds sockets of another.
class Loop : public boost::asio::io_context {
  public:
    Loop() : boost::asio::io_context(1) {}
    using boost::asio::io_context::shutdown;
};

// How many threads forward requests to local targets beside the one that
// runs the relays: `wanted` when it is not negative, else one a core but the
// relays' own, at most four.
std::size_t local_threads(int wanted);

class TunnelIo {
  public:
    explicit TunnelIo(int wanted);
    ~TunnelIo();
    Executor executor() { return loops_.front()->ioc.get_executor(); }
    std::size_t local_loops() const { return loops_.size() - 1; }
    Executor local(std::size_t i) { return loops_[i + 1]->ioc.get_executor(); }

  private:
    struct Thread {
        Loop ioc;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
        std::thread thread;
    };
    void start(const char* name);
    std::vector<std::unique_ptr<Thread>> loops_;
};

}  // namespace brevane_lib::infrastructure::tunnel
