// Reading a request body, for tls connections.
#include "support/net/session_body.ipp"
#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<bool> Session<TlsStream>::read_body(http::request_parser<http::string_body>&, const Call&);
}  // namespace brevane_lib::support::net::detail
