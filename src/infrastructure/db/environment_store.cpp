#include "infrastructure/db/environment_store.hpp"
#include "infrastructure/db/ordered_rows.hpp"

#include <openssl/rand.h>

#include <cstdio>

#include "infrastructure/sync/change_log.hpp"
#include "support/expected/try.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::db {

namespace sj = support::json;

std::string random_uuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::expected<SaveEnvVariableArgs, std::string> read_save_env_variable_args(const Json& v) {
    auto r = sj::RecordReader::open(v, "SaveEnvVariableArgs", {"id", "key", "value", "secret", "enabled", "sortOrder"});
    if (!r) return std::unexpected(r.error());
    SaveEnvVariableArgs a;
    a.id = BREVANE_TRY(r->opt_text("id"));
    a.key = BREVANE_TRY(r->req_text("key"));
    a.value = BREVANE_TRY(r->req_text("value"));
    std::optional<bool> f;
    f = BREVANE_TRY(r->opt_flag("secret"));
    a.secret = f.value_or(false);
    f = BREVANE_TRY(r->opt_flag("enabled"));
    a.enabled = f.value_or(true);
    a.sort_order = BREVANE_TRY(r->req_i64("sortOrder"));
    return a;
}

std::expected<SaveEnvironmentArgs, std::string> read_save_environment_args(const Json& v) {
    auto r = sj::RecordReader::open(v, "SaveEnvironmentArgs",
                                    {"id", "workspaceId", "name", "isGlobal", "sortOrder", "variables"});
    if (!r) return std::unexpected(r.error());
    SaveEnvironmentArgs a;
    a.id = BREVANE_TRY(r->req_text("id"));
    a.workspace_id = BREVANE_TRY(r->opt_text("workspaceId"));
    a.name = BREVANE_TRY(r->req_text("name"));
    std::optional<bool> g;
    g = BREVANE_TRY(r->opt_flag("isGlobal"));
    a.is_global = g.value_or(false);
    std::optional<std::int64_t> so;
    so = BREVANE_TRY(r->opt_i64("sortOrder"));
    a.sort_order = so.value_or(0);
    std::optional<std::vector<SaveEnvVariableArgs>> vars;
    vars = BREVANE_TRY(r->opt<std::vector<SaveEnvVariableArgs>>(
        "variables", sj::as_list<SaveEnvVariableArgs>(read_save_env_variable_args)));
    if (vars) a.variables = std::move(*vars);
    return a;
}

OrderedRows load_environments_ordered(Connection& c, const std::string& workspace_id) {
    using Row = nlohmann::ordered_json;
    Row out = Row::array();
    {
        auto s = c.cached(
            "SELECT id, workspace_id, name, is_global, sort_order, created_at, updated_at FROM environments"
            " WHERE workspace_id = ?1 ORDER BY sort_order");
        if (!s) return std::unexpected(s.error());
        s->bind(1, workspace_id);
        for (;;) {
            auto r = s->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            out.push_back(Row{{"id", s->text(0)},
                              {"workspace_id", s->is_null(1) ? Row(nullptr) : Row(s->text(1))},
                              {"name", s->text(2)},
                              {"is_global", s->int64(3) != 0},
                              {"sort_order", s->int64(4)},
                              {"created_at", s->int64(5)},
                              {"updated_at", s->int64(6)},
                              {"variables", Row::array()}});
        }
    }
    auto v = c.cached(
        "SELECT id, environment_id, key, value, secret, enabled, sort_order FROM environment_variables"
        " WHERE environment_id = ?1 ORDER BY sort_order");
    if (!v) return std::unexpected(v.error());
    for (auto& env : out) {
        v->bind(1, env["id"].get<std::string>());
        for (;;) {
            auto r = v->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            env["variables"].push_back(Row{{"id", v->text(0)},
                                           {"environment_id", v->text(1)},
                                           {"key", v->text(2)},
                                           {"value", v->text(3)},
                                           {"secret", v->int64(4) != 0},
                                           {"enabled", v->int64(5) != 0},
                                           {"sort_order", v->int64(6)}});
        }
        v->reset();
    }
    return out;
}

std::expected<Json, std::string> load_environments(Connection& c, const std::string& workspace_id) {
    auto r = load_environments_ordered(c, workspace_id);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}

std::expected<std::vector<Changed>, std::string> save_environment(Connection& c, const SaveEnvironmentArgs& a,
                                                                  std::int64_t now,
                                                                  const std::function<std::string()>& make_id) {
    if (!a.workspace_id) return std::unexpected(std::string("environment must belong to a workspace"));
    const std::string& ws = *a.workspace_id;
    return in_immediate(c, [&]() -> std::expected<std::vector<Changed>, std::string> {
        auto exists = c.cached("SELECT 1 FROM environments WHERE id = ?1");
        if (!exists) return std::unexpected(exists.error());
        auto found = query_exists_row(*exists, {a.id});
        if (!found) return std::unexpected(found.error());
        if (auto r =
                c.run("INSERT INTO environments (id, workspace_id, name, is_global, sort_order, created_at, updated_at)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(id) DO UPDATE SET workspace_id = ?2,"
                      " name = ?3, is_global = ?4, sort_order = ?5, updated_at = ?6",
                      {a.id, ws, a.name, std::int64_t{a.is_global}, a.sort_order, now});
            !r)
            return std::unexpected(r.error());
        if (auto r = c.run("DELETE FROM environment_variables WHERE environment_id = ?1", {a.id}); !r)
            return std::unexpected(r.error());
        for (const auto& var : a.variables) {
            if (auto r = c.run("INSERT INTO environment_variables (id, environment_id, key, value, secret, enabled,"
                               " sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               {var.id ? *var.id : make_id(), a.id, var.key, var.value, std::int64_t{var.secret},
                                std::int64_t{var.enabled}, var.sort_order});
                !r)
                return std::unexpected(r.error());
        }
        if (auto r = sync::record_local_change(c, ws, "environment", a.id, *found ? "updated" : "created"); !r)
            return std::unexpected(r.error());
        return std::vector<Changed>{{ws, "environment", a.id}};
    });
}

Result delete_environment(Connection& c, const std::string& id) {
    return in_immediate(c, [&]() -> Result {
        std::optional<std::string> ws;
        {
            auto s = c.cached("SELECT workspace_id FROM environments WHERE id = ?1");
            if (!s) return std::unexpected(s.error());
            s->bind(1, id);
            auto r = s->step();
            if (!r) return std::unexpected(r.error());
            if (*r) ws = s->opt_text(0);
        }
        if (ws)
            if (auto r = sync::record_local_change(c, *ws, "environment", id, "deleted"); !r) return r;
        return c.run("DELETE FROM environments WHERE id = ?1", {id});
    });
}

}  // namespace brevane_lib::infrastructure::db
