#pragma once
// A Stream::Impl over a Beast stream whose lowest layer is a tcp_stream, for
// stream_plain.cpp and stream_tls.cpp: each kind adds only how it closes, and
// a client's kind how it names the server and shakes hands.
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "support/net/stream.hpp"
#include "support/net/stream_client.hpp"

namespace brevane_lib::support::net::detail {

template <class Layer, class Base = Stream::Impl>
class StreamOver : public Base {
  public:
    template <class... Args>
    explicit StreamOver(Args&&... args) : s_(std::forward<Args>(args)...) {}

    Layer& layer() { return s_; }
    boost::beast::tcp_stream& tcp() { return boost::beast::get_lowest_layer(s_); }

    Stream::executor_type executor() override { return s_.get_executor(); }
    void read_some(asio::mutable_buffer buffer, Stream::IoHandler handler) override {
        s_.async_read_some(buffer, on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    void write_some(const WriteBuffers& buffers, Stream::IoHandler handler) override {
        s_.async_write_some(buffers, on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    void async_teardown(boost::beast::role_type role, Stream::DoneHandler handler) override {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, s_, on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    void teardown(boost::beast::role_type role, error_code& ec) override {
        using boost::beast::websocket::teardown;
        teardown(role, s_, ec);
    }
    void expires_at(Stream::Clock::time_point when) override { tcp().expires_at(when); }
    void expires_after(Stream::Clock::duration d) override { tcp().expires_after(d); }
    void expires_never() override { tcp().expires_never(); }
    std::string peer_address() override {
        error_code ec;
        return tcp().socket().remote_endpoint(ec).address().to_string();
    }
    void wait_readable(Stream::DoneHandler handler) override {
        tcp().socket().async_wait(asio::socket_base::wait_read,
                                  on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    bool peer_closed() override {
        // POLLRDHUP: the peer's FIN came, even with bytes still unread before it.
        pollfd p{tcp().socket().native_handle(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    bool readable() override {
        pollfd p{tcp().socket().native_handle(), POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && p.revents != 0;
    }
    void cancel_wait() override {
        error_code ec;
        tcp().socket().cancel(ec);
    }

  private:
    Layer s_;
};

// A client's connection over a Beast stream; closing it closes the TCP
// stream, timers and all, as Beast closes a tcp_stream under a WebSocket.
template <class Layer>
class ClientOver : public StreamOver<Layer, ClientStream> {
  public:
    using StreamOver<Layer, ClientStream>::StreamOver;

    void connect(const ClientStream::Endpoints& endpoints, Stream::DoneHandler handler) override {
        this->tcp().async_connect(
            endpoints,
            on_stream_executor(this->layer().get_executor(),
                               [h = std::move(handler)](error_code ec, const auto&) mutable { std::move(h)(ec); }));
    }
    void close() override { this->tcp().close(); }
    void no_delay() override {
        error_code ec;
        this->tcp().socket().set_option(asio::ip::tcp::no_delay(true), ec);
    }
    void hold_writes([[maybe_unused]] bool hold) override {
#ifdef TCP_CORK
        int on = hold ? 1 : 0;
        ::setsockopt(this->tcp().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#endif
    }
};

}  // namespace brevane_lib::support::net::detail
