// Writing an answer, for tls connections.
#include "support/net/session_answer.ipp"
#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<bool> Session<TlsStream>::answer(Response, Call);
}  // namespace brevane_lib::support::net::detail
