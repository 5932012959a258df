#include "infrastructure/db/legacy_items_backfill.hpp"

#include <set>

#include "infrastructure/db/schema.hpp"
#include "platform/log.hpp"
#include "support/expected/try.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::db {

namespace {

using Json = nlohmann::json;
template <class T>
using R = std::expected<T, std::string>;

constexpr std::string_view kTarget = "migration";

// Column reads that refuse a value of another storage class.
struct Cols {
    const Stmt& s;
    Stmt::ColumnType type(int c) const { return s.column_type(c); }
    std::string bad(int c) const {
        return std::string("Invalid column type at index: ") + std::to_string(c) + ", name: " + s.column_name(c);
    }
    R<std::string> text(int c) const {
        if (type(c) != Stmt::ColumnType::text) return std::unexpected(bad(c));
        return s.text(c);
    }
    R<std::optional<std::string>> opt_text(int c) const {
        if (type(c) == Stmt::ColumnType::null) return std::optional<std::string>{};
        if (type(c) != Stmt::ColumnType::text) return std::unexpected(bad(c));
        return std::optional<std::string>(s.text(c));
    }
    R<std::int64_t> int64(int c) const {
        if (type(c) != Stmt::ColumnType::integer) return std::unexpected(bad(c));
        return s.int64(c);
    }
    R<std::optional<std::int64_t>> opt_int64(int c) const {
        if (type(c) == Stmt::ColumnType::null) return std::optional<std::int64_t>{};
        if (type(c) != Stmt::ColumnType::integer) return std::unexpected(bad(c));
        return std::optional<std::int64_t>(s.int64(c));
    }
};

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Rows of one owner; `fill` maps one row to a JSON entry.
// A child table that an old file never had holds no rows for anyone;
// treating it as an error would drop every folder of such a file.
bool child_table_missing(Connection& c, std::string_view table) { return !table_exists(c, table); }

R<Json> rows(Connection& c, std::string_view table, const std::string& sql, const std::string& owner,
             const std::function<R<Json>(const Cols&)>& fill) {
    if (child_table_missing(c, table)) return Json::array();
    auto s = BREVANE_TRY(c.prepare(sql));
    s.bind(1, owner);
    Json out = Json::array();
    for (;;) {
        auto more = BREVANE_TRY(s.step());
        if (!more) return out;
        auto entry = BREVANE_TRY(fill(Cols{s}));
        out.push_back(std::move(entry));
    }
}

R<std::optional<Json>> load_legacy_auth(Connection& c, std::string_view table, std::string_view column,
                                        const std::string& owner) {
    if (child_table_missing(c, table)) return std::optional<Json>{};
    auto s = BREVANE_TRY(
        c.prepare("SELECT auth_type, bearer_token, basic_username, basic_password, oauth2_profile_id FROM " +
                  std::string(table) + " WHERE " + std::string(column) + " = ?1"));
    s.bind(1, owner);
    auto has = BREVANE_TRY(s.step());
    if (!has) return std::optional<Json>{};
    Cols r{s};
    Json a = Json::object();
    auto type = BREVANE_TRY(r.text(0));
    a["authType"] = type;
    const char* keys[] = {"bearerToken", "basicUsername", "basicPassword", "oauth2ProfileId"};
    for (int i = 0; i < 4; ++i) {
        auto v = BREVANE_TRY(r.opt_text(i + 1));
        if (v) a[keys[i]] = *v;
    }
    return std::optional<Json>(std::move(a));
}

R<Json> load_legacy_scripts(Connection& c, std::string_view table, std::string_view column, const std::string& owner) {
    return rows(c, table,
                "SELECT script_type, content FROM " + std::string(table) + " WHERE " + std::string(column) + " = ?1",
                owner, [](const Cols& r) -> R<Json> {
                    auto t = BREVANE_TRY(r.text(0));
                    auto content = BREVANE_TRY(r.text(1));
                    return Json{{"scriptType", t}, {"content", content}};
                });
}

std::string to_text(const Json& v) { return support::json::write_canonical(v); }

}  // namespace

