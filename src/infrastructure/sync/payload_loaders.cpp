// Payloads built from the local rows of the synced entities.
#include "infrastructure/sync/payloads.hpp"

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

Json parse_or_null(const std::string& text, bool& ok) {
    Json v = Json::parse(text, nullptr, false);
    ok = !v.is_discarded();
    return ok ? v : Json::object();
}

}  // namespace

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
        auto sec = BREVANE_TRY(row.int64(2));
        v.secret = sec != 0;
        // A secret value stays on this device: the team (and so the server)
        // learns only that the variable exists and is secret.
        if (!v.secret) v.value = value;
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

}  // namespace brevane_lib::infrastructure::sync
