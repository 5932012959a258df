// Server-sent events, for tls connections.
#include "support/net/session_events.ipp"
#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<TlsStream>::stream_events(Response, const Call&);
}  // namespace brevane_lib::support::net::detail
