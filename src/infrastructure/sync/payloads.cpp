// The JSON and text forms of the synced payloads.
#include "infrastructure/sync/payloads.hpp"

#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::sync {

namespace sj = support::json;

namespace {

void put_opt(Json& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
}
void put_opt(Json& o, const char* key, const std::optional<std::int64_t>& v) {
    if (v) o[key] = *v;
}

}  // namespace

// --- writers ----------------------------------------------------------------------

Json serialize_item_payload(const ItemPayload& p) {
    Json o = Json::object();
    o["id"] = p.id;
    put_opt(o, "parentId", p.parent_id);
    o["kind"] = p.kind;
    o["name"] = p.name;
    o["sortOrder"] = p.sort_order;
    o["data"] = p.data;
    put_opt(o, "version", p.version);
    return o;
}

Json serialize_environment_var_payload(const EnvironmentVarPayload& v) {
    return Json{
        {"key", v.key}, {"value", v.value}, {"secret", v.secret}, {"enabled", v.enabled}, {"sortOrder", v.sort_order}};
}

Json serialize_environment_payload(const EnvironmentPayload& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["isGlobal"] = p.is_global;
    o["sortOrder"] = p.sort_order;
    if (!p.variables.empty()) {
        Json vars = Json::array();
        for (const auto& v : p.variables) vars.push_back(serialize_environment_var_payload(v));
        o["variables"] = std::move(vars);
    }
    put_opt(o, "version", p.version);
    return o;
}

Json serialize_workspace_meta_payload(const WorkspaceMetaPayload& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    put_opt(o, "description", p.description);
    o["visibility"] = p.visibility;
    if (p.settings) o["settings"] = *p.settings;
    put_opt(o, "version", p.version);
    return o;
}

std::string item_payload_to_text(const ItemPayload& p) {
    sj::Ordered o = sj::Ordered::object();
    o["id"] = p.id;
    if (p.parent_id) o["parentId"] = *p.parent_id;
    o["kind"] = p.kind;
    o["name"] = p.name;
    o["sortOrder"] = p.sort_order;
    // Embedded data keeps sorted keys: parse the canonical text into the ordered value.
    o["data"] = sj::Ordered::parse(sj::write_canonical(p.data));
    if (p.version) o["version"] = *p.version;
    return sj::write_ordered(o);
}

std::string workspace_meta_payload_to_text(const WorkspaceMetaPayload& p) {
    sj::Ordered o = sj::Ordered::object();
    o["id"] = p.id;
    o["name"] = p.name;
    if (p.description) o["description"] = *p.description;
    o["visibility"] = p.visibility;
    if (p.settings) o["settings"] = sj::Ordered::parse(sj::write_canonical(*p.settings));
    if (p.version) o["version"] = *p.version;
    return sj::write_ordered(o);
}

namespace {

// --- the five records carried with their column texts unparsed ----------------------

template <class J, class T>
void put_opt(J& o, const char* key, const std::optional<T>& v) {
    if (v) o[key] = *v;
}

// One walk over the fields in declared order serves both forms: the sorted
// value form (Json) and the declared-order text form (Ordered).
template <class J>
J snapshot_fields(const SnapshotPayload& p) {
    J o = J::object();
    o["id"] = p.id;
    o["requestId"] = p.request_id;
    o["name"] = p.name;
    o["method"] = p.method;
    o["url"] = p.url;
    o["status"] = p.status;
    o["data"] = p.data;
    o["createdAt"] = p.created_at;
    put_opt(o, "version", p.version);
    return o;
}

template <class J>
J mock_fields(const MockPayload& p) {
    J o = J::object();
    o["id"] = p.id;
    put_opt(o, "sourceCollectionId", p.source_collection_id);
    o["name"] = p.name;
    o["description"] = p.description;
    o["preferredPort"] = p.preferred_port;
    put_opt(o, "defaultScenarioId", p.default_scenario_id);
    o["config"] = p.config;
    o["sortOrder"] = p.sort_order;
    put_opt(o, "version", p.version);
    return o;
}

template <class J>
J mock_scenario_fields(const MockScenarioPayload& p) {
    J o = J::object();
    o["id"] = p.id;
    o["mockId"] = p.mock_id;
    o["name"] = p.name;
    o["script"] = p.script;
    o["examples"] = p.examples;
    o["sortOrder"] = p.sort_order;
    put_opt(o, "version", p.version);
    return o;
}

template <class J>
J vault_fields(const VaultPayload& p) {
    J o = J::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["kind"] = p.kind;
    o["config"] = p.config;
    put_opt(o, "data", p.data);
    o["sortOrder"] = p.sort_order;
    put_opt(o, "version", p.version);
    return o;
}

template <class J>
J oauth2_profile_fields(const OAuth2ProfilePayload& p) {
    J o = J::object();
    o["id"] = p.id;
    o["name"] = p.name;
    put_opt(o, "grantType", p.grant_type);
    o["authUrl"] = p.auth_url;
    put_opt(o, "tokenUrl", p.token_url);
    put_opt(o, "refreshTokenUrl", p.refresh_token_url);
    o["clientId"] = p.client_id;
    put_opt(o, "clientSecret", p.client_secret);
    o["redirectUri"] = p.redirect_uri;
    put_opt(o, "scope", p.scope);
    put_opt(o, "state", p.state);
    put_opt(o, "clientAuth", p.client_auth);
    put_opt(o, "headerPrefix", p.header_prefix);
    put_opt(o, "username", p.username);
    put_opt(o, "password", p.password);
    put_opt(o, "authRequestParams", p.auth_request_params);
    put_opt(o, "tokenRequestParams", p.token_request_params);
    put_opt(o, "refreshRequestParams", p.refresh_request_params);
    put_opt(o, "useBrowser", p.use_browser);
    put_opt(o, "version", p.version);
    return o;
}

}  // namespace

Json serialize_snapshot_payload(const SnapshotPayload& p) { return snapshot_fields<Json>(p); }
Json serialize_mock_payload(const MockPayload& p) { return mock_fields<Json>(p); }
Json serialize_mock_scenario_payload(const MockScenarioPayload& p) { return mock_scenario_fields<Json>(p); }
Json serialize_vault_payload(const VaultPayload& p) { return vault_fields<Json>(p); }
Json serialize_oauth2_profile_payload(const OAuth2ProfilePayload& p) { return oauth2_profile_fields<Json>(p); }

std::string snapshot_payload_to_text(const SnapshotPayload& p) {
    return sj::write_ordered(snapshot_fields<sj::Ordered>(p));
}
std::string mock_payload_to_text(const MockPayload& p) { return sj::write_ordered(mock_fields<sj::Ordered>(p)); }
std::string mock_scenario_payload_to_text(const MockScenarioPayload& p) {
    return sj::write_ordered(mock_scenario_fields<sj::Ordered>(p));
}
std::string vault_payload_to_text(const VaultPayload& p) { return sj::write_ordered(vault_fields<sj::Ordered>(p)); }
std::string oauth2_profile_payload_to_text(const OAuth2ProfilePayload& p) {
    return sj::write_ordered(oauth2_profile_fields<sj::Ordered>(p));
}

}  // namespace brevane_lib::infrastructure::sync
