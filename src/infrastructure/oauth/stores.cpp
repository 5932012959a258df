#include "infrastructure/oauth/stores.hpp"

#include "infrastructure/oauth/sealing.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "platform/log.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::oauth {

namespace {

using db::Value;

Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(std::monostate{}); }
Value opt(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(std::monostate{}); }

std::string null_column(int i) { return "Invalid column type Null at index: " + std::to_string(i); }

template <class F>
std::expected<void, std::string> in_transaction(Connection& c, F&& body) {
    if (auto b = c.begin_immediate(); !b) return std::unexpected(b.error());
    auto r = body();
    if (!r) {
        (void)c.rollback();
        return std::unexpected(r.error());
    }
    if (auto cm = c.commit(); !cm) return std::unexpected(cm.error());
    return {};
}

std::expected<Value, std::string> sealed(const std::optional<std::string>& v, const KeyOwner& owner) {
    if (!v) return Value(std::monostate{});
    auto s = token_sealer().seal(*v, owner);
    if (!s) return std::unexpected(s.error());
    return Value(*s);
}

}  // namespace

std::expected<bool, std::string> save_oauth2_profile(Connection& c, const SaveOAuth2ProfileArgs& a,
                                                     std::int64_t now_ms) {
    // Secrets that are not shared stay on this device, in the credential
    // store; the row (and so the synced payload) carries them only when the
    // user shares them with the workspace.
    ProfileSecrets local;
    if (!a.share_secrets) local = {a.client_secret, a.password};
    if (auto w = store_profile_secrets(a.id, local); !w) return std::unexpected(w.error());
    const auto& row_secret = a.share_secrets ? a.client_secret : std::optional<std::string>{};
    const auto& row_password = a.share_secrets ? a.password : std::optional<std::string>{};
    bool recorded = false;
    auto r = in_transaction(c, [&]() -> std::expected<void, std::string> {
        auto exists = c.cached("SELECT 1 FROM oauth2_profiles WHERE id = ?1");
        if (!exists) return std::unexpected(exists.error());
        auto found = db::query_exists_row(*exists, {a.id});
        if (!found) return std::unexpected(found.error());
        auto w = c.run(
            "INSERT INTO oauth2_profiles (id, workspace_id, name, grant_type, auth_url, token_url, refresh_token_url,"
            " client_id, client_secret, redirect_uri, scope, state, client_auth, header_prefix, username, password,"
            " auth_request_params, token_request_params, refresh_request_params, use_browser, created_at, updated_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,"
            " ?21, ?21) ON CONFLICT(id) DO UPDATE SET workspace_id = ?2, name = ?3, grant_type = ?4, auth_url = ?5,"
            " token_url = ?6, refresh_token_url = ?7, client_id = ?8, client_secret = ?9, redirect_uri = ?10,"
            " scope = ?11, state = ?12, client_auth = ?13, header_prefix = ?14, username = ?15, password = ?16,"
            " auth_request_params = ?17, token_request_params = ?18, refresh_request_params = ?19,"
            " use_browser = ?20, updated_at = ?21",
            {a.id,
             opt(a.workspace_id),
             a.name,
             a.grant_type,
             a.auth_url,
             opt(a.token_url),
             opt(a.refresh_token_url),
             a.client_id,
             opt(row_secret),
             a.redirect_uri,
             opt(a.scope),
             opt(a.state),
             a.client_auth,
             a.header_prefix,
             opt(a.username),
             opt(row_password),
             opt(a.auth_request_params),
             opt(a.token_request_params),
             opt(a.refresh_request_params),
             std::int64_t{a.use_browser ? 1 : 0},
             now_ms});
        if (!w) return std::unexpected(w.error());
        if (a.workspace_id) {
            auto rc =
                sync::record_local_change(c, *a.workspace_id, "oauth2_profile", a.id, *found ? "updated" : "created");
            if (!rc) return std::unexpected(rc.error());
            recorded = true;
        }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return recorded;
}

std::expected<std::vector<answers::OAuth2Profile>, std::string> load_oauth2_profiles(Connection& c,
                                                                                     const std::string& workspace_id) {
    auto s = c.cached(
        "SELECT id, workspace_id, name, grant_type, auth_url, token_url, refresh_token_url, client_id, client_secret,"
        " redirect_uri, scope, state, client_auth, header_prefix, username, password, auth_request_params,"
        " token_request_params, refresh_request_params, use_browser, created_at, updated_at FROM oauth2_profiles"
        " WHERE workspace_id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, workspace_id);
    static const bool optional_column[] = {false, true, false, false, false, true, true, false, true, false,
                                           true,  true, false, false, true,  true, true, true,  true};
    std::vector<answers::OAuth2Profile> rows;
    for (;;) {
        auto step = s->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) break;
        for (int i = 0; i < 22; ++i)
            if (s->is_null(i) && (i >= 19 || !optional_column[i])) return std::unexpected(null_column(i));
        answers::OAuth2Profile o{.id = s->text(0),
                                 .workspace_id = s->opt_text(1),
                                 .name = s->text(2),
                                 .grant_type = s->text(3),
                                 .auth_url = s->text(4),
                                 .token_url = s->opt_text(5),
                                 .refresh_token_url = s->opt_text(6),
                                 .client_id = s->text(7),
                                 .client_secret = s->opt_text(8),
                                 .redirect_uri = s->text(9),
                                 .scope = s->opt_text(10),
                                 .state = s->opt_text(11),
                                 .client_auth = s->text(12),
                                 .header_prefix = s->text(13),
                                 .username = s->opt_text(14),
                                 .password = s->opt_text(15),
                                 .auth_request_params = s->opt_text(16),
                                 .token_request_params = s->opt_text(17),
                                 .refresh_request_params = s->opt_text(18),
                                 .use_browser = s->int64(19) != 0,
                                 .created_at = s->int64(20),
                                 .updated_at = s->int64(21)};
        // Shared secrets sit in the row; the others come from this device's store.
        o.share_secrets = o.client_secret || o.password;
        rows.push_back(std::move(o));
    }
    for (auto& o : rows) {
        if (o.share_secrets) continue;
        auto local = load_profile_secrets(o.id);
        if (!local) return std::unexpected(local.error());
        if (local->client_secret) o.client_secret = *local->client_secret;
        if (local->password) o.password = *local->password;
    }
    return rows;
}

std::expected<void, std::string> delete_oauth2_profile(Connection& c, const std::string& id) {
    auto r = in_transaction(c, [&]() -> std::expected<void, std::string> {
        auto s = c.cached("SELECT workspace_id FROM oauth2_profiles WHERE id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        auto step = s->step();
        if (!step) return std::unexpected(step.error());
        std::optional<std::string> workspace = *step ? s->opt_text(0) : std::nullopt;
        s->reset();
        if (workspace) {
            auto rc = sync::record_local_change(c, *workspace, "oauth2_profile", id, "deleted");
            if (!rc) return std::unexpected(rc.error());
        }
        if (auto d = c.run("DELETE FROM oauth2_profiles WHERE id = ?1", {id}); !d) return std::unexpected(d.error());
        if (auto d = c.run("DELETE FROM oauth2_tokens WHERE profile_id = ?1", {id}); !d)
            return std::unexpected(d.error());
        return {};
    });
    if (!r) return r;
    return forget_profile_secrets(id);
}

std::expected<std::vector<answers::OAuth2TokenRow>, std::string> get_oauth2_tokens(Connection& c,
                                                                                   const std::string& workspace_id) {
    auto s = c.cached(
        "SELECT t.profile_id, t.access_token, t.refresh_token, t.token_type, t.scope, t.id_token, t.expires_at,"
        " t.obtained_at FROM oauth2_tokens t JOIN oauth2_profiles p ON p.id = t.profile_id WHERE p.workspace_id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, workspace_id);
    struct Raw {
        std::string profile_id, access;
        std::optional<std::string> refresh, type, scope, id_token;
        std::optional<std::int64_t> expires;
        std::int64_t obtained;
    };
    std::vector<Raw> raw;
    for (;;) {
        auto step = s->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) break;
        for (int i : {0, 1, 7})
            if (s->is_null(i)) return std::unexpected(null_column(i));
        raw.push_back(Raw{s->text(0), s->text(1), s->opt_text(2), s->opt_text(3), s->opt_text(4), s->opt_text(5),
                          s->opt_int64(6), s->int64(7)});
    }
    auto& sealer = token_sealer();
    auto open = [&](const std::optional<std::string>& v) -> std::expected<std::optional<std::string>, std::string> {
        if (!v) return std::optional<std::string>{};
        auto o = sealer.open(*v);
        if (!o) return std::unexpected(o.error());
        return std::optional<std::string>(std::move(*o));
    };
    std::vector<answers::OAuth2TokenRow> out;
    for (const auto& r : raw) {
        auto access = open(r.access);
        auto refresh = open(r.refresh);
        auto id_token = open(r.id_token);
        // A set that cannot be opened (its key is gone, or the text is
        // damaged) is left out: the user gets a new token, and the other
        // profiles keep theirs.
        bool readable = true;
        for (auto* e : {&access, &refresh, &id_token})
            if (!*e) {
                platform::log_warn("oauth", "the stored token set of profile " + r.profile_id +
                                                " cannot be opened and is left out: " + e->error());
                readable = false;
                break;
            }
        if (!readable) continue;
        out.push_back({.profile_id = r.profile_id,
                       .access_token = std::move(**access),
                       .refresh_token = std::move(*refresh),
                       .token_type = r.type,
                       .scope = r.scope,
                       .id_token = std::move(*id_token),
                       .expires_at = r.expires,
                       .obtained_at = r.obtained});
    }
    return out;
}

std::expected<KeyOwner, std::string> token_key_owner(Connection& c, const std::string& profile_id) {
    auto s = c.cached(
        "SELECT w.account_id FROM oauth2_profiles p JOIN workspaces w ON w.id = p.workspace_id WHERE p.id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, profile_id);
    auto step = s->step();
    if (!step) return std::unexpected(step.error());
    KeyOwner owner = *step ? s->opt_text(0) : std::nullopt;
    s->reset();
    return owner;
}

std::expected<void, std::string> save_oauth2_tokens(Connection& c, const SaveTokensArgs& a) {
    // Sealed under the vault key of the account that owns the profile's
    // workspace; a profile of no account's workspace uses the local key.
    auto owner = token_key_owner(c, a.profile_id);
    if (!owner) return std::unexpected(owner.error());
    auto access = sealed(a.access_token, *owner);
    auto refresh = sealed(a.refresh_token, *owner);
    auto id_token = sealed(a.id_token, *owner);
    for (auto* e : {&access, &refresh, &id_token})
        if (!*e) return std::unexpected(e->error());
    return c.run(
        "INSERT INTO oauth2_tokens (profile_id, access_token, refresh_token, token_type, scope, id_token, expires_at,"
        " obtained_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(profile_id) DO UPDATE SET"
        " access_token = ?2, refresh_token = ?3, token_type = ?4, scope = ?5, id_token = ?6, expires_at = ?7,"
        " obtained_at = ?8",
        {a.profile_id, *access, *refresh, opt(a.token_type), opt(a.scope), *id_token, opt(a.expires_at),
         a.obtained_at});
}

std::expected<void, std::string> clear_oauth2_tokens(Connection& c, const std::string& profile_id) {
    return c.run("DELETE FROM oauth2_tokens WHERE profile_id = ?1", {profile_id});
}

std::optional<std::string> profile_payload_name(const nlohmann::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("name");
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> profile_payload_string_field(const std::optional<std::string>& found,
                                                        const nlohmann::json* payload) {
    if (found) return found;
    if (payload) return profile_payload_name(*payload);
    return std::nullopt;
}

}  // namespace brevane_lib::infrastructure::oauth
