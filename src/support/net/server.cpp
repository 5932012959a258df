#include "support/net/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/net/server_core.hpp"
#include "support/process/signal_stack.hpp"

namespace brevane_lib::support::net {
namespace {

using asio::ip::tcp;

// Errors after which a later accept may succeed; any other means the
// listening socket itself is gone.
bool passing(const boost::system::error_code& ec) {
    namespace e = asio::error;
    return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory || ec == e::connection_aborted ||
           ec == e::try_again || ec == e::interrupted || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::protocol_error;
}

asio::awaitable<void> accept_one_by_one(Server::Core& core);

asio::awaitable<void> accept_loop(Server::Core& core) {
    co_await accept_one_by_one(core);
    core.accepting = false;
}

asio::awaitable<void> accept_one_by_one(Server::Core& core) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await core.acceptor->async_accept(asio::make_strand(core.io),
                                                                  asio::redirect_error(asio::use_awaitable, ec));
        if (core.stopping) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !passing(ec)) co_return;
            // Out of descriptors and the like: wait a moment instead of spinning.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Answers and messages go out as they are written: with Nagle's
        // algorithm a second small write (an event after an answer on a
        // WebSocket) waits for the peer's delayed acknowledgement, 40 ms.
        socket.set_option(tcp::no_delay(true), ec);
        auto conn = std::make_shared<Conn>(socket.get_executor());
        {
            std::lock_guard l(core.m);
            if (core.conns.size() - core.evicting >= core.opt.limits.max_connections) {
                std::shared_ptr<Conn> victim;
                for (const auto& c : core.conns) {
                    if (!c->trusted && !c->busy && !c->evicting) {
                        victim = c;
                        break;
                    }
                }
                if (!victim) {
                    ++core.refused;
                    socket.close(ec);
                    continue;
                }
                victim->evicting = true;
                ++core.evicting;
                ++core.evicted;
                core.close_conn(victim);
            }
            core.conns.push_back(conn);
        }
        if (core.opt.tls)
            start_tls_session(core, conn, std::move(socket));
        else
            start_plain_session(core, conn, std::move(socket));
    }
}

}  // namespace

void Server::Core::close_conn(const std::shared_ptr<Conn>& c) {
    asio::post(c->strand, [c] {
        if (c->alive && c->closer) c->closer();
    });
}

void Server::Core::finished(const std::shared_ptr<Conn>& c) {
    c->alive = false;
    c->closer = nullptr;
    std::lock_guard l(m);
    if (c->evicting) --evicting;
    conns.remove(c);
}

Server::Server(ServerOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

Server::~Server() { stop(); }

std::expected<void, std::string> Server::start() {
    auto& c = *core_;
    if (c.started) return std::unexpected(std::string("the server was already started"));
    boost::system::error_code ec;
    auto address = asio::ip::make_address(c.opt.address, ec);
    if (ec) return std::unexpected("not an address: " + c.opt.address);
    tcp::endpoint ep(address, c.opt.port);
    c.acceptor.emplace(c.io);
    auto fail = [&](const char* what) -> std::expected<void, std::string> {
        std::string e = std::string("cannot listen on ") +
                        (address.is_v6() ? "[" + c.opt.address + "]" : c.opt.address) + ":" +
                        std::to_string(c.opt.port) + ": " + what + ": " + ec.message();
        c.acceptor.reset();
        return std::unexpected(e);
    };
    if (c.opt.listening_descriptor >= 0) {
        // A socket that listens already (handed over by the program this one
        // replaces): its port was never free.
        c.acceptor->assign(ep.protocol(), c.opt.listening_descriptor, ec);
        if (ec) return fail("take the listening socket");
    } else {
        c.acceptor->open(ep.protocol(), ec);
        if (ec) return fail("open");
        c.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        c.acceptor->bind(ep, ec);
        if (ec) return fail("bind");
        c.acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return fail("listen");
    }
    c.port = c.acceptor->local_endpoint(ec).port();
    c.listening_descriptor = c.acceptor->native_handle();
    c.started = true;
    c.work.emplace(c.io.get_executor());
    c.pool_work.emplace(c.pool.get_executor());
    auto run = [&c](asio::io_context& io) {
        return [&c, &io] {
            // A stack overflow on a connection still reaches the crash handler.
            support::process::install_signal_stack_for_this_thread();
            if (c.opt.on_thread_start) c.opt.on_thread_start();
            io.run();
        };
    };
    for (unsigned i = 0; i < std::max(1u, c.opt.handler_threads); ++i) c.pool_threads.emplace_back(run(c.pool));
    c.accept_strand.emplace(asio::make_strand(c.io));
    c.accepting = true;
    asio::co_spawn(*c.accept_strand, accept_loop(c), asio::detached);
    for (unsigned i = 0; i < std::max(1u, c.opt.io_threads); ++i) c.threads.emplace_back(run(c.io));
    return {};
}

std::uint16_t Server::port() const { return core_->port; }

int Server::listening_descriptor() const { return core_->listening_descriptor; }

bool Server::listening() const { return core_->accepting && !core_->stopping; }

void Server::stop() {
    auto& c = *core_;
    {
        std::lock_guard l(c.m);
        if (!c.started || c.stopped) return;
        c.stopped = true;
        c.stopping = true;
    }
    asio::post(*c.accept_strand, [&c] {
        boost::system::error_code ec;
        c.acceptor->close(ec);
    });
    auto each = [&](auto pick) {
        std::lock_guard l(c.m);
        for (const auto& conn : c.conns)
            if (pick(*conn)) c.close_conn(conn);
    };
    auto wait_until = [&](auto done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard l(c.m);
                if (done()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard l(c.m);
        return done();
    };
    // Idle connections go now; answers under way get the grace period.
    each([](const Conn& conn) { return !conn.busy; });
    wait_until(
        [&] {
            for (const auto& conn : c.conns)
                if (conn->busy) return false;
            return true;
        },
        c.opt.limits.stop_grace);
    each([](const Conn&) { return true; });
    bool clean = wait_until([&] { return c.conns.empty(); }, std::chrono::milliseconds(1000));
    c.work.reset();
    if (!clean) c.io.stop();
    for (auto& t : c.threads) t.join();
    c.threads.clear();
    {
        std::lock_guard g(c.gate->m);
        c.gate->open = false;
    }
    c.pool_work.reset();
    for (auto& t : c.pool_threads) t.join();
    c.pool_threads.clear();
}

ServerStats Server::stats() const {
    auto& c = *core_;
    ServerStats s;
    {
        std::lock_guard l(c.m);
        s.open_connections = c.conns.size();
    }
    s.evicted = c.evicted;
    s.refused = c.refused;
    s.timed_out = c.timed_out;
    return s;
}

}  // namespace brevane_lib::support::net
