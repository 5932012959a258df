#include "infrastructure/db/workspace_store.hpp"
#include "infrastructure/db/ordered_rows.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "infrastructure/sync/change_log.hpp"
#include "support/expected/try.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::db {

namespace sj = support::json;

namespace {

Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(std::monostate{}); }

std::expected<std::optional<std::string>, std::string> setting(Connection& c, const std::string& key) {
    auto s = c.cached("SELECT value FROM settings WHERE key = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, key);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>{};
    return s->opt_text(0);
}

Result put_setting(Connection& c, const std::string& key, const std::string& value) {
    return c.run("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", {key, value});
}

std::expected<std::vector<std::string>, std::string> ids(Connection& c, std::string_view sql, const std::string& w) {
    auto s = c.cached(sql);
    if (!s) return std::unexpected(s.error());
    s->bind(1, w);
    std::vector<std::string> out;
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        out.push_back(s->text(0));
    }
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

}  // namespace

OrderedRows load_workspaces_ordered(Connection& c, const std::optional<std::string>& account_id) {
    using Row = nlohmann::ordered_json;
    auto s = c.cached(
        "SELECT id, name, created_at, updated_at, description, visibility, team_id, account_id, settings"
        " FROM workspaces WHERE account_id IS ?1 ORDER BY created_at");
    if (!s) return std::unexpected(s.error());
    s->bind(1, account_id);
    Row out = Row::array();
    auto text_or_null = [&](int i) { return s->is_null(i) ? Row(nullptr) : Row(s->text(i)); };
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        out.push_back(Row{{"id", s->text(0)},
                          {"name", s->text(1)},
                          {"created_at", s->int64(2)},
                          {"updated_at", s->int64(3)},
                          {"description", text_or_null(4)},
                          {"visibility", s->text(5)},
                          {"team_id", text_or_null(6)},
                          {"account_id", text_or_null(7)},
                          {"settings", s->text(8)}});
    }
}

std::expected<Json, std::string> load_workspaces(Connection& c, const std::optional<std::string>& account_id) {
    auto r = load_workspaces_ordered(c, account_id);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
}

std::expected<std::vector<Changed>, std::string> save_workspace(Connection& c, const SaveWorkspaceArgs& a,
                                                                std::int64_t now) {
    return in_immediate(c, [&]() -> std::expected<std::vector<Changed>, std::string> {
        auto exists = c.cached("SELECT 1 FROM workspaces WHERE id = ?1");
        if (!exists) return std::unexpected(exists.error());
        auto found = query_exists_row(*exists, {a.id});
        if (!found) return std::unexpected(found.error());
        std::optional<std::string> settings;
        if (a.settings) {
            auto parsed = sj::parse_strict(*a.settings);
            if (!parsed) return std::unexpected("invalid workspace settings: " + parsed.error());
            if (!parsed->is_object())
                return std::unexpected(std::string("invalid workspace settings: expected a JSON object"));
            settings = sj::write_canonical(*parsed);
        }
        if (auto r =
                c.run("INSERT INTO workspaces (id, name, created_at, updated_at, description, visibility, team_id,"
                      " account_id, settings) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, COALESCE(?8, '{}'))"
                      " ON CONFLICT(id) DO UPDATE SET name = ?2, updated_at = ?3, description = ?4, visibility = ?5,"
                      " team_id = ?6, account_id = COALESCE(?7, workspaces.account_id),"
                      " settings = COALESCE(?8, workspaces.settings)",
                      {a.id, a.name, now, opt(a.description), a.visibility, opt(a.team_id), opt(a.account_id),
                       opt(settings)});
            !r)
            return std::unexpected(r.error());
        if (!*found) return std::vector<Changed>{};
        if (auto r = sync::record_local_change(c, a.id, "workspace", a.id, "updated"); !r)
            return std::unexpected(r.error());
        return std::vector<Changed>{{a.id, "workspace", a.id}};
    });
}

std::expected<WorkspaceRowsRemoved, std::string> delete_workspace_rows(Connection& c, const std::string& w) {
    WorkspaceRowsRemoved out;
    out.vault_ids = BREVANE_TRY(ids(c, "SELECT id FROM vaults WHERE workspace_id = ?1", w));
    out.mock_ids = BREVANE_TRY(ids(c, "SELECT id FROM mocks WHERE workspace_id = ?1", w));
    out.profile_ids = BREVANE_TRY(ids(c, "SELECT id FROM oauth2_profiles WHERE workspace_id = ?1", w));
    for (std::string_view sql : {
             "DELETE FROM items WHERE workspace_id = ?1",
             "DELETE FROM environments WHERE workspace_id = ?1",
             "DELETE FROM oauth2_tokens WHERE profile_id IN (SELECT id FROM oauth2_profiles WHERE workspace_id = ?1)",
             "DELETE FROM oauth2_profiles WHERE workspace_id = ?1",
             "DELETE FROM history WHERE workspace_id = ?1",
         })
        if (auto r = c.run(sql, {w}); !r) return std::unexpected(r.error());
    for (const auto& m : out.mock_ids) {
        if (auto r = c.run("DELETE FROM mock_state WHERE mock_id = ?1", {m}); !r) return std::unexpected(r.error());
        if (auto r = c.run("DELETE FROM mock_share WHERE mock_id = ?1", {m}); !r) return std::unexpected(r.error());
    }
    for (std::string_view sql : {
             "DELETE FROM mock_scenarios WHERE workspace_id = ?1",
             "DELETE FROM mocks WHERE workspace_id = ?1",
             "DELETE FROM vaults WHERE workspace_id = ?1",
             "DELETE FROM change_log WHERE workspace_id = ?1",
             "DELETE FROM sync_state WHERE workspace_id = ?1",
         })
        if (auto r = c.run(sql, {w}); !r) return std::unexpected(r.error());
    std::optional<std::string> link;
    link = BREVANE_TRY(setting(c, "sync_link_" + w));
    std::vector<std::string> keys = {"sync_link_" + w, "active_environment_" + w};
    if (link) keys.push_back("sync_cursor_" + *link);
    for (const auto& k : keys)
        if (auto r = c.run("DELETE FROM settings WHERE key = ?1", {k}); !r) return std::unexpected(r.error());
    if (auto r = c.run("DELETE FROM workspaces WHERE id = ?1", {w}); !r) return std::unexpected(r.error());
    return out;
}

