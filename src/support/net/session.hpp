#pragma once
// One connection: read a head under the header limit, ask the head check,
// read the body at no less than the minimum rate, run the handler on the
// handler pool, write its answer; then an event stream or a WebSocket if the
// answer asks for one.
//
// The session runs over the one Stream type (stream.hpp), whichever kind of
// connection is under it. Its members are defined per concern in
// session_<concern>.cpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include "support/net/server_core.hpp"
#include "support/net/event_stream.hpp"
#include "support/net/stream.hpp"
#include "support/net/websocket.hpp"

namespace brevane_lib::support::net::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

inline auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// The socket of a plain connection while a sender may write to it from its
// own thread (an event or a WebSocket message, while the connection waits):
// the connection's end and its closer take it back, after any write under
// way, before the socket can close.
struct DirectGate {
    std::mutex m;
    int fd = -1;
    void open(int descriptor) {
        std::lock_guard l(m);
        fd = descriptor;
    }
    void shut() {
        std::lock_guard l(m);
        fd = -1;
    }
    // Writes what the socket takes at once; gives back the rest (all of it
    // when it would wait or failed: the connection then writes it and meets
    // the error itself), or none when the gate is shut.
    std::optional<std::string> write(std::string framed);
};

// Plain helpers (session_common.cpp).
Request make_request(const http::request_header<>& head, bool keep_alive, std::string peer);
http::response<http::string_body> make_response(Response& r, unsigned version, bool keep_alive, bool head_only);
std::string event_stream_head(const Response& r, unsigned version, bool chunked = false);
// Counts a limit's time-out; true when ec is one.
bool count_timeout(Server::Core& core, const error_code& ec);

struct Call {
    unsigned version = 11;
    bool keep_alive = true;
    bool head_only = false;
};

class Session {
  public:
    Session(Server::Core& core, std::shared_ptr<Conn> conn, Stream& stream)
        : core_(core), conn_(std::move(conn)), stream_(stream), limits_(core.opt.limits) {}

    // True once a WebSocket took the stream over (it closes it itself).
    bool stream_taken() const { return stream_taken_; }

    // The HTTP loop (session_http.cpp).
    asio::awaitable<void> run();

  private:
    using Timer = asio::steady_timer;
    using WebSocket = beast::websocket::stream<Stream>;

    bool timed_out(const error_code& ec) { return count_timeout(core_, ec); }

    // session_http.cpp
    asio::awaitable<std::optional<Response>> run_handler(std::shared_ptr<Request> req);
    // session_body.cpp; false when the connection ends here.
    asio::awaitable<bool> read_body(http::request_parser<http::string_body>& parser, const Call& call);
    // session_answer.cpp; false when the connection ends after this answer.
    asio::awaitable<bool> answer(Response r, Call call);
    // session_events.cpp
    // True when the connection goes on to the next request (a chunked stream that ended).
    asio::awaitable<bool> stream_events(Response r, const Call& call);
    // session_ws_accept.cpp: the upgrade and the reading side.
    asio::awaitable<void> serve_websocket(Response r, http::request<http::string_body>& upgrade);
    // session_ws_write.cpp: the writing side, a coroutine of its own.
    static asio::awaitable<void> write_websocket(std::shared_ptr<WebSocket> ws, std::shared_ptr<WebSocketPeer> peer,
                                                 std::shared_ptr<Timer> timer, std::shared_ptr<Timer> done,
                                                 std::shared_ptr<DirectGate> gate);

    Server::Core& core_;
    std::shared_ptr<Conn> conn_;
    Stream& stream_;
    const Limits& limits_;
    beast::flat_buffer buf_;
    bool stream_taken_ = false;
};

}  // namespace brevane_lib::support::net::detail
