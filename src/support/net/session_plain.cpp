// Sessions over plain TCP.
#include <boost/asio/co_spawn.hpp>

#include "support/net/session_plain_stream.hpp"

namespace brevane_lib::support::net {

void start_plain_session(Server::Core& core, std::shared_ptr<Conn> conn, asio::ip::tcp::socket socket) {
    auto strand = conn->strand;
    asio::co_spawn(
        strand,
        [&core, conn, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
            boost::beast::tcp_stream stream(std::move(socket));
            conn->closer = [&stream] {
                boost::system::error_code ec;
                stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
                stream.socket().close(ec);
            };
            detail::Session<boost::beast::tcp_stream> session(core, conn, stream);
            co_await session.run();
            conn->closer = nullptr;
            if (session.stream_taken()) co_return;
            boost::system::error_code ec;
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            stream.socket().close(ec);
        },
        [&core, conn](std::exception_ptr) { core.finished(conn); });
}

}  // namespace brevane_lib::support::net
