#include "infrastructure/tunnel/store.hpp"

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace {

constexpr const char* kColumns =
    "id, account_id, name, local_host, local_port, requested_subdomain, subdomain, public_url, sort_order, "
    "created_at, updated_at";

std::expected<TunnelRecord, std::string> read_row(db::Stmt& s) {
    using T = db::Stmt::ColumnType;
    for (int col : {0, 1, 2, 3, 5, 6, 7})
        if (s.column_type(col) != T::text)
            return std::unexpected("Invalid column type at index: " + std::to_string(col) +
                                   ", name: " + s.column_name(col));
    for (int col : {4, 8, 9, 10})
        if (s.column_type(col) != T::integer)
            return std::unexpected("Invalid column type at index: " + std::to_string(col) +
                                   ", name: " + s.column_name(col));
    return TunnelRecord{s.text(0), s.text(1), s.text(2),  s.text(3),  s.int64(4), s.text(5),
                        s.text(6), s.text(7), s.int64(8), s.int64(9), s.int64(10)};
}

std::expected<TunnelRecord, std::string> read_back(db::Connection& c, const std::string& id) {
    auto s = c.prepare(std::string("SELECT ") + kColumns + " FROM tunnels WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("Query returned no rows"));
    return read_row(*s);
}

}  // namespace

std::string owner_key(const TunnelOwner& o) { return o.kind == TunnelOwner::Kind::mock ? "mock:" + o.id : o.id; }

bool is_mock_key(std::string_view key) { return key.starts_with("mock:"); }

nlohmann::ordered_json to_json(const TunnelRecord& r) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = r.id;
    o["accountId"] = r.account_id;
    o["name"] = r.name;
    o["localHost"] = r.local_host;
    o["localPort"] = r.local_port;
    o["requestedSubdomain"] = r.requested_subdomain;
    o["subdomain"] = r.subdomain;
    o["publicUrl"] = r.public_url;
    o["sortOrder"] = r.sort_order;
    o["createdAt"] = r.created_at;
    o["updatedAt"] = r.updated_at;
    return o;
}

std::expected<std::vector<TunnelRecord>, std::string> list_tunnels(db::Connection& c, const std::string& account_id) {
    auto s = c.prepare(std::string("SELECT ") + kColumns +
                       " FROM tunnels WHERE account_id = ?1 ORDER BY sort_order, created_at");
    if (!s) return std::unexpected(s.error());
    s->bind(1, account_id);
    std::vector<TunnelRecord> out;
    while (true) {
        auto row = s->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto rec = read_row(*s);
        if (!rec) return std::unexpected(rec.error());
        out.push_back(std::move(*rec));
    }
    return out;
}

std::expected<void, std::string> require_tunnel_owner(db::Connection& c, const std::string& id,
                                                      const std::string& account_id, bool* exists) {
    auto s = c.prepare("SELECT account_id FROM tunnels WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (exists) *exists = *row;
    if (*row && s->text(0) != account_id) return std::unexpected(std::string(kTunnelNotFound));
    return {};
}

std::expected<TunnelRecord, std::string> save_tunnel(db::Connection& c, const SaveTunnelArgs& a, const StatusOf& status,
                                                     std::int64_t now) {
    auto s = c.prepare("SELECT local_host, local_port, requested_subdomain, account_id FROM tunnels WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, a.id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    std::vector<db::Value> values = {a.id,         a.account_id,          a.name,       a.local_host,
                                     a.local_port, a.requested_subdomain, a.sort_order, now};
    if (!*row) {
        auto r = c.run(
            "INSERT INTO tunnels (id, account_id, name, local_host, local_port, requested_subdomain, sort_order, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
            values);
        if (!r) return std::unexpected(r.error());
        return read_back(c, a.id);
    }
    std::string host = s->text(0), sub = s->text(2), account = s->text(3);
    std::int64_t port = s->int64(1);
    s->reset();
    // Another account's tunnel is not the caller's to change, nor to take.
    if (account != a.account_id) return std::unexpected(std::string(kTunnelNotFound));
    bool reset_identity = false;
    if (host != a.local_host || port != a.local_port || sub != a.requested_subdomain) {
        auto st = status(a.id);
        if (!st) return std::unexpected(st.error());
        if (*st != "stopped") return std::unexpected(std::string(kStopBeforeChange));
        reset_identity = sub != a.requested_subdomain;
    }
    std::string sql =
        "UPDATE tunnels SET account_id = ?2, name = ?3, local_host = ?4, local_port = ?5, requested_subdomain = ?6, "
        "sort_order = ?7, updated_at = ?8";
    if (reset_identity) sql += ", subdomain = '', reclaim_key = '', public_url = ''";
    sql += " WHERE id = ?1";
    if (auto r = c.run(sql, values); !r) return std::unexpected(r.error());
    return read_back(c, a.id);
}

std::expected<void, std::string> delete_tunnel_row(db::Connection& c, const std::string& id) {
    return c.run("DELETE FROM tunnels WHERE id = ?1", {id});
}

std::expected<TunnelTarget, std::string> load_tunnel_target(db::Connection& c, const std::string& id) {
    auto s = c.prepare("SELECT local_host, local_port, requested_subdomain FROM tunnels WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("Query returned no rows"));
    using T = db::Stmt::ColumnType;
    if (s->column_type(0) != T::text || s->column_type(1) != T::integer || s->column_type(2) != T::text)
        return std::unexpected(std::string("Invalid column type in the stored tunnel target"));
    auto port = s->int64(1);
    // Ports are checked on the way out: the engine and replay take 1-65535.
    if (port < 1 || port > 65535) return std::unexpected("port out of range: " + std::to_string(port));
    return TunnelTarget{s->text(0), static_cast<std::uint16_t>(port), s->text(2)};
}

TunnelIdentity load_tunnel_identity(db::Connection& c, const TunnelOwner& owner) {
    auto s = c.prepare(owner.kind == TunnelOwner::Kind::mock
                           ? "SELECT subdomain, reclaim_key FROM mock_share WHERE mock_id = ?1"
                           : "SELECT subdomain, reclaim_key FROM tunnels WHERE id = ?1");
    if (!s) return {};
    s->bind(1, owner.id);
    auto row = s->step();
    if (!row || !*row) return {};
    using T = db::Stmt::ColumnType;
    if (s->column_type(0) != T::text || s->column_type(1) != T::text) return {};
    return {s->text(0), s->text(1)};
}

void store_tunnel_identity(db::Connection& c, const TunnelOwner& owner, const std::string& subdomain,
                           const std::string& reclaim_key, const std::string& public_url, std::int64_t now) {
    if (owner.kind == TunnelOwner::Kind::mock)
        (void)c.run(
            "INSERT INTO mock_share (mock_id, subdomain, reclaim_key, public_url, updated_at) VALUES (?1, ?2, ?3, ?4, "
            "?5) ON CONFLICT(mock_id) DO UPDATE SET subdomain=?2, reclaim_key=?3, public_url=?4, updated_at=?5",
            {owner.id, subdomain, reclaim_key, public_url, now});
    else
        (void)c.run(
            "UPDATE tunnels SET subdomain = ?1, reclaim_key = ?2, public_url = ?3, updated_at = ?4 WHERE id = ?5",
            {subdomain, reclaim_key, public_url, now, owner.id});
}

}  // namespace brevane_lib::infrastructure::tunnel
