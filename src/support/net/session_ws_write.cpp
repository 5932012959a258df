// The writing side of a WebSocket: every message the peer sends, in order,
// then the closing handshake once the peer is closed.
#include <boost/beast/websocket/stream.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

namespace {

// A whole text message as one frame, as the server sends it (unmasked).
std::string text_frame(std::string_view message) {
    std::string out;
    const auto n = message.size();
    out.push_back(static_cast<char>(0x81));
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    out.append(message);
    return out;
}

}  // namespace

asio::awaitable<void> Session::write_websocket(std::shared_ptr<WebSocket> ws, std::shared_ptr<WebSocketPeer> peer,
                                               std::shared_ptr<Timer> timer, std::shared_ptr<Timer> done,
                                               std::shared_ptr<DirectGate> gate) {
    error_code ec;
    // While this side waits, a sender writes its message itself (a frame of
    // its own between whole messages), sparing the wake-up of this thread.
    if (int fd = ws->next_layer().impl().plain_descriptor(); fd >= 0) {
        gate->open(fd);
        peer->write_directly([gate](std::string_view message, bool) { return gate->write(text_frame(message)); });
    }
    for (;;) {
        auto batch = peer->take();
        if (!batch.framed.empty()) {
            // The rest of a frame a sender began: before anything else.
            co_await asio::async_write(ws->next_layer(), asio::buffer(batch.framed), redirect(ec));
            if (ec) break;
        }
        for (auto& m : batch.messages) {
            ws->text(true);
            co_await ws->async_write(asio::buffer(m), redirect(ec));
            if (ec) break;
        }
        peer->writing(false);
        if (ec) break;
        if (batch.closed) {
            if (!peer->overflowed() && ws->is_open())
                co_await ws->async_close(beast::websocket::close_code::normal, redirect(ec));
            break;
        }
        // A wake-up that came while a message was being written found no wait
        // to cancel: look again before waiting, or that message would sit
        // until the next one.
        if (!batch.messages.empty() || !batch.framed.empty()) continue;
        timer->expires_at(Clock::time_point::max());
        co_await timer->async_wait(redirect(ec));
        ec = {};
    }
    peer->write_directly(nullptr);
    gate->shut();
    peer->close();
    ws->next_layer().close();
    done->expires_at(Clock::time_point::min());
    done->cancel();
}

}  // namespace brevane_lib::support::net::detail
