#pragma once
// The endpoint's HTTP face: the streamable HTTP transport of MCP on the
// server kit (POST answered as JSON or as an event stream, GET for the
// session's own stream, DELETE to end a session, resumable streams), with
// the guard every request passes first.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "infrastructure/mcp/protocol.hpp"
#include "support/net/router.hpp"
#include "support/net/server.hpp"

namespace brevane_lib::infrastructure::mcp {

namespace net = support::net;

// Every limit and time-out of the transport, in one place.
struct TransportSettings {
    using ms = std::chrono::milliseconds;
    ms keepalive{15'000};  // comment lines on open event streams
    ms retry{3'000};       // reconnection delay advertised in priming events
    std::size_t max_body = 4ull * 1024 * 1024;
    ms init_timeout{60'000};            // a new session waits this long for its client to finish initializing
    ms idle_timeout{300'000};           // an initialized session with nothing under way ends after this
    ms resumable_for{60'000};           // a finished stream stays resumable this long
    std::size_t max_connections = 512;  // each client keeps its session's stream open beside its requests
};

// The bearer token, replaced while the endpoint runs; read by every request.
class TokenCell {
  public:
    std::string get() const {
        std::shared_lock l(m_);
        return token_;
    }
    void set(std::string token) {
        std::unique_lock l(m_);
        token_ = std::move(token);
    }

  private:
    mutable std::shared_mutex m_;
    std::string token_;
};

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);
net::Response unauthorized_response();
// The guard's verdict for a request head: a refusal (403 Origin, 401 token,
// then the transport's Host and size checks), or none to go on.
std::optional<net::Response> mcp_request_guard(const net::Request& request, const TokenCell& token, std::uint16_t port,
                                               const TransportSettings& settings);

class McpService;

struct McpRouter {
    net::Handler handler;
    net::HeadCheck head_check;
    net::Limits limits;
    std::shared_ptr<McpService> service;
    // Ends every session and open stream (the endpoint stops).
    void shutdown() const;
    std::size_t open_sessions() const;
};

McpRouter build_mcp_router(McpHandler handler, std::shared_ptr<TokenCell> token, std::uint16_t port,
                           TransportSettings settings = {});

}  // namespace brevane_lib::infrastructure::mcp
