// Writing an answer, for plain connections.
#include "support/net/session_answer.ipp"
#include "support/net/session_plain_stream.hpp"

namespace brevane_lib::support::net::detail {
template asio::awaitable<bool> Session<PlainStream>::answer(Response, Call);
}  // namespace brevane_lib::support::net::detail
