// Reading messages, for tls connections.
#include "plan/ws_conn_read.ipp"
#include "plan/ws_tls.hpp"

namespace brevane_meter::plan::ws_detail {
template void Conn<TlsStream>::read();
}  // namespace brevane_meter::plan::ws_detail
