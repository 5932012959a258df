// Closing, for tls connections.
#include "plan/ws_conn_close.ipp"
#include "plan/ws_tls.hpp"

namespace brevane_meter::plan::ws_detail {
template void Conn<TlsStream>::close();
template void Conn<TlsStream>::close_now();
}  // namespace brevane_meter::plan::ws_detail
