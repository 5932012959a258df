#pragma once
// Saved tunnels (table tunnels) and the identity the relay granted to a
// tunnel or a mock share. Every call expects the database lock held.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"

namespace brevane_lib::infrastructure::db {
class Connection;
}

namespace brevane_lib::infrastructure::tunnel {

struct TunnelOwner {
    enum class Kind { tunnel, mock } kind = Kind::tunnel;
    std::string id;
    static TunnelOwner tunnel(std::string id) { return {Kind::tunnel, std::move(id)}; }
    static TunnelOwner mock(std::string id) { return {Kind::mock, std::move(id)}; }
};
// The tunnel id, or "mock:" and the mock id.
std::string owner_key(const TunnelOwner& o);
// Whether an owner key names a mock share.
bool is_mock_key(std::string_view key);

struct TunnelRecord {
    std::string id, account_id, name, local_host;
    std::int64_t local_port = 0;
    std::string requested_subdomain, subdomain, public_url;
    std::int64_t sort_order = 0, created_at = 0, updated_at = 0;
};
nlohmann::ordered_json to_json(const TunnelRecord& r);

struct TunnelTarget {
    std::string local_host;
    std::uint16_t local_port = 0;
    std::string requested_subdomain;
};
struct TunnelIdentity {
    std::string subdomain, reclaim_key;
};

inline constexpr const char* kTunnelNotFound = "tunnel not found";
inline constexpr const char* kStopBeforeChange = "stop the tunnel before changing its target or subdomain";

std::expected<std::vector<TunnelRecord>, std::string> list_tunnels(db::Connection& c, const std::string& account_id);
// The status text of a tunnel by id ("stopped" when it does not run).
using StatusOf = std::function<std::expected<std::string, std::string>(const std::string& id)>;
// Insert or update. A row of another account is not this caller's: it is
// neither overwritten nor moved ("tunnel not found").
std::expected<TunnelRecord, std::string> save_tunnel(db::Connection& c, const SaveTunnelArgs& a, const StatusOf& status,
                                                     std::int64_t now);
// Fails with "tunnel not found" when the id is stored under another account;
// an id that is not stored at all passes (`exists` tells which).
std::expected<void, std::string> require_tunnel_owner(db::Connection& c, const std::string& id,
                                                      const std::string& account_id, bool* exists = nullptr);
std::expected<void, std::string> delete_tunnel_row(db::Connection& c, const std::string& id);
std::expected<TunnelTarget, std::string> load_tunnel_target(db::Connection& c, const std::string& id);
TunnelIdentity load_tunnel_identity(db::Connection& c, const TunnelOwner& owner);
void store_tunnel_identity(db::Connection& c, const TunnelOwner& owner, const std::string& subdomain,
                           const std::string& reclaim_key, const std::string& public_url, std::int64_t now);

}  // namespace brevane_lib::infrastructure::tunnel