R<std::string> build_legacy_folder_data(Connection& c, const std::string& id,
                                        const std::optional<std::string>& description) {
    auto auth = BREVANE_TRY(load_legacy_auth(c, "collection_auth", "collection_id", id));
    auto vars =
        BREVANE_TRY(rows(c, "collection_variables",
                         "SELECT key, value, sort_order, enabled, secret, description FROM collection_variables"
                         " WHERE collection_id = ?1 ORDER BY sort_order",
                         id, [](const Cols& r) -> R<Json> {
                             auto k = BREVANE_TRY(r.text(0));
                             auto v = BREVANE_TRY(r.text(1));
                             auto so = BREVANE_TRY(r.int64(2));
                             auto en = BREVANE_TRY(r.int64(3));
                             auto sec = BREVANE_TRY(r.int64(4));
                             auto d = BREVANE_TRY(r.opt_text(5));
                             return Json{{"key", k},           {"value", v},         {"sortOrder", so},
                                         {"enabled", en != 0}, {"secret", sec != 0}, {"description", opt_json(d)}};
                         }));
    auto scripts = BREVANE_TRY(load_legacy_scripts(c, "collection_scripts", "collection_id", id));
    Json data = Json::object();
    if (description) data["description"] = *description;
    if (auth) data["auth"] = *auth;
    if (!vars.empty()) data["variables"] = std::move(vars);
    if (!scripts.empty()) data["scripts"] = std::move(scripts);
    return to_text(data);
}

R<std::pair<std::string, Json>> build_legacy_request_data(Connection& c, const std::string& id) {
    if (child_table_missing(c, "requests"))
        return std::pair<std::string, Json>{"http", Json{{"bodyType", "none"}, {"method", "GET"}, {"url", ""}}};
    auto s = BREVANE_TRY(
        c.prepare("SELECT protocol, method, url, body_type, raw_content_type, body, body_schema FROM requests"
                  " WHERE id = ?1"));
    s.bind(1, id);
    auto has = BREVANE_TRY(s.step());
    if (!has) return std::pair<std::string, Json>{"http", Json{{"bodyType", "none"}, {"method", "GET"}, {"url", ""}}};
    Cols r{s};
    auto kind = BREVANE_TRY(r.text(0));
    auto method = BREVANE_TRY(r.text(1));
    auto url = BREVANE_TRY(r.text(2));
    auto body_type = BREVANE_TRY(r.text(3));
    auto raw_ct = BREVANE_TRY(r.opt_text(4));
    auto body = BREVANE_TRY(r.opt_text(5));
    auto schema = BREVANE_TRY(r.opt_text(6));
    if (kind == "markdown") return std::pair{kind, Json{{"content", body.value_or("")}}};
    if (kind == "loadtest") {
        Json obj = body ? Json::parse(*body, nullptr, false) : Json();
        if (!obj.is_object()) obj = Json::object();
        obj["method"] = method;
        obj["url"] = url;
        return std::pair{kind, obj};
    }
    Json d = Json::object();
    d["method"] = method;
    d["url"] = url;
    d["bodyType"] = body_type;
    if (raw_ct) d["rawContentType"] = *raw_ct;
    if (body) d["body"] = *body;
    if (schema) d["bodySchema"] = *schema;
    auto headers =
        BREVANE_TRY(rows(c, "request_headers",
                         "SELECT key, value, description, enabled, is_default, sort_order FROM request_headers"
                         " WHERE request_id = ?1 ORDER BY sort_order",
                         id, [](const Cols& r) -> R<Json> {
                             auto k = BREVANE_TRY(r.text(0));
                             auto v = BREVANE_TRY(r.text(1));
                             auto desc = BREVANE_TRY(r.opt_text(2));
                             auto en = BREVANE_TRY(r.int64(3));
                             auto def = BREVANE_TRY(r.int64(4));
                             auto so = BREVANE_TRY(r.int64(5));
                             return Json{{"key", k},
                                         {"value", v},
                                         {"description", opt_json(desc)},
                                         {"enabled", en != 0},
                                         {"isDefault", def != 0},
                                         {"sortOrder", so}};
                         }));
    auto params = BREVANE_TRY(rows(c, "request_params",
                                   "SELECT param_type, key, value, description, enabled, sort_order FROM request_params"
                                   " WHERE request_id = ?1 ORDER BY sort_order",
                                   id, [](const Cols& r) -> R<Json> {
                                       auto t = BREVANE_TRY(r.text(0));
                                       auto k = BREVANE_TRY(r.text(1));
                                       auto v = BREVANE_TRY(r.text(2));
                                       auto desc = BREVANE_TRY(r.opt_text(3));
                                       auto en = BREVANE_TRY(r.int64(4));
                                       auto so = BREVANE_TRY(r.int64(5));
                                       return Json{{"paramType", t},     {"key", k},
                                                   {"value", v},         {"description", opt_json(desc)},
                                                   {"enabled", en != 0}, {"sortOrder", so}};
                                   }));
    auto body_params =
        BREVANE_TRY(rows(c, "request_body_params",
                         "SELECT param_type, key, value, description, field_type, file_path, enabled, sort_order"
                         " FROM request_body_params WHERE request_id = ?1 ORDER BY sort_order",
                         id, [](const Cols& r) -> R<Json> {
                             auto t = BREVANE_TRY(r.text(0));
                             auto k = BREVANE_TRY(r.text(1));
                             auto v = BREVANE_TRY(r.text(2));
                             auto desc = BREVANE_TRY(r.opt_text(3));
                             auto ft = BREVANE_TRY(r.text(4));
                             auto fp = BREVANE_TRY(r.opt_text(5));
                             auto en = BREVANE_TRY(r.int64(6));
                             auto so = BREVANE_TRY(r.int64(7));
                             return Json{{"paramType", t},     {"key", k},
                                         {"value", v},         {"description", opt_json(desc)},
                                         {"fieldType", ft},    {"filePath", opt_json(fp)},
                                         {"enabled", en != 0}, {"sortOrder", so}};
                         }));
    auto auth = BREVANE_TRY(load_legacy_auth(c, "request_auth", "request_id", id));
    auto scripts = BREVANE_TRY(load_legacy_scripts(c, "request_scripts", "request_id", id));
    auto messages =
        BREVANE_TRY(rows(c, "request_saved_messages",
                         "SELECT name, content, sort_order FROM request_saved_messages WHERE request_id = ?1"
                         " ORDER BY sort_order",
                         id, [](const Cols& r) -> R<Json> {
                             auto n = BREVANE_TRY(r.text(0));
                             auto ct = BREVANE_TRY(r.text(1));
                             auto so = BREVANE_TRY(r.int64(2));
                             return Json{{"name", n}, {"content", ct}, {"sortOrder", so}};
                         }));
    if (!headers.empty()) d["headers"] = std::move(headers);
    if (!params.empty()) d["params"] = std::move(params);
    if (!body_params.empty()) d["bodyParams"] = std::move(body_params);
    if (auth) d["auth"] = *auth;
    if (!scripts.empty()) d["scripts"] = std::move(scripts);
    if (!messages.empty()) d["savedMessages"] = std::move(messages);
    return std::pair{kind, d};
}

