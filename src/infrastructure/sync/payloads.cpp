#include "infrastructure/sync/payloads.hpp"

#include <sqlite3.h>

#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::sync {

namespace sj = support::json;
using db::Stmt;

namespace {

// Strict column reads: a stored value of another kind fails the load.
class Row {
public:
    explicit Row(const Stmt& s) : s_(s) {}
    std::expected<std::string, std::string> text(int c) const {
        if (type(c) != SQLITE_TEXT) return std::unexpected(bad(c, "text"));
        return s_.text(c);
    }
    std::expected<std::optional<std::string>, std::string> opt_text(int c) const {
        if (type(c) == SQLITE_NULL) return std::optional<std::string>{};
        auto t = text(c);
        if (!t) return std::unexpected(t.error());
        return std::optional<std::string>(std::move(*t));
    }
    std::expected<std::int64_t, std::string> int64(int c) const {
        if (type(c) != SQLITE_INTEGER) return std::unexpected(bad(c, "integer"));
        return s_.int64(c);
    }
    std::expected<std::optional<std::int64_t>, std::string> opt_int64(int c) const {
        if (type(c) == SQLITE_NULL) return std::optional<std::int64_t>{};
        auto v = int64(c);
        if (!v) return std::unexpected(v.error());
        return std::optional<std::int64_t>(*v);
    }

private:
    int type(int c) const { return sqlite3_column_type(s_.raw(), c); }
    std::string bad(int c, const char* want) const {
        static const char* names[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
        int t = type(c);
        return std::string("Invalid column type ") + names[t >= 1 && t <= 5 ? t : 0] + " at index: " +
               std::to_string(c) + ", name: " + sqlite3_column_name(s_.raw(), c) + " (expected " + want + ")";
    }
    const Stmt& s_;
};

#define TRY(var, expr)                                   \
    auto var##_r = (expr);                               \
    if (!var##_r) return std::unexpected(var##_r.error()); \
    auto var = std::move(*var##_r)

std::expected<Stmt, std::string> select_one(Connection& c, std::string_view sql, const std::string& id,
                                            bool& found) {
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
    return Json{{"key", v.key}, {"value", v.value}, {"secret", v.secret}, {"enabled", v.enabled},
                {"sortOrder", v.sort_order}};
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

// --- readers ----------------------------------------------------------------------

std::expected<ItemPayload, std::string> item_payload_from_value(const Json& v) {
    TRY(r, sj::RecordReader::open(v, "ItemPayload", {"id", "parentId", "kind", "name", "sortOrder", "data", "version"}));
    ItemPayload p;
    TRY(id, r.req_text("id"));
    p.id = id;
    if (v.is_array() && v.size() < 2) return std::unexpected(std::string("invalid length ") + std::to_string(v.size()) +
                                                             ", expected struct ItemPayload with 7 elements");
    TRY(parent, r.opt_text("parentId"));
    p.parent_id = parent;
    TRY(kind, r.req_text("kind"));
    p.kind = kind;
    TRY(name, r.req_text("name"));
    p.name = name;
    TRY(sort, r.req_i64("sortOrder"));
    p.sort_order = sort;
    const Json* d = r.field("data");
    p.data = d ? *d : Json(nullptr);
    TRY(ver, r.opt_i64("version"));
    p.version = ver;
    return p;
}

std::expected<EnvironmentVarPayload, std::string> environment_var_payload_from_value(const Json& v) {
    TRY(r, sj::RecordReader::open(v, "EnvironmentVarPayload", {"key", "value", "secret", "enabled", "sortOrder"}));
    EnvironmentVarPayload p;
    TRY(key, r.req_text("key"));
    p.key = key;
    TRY(value, r.req_text("value"));
    p.value = value;
    if (r.has("secret")) {
        TRY(s, r.req_flag("secret"));
        p.secret = s;
    }
    if (r.has("enabled")) {
        TRY(e, r.req_flag("enabled"));
        p.enabled = e;
    }
    TRY(sort, r.req_i64("sortOrder"));
    p.sort_order = sort;
    return p;
}

std::expected<EnvironmentPayload, std::string> environment_payload_from_value(const Json& v) {
    TRY(r, sj::RecordReader::open(v, "EnvironmentPayload", {"id", "name", "isGlobal", "sortOrder", "variables", "version"}));
    EnvironmentPayload p;
    TRY(id, r.req_text("id"));
    p.id = id;
    TRY(name, r.req_text("name"));
    p.name = name;
    TRY(g, r.req_flag("isGlobal"));
    p.is_global = g;
    TRY(sort, r.req_i64("sortOrder"));
    p.sort_order = sort;
    if (r.has("variables")) {
        TRY(vars, r.req<std::vector<EnvironmentVarPayload>>(
                      "variables", sj::as_list<EnvironmentVarPayload>(environment_var_payload_from_value)));
        p.variables = std::move(vars);
    }
    TRY(ver, r.opt_i64("version"));
    p.version = ver;
    return p;
}

std::expected<WorkspaceMetaPayload, std::string> workspace_meta_payload_from_value(const Json& v) {
    TRY(r, sj::RecordReader::open(v, "WorkspaceMetaPayload", {"id", "name", "description", "visibility", "settings", "version"}));
    WorkspaceMetaPayload p;
    TRY(id, r.req_text("id"));
    p.id = id;
    TRY(name, r.req_text("name"));
    p.name = name;
    if (v.is_array() && v.size() < 3)
        return std::unexpected("invalid length " + std::to_string(v.size()) +
                               ", expected struct WorkspaceMetaPayload with 6 elements");
    TRY(desc, r.opt_text("description"));
    p.description = desc;
    TRY(vis, r.req_text("visibility"));
    p.visibility = vis;
    p.settings = r.opt_json("settings");
    TRY(ver, r.opt_i64("version"));
    p.version = ver;
    return p;
}

// --- loaders ----------------------------------------------------------------------

std::expected<std::optional<LoadedItem>, std::string> load_item_payload(Connection& c, const std::string& id) {
    bool found = false;
    TRY(s, select_one(c, "SELECT parent_id, kind, name, sort_order, data FROM items WHERE id = ?1", id, found));
    if (!found) return std::optional<LoadedItem>{};
    Row row(s);
    LoadedItem out;
    out.payload.id = id;
    TRY(parent, row.opt_text(0));
    out.payload.parent_id = parent;
    TRY(kind, row.text(1));
    out.payload.kind = kind;
    TRY(name, row.text(2));
    out.payload.name = name;
    TRY(sort, row.int64(3));
    out.payload.sort_order = sort;
    TRY(data, row.text(4));
    bool ok = false;
    out.payload.data = parse_or_null(data, ok);
    out.data_unreadable = !ok;
    return std::optional<LoadedItem>(std::move(out));
}

std::expected<std::optional<EnvironmentPayload>, std::string> load_environment_payload(Connection& c, const std::string& id) {
    EnvironmentPayload p;
    {
        bool found = false;
        TRY(s, select_one(c, "SELECT name, is_global, sort_order FROM environments WHERE id = ?1", id, found));
        if (!found) return std::optional<EnvironmentPayload>{};
        Row row(s);
        p.id = id;
        TRY(name, row.text(0));
        p.name = name;
        TRY(g, row.int64(1));
        p.is_global = g != 0;
        TRY(sort, row.int64(2));
        p.sort_order = sort;
    }
    TRY(s, c.cached("SELECT key, value, secret, enabled, sort_order FROM environment_variables"
                    " WHERE environment_id = ?1 ORDER BY sort_order"));
    s.bind(1, id);
    for (;;) {
        TRY(more, s.step());
        if (!more) break;
        Row row(s);
        EnvironmentVarPayload v;
        TRY(key, row.text(0));
        v.key = key;
        TRY(value, row.text(1));
        v.value = value;
        TRY(sec, row.int64(2));
        v.secret = sec != 0;
        TRY(en, row.int64(3));
        v.enabled = en != 0;
        TRY(so, row.int64(4));
        v.sort_order = so;
        p.variables.push_back(std::move(v));
    }
    return std::optional<EnvironmentPayload>(std::move(p));
}

std::expected<std::optional<WorkspaceMetaPayload>, std::string> load_workspace_meta_payload(Connection& c, const std::string& id) {
    bool found = false;
    TRY(s, select_one(c, "SELECT name, description, visibility, settings FROM workspaces WHERE id = ?1", id, found));
    if (!found) return std::optional<WorkspaceMetaPayload>{};
    Row row(s);
    WorkspaceMetaPayload p;
    p.id = id;
    TRY(name, row.text(0));
    p.name = name;
    TRY(desc, row.opt_text(1));
    p.description = desc;
    TRY(vis, row.opt_text(2));
    p.visibility = vis.value_or("personal");
    TRY(settings, row.opt_text(3));
    Json parsed = settings ? Json::parse(*settings, nullptr, false) : Json();
    p.settings = parsed.is_object() ? parsed : Json::object();
    return std::optional<WorkspaceMetaPayload>(std::move(p));
}

namespace {

enum class Col { Text, OptText, Int, OptInt, OptFlag };
struct Field {
    const char* key;
    Col col;
};

std::expected<std::optional<Json>, std::string> load_value(Connection& c, std::string_view sql, const std::string& id,
                                                           std::initializer_list<Field> fields) {
    bool found = false;
    TRY(s, select_one(c, sql, id, found));
    if (!found) return std::optional<Json>{};
    Row row(s);
    Json o = Json::object();
    o["id"] = id;
    int i = 0;
    for (const auto& f : fields) {
        switch (f.col) {
            case Col::Text: { TRY(v, row.text(i)); o[f.key] = v; break; }
            case Col::OptText: { TRY(v, row.opt_text(i)); put_opt(o, f.key, v); break; }
            case Col::Int: { TRY(v, row.int64(i)); o[f.key] = v; break; }
            case Col::OptInt: { TRY(v, row.opt_int64(i)); put_opt(o, f.key, v); break; }
            case Col::OptFlag: { TRY(v, row.opt_int64(i)); if (v) o[f.key] = *v != 0; break; }
        }
        ++i;
    }
    return std::optional<Json>(std::move(o));
}

}  // namespace

std::expected<std::optional<Json>, std::string> load_snapshot_payload_value(Connection& c, const std::string& id) {
    return load_value(c, "SELECT request_id, name, method, url, status, data, created_at FROM snapshots WHERE id = ?1", id,
                      {{"requestId", Col::Text}, {"name", Col::Text}, {"method", Col::Text}, {"url", Col::Text},
                       {"status", Col::Int}, {"data", Col::Text}, {"createdAt", Col::Int}});
}

std::expected<std::optional<Json>, std::string> load_vault_payload_value(Connection& c, const std::string& id) {
    return load_value(c, "SELECT name, kind, config, data, sort_order FROM vaults WHERE id = ?1", id,
                      {{"name", Col::Text}, {"kind", Col::Text}, {"config", Col::Text}, {"data", Col::OptText},
                       {"sortOrder", Col::Int}});
}

std::expected<std::optional<Json>, std::string> load_mock_payload_value(Connection& c, const std::string& id) {
    return load_value(c,
                      "SELECT source_collection_id, name, description, preferred_port, default_scenario_id, config,"
                      " sort_order FROM mocks WHERE id = ?1 AND deleted_at IS NULL",
                      id,
                      {{"sourceCollectionId", Col::OptText}, {"name", Col::Text}, {"description", Col::Text},
                       {"preferredPort", Col::Int}, {"defaultScenarioId", Col::OptText}, {"config", Col::Text},
                       {"sortOrder", Col::Int}});
}

std::expected<std::optional<Json>, std::string> load_mock_scenario_payload_value(Connection& c, const std::string& id) {
    return load_value(c, "SELECT mock_id, name, script, examples, sort_order FROM mock_scenarios WHERE id = ?1", id,
                      {{"mockId", Col::Text}, {"name", Col::Text}, {"script", Col::Text}, {"examples", Col::Text},
                       {"sortOrder", Col::Int}});
}

std::expected<std::optional<Json>, std::string> load_oauth2_profile_payload_value(Connection& c, const std::string& id) {
    return load_value(c,
                      "SELECT name, grant_type, auth_url, token_url, refresh_token_url, client_id, client_secret,"
                      " redirect_uri, scope, state, client_auth, header_prefix, username, password,"
                      " auth_request_params, token_request_params, refresh_request_params, use_browser"
                      " FROM oauth2_profiles WHERE id = ?1",
                      id,
                      {{"name", Col::Text}, {"grantType", Col::OptText}, {"authUrl", Col::Text},
                       {"tokenUrl", Col::OptText}, {"refreshTokenUrl", Col::OptText}, {"clientId", Col::Text},
                       {"clientSecret", Col::OptText}, {"redirectUri", Col::Text}, {"scope", Col::OptText},
                       {"state", Col::OptText}, {"clientAuth", Col::OptText}, {"headerPrefix", Col::OptText},
                       {"username", Col::OptText}, {"password", Col::OptText}, {"authRequestParams", Col::OptText},
                       {"tokenRequestParams", Col::OptText}, {"refreshRequestParams", Col::OptText},
                       {"useBrowser", Col::OptFlag}});
}

}  // namespace brevane_lib::infrastructure::sync
