#pragma once
// The WebSocket connection over one kind of stream. Its operations are
// defined in ws_conn_*.ipp and instantiated once per stream kind in the
// ws_plain_*.cpp and ws_tls_*.cpp files, one operation per file: Beast's
// WebSocket code is heavy to compile, and this keeps it out of every other
// file and spreads it over several small ones.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "plan/ws_client.hpp"

namespace brevane_meter::plan::ws_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

// Messages kept per connection that no expect step has taken yet.
constexpr size_t kMaxQueued = 1024;

// The shared I/O thread; it lives as long as the process.
asio::io_context& io();

template <class Stream>
class Conn : public WsConnection, public std::enable_shared_from_this<Conn<Stream>> {
  public:
    template <class... Args>
    explicit Conn(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    // ws_conn_open.ipp
    void start(std::string host, std::string port, std::string target,
               std::vector<std::pair<std::string, std::string>> headers, std::chrono::nanoseconds timeout);

    State state() const override { return state_.load(); }
    std::string error() const override {
        std::lock_guard lk(mu_);
        return error_;
    }
    uint64_t queued() const override { return queued_.load(); }
    uint64_t sent() const override { return sent_.load(); }

    // ws_conn_write.ipp
    void send(std::string payload, bool binary) override;

    std::optional<std::string> take(const std::function<bool(const std::string&)>& match) override {
        std::lock_guard lk(mu_);
        while (!inbox_.empty()) {
            std::string m = std::move(inbox_.front());
            inbox_.pop_front();
            if (match(m)) return m;
        }
        return std::nullopt;
    }

    // ws_conn_close.ipp
    void close() override;

  protected:
    void fail(const std::string& what, const boost::system::error_code& ec) {
        {
            std::lock_guard lk(mu_);
            if (error_.empty()) error_ = what + ": " + ec.message();
        }
        if (state_ != State::Closed) state_ = State::Failed;
    }

    auto& lowest() { return beast::get_lowest_layer(ws_); }

    // On the I/O thread: closes once the connection is open (a close asked for
    // while connecting waits for the handshake, so no reader is left behind).
    void close_now();  // ws_conn_close.ipp
    void resolve();    // ws_conn_open.ipp
    // Plain streams go straight to the upgrade; the TLS connection first
    // runs its handshake.
    virtual void secure() { upgrade(); }
    void upgrade();     // ws_conn_upgrade.ipp
    void read();        // ws_conn_read.ipp
    void write_next();  // ws_conn_write.ipp

    // Compression is never offered, so its code is left out of the stream.
    ws::stream<Stream, false> ws_;
    std::string host_, port_, target_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::chrono::nanoseconds timeout_{};
    beast::flat_buffer buffer_;
    std::deque<std::pair<std::string, bool>> outbox_;  // touched only on the I/O thread
    bool writing_ = false, closing_ = false, close_wanted_ = false;
    std::atomic<State> state_{State::Connecting};
    std::atomic<uint64_t> queued_{0}, sent_{0};
    mutable std::mutex mu_;
    std::deque<std::string> inbox_;
    std::string error_;
};

}  // namespace brevane_meter::plan::ws_detail
