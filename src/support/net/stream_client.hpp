#pragma once
// The client's side of the one Stream type: a connection that is made here,
// not accepted. Connect it to the server, then name the server and run the
// handshake (both only do something over TLS), and hand the Stream to Beast:
// a WebSocket client over it compiles Beast's WebSocket code once, whether
// plain TCP or TLS is under it. The two kinds live beside the server's, in
// stream_plain.cpp and stream_tls.cpp.

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "support/net/stream.hpp"

namespace brevane_lib::support::net::detail {

class ClientStream : public Stream::Impl {
  public:
    using Endpoints = asio::ip::tcp::resolver::results_type;

    // Connects to the first of the endpoints that takes the connection, under
    // the stream's time limit.
    virtual void connect(const Endpoints& endpoints, Stream::DoneHandler handler) = 0;
    // TLS: asks for `host`'s certificate (SNI) and takes only a certificate
    // made out to it. Plain TCP: nothing. An error means the name was refused.
    virtual error_code name_server(const std::string& host) = 0;
    // TLS: the client's handshake, under the stream's time limit. Plain TCP:
    // completes at once.
    virtual void handshake(Stream::DoneHandler handler) = 0;
    // Sends small writes at once (no Nagle delay), for a peer that answers
    // each message: a long-lived client connection that carries many.
    virtual void no_delay() = 0;
    // While held, what is written waits in the socket and leaves in as few
    // segments as it fills once let go (TCP_CORK): a burst of small messages
    // then wakes the peer once, not once a message. Never hold it across a
    // wait for anything but the writes themselves. Elsewhere than on Linux:
    // nothing.
    virtual void hold_writes(bool hold) = 0;
};

// A client's plain TCP connection on the executor, not yet connected.
Stream client_plain_stream(const Stream::executor_type& ex);
// A client's TLS connection on the executor, not yet connected. With
// verify_peer, the server's certificate must chain to one the system trusts;
// without it, any certificate is taken (the name is still asked for).
Stream client_tls_stream(const Stream::executor_type& ex, bool verify_peer);

// The client's side of a Stream made by one of the two above.
inline ClientStream& client_side(Stream& s) { return static_cast<ClientStream&>(s.impl()); }

}  // namespace brevane_lib::support::net::detail
