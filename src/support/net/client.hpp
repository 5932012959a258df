#pragma once
// What code outside the kit uses to be a client over the kit's one stream
// type (a WebSocket client over plain TCP or TLS): the stream, its two kinds,
// the client's calls on it, and the stream that gathers writes.

#include "support/net/gather_stream.hpp"
#include "support/net/stream_client.hpp"

namespace brevane_lib::support::net {

using detail::client_plain_stream;
using detail::client_side;
using detail::client_tls_stream;
using detail::ClientStream;
using detail::GatherStream;
using detail::Stream;
using detail::WriteBuffers;

}  // namespace brevane_lib::support::net
