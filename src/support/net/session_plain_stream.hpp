#pragma once
// The plain TCP stream under sessions, for the session_plain_*.cpp files.
#include <boost/beast/core/tcp_stream.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {
using PlainStream = beast::tcp_stream;
}  // namespace brevane_lib::support::net::detail
