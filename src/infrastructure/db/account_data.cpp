#include "infrastructure/db/account_data.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::db {

namespace {

const char* const kAccountSettings[] = {"active_workspace_", "cookie_allowed_domains_", "brevane-request-tabs_",
                                        "brevane-ui_"};

std::expected<std::vector<std::string>, std::string> ids(Connection& c, std::string_view sql, const Value& v) {
    auto s = c.prepare(sql);
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all({v}); !b) return std::unexpected(b.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = s->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back(s->text(0));
    }
}

std::expected<std::optional<std::string>, std::string> setting(Connection& c, const std::string& key) {
    auto s = c.cached("SELECT value FROM settings WHERE key = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, key);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return s->opt_text(0);
}

// A JSON list of texts, or none when the text is missing or not such a list.
std::optional<std::vector<std::string>> text_list(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = Json::parse(*text, nullptr, false);
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result move_settings(Connection& c, const std::string& from, const std::string& to) {
    auto active = setting(c, "active_workspace_" + from);
    if (!active) return std::unexpected(active.error());
    if (*active) {
        if (auto r = c.run("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)",
                           {"active_workspace_" + to, **active});
            !r)
            return r;
        if (auto r = c.run("DELETE FROM settings WHERE key = ?1", {"active_workspace_" + from}); !r) return r;
    }
    auto source = setting(c, "cookie_allowed_domains_" + from);
    if (!source) return std::unexpected(source.error());
    auto domains = text_list(*source);
    if (domains && !domains->empty()) {
        auto target = setting(c, "cookie_allowed_domains_" + to);
        if (!target) return std::unexpected(target.error());
        auto merged = text_list(*target).value_or(std::vector<std::string>{});
        for (const auto& d : *domains)
            if (std::find(merged.begin(), merged.end(), d) == merged.end()) merged.push_back(d);
        if (auto r = c.run("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=?2",
                           {"cookie_allowed_domains_" + to, Json(merged).dump()});
            !r)
            return r;
        if (auto r = c.run("DELETE FROM settings WHERE key = ?1", {"cookie_allowed_domains_" + from}); !r) return r;
    }
    // The page's own copies stay under the old name too; it moves its local storage itself.
    for (const char* prefix : {"brevane-request-tabs_", "brevane-ui_"}) {
        auto v = setting(c, prefix + from);
        if (!v) return std::unexpected(v.error());
        if (!*v) continue;
        if (auto r =
                c.run("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)", {std::string(prefix) + to, **v});
            !r)
            return r;
    }
    return {};
}

}  // namespace

std::expected<Json, std::string> local_data_summary(Connection& c) {
    auto workspaces = c.scalar_int("SELECT COUNT(*) FROM workspaces WHERE account_id IS NULL");
    if (!workspaces) return std::unexpected(workspaces.error());
    auto vaults = c.scalar_int(
        "SELECT COUNT(*) FROM vaults v JOIN workspaces w ON w.id = v.workspace_id WHERE w.account_id IS NULL");
    if (!vaults) return std::unexpected(vaults.error());
    auto sources = c.scalar_int("SELECT COUNT(*) FROM db_data_sources WHERE account_id = ''");
    if (!sources) return std::unexpected(sources.error());
    return Json{{"workspaces", *workspaces}, {"vaults", *vaults}, {"dataSources", *sources}};
}

Result delete_account_data(Connection& c, const std::string& account_id, std::span<const WorkspaceCleanup> cleanups) {
    if (account_id.empty())
        return std::unexpected(
            std::string("delete_account_data needs an account id; the signed-out state's data is "
                        "not an account's"));
    auto workspaces = ids(c, "SELECT id FROM workspaces WHERE account_id = ?1", account_id);
    if (!workspaces) return std::unexpected(workspaces.error());
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    WorkspaceRowsRemoved removed;
    for (const auto& w : *workspaces) {
        auto r = delete_workspace_rows(c, w);
        if (!r) return std::unexpected(r.error());
        removed.vault_ids.insert(removed.vault_ids.end(), r->vault_ids.begin(), r->vault_ids.end());
        removed.mock_ids.insert(removed.mock_ids.end(), r->mock_ids.begin(), r->mock_ids.end());
    }
    for (std::string_view sql :
         {"DELETE FROM cookies WHERE account_id = ?1", "DELETE FROM tunnels WHERE account_id = ?1",
          "DELETE FROM db_data_sources WHERE account_id = ?1"})
        if (auto r = c.run(sql, {account_id}); !r) return r;
    for (const char* prefix : kAccountSettings)
        if (auto r = c.run("DELETE FROM settings WHERE key = ?1", {prefix + account_id}); !r) return r;
    if (auto r = tx->commit(); !r) return r;
    for (const auto& cleanup : cleanups) cleanup(removed);
    return {};
}

std::expected<Json, std::string> reassign_account_data(Connection& c, const std::optional<std::string>& from,
                                                       const std::string& to) {
    auto answer = [](std::size_t workspaces, const std::vector<std::string>& vaults_failed) {
        return Json{{"workspaces", workspaces},
                    {"vaultsRekeyed", 0},
                    {"vaultsFailed", vaults_failed},
                    {"dataSourceSshKeysFailed", Json::array()}};
    };
    if (to.empty())
        return std::unexpected(std::string(
            "reassign_account_data needs a target account id; data moved to an empty id belongs to nobody"));
    if (from && *from == to) return answer(0, {});
    const Value source = from ? Value(*from) : Value(std::monostate{});
    auto workspaces = ids(c, "SELECT id FROM workspaces WHERE account_id IS ?1", source);
    if (!workspaces) return std::unexpected(workspaces.error());
    // Vault contents are sealed with their owner's key, which this build does
    // not yet turn over to the target: they move as they are and are reported
    // as not re-encrypted.
    std::vector<std::string> vaults_failed;
    for (const auto& w : *workspaces) {
        auto v = ids(c, "SELECT id FROM vaults WHERE workspace_id = ?1 AND data IS NOT NULL", w);
        if (!v) return std::unexpected(v.error());
        vaults_failed.insert(vaults_failed.end(), v->begin(), v->end());
    }
    const std::string tag = from.value_or("");
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = c.run("UPDATE workspaces SET account_id = ?1 WHERE account_id IS ?2", {to, source}); !r)
        return std::unexpected(r.error());
    for (std::string_view sql : {
             "UPDATE OR REPLACE cookies SET account_id = ?1 WHERE account_id = ?2",
             "UPDATE tunnels SET account_id = ?1 WHERE account_id = ?2",
             "UPDATE db_data_sources SET account_id = ?1 WHERE account_id = ?2",
             "UPDATE db_consoles SET account_id = ?1 WHERE account_id = ?2",
             "UPDATE db_query_history SET account_id = ?1 WHERE account_id = ?2",
             "UPDATE db_diagram_layouts SET account_id = ?1 WHERE account_id = ?2",
         })
        if (auto r = c.run(sql, {to, tag}); !r) return std::unexpected(r.error());
    if (auto r = move_settings(c, from.value_or("local"), to); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return answer(workspaces->size(), vaults_failed);
}

}  // namespace brevane_lib::infrastructure::db
