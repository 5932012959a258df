#include "infrastructure/sync/payloads.hpp"

#include <sqlite3.h>

#include "infrastructure/sync/strict_row.hpp"
#include "support/expected/try.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::sync {

namespace sj = support::json;
using db::Stmt;

namespace {

using Row = StrictRow;

std::expected<Stmt, std::string> select_one(Connection& c, std::string_view sql, const std::string& id, bool& found) {
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    found = *r;
    return std::move(*s);
}

void put_opt(Json& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
}
void put_opt(Json& o, const char* key, const std::optional<std::int64_t>& v) {
    if (v) o[key] = *v;
}

Json parse_or_null(const std::string& text, bool& ok) {
    Json v = Json::parse(text, nullptr, false);
    ok = !v.is_discarded();
    return ok ? v : Json::object();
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

// --- loaders ----------------------------------------------------------------------

std::expected<std::optional<LoadedItem>, std::string> load_item_payload(Connection& c, const std::string& id) {
    bool found = false;
    auto s = BREVANE_TRY(
        select_one(c, "SELECT parent_id, kind, name, sort_order, data FROM items WHERE id = ?1", id, found));
    if (!found) return std::optional<LoadedItem>{};
    Row row(s);
    LoadedItem out;
    out.payload.id = id;
    auto parent = BREVANE_TRY(row.opt_text(0));
    out.payload.parent_id = parent;
    auto kind = BREVANE_TRY(row.text(1));
    out.payload.kind = kind;
    auto name = BREVANE_TRY(row.text(2));
    out.payload.name = name;
    auto sort = BREVANE_TRY(row.int64(3));
    out.payload.sort_order = sort;
    auto data = BREVANE_TRY(row.text(4));
    bool ok = false;
    out.payload.data = parse_or_null(data, ok);
    out.data_unreadable = !ok;
    return std::optional<LoadedItem>(std::move(out));
}

std::expected<std::optional<EnvironmentPayload>, std::string> load_environment_payload(Connection& c,
                                                                                       const std::string& id) {
    EnvironmentPayload p;
    {
        bool found = false;
        auto s =
            BREVANE_TRY(select_one(c, "SELECT name, is_global, sort_order FROM environments WHERE id = ?1", id, found));
        if (!found) return std::optional<EnvironmentPayload>{};
        Row row(s);
        p.id = id;
        auto name = BREVANE_TRY(row.text(0));
        p.name = name;
        auto g = BREVANE_TRY(row.int64(1));
        p.is_global = g != 0;
        auto sort = BREVANE_TRY(row.int64(2));
        p.sort_order = sort;
    }
    auto s =
        BREVANE_TRY(c.cached("SELECT key, value, secret, enabled, sort_order FROM environment_variables"
                             " WHERE environment_id = ?1 ORDER BY sort_order"));
    s.bind(1, id);
    for (;;) {
        auto more = BREVANE_TRY(s.step());
        if (!more) break;
        Row row(s);
        EnvironmentVarPayload v;
        auto key = BREVANE_TRY(row.text(0));
        v.key = key;
        auto value = BREVANE_TRY(row.text(1));
        v.value = value;
        auto sec = BREVANE_TRY(row.int64(2));
        v.secret = sec != 0;
        auto en = BREVANE_TRY(row.int64(3));
        v.enabled = en != 0;
        auto so = BREVANE_TRY(row.int64(4));
        v.sort_order = so;
        p.variables.push_back(std::move(v));
    }
    return std::optional<EnvironmentPayload>(std::move(p));
}

std::expected<std::optional<WorkspaceMetaPayload>, std::string> load_workspace_meta_payload(Connection& c,
                                                                                            const std::string& id) {
    bool found = false;
    auto s = BREVANE_TRY(
        select_one(c, "SELECT name, description, visibility, settings FROM workspaces WHERE id = ?1", id, found));
    if (!found) return std::optional<WorkspaceMetaPayload>{};
    Row row(s);
    WorkspaceMetaPayload p;
    p.id = id;
    auto name = BREVANE_TRY(row.text(0));
    p.name = name;
    auto desc = BREVANE_TRY(row.opt_text(1));
    p.description = desc;
    auto vis = BREVANE_TRY(row.opt_text(2));
    p.visibility = vis.value_or("personal");
    auto settings = BREVANE_TRY(row.opt_text(3));
    Json parsed = settings ? Json::parse(*settings, nullptr, false) : Json();
    p.settings = parsed.is_object() ? parsed : Json::object();
    return std::optional<WorkspaceMetaPayload>(std::move(p));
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

// Reading. Type faults are reported as the values are met (object keys in
// the document's order, array elements by position); a required key that
// never came is reported only after the last key, the first in declared
// order.
using Take = std::function<std::optional<std::string>(const Json&)>;

struct FieldRule {
    std::string_view key;
    bool required_in_object;
    // The array form has no default for a few optional fields.
    bool required_in_array;
    Take take;
};

template <class T>
Take into(T& slot, sj::Read<T> (*reader)(const Json&)) {
    return [&slot, reader](const Json& v) -> std::optional<std::string> {
        auto r = reader(v);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

template <class T>
Take into_with(T& slot, const sj::Reader<T>& reader) {
    return [&slot, &reader](const Json& v) -> std::optional<std::string> {
        auto r = reader(v);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

template <class T>
Take into_opt(std::optional<T>& slot, sj::Read<T> (*reader)(const Json&)) {
    return [&slot, reader](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) {
            slot.reset();
            return std::nullopt;
        }
        auto r = reader(v);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

FieldRule required(std::string_view key, std::string& slot) { return {key, true, true, into(slot, sj::as_text)}; }
FieldRule required(std::string_view key, std::int64_t& slot) {
    return {key, true, true, into(slot, sj::as_int<std::int64_t>)};
}
FieldRule defaulted(std::string_view key, std::string& slot) { return {key, false, false, into(slot, sj::as_text)}; }
FieldRule optional(std::string_view key, std::optional<std::string>& slot, bool required_in_array = false) {
    return {key, false, required_in_array, into_opt(slot, sj::as_text)};
}
FieldRule optional(std::string_view key, std::optional<std::int64_t>& slot) {
    return {key, false, false, into_opt(slot, sj::as_int<std::int64_t>)};
}
FieldRule optional(std::string_view key, std::optional<bool>& slot) {
    return {key, false, false, into_opt(slot, sj::as_flag)};
}

FieldRule required(std::string_view key, bool& slot) { return {key, true, true, into(slot, sj::as_flag)}; }
FieldRule defaulted(std::string_view key, bool& slot) { return {key, false, false, into(slot, sj::as_flag)}; }
// Any JSON value, null included, taken unchanged.
FieldRule defaulted(std::string_view key, Json& slot) {
    return {key, false, false, [&slot](const Json& v) -> std::optional<std::string> {
                slot = v;
                return std::nullopt;
            }};
}
FieldRule optional(std::string_view key, std::optional<Json>& slot, bool required_in_array) {
    return {key, false, required_in_array, [&slot](const Json& v) -> std::optional<std::string> {
                if (v.is_null())
                    slot.reset();
                else
                    slot = v;
                return std::nullopt;
            }};
}

std::optional<std::string> read_fields(const Json& v, std::string_view name, const std::vector<FieldRule>& fields) {
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != it.key()) continue;
                seen[i] = true;
                if (auto e = fields[i].take(it.value())) return e;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].required_in_object) return sj::missing_field(fields[i].key);
        return std::nullopt;
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.size()) {
                if (auto e = fields[i].take(v[i])) return e;
            } else if (fields[i].required_in_array) {
                return "invalid length " + std::to_string(i) + ", expected struct " + std::string(name) + " with " +
                       std::to_string(fields.size()) + " elements";
            }
        }
        if (v.size() > fields.size())
            return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    return sj::invalid_type(v, "struct " + std::string(name));
}

template <class T>
std::expected<T, std::string> finish(T&& record, std::optional<std::string> fault) {
    if (fault) return std::unexpected(std::move(*fault));
    return std::move(record);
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

std::expected<ItemPayload, std::string> item_payload_from_value(const Json& v) {
    ItemPayload p;
    p.data = Json(nullptr);
    auto fault = read_fields(v, "ItemPayload",
                             {required("id", p.id), optional("parentId", p.parent_id, true), required("kind", p.kind),
                              required("name", p.name), required("sortOrder", p.sort_order), defaulted("data", p.data),
                              optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<EnvironmentVarPayload, std::string> environment_var_payload_from_value(const Json& v) {
    EnvironmentVarPayload p;
    auto fault = read_fields(v, "EnvironmentVarPayload",
                             {required("key", p.key), required("value", p.value), defaulted("secret", p.secret),
                              defaulted("enabled", p.enabled), required("sortOrder", p.sort_order)});
    return finish(std::move(p), std::move(fault));
}

std::expected<EnvironmentPayload, std::string> environment_payload_from_value(const Json& v) {
    EnvironmentPayload p;
    static const auto read_vars = sj::as_list<EnvironmentVarPayload>(environment_var_payload_from_value);
    FieldRule variables{"variables", false, false, into_with(p.variables, read_vars)};
    auto fault =
        read_fields(v, "EnvironmentPayload",
                    {required("id", p.id), required("name", p.name), required("isGlobal", p.is_global),
                     required("sortOrder", p.sort_order), std::move(variables), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<WorkspaceMetaPayload, std::string> workspace_meta_payload_from_value(const Json& v) {
    WorkspaceMetaPayload p;
    auto fault = read_fields(v, "WorkspaceMetaPayload",
                             {required("id", p.id), required("name", p.name),
                              optional("description", p.description, true), required("visibility", p.visibility),
                              optional("settings", p.settings, false), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<SnapshotPayload, std::string> snapshot_payload_from_value(const Json& v) {
    SnapshotPayload p;
    auto fault =
        read_fields(v, "SnapshotPayload",
                    {required("id", p.id), required("requestId", p.request_id), required("name", p.name),
                     required("method", p.method), required("url", p.url), required("status", p.status),
                     required("data", p.data), required("createdAt", p.created_at), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<MockPayload, std::string> mock_payload_from_value(const Json& v) {
    MockPayload p;
    auto fault = read_fields(
        v, "MockPayload",
        {required("id", p.id), optional("sourceCollectionId", p.source_collection_id), required("name", p.name),
         defaulted("description", p.description), required("preferredPort", p.preferred_port),
         optional("defaultScenarioId", p.default_scenario_id), defaulted("config", p.config),
         required("sortOrder", p.sort_order), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<MockScenarioPayload, std::string> mock_scenario_payload_from_value(const Json& v) {
    MockScenarioPayload p;
    auto fault = read_fields(
        v, "MockScenarioPayload",
        {required("id", p.id), required("mockId", p.mock_id), required("name", p.name), defaulted("script", p.script),
         defaulted("examples", p.examples), required("sortOrder", p.sort_order), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<VaultPayload, std::string> vault_payload_from_value(const Json& v) {
    VaultPayload p;
    auto fault = read_fields(
        v, "VaultPayload",
        {required("id", p.id), required("name", p.name), required("kind", p.kind), required("config", p.config),
         optional("data", p.data), required("sortOrder", p.sort_order), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<OAuth2ProfilePayload, std::string> oauth2_profile_payload_from_value(const Json& v) {
    OAuth2ProfilePayload p;
    auto fault = read_fields(v, "OAuth2ProfilePayload",
                             {required("id", p.id),
                              required("name", p.name),
                              optional("grantType", p.grant_type),
                              required("authUrl", p.auth_url),
                              optional("tokenUrl", p.token_url, true),
                              optional("refreshTokenUrl", p.refresh_token_url),
                              required("clientId", p.client_id),
                              optional("clientSecret", p.client_secret),
                              required("redirectUri", p.redirect_uri),
                              optional("scope", p.scope, true),
                              optional("state", p.state),
                              optional("clientAuth", p.client_auth),
                              optional("headerPrefix", p.header_prefix),
                              optional("username", p.username),
                              optional("password", p.password),
                              optional("authRequestParams", p.auth_request_params),
                              optional("tokenRequestParams", p.token_request_params),
                              optional("refreshRequestParams", p.refresh_request_params),
                              optional("useBrowser", p.use_browser),
                              optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

// --- loaders of the five ----------------------------------------------------------

std::expected<std::optional<SnapshotPayload>, std::string> load_snapshot_payload(Connection& c, const std::string& id) {
    bool found = false;
    auto s = BREVANE_TRY(select_one(
        c, "SELECT request_id, name, method, url, status, data, created_at FROM snapshots WHERE id = ?1", id, found));
    if (!found) return std::optional<SnapshotPayload>{};
    Row row(s);
    SnapshotPayload p;
    p.id = id;
    auto request_id = BREVANE_TRY(row.text(0));
    p.request_id = std::move(request_id);
    auto name = BREVANE_TRY(row.text(1));
    p.name = std::move(name);
    auto method = BREVANE_TRY(row.text(2));
    p.method = std::move(method);
    auto url = BREVANE_TRY(row.text(3));
    p.url = std::move(url);
    auto status = BREVANE_TRY(row.int64(4));
    p.status = status;
    auto data = BREVANE_TRY(row.text(5));
    p.data = std::move(data);
    auto created = BREVANE_TRY(row.int64(6));
    p.created_at = created;
    return std::optional<SnapshotPayload>(std::move(p));
}

std::expected<std::optional<VaultPayload>, std::string> load_vault_payload(Connection& c, const std::string& id) {
    bool found = false;
    auto s =
        BREVANE_TRY(select_one(c, "SELECT name, kind, config, data, sort_order FROM vaults WHERE id = ?1", id, found));
    if (!found) return std::optional<VaultPayload>{};
    Row row(s);
    VaultPayload p;
    p.id = id;
    auto name = BREVANE_TRY(row.text(0));
    p.name = std::move(name);
    auto kind = BREVANE_TRY(row.text(1));
    p.kind = std::move(kind);
    auto config = BREVANE_TRY(row.text(2));
    p.config = std::move(config);
    auto data = BREVANE_TRY(row.opt_text(3));
    p.data = std::move(data);
    auto sort = BREVANE_TRY(row.int64(4));
    p.sort_order = sort;
    return std::optional<VaultPayload>(std::move(p));
}

std::expected<std::optional<MockPayload>, std::string> load_mock_payload(Connection& c, const std::string& id) {
    bool found = false;
    auto s = BREVANE_TRY(
        select_one(c,
                   "SELECT source_collection_id, name, description, preferred_port, default_scenario_id, config,"
                   " sort_order FROM mocks WHERE id = ?1 AND deleted_at IS NULL",
                   id, found));
    if (!found) return std::optional<MockPayload>{};
    Row row(s);
    MockPayload p;
    p.id = id;
    auto source = BREVANE_TRY(row.opt_text(0));
    p.source_collection_id = std::move(source);
    auto name = BREVANE_TRY(row.text(1));
    p.name = std::move(name);
    auto desc = BREVANE_TRY(row.text(2));
    p.description = std::move(desc);
    auto port = BREVANE_TRY(row.int64(3));
    p.preferred_port = port;
    auto scenario = BREVANE_TRY(row.opt_text(4));
    p.default_scenario_id = std::move(scenario);
    auto config = BREVANE_TRY(row.text(5));
    p.config = std::move(config);
    auto sort = BREVANE_TRY(row.int64(6));
    p.sort_order = sort;
    return std::optional<MockPayload>(std::move(p));
}

std::expected<std::optional<MockScenarioPayload>, std::string> load_mock_scenario_payload(Connection& c,
                                                                                          const std::string& id) {
    bool found = false;
    auto s = BREVANE_TRY(select_one(
        c, "SELECT mock_id, name, script, examples, sort_order FROM mock_scenarios WHERE id = ?1", id, found));
    if (!found) return std::optional<MockScenarioPayload>{};
    Row row(s);
    MockScenarioPayload p;
    p.id = id;
    auto mock = BREVANE_TRY(row.text(0));
    p.mock_id = std::move(mock);
    auto name = BREVANE_TRY(row.text(1));
    p.name = std::move(name);
    auto script = BREVANE_TRY(row.text(2));
    p.script = std::move(script);
    auto examples = BREVANE_TRY(row.text(3));
    p.examples = std::move(examples);
    auto sort = BREVANE_TRY(row.int64(4));
    p.sort_order = sort;
    return std::optional<MockScenarioPayload>(std::move(p));
}

std::expected<std::optional<OAuth2ProfilePayload>, std::string> load_oauth2_profile_payload(Connection& c,
                                                                                            const std::string& id) {
    bool found = false;
    auto s = BREVANE_TRY(
        select_one(c,
                   "SELECT name, grant_type, auth_url, token_url, refresh_token_url, client_id, client_secret,"
                   " redirect_uri, scope, state, client_auth, header_prefix, username, password,"
                   " auth_request_params, token_request_params, refresh_request_params, use_browser"
                   " FROM oauth2_profiles WHERE id = ?1",
                   id, found));
    if (!found) return std::optional<OAuth2ProfilePayload>{};
    Row row(s);
    OAuth2ProfilePayload p;
    p.id = id;
    // Columns in statement order; the first one that cannot be read ends the load.
    std::optional<std::string>* optional_texts[] = {&p.grant_type,
                                                    nullptr,
                                                    &p.token_url,
                                                    &p.refresh_token_url,
                                                    nullptr,
                                                    &p.client_secret,
                                                    nullptr,
                                                    &p.scope,
                                                    &p.state,
                                                    &p.client_auth,
                                                    &p.header_prefix,
                                                    &p.username,
                                                    &p.password,
                                                    &p.auth_request_params,
                                                    &p.token_request_params,
                                                    &p.refresh_request_params};
    std::string* texts[] = {&p.auth_url, &p.client_id, &p.redirect_uri};
    auto name = BREVANE_TRY(row.text(0));
    p.name = std::move(name);
    int required_next = 0;
    for (int i = 0; i < 16; ++i) {
        int column = i + 1;
        if (optional_texts[i]) {
            auto v = BREVANE_TRY(row.opt_text(column));
            *optional_texts[i] = std::move(v);
        } else {
            auto v = BREVANE_TRY(row.text(column));
            *texts[required_next++] = std::move(v);
        }
    }
    auto browser = BREVANE_TRY(row.opt_int64(17));
    if (browser) p.use_browser = *browser != 0;
    return std::optional<OAuth2ProfilePayload>(std::move(p));
}

namespace {

template <class P>
std::expected<std::optional<Json>, std::string> as_value(std::expected<std::optional<P>, std::string> loaded,
                                                         Json (*write)(const P&)) {
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::optional<Json>{};
    return std::optional<Json>(write(**loaded));
}

}  // namespace

std::expected<std::optional<Json>, std::string> load_snapshot_payload_value(Connection& c, const std::string& id) {
    return as_value(load_snapshot_payload(c, id), serialize_snapshot_payload);
}

std::expected<std::optional<Json>, std::string> load_vault_payload_value(Connection& c, const std::string& id) {
    return as_value(load_vault_payload(c, id), serialize_vault_payload);
}

std::expected<std::optional<Json>, std::string> load_mock_payload_value(Connection& c, const std::string& id) {
    return as_value(load_mock_payload(c, id), serialize_mock_payload);
}

std::expected<std::optional<Json>, std::string> load_mock_scenario_payload_value(Connection& c, const std::string& id) {
    return as_value(load_mock_scenario_payload(c, id), serialize_mock_scenario_payload);
}

std::expected<std::optional<Json>, std::string> load_oauth2_profile_payload_value(Connection& c,
                                                                                  const std::string& id) {
    return as_value(load_oauth2_profile_payload(c, id), serialize_oauth2_profile_payload);
}

// --- records of the sync commands' arguments ---------------------------------------

namespace {

// Every position of these records is present in the array form.
FieldRule positional(FieldRule r) {
    r.required_in_array = true;
    return r;
}

template <class T>
using ListRead = std::expected<std::vector<T>, std::string>;

template <class T, class F>
ListRead<T> read_list(const Json& v, F element) {
    if (!v.is_array()) return std::unexpected(sj::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = element(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

std::expected<PublishedEntityArg, std::string> published_entity_from_value(const Json& v) {
    PublishedEntityArg a;
    auto fault = read_fields(
        v, "PublishedEntityArg",
        {required("entityType", a.entity_type), required("entityId", a.entity_id), required("version", a.version)});
    return finish(std::move(a), std::move(fault));
}

std::expected<ChangeEntryArg, std::string> change_entry_from_value(const Json& v) {
    ChangeEntryArg a;
    auto fault =
        read_fields(v, "ChangeEntryArg",
                    {required("seq", a.seq), required("entityType", a.entity_type), required("entityId", a.entity_id),
                     required("action", a.action), optional("payload", a.payload, true),
                     positional(optional("actorId", a.actor_id)), positional(optional("actorName", a.actor_name)),
                     positional(optional("updatedAt", a.updated_at))});
    return finish(std::move(a), std::move(fault));
}

std::expected<DraftEntryArg, std::string> draft_entry_from_value(const Json& v) {
    DraftEntryArg a;
    auto fault = read_fields(v, "DraftEntryArg",
                             {required("entityType", a.entity_type), required("entityId", a.entity_id),
                              required("action", a.action), optional("payload", a.payload, true),
                              required("baseVersion", a.base_version), required("changedAt", a.changed_at)});
    return finish(std::move(a), std::move(fault));
}

std::expected<ServerConflictArg, std::string> server_conflict_from_value(const Json& v) {
    ServerConflictArg a;
    auto fault = read_fields(
        v, "ServerConflictArg",
        {required("entityType", a.entity_type), required("entityId", a.entity_id),
         positional(optional("action", a.action)), required("reason", a.reason),
         optional("serverPayload", a.server_payload, true), positional(optional("serverVersion", a.server_version)),
         positional(optional("serverUpdatedBy", a.server_updated_by)),
         positional(optional("serverUpdatedByName", a.server_updated_by_name)),
         positional(optional("serverUpdatedAt", a.server_updated_at))});
    return finish(std::move(a), std::move(fault));
}

Take version_vector_into(std::optional<std::unordered_map<std::string, std::int64_t>>& slot) {
    return [&slot](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) {
            slot.reset();
            return std::nullopt;
        }
        if (!v.is_object()) return sj::invalid_type(v, "a map");
        std::unordered_map<std::string, std::int64_t> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto n = sj::as_int<std::int64_t>(it.value());
            if (!n) return n.error();
            out.emplace(it.key(), *n);
        }
        slot = std::move(out);
        return std::nullopt;
    };
}

template <class T>
Take list_into(std::vector<T>& slot, std::expected<T, std::string> (*element)(const Json&)) {
    return [&slot, element](const Json& v) -> std::optional<std::string> {
        auto r = read_list<T>(v, element);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

}  // namespace

std::expected<std::vector<PublishedEntityArg>, std::string> published_entity_list_from_value(const Json& v) {
    return read_list<PublishedEntityArg>(v, published_entity_from_value);
}
std::expected<std::vector<ChangeEntryArg>, std::string> change_entry_list_from_value(const Json& v) {
    return read_list<ChangeEntryArg>(v, change_entry_from_value);
}
std::expected<std::vector<DraftEntryArg>, std::string> draft_entry_list_from_value(const Json& v) {
    return read_list<DraftEntryArg>(v, draft_entry_from_value);
}
std::expected<std::vector<ServerConflictArg>, std::string> server_conflict_list_from_value(const Json& v) {
    return read_list<ServerConflictArg>(v, server_conflict_from_value);
}

std::expected<WorkspacePayload, std::string> read_workspace_payload_arg(const Json& v) {
    constexpr const char* kName = "WorkspacePayload";
    // The four leading positions must be there (each may be null); the
    // number reported is where the reading found the array too short.
    if (v.is_array() && v.size() < 4) {
        std::size_t n = v.empty() ? 0 : v.size() <= 2 ? 2 : 3;
        return std::unexpected("invalid length " + std::to_string(n) + ", expected struct " + kName +
                               " with 12 elements");
    }
    WorkspacePayload p;
    FieldRule settings{"settings", false, false, [&p](const Json& s) -> std::optional<std::string> {
                           if (!s.is_object()) return sj::invalid_type(s, "a map");
                           p.settings.clear();
                           for (auto it = s.begin(); it != s.end(); ++it) p.settings.emplace(it.key(), it.value());
                           return std::nullopt;
                       }};
    auto fault =
        read_fields(v, kName,
                    {optional("workspaceId", p.workspace_id),
                     optional("version", p.version),
                     {"versionVector", false, false, version_vector_into(p.version_vector)},
                     {"baseVersionVector", false, false, version_vector_into(p.base_version_vector)},
                     {"items", false, false, list_into(p.items, item_payload_from_value)},
                     {"snapshots", false, false, list_into(p.snapshots, snapshot_payload_from_value)},
                     {"environments", false, false, list_into(p.environments, environment_payload_from_value)},
                     {"oauth2Profiles", false, false, list_into(p.oauth2_profiles, oauth2_profile_payload_from_value)},
                     {"vaults", false, false, list_into(p.vaults, vault_payload_from_value)},
                     {"mocks", false, false, list_into(p.mocks, mock_payload_from_value)},
                     {"mockScenarios", false, false, list_into(p.mock_scenarios, mock_scenario_payload_from_value)},
                     std::move(settings)});
    return finish(std::move(p), std::move(fault));
}

}  // namespace brevane_lib::infrastructure::sync
