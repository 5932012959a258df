// The HTTP loop, for plain connections.
#include "support/net/session_http.ipp"
#include "support/net/session_plain_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<PlainStream>::run();
template asio::awaitable<std::optional<Response>> Session<PlainStream>::run_handler(std::shared_ptr<Request>);
}  // namespace brevane_lib::support::net::detail
