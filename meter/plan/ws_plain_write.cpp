// Writing messages, for plain connections.
#include "plan/ws_conn.hpp"
#include "plan/ws_conn_write.ipp"

namespace brevane_meter::plan::ws_detail {
template void Conn<beast::tcp_stream>::send(std::string, bool);
template void Conn<beast::tcp_stream>::write_next();
}  // namespace brevane_meter::plan::ws_detail
