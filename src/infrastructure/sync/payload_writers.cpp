#include "infrastructure/sync/payload_writers.hpp"

#include <map>

#include "support/json/strict.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::sync {

namespace {

db::Value opt(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(std::monostate{}); }
db::Value flag(bool v) { return std::int64_t(v ? 1 : 0); }

}  // namespace

Result upsert_item_from_payload(Connection& c, const std::string& w, const std::string& id, const ItemPayload& p,
                                std::int64_t now) {
    return c.run(
        "INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) ON CONFLICT(id) DO UPDATE SET workspace_id=?2, parent_id=?3,"
        " kind=?4, name=?5, sort_order=?6, data=?7, updated_at=?8",
        {id, w, opt(p.parent_id), p.kind, p.name, p.sort_order, support::json::write_canonical(p.data), now});
}

Result upsert_environment_from_payload(Connection& c, const std::string& w, const std::string& id,
                                       const EnvironmentPayload& p, std::int64_t now) {
    if (auto r = c.run("INSERT INTO environments (id, workspace_id, name, is_global, sort_order, created_at,"
                       " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(id) DO UPDATE SET"
                       " workspace_id=?2, name=?3, is_global=?4, sort_order=?5, updated_at=?6",
                       {id, w, p.name, flag(p.is_global), p.sort_order, now});
        !r)
        return r;
    // Secret values never travel: a variable the payload marks secret keeps
    // the value this device has for it, whoever published the payload.
    std::map<std::string, std::string> kept;
    {
        auto s = c.cached("SELECT key, value FROM environment_variables WHERE environment_id = ?1");
        if (!s) return std::unexpected(s.error());
        s->bind(1, id);
        for (;;) {
            auto more = s->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            kept.emplace(s->text(0), s->text(1));
        }
        s->reset();
    }
    if (auto r = c.run("DELETE FROM environment_variables WHERE environment_id = ?1", {id}); !r) return r;
    for (const auto& v : p.variables) {
        const auto local = v.secret ? kept.find(v.key) : kept.end();
        const std::string& value = local != kept.end() ? local->second : v.value;
        if (auto r =
                c.run("INSERT INTO environment_variables (id, environment_id, key, value, secret, enabled,"
                      " sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      {support::runtime::new_id(), id, v.key, value, flag(v.secret), flag(v.enabled), v.sort_order});
            !r)
            return r;
    }
    return {};
}

Result upsert_oauth2_profile_from_payload(Connection& c, const std::string& w, const std::string& id,
                                          const OAuth2ProfilePayload& p, std::int64_t now) {
    // A payload without a client authentication or header prefix takes the
    // columns' own defaults: a NULL there would refuse the whole batch.
    return c.run(
        "INSERT INTO oauth2_profiles (id, workspace_id, name, grant_type, auth_url, token_url, refresh_token_url,"
        " client_id, client_secret, redirect_uri, scope, state, client_auth, header_prefix, username, password,"
        " auth_request_params, token_request_params, refresh_request_params, use_browser, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, COALESCE(?4, 'authorization_code'), ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
        " COALESCE(?13, 'basic_header'), COALESCE(?14, 'Bearer'), ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?21)"
        " ON CONFLICT(id) DO UPDATE SET workspace_id=?2, name=?3, grant_type=COALESCE(?4, 'authorization_code'),"
        " auth_url=?5, token_url=?6, refresh_token_url=?7, client_id=?8, client_secret=?9, redirect_uri=?10,"
        " scope=?11, state=?12, client_auth=COALESCE(?13, 'basic_header'), header_prefix=COALESCE(?14, 'Bearer'),"
        " username=?15, password=?16, auth_request_params=?17, token_request_params=?18,"
        " refresh_request_params=?19, use_browser=?20, updated_at=?21",
        {id,
         w,
         p.name,
         opt(p.grant_type),
         p.auth_url,
         opt(p.token_url),
         opt(p.refresh_token_url),
         p.client_id,
         opt(p.client_secret),
         p.redirect_uri,
         opt(p.scope),
         opt(p.state),
         opt(p.client_auth),
         opt(p.header_prefix),
         opt(p.username),
         opt(p.password),
         opt(p.auth_request_params),
         opt(p.token_request_params),
         opt(p.refresh_request_params),
         flag(p.use_browser.value_or(false)),
         now});
}

Result upsert_snapshot_from_payload(Connection& c, const std::string& w, const std::string& id,
                                    const SnapshotPayload& p) {
    return c.run(
        "INSERT INTO snapshots (id, request_id, workspace_id, name, method, url, status, data, created_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET name=?4, method=?5, url=?6,"
        " status=?7, data=?8",
        {id, p.request_id, w, p.name, p.method, p.url, p.status, p.data, p.created_at});
}

Result upsert_vault_from_payload(Connection& c, const std::string& w, const std::string& id, const VaultPayload& p,
                                 std::int64_t now) {
    return c.run(
        "INSERT INTO vaults (id, workspace_id, name, kind, config, data, sort_order, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) ON CONFLICT(id) DO UPDATE SET workspace_id=?2, name=?3,"
        " kind=?4, config=?5, data=COALESCE(?6, vaults.data), sort_order=?7, updated_at=?8",
        {id, w, p.name, p.kind, p.config, opt(p.data), p.sort_order, now});
}

Result upsert_mock_from_payload(Connection& c, const std::string& w, const std::string& id, const MockPayload& p,
                                std::int64_t now) {
    return c.run(
        "INSERT INTO mocks (id, workspace_id, name, description, source_collection_id, preferred_port,"
        " default_scenario_id, config, sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7,"
        " ?8, ?9, ?10, ?10) ON CONFLICT(id) DO UPDATE SET workspace_id=?2, name=?3, description=?4,"
        " source_collection_id=?5, preferred_port=?6, default_scenario_id=?7, config=?8, sort_order=?9,"
        " updated_at=?10, deleted_at=NULL",
        {id, w, p.name, p.description, opt(p.source_collection_id), p.preferred_port, opt(p.default_scenario_id),
         p.config, p.sort_order, now});
}

Result upsert_mock_scenario_from_payload(Connection& c, const std::string& w, const std::string& id,
                                         const MockScenarioPayload& p, std::int64_t now) {
    return c.run(
        "INSERT INTO mock_scenarios (id, mock_id, workspace_id, name, script, examples, sort_order, created_at,"
        " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) ON CONFLICT(id) DO UPDATE SET mock_id=?2,"
        " workspace_id=?3, name=?4, script=?5, examples=?6, sort_order=?7, updated_at=?8",
        {id, p.mock_id, w, p.name, p.script, p.examples, p.sort_order, now});
}

Result update_workspace_from_payload(Connection& c, const std::string& w, const WorkspaceMetaPayload& p,
                                     std::int64_t now) {
    db::Value settings = std::monostate{};
    if (p.settings && p.settings->is_object()) settings = support::json::write_canonical(*p.settings);
    return c.run(
        "UPDATE workspaces SET name = ?1, description = ?2, visibility = ?3, updated_at = ?4,"
        " settings = COALESCE(?6, settings) WHERE id = ?5",
        {p.name, opt(p.description), p.visibility, now, w, settings});
}

Result delete_item_row(Connection& c, const std::string& id) { return c.run("DELETE FROM items WHERE id = ?1", {id}); }
Result delete_environment_row(Connection& c, const std::string& id) {
    return c.run("DELETE FROM environments WHERE id = ?1", {id});
}
Result delete_oauth2_profile_rows(Connection& c, const std::string& id) {
    if (auto r = c.run("DELETE FROM oauth2_profiles WHERE id = ?1", {id}); !r) return r;
    return c.run("DELETE FROM oauth2_tokens WHERE profile_id = ?1", {id});
}
Result delete_snapshot_row(Connection& c, const std::string& id) {
    return c.run("DELETE FROM snapshots WHERE id = ?1", {id});
}
Result delete_vault_row(Connection& c, const std::string& id) {
    return c.run("DELETE FROM vaults WHERE id = ?1", {id});
}
Result delete_mock_rows(Connection& c, const std::string& id) {
    for (const char* sql :
         {"DELETE FROM mock_scenarios WHERE mock_id = ?1", "DELETE FROM mock_state WHERE mock_id = ?1",
          "DELETE FROM mock_share WHERE mock_id = ?1", "DELETE FROM mocks WHERE id = ?1"})
        if (auto r = c.run(sql, {id}); !r) return r;
    return {};
}
Result delete_mock_scenario_row(Connection& c, const std::string& id) {
    return c.run("DELETE FROM mock_scenarios WHERE id = ?1", {id});
}

}  // namespace brevane_lib::infrastructure::sync