Result delete_workspace(Connection& c, const std::string& id, std::span<const WorkspaceCleanup> cleanups) {
    auto removed = in_immediate(c, [&] { return delete_workspace_rows(c, id); });
    if (!removed) return std::unexpected(removed.error());
    for (const auto& cleanup : cleanups) cleanup(*removed);
    return {};
}

std::expected<std::vector<std::string>, std::string> dedupe_workspaces(Connection& c) {
    struct Ws {
        std::string id, name, visibility;
        std::optional<std::string> account, team, link;
        std::int64_t created = 0, content = 0;
    };
    std::vector<Ws> all;
    {
        auto s = c.cached(
            "SELECT id, name, account_id, team_id, visibility, created_at FROM workspaces ORDER BY created_at, id");
        if (!s) return std::unexpected(s.error());
        for (;;) {
            auto r = s->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            all.push_back(
                {s->text(0), s->text(1), s->text(4), s->opt_text(2), s->opt_text(3), std::nullopt, s->int64(5), 0});
        }
    }
    for (auto& w : all) {
        std::optional<std::string> link;
        link = BREVANE_TRY(setting(c, "sync_link_" + w.id));
        if (link && !trim(*link).empty()) w.link = trim(*link);
        // History counts as content: removing a workspace would delete it.
        w.content = BREVANE_TRY(
            c.scalar_int("SELECT (SELECT COUNT(*) FROM items WHERE workspace_id = ?1) + (SELECT COUNT(*) FROM"
                         " environments WHERE workspace_id = ?1) + (SELECT COUNT(*) FROM vaults WHERE workspace_id ="
                         " ?1) + (SELECT COUNT(*) FROM mocks WHERE workspace_id = ?1) + (SELECT COUNT(*) FROM"
                         " oauth2_profiles WHERE workspace_id = ?1) + (SELECT COUNT(*) FROM history WHERE"
                         " workspace_id = ?1)",
                         {w.id}));
    }
    struct Entry {
        const Ws* removed;
        const Ws* survivor;
        std::optional<std::string> link;
    };
    std::vector<Entry> entries;
    std::set<std::string> chosen;

    std::map<std::pair<std::optional<std::string>, std::string>, std::vector<const Ws*>> by_link;
    for (const auto& w : all)
        if (w.link) by_link[{w.account, *w.link}].push_back(&w);
    for (auto& [_, g] : by_link) {
        if (g.size() < 2) continue;
        std::sort(g.begin(), g.end(), [](const Ws* a, const Ws* b) {
            return std::tuple(-a->content, a->created, a->id) < std::tuple(-b->content, b->created, b->id);
        });
        for (std::size_t i = 1; i < g.size(); ++i)
            if (g[i]->content == 0 && chosen.insert(g[i]->id).second) entries.push_back({g[i], g[0], g[i]->link});
    }

    std::map<std::optional<std::string>, std::vector<const Ws*>> defaults;
    for (const auto& w : all)
        if (w.visibility == "personal" && !w.team && trim(w.name) == "My Workspace" && w.content == 0)
            defaults[w.account].push_back(&w);
    for (auto& [_, g] : defaults) {
        if (g.size() < 2) continue;
        std::sort(g.begin(), g.end(), [](const Ws* a, const Ws* b) {
            return std::tuple(!a->link, a->created, a->id) < std::tuple(!b->link, b->created, b->id);
        });
        for (std::size_t i = 1; i < g.size(); ++i)
            if (!g[i]->link && chosen.insert(g[i]->id).second) entries.push_back({g[i], g[0], std::nullopt});
    }
    if (entries.empty()) return std::vector<std::string>{};

    return in_immediate(c, [&]() -> std::expected<std::vector<std::string>, std::string> {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            std::optional<std::string> cursor;
            if (e.link) cursor = BREVANE_TRY(setting(c, "sync_cursor_" + *e.link));
            if (auto r = delete_workspace_rows(c, e.removed->id); !r) return std::unexpected(r.error());
            if (cursor)
                if (auto r = put_setting(c, "sync_cursor_" + *e.link, *cursor); !r) return std::unexpected(r.error());
            std::string key = "active_workspace_" + e.removed->account.value_or("local");
            std::optional<std::string> active;
            active = BREVANE_TRY(setting(c, key));
            if (active && *active == e.removed->id)
                if (auto r = put_setting(c, key, e.survivor->id); !r) return std::unexpected(r.error());
            out.push_back(e.removed->id);
        }
        return out;
    });
}

}  // namespace brevane_lib::infrastructure::db
