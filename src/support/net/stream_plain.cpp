// Plain TCP connections under the one Stream type: the server's, and a
// client's.
#include <boost/asio/co_spawn.hpp>

#include "support/net/server_core.hpp"
#include "support/net/stream_over.hpp"

namespace brevane_lib::support::net {
namespace {

using detail::Stream;

class PlainStream final : public detail::StreamOver<boost::beast::tcp_stream> {
  public:
    explicit PlainStream(asio::ip::tcp::socket socket) : StreamOver(std::move(socket)) {}
    void close() override {
        detail::error_code ec;
        tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        tcp().socket().close(ec);
    }
    int plain_descriptor() override { return tcp().socket().native_handle(); }
};

class PlainClient final : public detail::ClientOver<boost::beast::tcp_stream> {
  public:
    explicit PlainClient(const Stream::executor_type& ex) : ClientOver(ex) {}
    detail::error_code name_server(const std::string&) override { return {}; }
    void handshake(Stream::DoneHandler handler) override {
        asio::post(executor(), [h = std::move(handler)]() mutable { std::move(h)(detail::error_code{}); });
    }
};

}  // namespace

detail::Stream detail::client_plain_stream(const Stream::executor_type& ex) {
    return Stream(std::make_unique<PlainClient>(ex));
}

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
