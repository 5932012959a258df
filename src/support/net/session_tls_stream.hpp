#pragma once
// The TLS stream under sessions, and the server's certificate context, for
// the session_tls_*.cpp files.
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net {

struct TlsContext::Impl {
    asio::ssl::context ctx{asio::ssl::context::tls_server};
};

namespace detail {
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
}  // namespace detail

}  // namespace brevane_lib::support::net
