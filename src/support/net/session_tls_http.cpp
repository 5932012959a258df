// The HTTP loop, for tls connections.
#include "support/net/session_http.ipp"
#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<void> Session<TlsStream>::run();
template asio::awaitable<std::optional<Response>> Session<TlsStream>::run_handler(std::shared_ptr<Request>);
}  // namespace brevane_lib::support::net::detail
