#pragma once
// The server side of the Model Context Protocol for the local endpoint. The
// program has no tool, resource or prompt of its own: the lists come from the
// page's registration, and calls, reads and prompt requests go through the
// bridge to the page.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/mcp/bridge.hpp"

namespace brevane_lib::infrastructure::mcp {

struct RpcError {
    int code;
    std::string message;
};
using RpcResult = std::expected<Json, RpcError>;
using RpcReply = std::function<void(RpcResult)>;

inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The protocol versions the endpoint speaks, oldest first.
const std::vector<std::string>& known_protocol_versions();
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
bool known_protocol_version(std::string_view v);
// What initialize answers for the version a client asked for.
std::string negotiate_protocol_version(const Json& requested);

Json tool_from_spec(const ToolSpec& t);
Json resource_from_spec(const ResourceSpec& r);
Json resource_template_from_spec(const ResourceTemplateSpec& r);
Json prompt_from_spec(const PromptSpec& p);
Json tool_result_json(const Json& answer);
std::optional<Json> prompt_message_json(const Json& element);
std::optional<std::map<std::string, std::string>> match_uri_template(std::string_view tpl, std::string_view uri);

// Requests answered through the page (so their answer may take a while).
bool forwards_to_page(std::string_view method);

struct McpHandler {
    std::string version;  // the application's
    std::shared_ptr<McpBridge> bridge;

    // The initialize answer for a client asking for `requested`.
    Json mcp_server_info(const Json& requested) const;
    // Answers one request: at once (reply runs before this returns), or
    // later from the bridge, in which case the bridge call's id is given so
    // the request can be cancelled.
    std::optional<std::string> handle(const std::string& method, const Json& params, RpcReply reply) const;
};

}  // namespace brevane_lib::infrastructure::mcp
