#pragma once
// The one stream type every session runs over. A plain TCP connection and a
// TLS one sit behind a few virtual calls (stream_plain.cpp, stream_tls.cpp),
// so Beast's HTTP parser and serializer and its WebSocket stream are compiled
// once, over this type, instead of once per kind of connection. A client's
// connections are of the same type (stream_client.hpp). Only the kit's own
// .cpp files and the WebSocket client's include this.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/system/error_code.hpp>

#include "support/net/server.hpp"

namespace brevane_lib::support::net {
struct Conn;
}

namespace brevane_lib::support::net::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// Up to 64 buffers of one write, as many as Asio's sockets put in one writev;
// a write_some may write less than it is given, so the rest of a longer
// sequence goes in the next call. Beast gives an answer's head as a buffer or
// two per header line: fewer slots would send the head and the body in
// separate writes, and the body would wait for the peer's delayed ACK.
struct WriteBuffers {
    using value_type = asio::const_buffer;
    using const_iterator = const asio::const_buffer*;
    std::array<asio::const_buffer, 64> items;
    std::size_t count = 0;
    const_iterator begin() const { return items.data(); }
    const_iterator end() const { return items.data() + count; }
};

class Stream {
  public:
    using executor_type = asio::any_io_executor;
    using Clock = std::chrono::steady_clock;
    using IoHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
    using DoneHandler = asio::any_completion_handler<void(error_code)>;

    // One kind of connection. The time limits apply to the TCP layer under
    // it, as Beast's tcp_stream applies them: to every read and write begun
    // before they change.
    struct Impl {
        virtual ~Impl() = default;
        virtual executor_type executor() = 0;
        virtual void read_some(asio::mutable_buffer buffer, IoHandler handler) = 0;
        virtual void write_some(const WriteBuffers& buffers, IoHandler handler) = 0;
        // The WebSocket's closing of the connection (TLS says goodbye first).
        virtual void async_teardown(boost::beast::role_type role, DoneHandler handler) = 0;
        virtual void teardown(boost::beast::role_type role, error_code& ec) = 0;
        virtual void expires_at(Clock::time_point when) = 0;
        virtual void expires_after(Clock::duration d) = 0;
        virtual void expires_never() = 0;
        virtual void close() = 0;
        virtual std::string peer_address() = 0;
        // While the connection only writes (an event stream), it still learns
        // at once that the peer went away: `handler` runs when the socket
        // turns readable (an error when the wait was cancelled), and
        // peer_closed() then tells a peer that closed its side (or a
        // connection that failed) from one that merely sent bytes. A kind
        // without a socket never wakes.
        virtual void wait_readable(DoneHandler) {}
        virtual bool peer_closed() { return false; }
        // True while a read would not wait: bytes, a close or an error.
        virtual bool readable() { return false; }
        // Cancels that wait; nothing else may be under way on the connection.
        virtual void cancel_wait() {}
        // The socket a plain connection writes to, for a write that does not
        // wait (an event stream's, from the sender's thread); -1 for any other.
        virtual int plain_descriptor() { return -1; }
    };

    explicit Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&&) noexcept = default;

    executor_type get_executor() { return impl_->executor(); }

    // Reads into the first non-empty buffer: a read_some may fill less than
    // it is given.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        asio::mutable_buffer first;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            first = *it;
            if (first.size() != 0) break;
        }
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [](auto handler, Impl* impl, asio::mutable_buffer b) { impl->read_some(b, IoHandler(std::move(handler))); },
            token, impl_.get(), first);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        WriteBuffers some;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers) && some.count < some.items.size(); ++it) {
            asio::const_buffer b = *it;
            if (b.size() != 0) some.items[some.count++] = b;
        }
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [](auto handler, Impl* impl, const WriteBuffers& b) { impl->write_some(b, IoHandler(std::move(handler))); },
            token, impl_.get(), some);
    }

    void expires_at(Clock::time_point when) { impl_->expires_at(when); }
    void expires_after(Clock::duration d) { impl_->expires_after(d); }
    void expires_never() { impl_->expires_never(); }
    // Closes the connection; a stream handed on to a WebSocket has nothing
    // left to close.
    void close() {
        if (impl_) impl_->close();
    }
    std::string peer_address() { return impl_->peer_address(); }
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Watches a connection that only writes (an event stream) for its peer's
// going away: `on_gone` runs (on the stream's executor) once the peer closed
// its side or the connection failed. Bytes the peer sends end the watch (a
// request sent early stays for the connection to read). Until `over` is set
// the stream must outlive the watch; once it is set, nothing touches it.
struct CloseWatch {
    bool waiting = false, gone = false, over = false;
};
void watch_for_close(Stream::Impl& impl, std::shared_ptr<CloseWatch> watch, std::function<void()> on_gone);

// Beast's operations post their end to the handler's executor and ask it not
// to block, which an erased handler's executor cannot answer in this Asio.
// So an operation on a Stream completes on the stream's own executor: the
// connection's strand, where every coroutine of its session runs.
template <class Handler>
auto on_stream_executor(const Stream::executor_type& ex, Handler handler) {
    return asio::bind_executor(ex, std::move(handler));
}

// What Beast's WebSocket stream asks of the layer under it, found by ADL.
inline void teardown(boost::beast::role_type role, Stream& s, error_code& ec) { s.impl().teardown(role, ec); }
template <class Handler>
void async_teardown(boost::beast::role_type role, Stream& s, Handler&& handler) {
    s.impl().async_teardown(role, Stream::DoneHandler(std::forward<Handler>(handler)));
}
inline void beast_close_socket(Stream& s) { s.close(); }

// Runs the connection's session over the stream (session_http.cpp) and closes
// the stream after it, unless a WebSocket took it over.
asio::awaitable<void> serve(Server::Core& core, std::shared_ptr<Conn> conn, Stream& stream);

}  // namespace brevane_lib::support::net::detail
