// Server-sent events, for plain connections.
#include "support/net/session_events.ipp"
#include "support/net/session_plain_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<PlainStream>::stream_events(Response, const Call&);
}  // namespace brevane_lib::support::net::detail
