#include "infrastructure/account/account_data.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "infrastructure/oauth/sealing.hpp"
#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"

namespace brevane_lib::infrastructure::account {

using namespace db;

namespace {

const char* const kAccountSettings[] = {"active_workspace_", "cookie_allowed_domains_", "brevane-request-tabs_",
                                        "brevane-ui_"};

// An id of only blanks names no account: it would act on rows and keys that
// belong to nobody (settings "active_workspace_   ", a master key of that name).
bool blank(std::string_view id) {
    return std::all_of(id.begin(), id.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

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

// (id, text or none) rows of a two-column query.
using Sealed = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::expected<Sealed, std::string> id_text_rows(Connection& c, std::string_view sql, const std::vector<Value>& values) {
    auto s = c.prepare(sql);
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all(values); !b) return std::unexpected(b.error());
    Sealed out;
    for (;;) {
        auto row = s->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.emplace_back(s->text(0), s->opt_text(1));
    }
}

// One kept OAuth 2.0 token set's sealed columns (access token NOT NULL).
struct TokenSet {
    std::string profile_id;
    std::optional<std::string> access, refresh, id_token;
};

std::expected<std::vector<TokenSet>, std::string> token_sets(Connection& c, const std::string& sql,
                                                             const std::vector<Value>& values) {
    auto s = c.prepare(sql);
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all(values); !b) return std::unexpected(b.error());
    std::vector<TokenSet> out;
    for (;;) {
        auto row = s->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back({s->text(0), s->opt_text(1), s->opt_text(2), s->opt_text(3)});
    }
}

Value opt_value(const std::optional<std::string>& v) { return v ? Value(*v) : Value(std::monostate{}); }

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

std::expected<answers::LocalDataSummary, std::string> local_data_summary(Connection& c) {
    auto workspaces = c.scalar_int("SELECT COUNT(*) FROM workspaces WHERE account_id IS NULL");
    if (!workspaces) return std::unexpected(workspaces.error());
    auto vaults = c.scalar_int(
        "SELECT COUNT(*) FROM vaults v JOIN workspaces w ON w.id = v.workspace_id WHERE w.account_id IS NULL");
    if (!vaults) return std::unexpected(vaults.error());
    auto sources = c.scalar_int("SELECT COUNT(*) FROM db_data_sources WHERE account_id = ''");
    if (!sources) return std::unexpected(sources.error());
    return answers::LocalDataSummary{*workspaces, *vaults, *sources};
}

Result delete_account_data(Connection& c, const std::string& account_id, app_auth::CredentialStore& keys,
                           std::span<const WorkspaceCleanup> cleanups) {
    if (blank(account_id))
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
    // The rows are gone; what is left outside the database goes too, each step on its own.
    for (const auto& id : removed.vault_ids) (void)vault::delete_vault_credential(keys, id);
    (void)vault::delete_vault_master_key(keys, account_id);
    return {};
}

std::expected<answers::ReassignResult, std::string> reassign_account_data(Connection& c,
                                                                          const std::optional<std::string>& from,
                                                                          const std::string& to,
                                                                          app_auth::CredentialStore& keys) {
    if (blank(to))
        return std::unexpected(std::string(
            "reassign_account_data needs a target account id; data moved to an empty id belongs to nobody"));
    if (from && blank(*from))
        return std::unexpected(std::string(
            "reassign_account_data needs a source account id, or none for the data that belongs to no account"));
    if (from && *from == to) return answers::ReassignResult{};
    const Value source = from ? Value(*from) : Value(std::monostate{});
    const std::string tag = from.value_or("");
    auto workspaces = ids(c, "SELECT id FROM workspaces WHERE account_id IS ?1", source);
    if (!workspaces) return std::unexpected(workspaces.error());
    Sealed vaults;
    std::vector<TokenSet> tokens;
    if (!workspaces->empty()) {
        std::string in = "(";
        std::vector<Value> args;
        for (std::size_t i = 0; i < workspaces->size(); ++i) {
            in += i ? ",?" : "?";
            args.emplace_back((*workspaces)[i]);
        }
        in += ")";
        auto rows = id_text_rows(c, "SELECT id, data FROM vaults WHERE workspace_id IN " + in, args);
        if (!rows) return std::unexpected(rows.error());
        vaults = std::move(*rows);
        auto sets = token_sets(c,
                               "SELECT t.profile_id, t.access_token, t.refresh_token, t.id_token FROM oauth2_tokens t"
                               " JOIN oauth2_profiles p ON p.id = t.profile_id WHERE p.workspace_id IN " +
                                   in + " ORDER BY t.profile_id",
                               args);
        if (!sets) return std::unexpected(sets.error());
        tokens = std::move(*sets);
    }
    auto source_key = vault::get_or_create_vault_master_key(keys, from);
    if (!source_key) return std::unexpected(source_key.error());
    auto target_key = vault::get_or_create_vault_master_key(keys, to);
    if (!target_key) return std::unexpected(target_key.error());

    // Everything is re-sealed before the transaction, so a failure there changes nothing.
    std::vector<std::pair<std::string, std::string>> rekeyed;
    std::vector<std::string> vaults_failed;
    for (const auto& [id, data] : vaults) {
        if (!data) continue;
        auto text = vault::vault_reencrypt(*source_key, *target_key, *data);
        if (text)
            rekeyed.emplace_back(id, std::move(*text));
        else
            vaults_failed.push_back(id);
    }
    // Kept OAuth 2.0 token sets: each of its sealed values is re-sealed, or the
    // whole set stays as it was and is reported.
    std::vector<TokenSet> tokens_rekeyed;
    std::vector<std::string> tokens_failed;
    for (auto& set : tokens) {
        bool changed = false, failed = false;
        for (auto* v : {&set.access, &set.refresh, &set.id_token}) {
            if (!*v) continue;
            auto r = oauth::reseal_token_value(**v, from, *source_key, to, *target_key);
            if (!r) continue;
            if (!*r) {
                failed = true;
                break;
            }
            *v = std::move(**r);
            changed = true;
        }
        if (failed)
            tokens_failed.push_back(set.profile_id);
        else if (changed)
            tokens_rekeyed.push_back(std::move(set));
    }
    auto sources = id_text_rows(c, "SELECT id, ssh_key_enc FROM db_data_sources WHERE account_id = ?1", {tag});
    if (!sources) return std::unexpected(sources.error());
    std::vector<std::pair<std::string, std::string>> ssh_rekeyed;
    std::vector<std::string> ssh_failed;
    for (const auto& [id, sealed] : *sources) {
        if (!sealed) continue;
        auto text = vault::vault_reencrypt(*source_key, *target_key, *sealed);
        if (text)
            ssh_rekeyed.emplace_back(id, std::move(*text));
        else
            ssh_failed.push_back(id);
    }

    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = c.run("UPDATE workspaces SET account_id = ?1 WHERE account_id IS ?2", {to, source}); !r)
        return std::unexpected(r.error());
    for (const auto& [id, text] : rekeyed)
        if (auto r = c.run("UPDATE vaults SET data = ?1 WHERE id = ?2", {text, id}); !r)
            return std::unexpected(r.error());
    for (const auto& t : tokens_rekeyed)
        if (auto r = c.run("UPDATE oauth2_tokens SET access_token = ?1, refresh_token = ?2, id_token = ?3"
                           " WHERE profile_id = ?4",
                           {opt_value(t.access), opt_value(t.refresh), opt_value(t.id_token), t.profile_id});
            !r)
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
    for (const auto& [id, text] : ssh_rekeyed)
        if (auto r = c.run("UPDATE db_data_sources SET ssh_key_enc = ?1 WHERE id = ?2", {text, id}); !r)
            return std::unexpected(r.error());
    if (auto r = move_settings(c, from.value_or("local"), to); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    // The source key may still open something that failed to move over; only then does it stay.
    if (vaults_failed.empty() && ssh_failed.empty() && tokens_failed.empty())
        (void)vault::delete_vault_master_key(keys, from);
    return answers::ReassignResult{.workspaces = static_cast<std::int64_t>(workspaces->size()),
                                   .vaults_rekeyed = static_cast<std::int64_t>(rekeyed.size()),
                                   .vaults_failed = std::move(vaults_failed),
                                   .data_source_ssh_keys_failed = std::move(ssh_failed),
                                   .oauth2_tokens_rekeyed = static_cast<std::int64_t>(tokens_rekeyed.size()),
                                   .oauth2_tokens_failed = std::move(tokens_failed)};
}

}  // namespace brevane_lib::infrastructure::account
