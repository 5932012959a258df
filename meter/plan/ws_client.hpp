#pragma once
// WebSocket connections of plan users. Every connection runs on one shared
// I/O thread; the user's worker only starts operations and looks at their
// state, so it never blocks on the network.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevane_meter::plan {

class WsConnection {
  public:
    enum class State { Connecting, Open, Closed, Failed };

    virtual ~WsConnection() = default;

    // Starts connecting to a ws:// or wss:// URL with the handshake headers.
    static std::shared_ptr<WsConnection> open(const std::string& url,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              bool insecure, std::chrono::nanoseconds connect_timeout);

    virtual State state() const = 0;
    virtual std::string error() const = 0;
    // Queues a message; sent() counts the messages written so far.
    virtual void send(std::string payload, bool binary) = 0;
    virtual uint64_t queued() const = 0;
    virtual uint64_t sent() const = 0;
    // Removes and returns the oldest received message that `match` accepts;
    // messages before it that it refuses are dropped.
    virtual std::optional<std::string> take(const std::function<bool(const std::string&)>& match) = 0;
    // Starts a normal close; state() becomes Closed when it is done.
    virtual void close() = 0;
};

}  // namespace brevane_meter::plan