namespace {

struct Node {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name, type;
    std::optional<std::string> description;
    std::int64_t sort_order = 0, created_at = 0, updated_at = 0;
    std::optional<std::int64_t> deleted_at;
};

R<std::vector<Node>> read_nodes(Connection& c) {
    auto s = BREVANE_TRY(
        c.prepare("SELECT id, parent_id, name, type, description, sort_order, created_at, updated_at, deleted_at"
                  " FROM collections ORDER BY created_at ASC, id ASC"));
    std::vector<Node> out;
    for (;;) {
        auto more = BREVANE_TRY(s.step());
        if (!more) return out;
        Cols r{s};
        Node n;
        auto id = BREVANE_TRY(r.text(0));
        n.id = id;
        auto p = BREVANE_TRY(r.opt_text(1));
        n.parent_id = p;
        auto name = BREVANE_TRY(r.text(2));
        n.name = name;
        auto type = BREVANE_TRY(r.text(3));
        n.type = type;
        auto d = BREVANE_TRY(r.opt_text(4));
        n.description = d;
        auto so = BREVANE_TRY(r.int64(5));
        n.sort_order = so;
        auto ca = BREVANE_TRY(r.int64(6));
        n.created_at = ca;
        auto ua = BREVANE_TRY(r.int64(7));
        n.updated_at = ua;
        auto da = BREVANE_TRY(r.opt_int64(8));
        n.deleted_at = da;
        out.push_back(std::move(n));
    }
}

std::vector<Node> parents_first(std::vector<Node> pending) {
    std::set<std::string> placed;
    std::vector<Node> out;
    while (!pending.empty()) {
        std::vector<Node> next;
        bool any = false;
        for (auto& n : pending) {
            if (!n.parent_id || placed.count(*n.parent_id)) {
                placed.insert(n.id);
                out.push_back(std::move(n));
                any = true;
            } else {
                next.push_back(std::move(n));
            }
        }
        if (!any) {
            for (auto& n : next) {
                platform::log_warn(kTarget, "0021_items: collection " + n.id +
                                                " is part of an unresolvable parent cycle — treating as a root");
                n.parent_id.reset();
                out.push_back(std::move(n));
            }
            break;
        }
        pending = std::move(next);
    }
    return out;
}

// A tree node whose own workspace is NULL lands in the empty workspace, as
// an orphan request does, instead of failing the NOT NULL column.
constexpr std::string_view kInsertNode =
    "INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)"
    " VALUES (?1, COALESCE((SELECT workspace_id FROM collections WHERE id = ?1), ''), ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
    " ON CONFLICT(id) DO NOTHING";

Result move_sync_bookkeeping(Connection& c) {
    if (!table_exists(c, "sync_state")) return {};
    struct St {
        std::string w, e;
        std::int64_t version, deleted;
        std::optional<std::string> payload, actor_name, actor_id, prev;
        std::optional<std::int64_t> updated;
    };
    std::vector<St> all;
    {
        auto s = BREVANE_TRY(
            c.prepare("SELECT workspace_id, entity_id, entity_type, published_version, published_payload,"
                      " remote_deleted, remote_actor_name, remote_actor_id, remote_updated_at, prev_published_payload"
                      " FROM sync_state WHERE entity_type IN ('collection', 'request')"));
        for (;;) {
            auto more = BREVANE_TRY(s.step());
            if (!more) break;
            Cols r{s};
            St st;
            auto w = BREVANE_TRY(r.text(0));
            st.w = w;
            auto e = BREVANE_TRY(r.text(1));
            st.e = e;
            auto t = BREVANE_TRY(r.text(2));
            (void)t;
            auto v = BREVANE_TRY(r.int64(3));
            st.version = v;
            auto p = BREVANE_TRY(r.opt_text(4));
            st.payload = p;
            auto d = BREVANE_TRY(r.int64(5));
            st.deleted = d;
            auto an = BREVANE_TRY(r.opt_text(6));
            st.actor_name = an;
            auto ai = BREVANE_TRY(r.opt_text(7));
            st.actor_id = ai;
            auto u = BREVANE_TRY(r.opt_int64(8));
            st.updated = u;
            auto pp = BREVANE_TRY(r.opt_text(9));
            st.prev = pp;
            all.push_back(std::move(st));
        }
    }
    auto opt = [](const auto& v) { return v ? Value(*v) : Value(std::monostate{}); };
    for (const auto& st : all) {
        if (auto r = c.run("INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version,"
                           " published_payload, remote_deleted, remote_actor_name, remote_actor_id, remote_updated_at,"
                           " prev_published_payload) VALUES (?1, 'item', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
                           " ON CONFLICT(workspace_id, entity_type, entity_id) DO UPDATE SET"
                           " published_version = MAX(published_version, excluded.published_version),"
                           " published_payload = excluded.published_payload",
                           {st.w, st.e, st.version, opt(st.payload), st.deleted, opt(st.actor_name), opt(st.actor_id),
                            opt(st.updated), opt(st.prev)});
            !r)
            return r;
    }
    if (auto r = c.exec("DELETE FROM sync_state WHERE entity_type IN ('collection', 'request')"); !r) return r;
    if (!table_exists(c, "change_log")) return {};
    return c.exec(
        "DELETE FROM change_log WHERE entity_type IN ('collection', 'request') AND pushed_at IS NOT NULL;"
        "UPDATE change_log SET entity_type = 'item' WHERE entity_type IN ('collection', 'request') AND pushed_at IS "
        "NULL;");
}

Result rebuild_referencing_tables(Connection& c) {
    // Rows whose request was not carried over would fail the reference;
    // their own child rows go with them.
    if (table_exists(c, "snapshots")) {
        if (auto r = c.exec(
                "DELETE FROM snapshots WHERE request_id NOT IN (SELECT id FROM items);"
                "DROP TABLE IF EXISTS snapshots_new;"
                "CREATE TABLE snapshots_new (id TEXT PRIMARY KEY, request_id TEXT NOT NULL REFERENCES items(id)"
                " ON DELETE CASCADE, workspace_id TEXT, name TEXT NOT NULL DEFAULT '', method TEXT NOT NULL DEFAULT"
                " 'GET', url TEXT NOT NULL DEFAULT '', status INTEGER NOT NULL DEFAULT 0, data TEXT NOT NULL,"
                " created_at INTEGER NOT NULL);"
                "INSERT INTO snapshots_new (id, request_id, workspace_id, name, method, url, status, data, created_at)"
                " SELECT id, request_id, workspace_id, name, method, url, status, data, created_at FROM snapshots;"
                "DROP TABLE snapshots;"
                "ALTER TABLE snapshots_new RENAME TO snapshots;"
                "CREATE INDEX IF NOT EXISTS idx_snapshots_request ON snapshots(request_id);");
            !r)
            return r;
    }
    if (table_exists(c, "responses")) {
        if (auto r =
                c.exec("DELETE FROM responses WHERE request_id NOT IN (SELECT id FROM items);"
                       "DELETE FROM response_headers WHERE response_id NOT IN (SELECT id FROM responses);"
                       "DELETE FROM response_test_results WHERE response_id NOT IN (SELECT id FROM responses);"
                       "DELETE FROM response_cookies WHERE response_id NOT IN (SELECT id FROM responses);"
                       "DROP TABLE IF EXISTS responses_new;"
                       "CREATE TABLE responses_new (id TEXT PRIMARY KEY, request_id TEXT NOT NULL REFERENCES items(id)"
                       " ON DELETE CASCADE, status INTEGER NOT NULL, body TEXT, elapsed_ms INTEGER NOT NULL DEFAULT 0,"
                       " size INTEGER NOT NULL DEFAULT 0, saved_at INTEGER NOT NULL);"
                       "INSERT INTO responses_new (id, request_id, status, body, elapsed_ms, size, saved_at)"
                       " SELECT id, request_id, status, body, elapsed_ms, size, saved_at FROM responses;"
                       "DROP TABLE responses;"
                       "ALTER TABLE responses_new RENAME TO responses;"
                       "CREATE INDEX IF NOT EXISTS idx_responses_request ON responses(request_id);");
            !r)
            return r;
    }
    return {};
}

}  // namespace

