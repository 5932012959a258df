// A WebSocket: the upgrade, then every message read until either side ends it.
// The writing side runs as a coroutine of its own (session_ws_write.ipp).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

asio::awaitable<void> Session::serve_websocket(Response r, http::request<http::string_body>& upgrade) {
    auto ws = std::make_shared<WebSocket>(std::move(stream_));
    stream_taken_ = true;
    ws->next_layer().expires_never();
    ws->set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws->read_message_max(limits_.max_websocket_message);
    auto timer = std::make_shared<Timer>(conn_->strand, Clock::time_point::max());
    std::weak_ptr<WebSocket> weak = ws;
    auto gate = std::make_shared<DirectGate>();
    conn_->closer = [weak, timer, gate] {
        gate->shut();
        if (auto w = weak.lock()) w->next_layer().close();
        timer->cancel();
    };
    conn_->busy = false;
    // The handler's headers go on the handshake's answer (a chosen
    // Sec-WebSocket-Protocol among them: a browser that offered one drops a
    // handshake that names none).
    ws->set_option(
        beast::websocket::stream_base::decorator([headers = r.headers](beast::websocket::response_type& res) {
            for (const auto& h : headers) res.set(h.name, h.value);
        }));
    error_code ec;
    co_await ws->async_accept(upgrade, redirect(ec));
    if (ec) co_return;
    auto handler = r.websocket;
    auto peer = std::make_shared<WebSocketPeer>(limits_.max_backlog);
    peer->on_ready([timer, strand = conn_->strand] { asio::post(strand, [timer] { timer->cancel(); }); });
    auto writer_done = std::make_shared<Timer>(conn_->strand, Clock::time_point::max());
    asio::co_spawn(conn_->strand, write_websocket(ws, peer, timer, writer_done, gate), asio::detached);
    if (handler->on_open) handler->on_open(peer);
    for (;;) {
        beast::flat_buffer in;
        co_await ws->async_read(in, redirect(ec));
        if (ec) break;
        if (handler->on_message) handler->on_message(peer, beast::buffers_to_string(in.data()), !ws->got_text());
    }
    peer->close();
    timer->cancel();
    if (handler->on_close) handler->on_close();
    // The writer holds the stream; wait for it so the connection ends as a whole.
    error_code wait_ec;
    if (writer_done->expiry() == Clock::time_point::max()) co_await writer_done->async_wait(redirect(wait_ec));
}

}  // namespace brevane_lib::support::net::detail
