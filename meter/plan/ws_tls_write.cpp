// Writing messages, for tls connections.
#include "plan/ws_conn_write.ipp"
#include "plan/ws_tls.hpp"

namespace brevane_meter::plan::ws_detail {
template void Conn<TlsStream>::send(std::string, bool);
template void Conn<TlsStream>::write_next();
}  // namespace brevane_meter::plan::ws_detail
