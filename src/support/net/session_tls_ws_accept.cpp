// The WebSocket upgrade and its reading side, for tls connections.
#include "support/net/session_ws_accept.ipp"
#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<TlsStream>::serve_websocket(Response, http::request<http::string_body>&);
}  // namespace brevane_lib::support::net::detail
