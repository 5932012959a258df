#pragma once
// The tunnel's records (request records, statuses, statistics) and the rules
// every relayed or replayed request shares: how bodies are kept, how paths
// split, which headers pass to the local target and back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/tunnel/protocol.hpp"

namespace brevane_lib::infrastructure::tunnel {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

inline constexpr std::size_t kBodyCaptureLimit = 65536;

// The first bytes of a body, and how many there were.
struct BodyCapture {
    std::string bytes;
    std::uint64_t total = 0;
    bool truncated = false;
    void add(std::string_view chunk);
};

struct BodyPreview {
    std::string text;
    bool truncated = false;
    bool binary = false;
    std::uint64_t total = 0;
};
BodyPreview body_preview(const BodyCapture& c);

struct TunnelRequestRecord {
    std::uint64_t id = 0;
    std::optional<std::string> replay_id;
    bool replayed = false;
    std::int64_t started_at = 0;
    std::int64_t duration_ms = 0;
    std::string method;
    std::string path;
    std::string query;
    std::optional<std::string> client_ip;
    HeaderMap request_headers;
    std::string request_body;
    bool request_body_truncated = false;
    bool request_body_binary = false;
    std::uint64_t bytes_in = 0;
    std::int32_t status = 0;
    HeaderMap response_headers;
    std::string response_body;
    bool response_body_truncated = false;
    bool response_body_binary = false;
    std::uint64_t bytes_out = 0;
    std::optional<std::string> error;
};
Ordered to_json(const TunnelRequestRecord& r);
// The same members as a plain value (keys sorted), as events carry it.
Json to_event_json(const TunnelRequestRecord& r);

struct TunnelRequestStart {
    std::uint64_t id = 0;
    std::string method;
    std::string path;
    std::optional<std::string> client_ip;
    std::int64_t started_at = 0;
};
Json to_json(const TunnelRequestStart& s);

// The page's "tunnel://event" records as JSON text, written straight from the
// records with no value built in between: the same members as the JSON values
// (keys in ascending order), text escaped to ASCII. "req_end" leaves both
// bodies empty; the page asks for them when it shows them.
std::string request_end_event(std::string_view key, const TunnelRequestRecord& r);
// The records of a request log as a JSON array, in the given order, each as
// "req_end" carries it.
std::string request_records_text(const std::vector<std::shared_ptr<const TunnelRequestRecord>>& records);
std::string request_start_event(std::string_view key, const TunnelRequestStart& s);
// "ws_open" and "ws_close".
std::string ws_event(std::string_view key, std::string_view ev, std::uint64_t id, std::string_view path);
// "req_skipped": how many of an owner's ends a batch left out, and the ids of
// those among them whose start the page may have been sent (it lists them in
// flight until it hears they ended).
std::string request_skipped_event(std::string_view key, std::size_t count, const std::vector<std::uint64_t>& ended_ids);

struct TunnelStatus {
    std::string status = "stopped";
    std::optional<std::string> public_url;
    std::optional<std::string> subdomain;
    std::optional<std::string> message;
    std::int64_t online_since = 0;
    std::uint64_t requests = 0, failed = 0, bytes_in = 0, bytes_out = 0, ws_opened = 0, ws_active = 0;
};
Ordered to_json(const TunnelStatus& s);
TunnelStatus online_status(std::string public_url, std::string subdomain);
inline constexpr const char* kSessionLimitError = "tunnel session limit reached; start a new tunnel";

// Splits at the first "?", which belongs to neither part.
std::pair<std::string, std::string> split_path_query(std::string_view path);
// A path that cannot move the URL's host or port.
std::string rooted_path(std::string_view path);
// A rooted path with its "." and ".." segments resolved as a URL parser
// resolves them (also written %2e); the query after the first "?" is kept as it is.
std::string resolved_path(std::string_view rooted);
bool is_localhost(std::string_view host);
bool valid_token(std::string_view s);
// No CR, LF or other control character but TAB, no DEL.
bool valid_header_value(std::string_view v);

// Headers of one hop, dropped both ways: the program frames bodies itself.
bool is_hop_header(std::string_view lower_name);
// The relayed headers as they go to the local target: hop-by-hop ones, the
// names the Connection header lists, Host, Content-Length and Expect taken
// out. An invalid name or value fails the whole request.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> local_request_headers(
    const HeaderMap& relayed);
// A response's headers as the relay gets them: names lower case, values with
// bytes other than TAB and 0x20-0x7E left out, hop-by-hop names dropped.
HeaderMap forwarded_header_map(const std::vector<std::pair<std::string, std::string>>& headers);
// One header into such a map, for a caller that reads them one at a time.
void add_forwarded_header(HeaderMap& out, std::string_view name, std::string_view value);

// The public client's address from X-Forwarded-For, skipping private ones.
std::optional<std::string> pick_client_ip(const HeaderMap& headers);

struct ReplayRequest {
    std::string method;
    std::string path;
    HeaderMap headers;
    std::optional<std::string> body;
};
std::expected<ReplayRequest, std::string> read_replay_request(const Json& v);

}  // namespace brevane_lib::infrastructure::tunnel
