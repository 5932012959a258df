// The writing side of a WebSocket: every message the peer sends, in order,
// then the closing handshake once the peer is closed.
#include <boost/beast/websocket/stream.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

asio::awaitable<void> Session::write_websocket(std::shared_ptr<WebSocket> ws, std::shared_ptr<WebSocketPeer> peer,
                                               std::shared_ptr<Timer> timer, std::shared_ptr<Timer> done) {
    error_code ec;
    for (;;) {
        auto batch = peer->take();
        for (auto& m : batch.messages) {
            ws->text(true);
            co_await ws->async_write(asio::buffer(m), redirect(ec));
            if (ec) break;
        }
        if (ec) break;
        if (batch.closed) {
            if (!peer->overflowed() && ws->is_open())
                co_await ws->async_close(beast::websocket::close_code::normal, redirect(ec));
            break;
        }
        // A wake-up that came while a message was being written found no wait
        // to cancel: look again before waiting, or that message would sit
        // until the next one.
        if (!batch.messages.empty()) continue;
        timer->expires_at(Clock::time_point::max());
        co_await timer->async_wait(redirect(ec));
        ec = {};
    }
    peer->close();
    ws->next_layer().close();
    done->expires_at(Clock::time_point::min());
    done->cancel();
}

}  // namespace brevane_lib::support::net::detail
