#pragma once
// The TLS stream under wss:// connections, for the ws_tls_*.cpp files.
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "plan/ws_conn.hpp"

namespace brevane_meter::plan::ws_detail {
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
}  // namespace brevane_meter::plan::ws_detail
