// Plain TCP connections under the one Stream type.
#include <boost/asio/co_spawn.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "support/net/core.hpp"
#include "support/net/stream.hpp"

namespace brevane_lib::support::net {
namespace {

using detail::Stream;

class PlainStream final : public Stream::Impl {
  public:
    explicit PlainStream(asio::ip::tcp::socket socket) : s_(std::move(socket)) {}

    Stream::executor_type executor() override { return s_.get_executor(); }
    void read_some(asio::mutable_buffer buffer, Stream::IoHandler handler) override {
        s_.async_read_some(buffer, detail::on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    void write_some(const detail::WriteBuffers& buffers, Stream::IoHandler handler) override {
        s_.async_write_some(buffers, detail::on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    void async_teardown(boost::beast::role_type role, Stream::DoneHandler handler) override {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, s_.socket(), detail::on_stream_executor(s_.get_executor(), std::move(handler)));
    }
    void teardown(boost::beast::role_type role, detail::error_code& ec) override {
        using boost::beast::websocket::teardown;
        teardown(role, s_.socket(), ec);
    }
    void expires_at(Stream::Clock::time_point when) override { s_.expires_at(when); }
    void expires_after(Stream::Clock::duration d) override { s_.expires_after(d); }
    void expires_never() override { s_.expires_never(); }
    void close() override {
        detail::error_code ec;
        s_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        s_.socket().close(ec);
    }
    std::string peer_address() override {
        detail::error_code ec;
        return s_.socket().remote_endpoint(ec).address().to_string();
    }

  private:
    boost::beast::tcp_stream s_;
};

}  // namespace

void start_plain_session(Server::Core& core, std::shared_ptr<Conn> conn, asio::ip::tcp::socket socket) {
    auto strand = conn->strand;
    asio::co_spawn(
        strand,
        [&core, conn, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
            Stream stream(std::make_unique<PlainStream>(std::move(socket)));
            co_await detail::serve(core, conn, stream);
        },
        [&core, conn](std::exception_ptr) { core.finished(conn); });
}

}  // namespace brevane_lib::support::net
