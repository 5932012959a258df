#include "infrastructure/tunnel/local_pool.hpp"

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <sys/socket.h>

#include "infrastructure/tunnel/local_target.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using boost::system::error_code;

bool still_open(beast::tcp_stream& s) {
    char b;
    auto n = ::recv(s.socket().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

awaitable<std::expected<std::shared_ptr<LocalConn>, std::string>> connect_local(Executor ex, std::string host,
                                                                                std::uint16_t port,
                                                                                std::shared_ptr<CancelScope> scope) {
    std::string last = "could not resolve to any address";
    for (const auto& candidate : local_candidates(host)) {
        if (scope->cancelled()) break;
        asio::ip::tcp::resolver resolver(ex);
        OnCancel stop_resolve(scope, [&resolver] { resolver.cancel(); });
        auto [rec, endpoints] = co_await resolver.async_resolve(
            candidate, std::to_string(port), asio::ip::resolver_base::numeric_service, tuple_awaitable);
        if (rec) {
            last = rec.message();
            continue;
        }
        auto conn = std::make_shared<LocalConn>(ex);
        OnCancel stop_connect(scope, [&conn] { conn->stream.close(); });
        auto [cec, ep] = co_await conn->stream.async_connect(endpoints, tuple_awaitable);
        if (!cec) {
            conn->stream.socket().set_option(asio::ip::tcp::no_delay(true));
            co_return conn;
        }
        last = cec.message();
    }
    if (scope->cancelled()) co_return std::unexpected(std::string("cancelled"));
    co_return std::unexpected(last);
}

std::size_t parse_buffered(http::response_parser<http::buffer_body>& parser, LocalConn& conn, char* buf,
                           error_code& ec) {
    if (parser.is_done() || conn.buffer.size() == 0) return 0;
    parser.get().body().data = buf;
    parser.get().body().size = kBodyPiece;
    conn.buffer.consume(parser.put(conn.buffer.data(), ec));
    if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
    return kBodyPiece - parser.get().body().size;
}

}  // namespace brevane_lib::infrastructure::tunnel
