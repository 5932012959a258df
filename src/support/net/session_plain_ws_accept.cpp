// The WebSocket upgrade and its reading side, for plain connections.
#include "support/net/session_ws_accept.ipp"
#include "support/net/session_plain_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<PlainStream>::serve_websocket(Response, http::request<http::string_body>&);
}  // namespace brevane_lib::support::net::detail
