// Reading a request body, for plain connections.
#include "support/net/session_body.ipp"
#include "support/net/session_plain_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<bool> Session<PlainStream>::read_body(http::request_parser<http::string_body>&, const Call&);
}  // namespace brevane_lib::support::net::detail
