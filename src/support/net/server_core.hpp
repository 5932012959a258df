#pragma once
// The server's inside, shared by the listener and the sessions. Only the
// kit's own .cpp files include this (it brings Asio in).

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "support/net/server.hpp"

namespace brevane_lib::support::net {

namespace asio = boost::asio;
using Strand = asio::any_io_executor;  // always a strand of the server's io_context

struct Conn {
    explicit Conn(Strand s) : strand(std::move(s)) {}
    Strand strand;
    std::atomic<bool> trusted{false};
    std::atomic<bool> busy{false};  // a handler runs or its answer is being written
    bool evicting = false;          // under Core::m
    // Strand only:
    bool alive = true;
    std::function<void()> closer;  // closes the stream and wakes any wait
};

struct Server::Core {
    explicit Core(ServerOptions o) : opt(std::move(o)) {}
    ServerOptions opt;

    mutable std::mutex m;
    std::list<std::shared_ptr<Conn>> conns;  // oldest first
    std::size_t evicting = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> accepting{false};
    bool started = false, stopped = false;
    std::uint16_t port = 0;
    int listening_descriptor = -1;
    std::atomic<std::size_t> evicted{0}, refused{0}, timed_out{0};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // Declared after what sessions touch, so it goes first.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<Strand> accept_strand;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    // Handlers run here, apart from I/O.
    asio::io_context pool;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> pool_work;
    std::vector<std::thread> threads, pool_threads;

    void close_conn(const std::shared_ptr<Conn>& c);
    void finished(const std::shared_ptr<Conn>& c);
};

// One session per accepted socket; each is compiled once per stream kind.
void start_plain_session(Server::Core& core, std::shared_ptr<Conn> conn, asio::ip::tcp::socket socket);
void start_tls_session(Server::Core& core, std::shared_ptr<Conn> conn, asio::ip::tcp::socket socket);

}  // namespace brevane_lib::support::net
