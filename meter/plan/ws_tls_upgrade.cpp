// The WebSocket handshake, for tls connections.
#include "plan/ws_conn_upgrade.ipp"
#include "plan/ws_tls.hpp"

namespace brevane_meter::plan::ws_detail {
template void Conn<TlsStream>::upgrade();
}  // namespace brevane_meter::plan::ws_detail
