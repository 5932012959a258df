// Closing, for plain connections.
#include "plan/ws_conn.hpp"
#include "plan/ws_conn_close.ipp"

namespace brevane_meter::plan::ws_detail {
template void Conn<beast::tcp_stream>::close();
template void Conn<beast::tcp_stream>::close_now();
}  // namespace brevane_meter::plan::ws_detail