Result backfill_legacy_items(Connection& c) {
    if (!table_exists(c, "collections")) return {};
    platform::log_info(kTarget, "0021_items: backfilling legacy collections/requests into items");
    auto nodes = BREVANE_TRY(read_nodes(c));
    std::set<std::string> known;
    for (const auto& n : nodes) known.insert(n.id);
    for (auto& n : nodes) {
        if (n.parent_id && !known.count(*n.parent_id)) {
            platform::log_warn(kTarget, "0021_items: collection " + n.id + " has parent_id " + *n.parent_id +
                                            " which does not exist — treating as a root");
            n.parent_id.reset();
        }
    }
    auto ordered = parents_first(std::move(nodes));
    std::set<std::string> migrated_ids;
    std::int64_t migrated = 0, skipped = 0;
    for (auto& n : ordered) {
        if (n.deleted_at) {
            ++skipped;
            continue;
        }
        if (n.parent_id && !migrated_ids.count(*n.parent_id)) {
            platform::log_warn(kTarget, "0021_items: " + n.id + "'s parent " + *n.parent_id +
                                            " was skipped during migration (soft-deleted or malformed) — treating " +
                                            n.id + " as a root");
            n.parent_id.reset();
        }
        std::string kind, data;
        std::int64_t created = n.created_at, updated = n.updated_at;
        if (n.type == "folder") {
            auto d = build_legacy_folder_data(c, n.id, n.description);
            if (!d) {
                platform::log_warn(kTarget,
                                   "0021_items: skipping malformed folder collection " + n.id + ": " + d.error());
                ++skipped;
                continue;
            }
            kind = "folder";
            data = std::move(*d);
        } else if (n.type == "request") {
            auto d = build_legacy_request_data(c, n.id);
            if (!d) {
                platform::log_warn(kTarget, "0021_items: skipping malformed request node " + n.id + ": " + d.error());
                ++skipped;
                continue;
            }
            kind = d->first;
            data = to_text(d->second);
            bool has = false;
            auto s = BREVANE_TRY(c.prepare(child_table_missing(c, "requests")
                                               ? "SELECT 1 WHERE 0"
                                               : "SELECT created_at, updated_at FROM requests WHERE id = ?1"));
            if (s.parameter_count() > 0) s.bind(1, n.id);
            auto step = BREVANE_TRY(s.step());
            has = step;
            if (has) {
                Cols r{s};
                auto ca = BREVANE_TRY(r.opt_int64(0));
                auto ua = BREVANE_TRY(r.opt_int64(1));
                created = ca.value_or(n.created_at);
                updated = ua.value_or(n.updated_at);
            }
        } else {
            platform::log_warn(kTarget, "0021_items: skipping collection " + n.id + " of unknown type " + n.type);
            ++skipped;
            continue;
        }
        Value parent = n.parent_id ? Value(*n.parent_id) : Value(std::monostate{});
        if (auto r = c.run(kInsertNode, {n.id, parent, kind, n.name, n.sort_order, data, created, updated}); !r)
            return r;
        migrated_ids.insert(n.id);
        ++migrated;
    }

    std::vector<std::string> orphans;
    if (!child_table_missing(c, "requests")) {
        auto s = BREVANE_TRY(
            c.prepare("SELECT r.id FROM requests r LEFT JOIN collections col ON col.id = r.id AND col.type = 'request'"
                      " WHERE col.id IS NULL"));
        for (;;) {
            auto more = BREVANE_TRY(s.step());
            if (!more) break;
            auto id = BREVANE_TRY((Cols{s}.text(0)));
            orphans.push_back(id);
        }
    }
    for (const auto& id : orphans) {
        auto d = build_legacy_request_data(c, id);
        if (!d) {
            platform::log_warn(kTarget, "0021_items: skipping malformed orphan request " + id + ": " + d.error());
            ++skipped;
            continue;
        }
        auto s = BREVANE_TRY(
            c.prepare("SELECT collection_id, name, created_at, updated_at, workspace_id FROM requests WHERE id = ?1"));
        s.bind(1, id);
        auto has = BREVANE_TRY(s.step());
        if (!has) continue;
        Cols r{s};
        auto col = BREVANE_TRY(r.opt_text(0));
        auto name = BREVANE_TRY(r.text(1));
        auto ca = BREVANE_TRY(r.int64(2));
        auto ua = BREVANE_TRY(r.int64(3));
        auto ws = BREVANE_TRY(r.opt_text(4));
        std::optional<std::string> parent;
        if (col) {
            auto found = BREVANE_TRY(c.scalar_int("SELECT COUNT(*) FROM items WHERE id = ?1", {*col}));
            if (found > 0) {
                parent = col;
            } else {
                platform::log_warn(kTarget, "0021_items: orphan request " + id + " has collection_id " + *col +
                                                " which does not exist — treating as a root");
            }
        }
        if (auto ins = c.run("INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at,"
                             " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8) ON CONFLICT(id) DO NOTHING",
                             {id, ws.value_or(""), parent ? Value(*parent) : Value(std::monostate{}), d->first, name,
                              to_text(d->second), ca, ua});
            !ins)
            return ins;
        ++migrated;
    }
    platform::log_info(
        kTarget, "0021_items: migrated " + std::to_string(migrated) + " node(s), skipped " + std::to_string(skipped));

    if (auto r = move_sync_bookkeeping(c); !r) return r;
    if (auto r = rebuild_referencing_tables(c); !r) return r;
    return c.exec(
        "DROP TABLE IF EXISTS collection_auth; DROP TABLE IF EXISTS collection_variables;"
        "DROP TABLE IF EXISTS collection_scripts; DROP TABLE IF EXISTS request_headers;"
        "DROP TABLE IF EXISTS request_params; DROP TABLE IF EXISTS request_body_params;"
        "DROP TABLE IF EXISTS request_auth; DROP TABLE IF EXISTS request_scripts;"
        "DROP TABLE IF EXISTS request_saved_messages; DROP TABLE IF EXISTS requests; DROP TABLE IF EXISTS "
        "collections;");
}

