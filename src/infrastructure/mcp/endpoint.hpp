#pragma once
// Starting, stopping and reporting the local endpoint: a listener on
// 127.0.0.1 serving the transport, its token cell and the bridge the page
// talks to. The status follows the listener: one that stopped accepting is
// reported as an error, not as running.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "infrastructure/mcp/transport.hpp"

namespace brevane_lib::platform {
class AppHandle;
}
namespace brevane_lib::infrastructure::app_auth {
class CredentialStore;
}

namespace brevane_lib::infrastructure::mcp {

struct McpStatus {
    std::string status;  // "running", "error" or "stopped"
    std::optional<std::uint16_t> port;
    std::uint16_t requested_port = 0;
    bool enabled = false;
    bool allow_deletes = false;
    std::size_t registered_tools = 0;
    std::optional<std::string> message;
    std::optional<std::string> url;
};
OrderedJson status_json(const McpStatus& s);

struct RunningEndpoint {
    std::unique_ptr<net::Server> server;
    McpRouter router;
    std::uint16_t port = 0;
};

// The MCP group of the application state.
class McpState {
  public:
    McpState() = default;
    ~McpState();

    std::shared_ptr<TokenCell> token = std::make_shared<TokenCell>();
    // The settings every start gives the transport (tests shorten them).
    TransportSettings transport;

    // The bridge, made once from the application handle on first use.
    std::shared_ptr<McpBridge> bridge(platform::AppHandle& app);
    std::shared_ptr<McpBridge> bridge_if_made() const;
    // For tests: a bridge with its own way to reach the page.
    void use_bridge(std::shared_ptr<McpBridge> b);

  private:
    friend std::expected<McpStatus, std::string> start_mcp_server(McpState&, platform::AppHandle&,
                                                                  app_auth::CredentialStore&, const std::string&);
    friend void stop_mcp_server(McpState&);
    friend McpStatus mcp_status_snapshot(McpState&, platform::AppHandle&);
    mutable std::mutex bridge_m_;
    std::shared_ptr<McpBridge> bridge_;
    std::mutex slot_m_;
    std::optional<std::string> last_error_;
    std::unique_ptr<RunningEndpoint> running_;
};

std::expected<McpStatus, std::string> start_mcp_server(McpState& state, platform::AppHandle& app,
                                                       app_auth::CredentialStore& store, const std::string& version);
void stop_mcp_server(McpState& state);
void set_mcp_server_token(McpState& state, std::string token);
McpStatus mcp_status_snapshot(McpState& state, platform::AppHandle& app);

// "failed to bind 127.0.0.1:{port}: {error} (os error {code})", or none when
// the port can be bound.
std::optional<std::string> bind_failure(std::uint16_t port);

}  // namespace brevane_lib::infrastructure::mcp
