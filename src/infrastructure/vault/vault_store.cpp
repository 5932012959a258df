#include "infrastructure/vault/vault_store.hpp"

#include "infrastructure/sync/change_log.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::vault {

namespace sj = support::json;

namespace {

db::Value account_value(const Account& a) { return a ? db::Value(*a) : db::Value(std::monostate{}); }

std::expected<bool, std::string> exists(Connection& c, const char* sql, const std::vector<db::Value>& values) {
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    return db::query_exists_row(*s, values);
}

std::expected<std::optional<std::string>, std::string> workspace_of(Connection& c, const std::string& id) {
    auto s = c.cached("SELECT workspace_id FROM vaults WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>{};
    return s->opt_text(0);
}

}  // namespace

std::expected<VaultMeta, std::string> read_vault_meta(const Json& v) {
    auto r = sj::RecordReader::open(
        v, "VaultMeta", {"id", "workspaceId", "name", "kind", "config", "sortOrder", "createdAt", "updatedAt"});
    if (!r) return std::unexpected(r.error());
    VaultMeta m;
    auto take = [](auto& target, auto got) -> std::expected<void, std::string> {
        if (!got) return std::unexpected(got.error());
        target = std::move(*got);
        return {};
    };
    for (auto res : {take(m.id, r->req_text("id")), take(m.workspace_id, r->req_text("workspaceId")),
                     take(m.name, r->req_text("name")), take(m.kind, r->req_text("kind")),
                     take(m.config, r->req_text("config")), take(m.sort_order, r->req_i64("sortOrder")),
                     take(m.created_at, r->req_i64("createdAt")), take(m.updated_at, r->req_i64("updatedAt"))})
        if (!res) return std::unexpected(res.error());
    return m;
}

std::expected<bool, std::string> workspace_in_account(Connection& c, const std::string& workspace_id,
                                                      const Account& account) {
    return exists(c, "SELECT 1 FROM workspaces WHERE id = ?1 AND account_id IS ?2",
                  {workspace_id, account_value(account)});
}

std::expected<bool, std::string> vault_in_account(Connection& c, const std::string& vault_id, const Account& account) {
    return exists(c,
                  "SELECT 1 FROM vaults v JOIN workspaces w ON w.id = v.workspace_id WHERE v.id = ?1 AND "
                  "w.account_id IS ?2",
                  {vault_id, account_value(account)});
}

db::Result require_vault(Connection& c, const std::string& vault_id, const Account& account) {
    auto ok = vault_in_account(c, vault_id, account);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(std::string(kVaultNotFound));
    return {};
}

std::expected<std::vector<VaultMeta>, std::string> load_vaults(Connection& c, const std::string& workspace_id,
                                                               const Account& account) {
    auto s = c.cached(
        "SELECT v.id, v.workspace_id, v.name, v.kind, v.config, v.sort_order, v.created_at, v.updated_at FROM vaults v "
        "JOIN workspaces w ON w.id = v.workspace_id WHERE v.workspace_id = ?1 AND w.account_id IS ?2 "
        "ORDER BY v.sort_order");
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all({workspace_id, account_value(account)}); !b) return std::unexpected(b.error());
    std::vector<VaultMeta> out;
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        out.push_back(VaultMeta{s->text(0), s->text(1), s->text(2), s->text(3), s->text(4), s->int64(5), s->int64(6),
                                s->int64(7)});
    }
    return out;
}

std::expected<db::Changed, std::string> save_vault(Connection& c, const VaultMeta& m, const Account& account,
                                                   std::int64_t now) {
    auto ws_ok = workspace_in_account(c, m.workspace_id, account);
    if (!ws_ok) return std::unexpected(ws_ok.error());
    if (!*ws_ok) return std::unexpected(std::string(kWorkspaceNotFound));
    return db::in_immediate(c, [&]() -> std::expected<db::Changed, std::string> {
        auto found = exists(c, "SELECT 1 FROM vaults WHERE id = ?1", {m.id});
        if (!found) return std::unexpected(found.error());
        if (*found)
            if (auto own = require_vault(c, m.id, account); !own) return std::unexpected(own.error());
        if (auto r =
                c.run("INSERT INTO vaults (id, workspace_id, name, kind, config, sort_order, created_at, updated_at)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) ON CONFLICT(id) DO UPDATE SET workspace_id = ?2,"
                      " name = ?3, kind = ?4, config = ?5, sort_order = ?6, updated_at = ?7",
                      {m.id, m.workspace_id, m.name, m.kind, m.config, m.sort_order, now});
            !r)
            return std::unexpected(r.error());
        if (auto r = sync::record_local_change(c, m.workspace_id, "vault", m.id, *found ? "updated" : "created"); !r)
            return std::unexpected(r.error());
        return db::Changed{m.workspace_id, "vault", m.id};
    });
}

db::Result delete_vault(Connection& c, const std::string& id) {
    return db::in_immediate(c, [&]() -> db::Result {
        auto ws = workspace_of(c, id);
        if (!ws) return std::unexpected(ws.error());
        if (*ws)
            if (auto r = sync::record_local_change(c, **ws, "vault", id, "deleted"); !r) return r;
        return c.run("DELETE FROM vaults WHERE id = ?1", {id});
    });
}

std::expected<std::optional<std::string>, std::string> read_vault_data(Connection& c, const std::string& id) {
    auto s = c.cached("SELECT data FROM vaults WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>{};
    return s->opt_text(0);
}

db::Result write_vault_data(Connection& c, const std::string& id, const std::string& ciphertext, std::int64_t now) {
    return db::in_immediate(c, [&]() -> db::Result {
        if (auto r = c.run("UPDATE vaults SET data = ?1, updated_at = ?2 WHERE id = ?3", {ciphertext, now, id}); !r)
            return r;
        auto ws = workspace_of(c, id);
        if (!ws) return std::unexpected(ws.error());
        if (*ws) return sync::record_local_change(c, **ws, "vault", id, "updated");
        return {};
    });
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> account_vault_data(
    Connection& c, const Account& account) {
    auto s = c.cached(
        "SELECT v.id, v.data FROM vaults v JOIN workspaces w ON w.id = v.workspace_id WHERE w.account_id IS ?1 AND "
        "v.data IS NOT NULL ORDER BY v.id");
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all({account_value(account)}); !b) return std::unexpected(b.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        out.emplace_back(s->text(0), s->text(1));
    }
    return out;
}

}  // namespace brevane_lib::infrastructure::vault
