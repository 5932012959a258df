#pragma once
// A WebSocket served by the kit: the handler gets a peer to send through and
// the messages that arrive, each complete.

#include <functional>
#include <memory>
#include <string>

#include "support/net/event_stream.hpp"

namespace brevane_lib::support::net {

class WebSocketPeer : public Outbox {
  public:
    using Outbox::Outbox;
};

struct WebSocketHandler {
    std::function<void(const std::shared_ptr<WebSocketPeer>&)> on_open;
    std::function<void(const std::shared_ptr<WebSocketPeer>&, std::string message, bool binary)> on_message;
    std::function<void()> on_close;
};

}  // namespace brevane_lib::support::net
