// The WebSocket's writing side, for tls connections.
#include "support/net/session_ws_write.ipp"
#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<TlsStream>::write_websocket(std::shared_ptr<WebSocket>,
                                                                   std::shared_ptr<WebSocketPeer>,
                                                                   std::shared_ptr<Timer>, std::shared_ptr<Timer>);
}  // namespace brevane_lib::support::net::detail
