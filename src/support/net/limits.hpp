#pragma once
// Every limit and time-out of a server in one place, so each server built on
// the kit gets the same protection against slow or greedy clients.

#include <chrono>
#include <cstddef>

namespace brevane_lib::support::net {

struct Limits {
    using ms = std::chrono::milliseconds;
    // From accepting a connection (or the first byte of a later request) to
    // the end of the request's head.
    ms header_timeout{10'000};
    // A kept-alive connection waiting for its next request.
    ms idle_timeout{30'000};
    // Writing one answer, or one batch of events.
    ms write_timeout{30'000};
    // A body must arrive at this average rate once body_grace has passed.
    std::size_t min_body_rate = 64 * 1024;  // bytes per second
    ms body_grace{5'000};
    std::size_t max_body = 64ull * 1024 * 1024;
    std::size_t max_header = 64 * 1024;
    // At the limit a new connection closes the oldest connection that never
    // showed its credentials and is not busy; with none such it is refused.
    std::size_t max_connections = 128;
    // Bytes queued for one event stream or WebSocket before it is dropped as
    // too slow.
    std::size_t max_backlog = 8ull * 1024 * 1024;
    ms event_keepalive{15'000};
    std::size_t max_websocket_message = 16ull * 1024 * 1024;
    // At stop, answers under way get this long before every connection is cut.
    ms stop_grace{2'000};
};

}  // namespace brevane_lib::support::net
