// The WebSocket handshake, for plain connections.
#include "plan/ws_conn.hpp"
#include "plan/ws_conn_upgrade.ipp"

namespace brevane_meter::plan::ws_detail {
template void Conn<beast::tcp_stream>::upgrade();
}  // namespace brevane_meter::plan::ws_detail
