#pragma once
// The relay connection: the WebSocket to the share relay, opened with the
// account's token, and its one writer that sends messages whole, many in
// one write.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>

#include "infrastructure/tunnel/io.hpp"
#include "infrastructure/tunnel/protocol.hpp"
#include "support/net/client.hpp"

namespace brevane_lib::infrastructure::tunnel {

// A client masks what it sends, through a buffer of this size.
inline constexpr std::size_t kRelayWriteBuffer = 128 * 1024;
// The session's read buffer keeps up to this much room between messages.
inline constexpr std::size_t kKeptReadBuffer = 1024 * 1024;

using RelaySocket = boost::beast::websocket::stream<support::net::Stream>;

// One message for the relay: a control record (text) or a data frame (binary).
struct Outgoing {
    std::string data;
    bool binary = false;
};

// The relay WebSocket with one writer at a time: each message is written
// whole, in the order its senders asked. Messages that are ready together (an
// answer's "res", its body and "res_end") leave in one write, and so does
// everything other tasks ask to send while a write is under way: the writer
// takes it all in its next round. The relay is then woken once for many
// messages and reads them at once. Used on the relay's own thread only.
class Relay {
  public:
    Relay(RelaySocket ws, support::net::GatherStream* gather) : ws_(std::move(ws)), gather_(gather) {}
    RelaySocket& ws() { return ws_; }

    // How many of the messages were written: all or none, as they leave together.
    boost::asio::awaitable<std::size_t> send_all(std::vector<Outgoing> messages);
    boost::asio::awaitable<bool> send(std::string message, bool binary);
    boost::asio::awaitable<bool> send_control(const Control& c);
    boost::asio::awaitable<bool> send_frame(std::uint64_t id, std::string_view payload);
    // Drops the connection without a close handshake.
    void drop();

  private:
    struct Pending {
        std::vector<Outgoing> messages;
        boost::asio::steady_timer* wake = nullptr;
        std::size_t written = 0;
    };

    // Frames are gathered up to this much, then written: many large frames
    // ready at once are not all copied.
    static constexpr std::size_t kGatherBytes = 256 * 1024;

    boost::asio::awaitable<bool> write_round(const std::vector<Pending*>& round);
    void wake_queued();
    boost::asio::awaitable<bool> write(std::string_view message, bool binary);

    RelaySocket ws_;
    support::net::GatherStream* gather_;
    bool writing_ = false;
    bool broken_ = false;
    std::vector<Pending*> queue_;
    std::vector<Pending*> round_;
};

struct OpenError {
    std::string text;
    int http_status = 0;
};

// "HTTP error: 401 Unauthorized", as a failed upgrade is told.
std::string http_error_text(int status);

// Connects to the relay at `url` (ws or wss), with `authorization` in the
// upgrade; the scope's cancel stops every step.
boost::asio::awaitable<std::expected<std::shared_ptr<Relay>, OpenError>> open_relay(Executor ex, std::string url,
                                                                                    std::string authorization,
                                                                                    const TunnelLimits& limits,
                                                                                    std::shared_ptr<CancelScope> scope);

}  // namespace brevane_lib::infrastructure::tunnel
