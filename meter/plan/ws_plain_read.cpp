// Reading messages, for plain connections.
#include "plan/ws_conn.hpp"
#include "plan/ws_conn_read.ipp"

namespace brevane_meter::plan::ws_detail {
template void Conn<beast::tcp_stream>::read();
}  // namespace brevane_meter::plan::ws_detail