Result run_items_backfill(Connection& c) {
    // Foreign keys cannot change inside a transaction: off around it, so
    // dropping the legacy tables cascades nothing, and checked before commit.
    if (auto r = c.exec("PRAGMA foreign_keys=OFF;"); !r) return r;
    auto restore = [&c] { (void)c.exec("PRAGMA foreign_keys=ON;"); };
    auto tx = Transaction::begin(c, Transaction::Kind::Deferred);
    if (!tx) {
        restore();
        return std::unexpected(tx.error());
    }
    auto r = backfill_legacy_items(c);
    if (r) {
        for (std::string_view t :
             {"items", "snapshots", "responses", "response_headers", "response_test_results", "response_cookies"}) {
            if (!table_exists(c, t)) continue;
            auto bad = c.scalar_int("SELECT COUNT(*) FROM pragma_foreign_key_check(?1)", {std::string(t)});
            if (!bad) {
                r = std::unexpected(bad.error());
                break;
            }
            if (*bad > 0) {
                r = std::unexpected("legacy items backfill left " + std::to_string(*bad) + " rows of " +
                                    std::string(t) + " with a missing reference");
                break;
            }
        }
    }
    if (r)
        r = tx->commit();
    else
        tx->rollback();
    restore();
    return r;
}

}  // namespace brevane_lib::infrastructure::db
