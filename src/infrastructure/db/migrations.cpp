#include "infrastructure/db/migrations.hpp"

#include <chrono>
#include <vector>

#include "infrastructure/db/legacy_items_backfill.hpp"
#include "infrastructure/db/schema.hpp"

namespace brevane_lib::infrastructure::db::migrations {

namespace {

std::int64_t seconds_now() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

struct Step {
    std::string_view version;
    std::function<bool(Connection&)> needed;
    std::function<Result(Connection&)> change;
};

bool lacks(Connection& c, std::string_view table, std::string_view column) {
    return table_exists(c, table) && !column_exists(c, table, column);
}

Result batch(Connection& c, std::string_view sql) { return c.exec(sql); }

std::function<Result(Connection&)> sql(std::string_view text) {
    return [text](Connection& c) { return batch(c, text); };
}

const std::vector<Step>& steps_before_cookies() {
    static const std::vector<Step> s = {
        {"0002_add_collection_workspace_id", [](Connection& c) { return lacks(c, "collections", "workspace_id"); },
         sql("ALTER TABLE collections ADD COLUMN workspace_id TEXT;")},
        {"0003_add_collection_description", [](Connection& c) { return lacks(c, "collections", "description"); },
         sql("ALTER TABLE collections ADD COLUMN description TEXT;")},
        {"0004_add_collection_timestamps",
         [](Connection& c) {
             return lacks(c, "collections", "created_at") || lacks(c, "collections", "updated_at") ||
                    lacks(c, "collections", "deleted_at");
         },
         sql("ALTER TABLE collections ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;"
             "ALTER TABLE collections ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;"
             "ALTER TABLE collections ADD COLUMN deleted_at INTEGER;")},
        {"0005_add_request_columns",
         [](Connection& c) {
             for (auto col : {"protocol", "body_type", "raw_content_type", "body_schema", "created_at", "updated_at"})
                 if (lacks(c, "requests", col)) return true;
             return false;
         },
         sql("ALTER TABLE requests ADD COLUMN protocol TEXT NOT NULL DEFAULT 'http';"
             "ALTER TABLE requests ADD COLUMN body_type TEXT NOT NULL DEFAULT 'none';"
             "ALTER TABLE requests ADD COLUMN raw_content_type TEXT DEFAULT 'json';"
             "ALTER TABLE requests ADD COLUMN body_schema TEXT;"
             "ALTER TABLE requests ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;"
             "ALTER TABLE requests ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;")},
        {"0006_add_workspace_fields",
         [](Connection& c) {
             return table_exists(c, "workspaces") && !column_exists(c, "workspaces", "description") &&
                    !column_exists(c, "workspaces", "visibility") && !column_exists(c, "workspaces", "team_id");
         },
         sql("ALTER TABLE workspaces ADD COLUMN description TEXT;"
             "ALTER TABLE workspaces ADD COLUMN visibility TEXT NOT NULL DEFAULT 'personal';"
             "ALTER TABLE workspaces ADD COLUMN team_id TEXT;")},
        {"0007_add_environment_workspace_id", [](Connection& c) { return lacks(c, "environments", "workspace_id"); },
         sql("ALTER TABLE environments ADD COLUMN workspace_id TEXT;")},
        {"0008_add_history_workspace_id", [](Connection& c) { return lacks(c, "history", "workspace_id"); },
         sql("ALTER TABLE history ADD COLUMN workspace_id TEXT;")},
        {"0009_add_workspace_account_id", [](Connection& c) { return lacks(c, "workspaces", "account_id"); },
         sql("ALTER TABLE workspaces ADD COLUMN account_id TEXT;"
             "CREATE INDEX IF NOT EXISTS idx_workspaces_account_id ON workspaces(account_id);")},
        {"0010_backfill_collection_workspace_id",
         [](Connection& c) { return table_exists(c, "collections") && table_exists(c, "workspaces"); },
         sql("UPDATE collections SET workspace_id = (SELECT id FROM workspaces ORDER BY created_at LIMIT 1) "
             "WHERE workspace_id IS NULL AND EXISTS (SELECT 1 FROM workspaces);")},
        {"0011_add_snapshots", [](Connection& c) { return !table_exists(c, "snapshots"); },
         sql("CREATE TABLE IF NOT EXISTS snapshots (id TEXT PRIMARY KEY,"
             " request_id TEXT NOT NULL REFERENCES requests(id) ON DELETE CASCADE, workspace_id TEXT,"
             " name TEXT NOT NULL DEFAULT '', method TEXT NOT NULL DEFAULT 'GET', url TEXT NOT NULL DEFAULT '',"
             " status INTEGER NOT NULL DEFAULT 0, data TEXT NOT NULL, created_at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS idx_snapshots_request ON snapshots(request_id);")},
        {"0012_oauth2_full", [](Connection& c) { return !table_exists(c, "oauth2_tokens"); },
         sql("CREATE TABLE IF NOT EXISTS oauth2_tokens (profile_id TEXT PRIMARY KEY, access_token TEXT NOT NULL,"
             " refresh_token TEXT, token_type TEXT, scope TEXT, id_token TEXT, expires_at INTEGER,"
             " obtained_at INTEGER NOT NULL);")},
        {"0013_add_request_workspace_id", [](Connection& c) { return lacks(c, "requests", "workspace_id"); },
         [](Connection& c) -> Result {
             if (auto r = c.exec("ALTER TABLE requests ADD COLUMN workspace_id TEXT;"); !r) return r;
             // A request whose collection is gone keeps NULL.
             if (table_exists(c, "collections")) {
                 if (auto r = c.exec("UPDATE requests SET workspace_id = (SELECT col.workspace_id FROM collections col"
                                     " WHERE col.id = requests.collection_id) WHERE workspace_id IS NULL;");
                     !r)
                     return r;
             }
             return c.exec("CREATE INDEX IF NOT EXISTS idx_requests_workspace ON requests(workspace_id);");
         }},
        {"0014_sync_v2", [](Connection& c) { return !table_exists(c, "change_log"); },
         sql("CREATE TABLE IF NOT EXISTS change_log (id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " workspace_id TEXT NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, action TEXT NOT NULL,"
             " payload TEXT, base_version INTEGER NOT NULL DEFAULT 0, changed_at INTEGER NOT NULL,"
             " pushed_at INTEGER, published_at INTEGER);"
             "CREATE INDEX IF NOT EXISTS idx_change_log_workspace ON change_log(workspace_id);"
             "CREATE INDEX IF NOT EXISTS idx_change_log_unpushed ON change_log(workspace_id, pushed_at);"
             "CREATE INDEX IF NOT EXISTS idx_change_log_unpublished ON change_log(workspace_id, published_at);"
             "CREATE TABLE IF NOT EXISTS sync_state (workspace_id TEXT NOT NULL, entity_type TEXT NOT NULL,"
             " entity_id TEXT NOT NULL, published_version INTEGER NOT NULL, published_payload TEXT,"
             " PRIMARY KEY (workspace_id, entity_type, entity_id));")},
        {"0015_add_mocks", [](Connection& c) { return !table_exists(c, "mocks"); },
         sql("CREATE TABLE IF NOT EXISTS mocks (id TEXT PRIMARY KEY, workspace_id TEXT,"
             " name TEXT NOT NULL DEFAULT 'New Mock', description TEXT NOT NULL DEFAULT '',"
             " source_collection_id TEXT, preferred_port INTEGER NOT NULL DEFAULT 4500, default_scenario_id TEXT,"
             " config TEXT NOT NULL DEFAULT '{}', sort_order INTEGER NOT NULL DEFAULT 0,"
             " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);"
             "CREATE INDEX IF NOT EXISTS idx_mocks_workspace ON mocks(workspace_id);"
             "CREATE TABLE IF NOT EXISTS mock_scenarios (id TEXT PRIMARY KEY,"
             " mock_id TEXT NOT NULL REFERENCES mocks(id) ON DELETE CASCADE, workspace_id TEXT,"
             " name TEXT NOT NULL DEFAULT 'default', script TEXT NOT NULL DEFAULT '',"
             " examples TEXT NOT NULL DEFAULT '[]', sort_order INTEGER NOT NULL DEFAULT 0,"
             " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS idx_mock_scenarios_mock ON mock_scenarios(mock_id);"
             "CREATE TABLE IF NOT EXISTS mock_state (mock_id TEXT NOT NULL, session TEXT NOT NULL DEFAULT '',"
             " key TEXT NOT NULL, value TEXT NOT NULL, updated_at INTEGER NOT NULL,"
             " PRIMARY KEY (mock_id, session, key));"
             "CREATE TABLE IF NOT EXISTS mock_share (mock_id TEXT PRIMARY KEY, subdomain TEXT NOT NULL DEFAULT '',"
             " reclaim_key TEXT NOT NULL DEFAULT '', public_url TEXT NOT NULL DEFAULT '',"
             " updated_at INTEGER NOT NULL);")},
        {"0016_add_vault", [](Connection& c) { return !table_exists(c, "vaults"); },
         sql("CREATE TABLE IF NOT EXISTS vaults (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL,"
             " name TEXT NOT NULL, kind TEXT NOT NULL, config TEXT NOT NULL DEFAULT '{}', data TEXT,"
             " sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS idx_vaults_workspace ON vaults(workspace_id);")},
    };
    return s;
}

Result account_isolation(Connection& c) {
    if (auto r =
            c.exec("DROP TABLE IF EXISTS cookies_new;"
                   "CREATE TABLE cookies_new (id TEXT PRIMARY KEY, account_id TEXT NOT NULL DEFAULT '',"
                   " domain TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, path TEXT NOT NULL DEFAULT '/',"
                   " secure INTEGER NOT NULL DEFAULT 0, http_only INTEGER NOT NULL DEFAULT 0, same_site TEXT,"
                   " expires_at INTEGER, created_at INTEGER NOT NULL);"
                   "INSERT INTO cookies_new (id, account_id, domain, name, value, path, secure, http_only, same_site,"
                   " expires_at, created_at) SELECT id, '', domain, name, value, path, secure, http_only, same_site,"
                   " expires_at, created_at FROM cookies;"
                   "DROP TABLE cookies;"
                   "ALTER TABLE cookies_new RENAME TO cookies;"
                   "CREATE UNIQUE INDEX IF NOT EXISTS idx_cookies_unique ON cookies(account_id, domain, name, path);"
                   "CREATE INDEX IF NOT EXISTS idx_cookies_account_id ON cookies(account_id);"
                   "UPDATE OR REPLACE settings SET key = 'cookie_allowed_domains_local' WHERE key = "
                   "'cookie_allowed_domains';");
        !r)
        return r;
    for (std::string_view t : {"environments", "history", "oauth2_profiles"}) {
        if (!column_exists(c, t, "workspace_id")) continue;
        std::string q = "UPDATE " + std::string(t) +
                        " SET workspace_id = (SELECT id FROM workspaces ORDER BY created_at LIMIT 1)"
                        " WHERE workspace_id IS NULL AND EXISTS (SELECT 1 FROM workspaces);";
        if (auto r = c.exec(q); !r) return r;
    }
    return c.exec(
        "CREATE INDEX IF NOT EXISTS idx_environments_workspace_id ON environments(workspace_id);"
        "CREATE INDEX IF NOT EXISTS idx_history_workspace_id ON history(workspace_id);"
        "CREATE INDEX IF NOT EXISTS idx_oauth2_profiles_workspace_id ON oauth2_profiles(workspace_id);");
}

const std::vector<Step>& steps_after_cookies() {
    static const std::vector<Step> s = {
        {"0017_account_isolation", [](Connection& c) { return lacks(c, "cookies", "account_id"); }, account_isolation},
        {"0018_sync_conflicts", [](Connection& c) { return lacks(c, "sync_state", "remote_deleted"); },
         sql("ALTER TABLE sync_state ADD COLUMN remote_deleted INTEGER NOT NULL DEFAULT 0;"
             "ALTER TABLE sync_state ADD COLUMN remote_actor_name TEXT;"
             "ALTER TABLE sync_state ADD COLUMN remote_updated_at INTEGER;"
             "ALTER TABLE sync_state ADD COLUMN prev_published_payload TEXT;")},
        {"0019_sync_state_actor", [](Connection& c) { return lacks(c, "sync_state", "remote_actor_id"); },
         sql("ALTER TABLE sync_state ADD COLUMN remote_actor_id TEXT;")},
        {"0020_add_test_runs", [](Connection& c) { return !table_exists(c, "test_runs"); },
         sql("CREATE TABLE IF NOT EXISTS test_runs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL,"
             " account_id TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL CHECK (kind IN ('collection', 'load')),"
             " target_node_id TEXT, environment_id TEXT, started_at INTEGER NOT NULL, finished_at INTEGER,"
             " status TEXT NOT NULL, totals TEXT, results TEXT, config TEXT, report_path TEXT);"
             "CREATE INDEX IF NOT EXISTS idx_test_runs_workspace_node ON test_runs(workspace_id, target_node_id, "
             "started_at);"
             "CREATE INDEX IF NOT EXISTS idx_test_runs_account ON test_runs(account_id);")},
        {"0021_add_tunnels", [](Connection& c) { return !table_exists(c, "tunnels"); },
         sql("CREATE TABLE IF NOT EXISTS tunnels (id TEXT PRIMARY KEY, account_id TEXT NOT NULL DEFAULT '',"
             " name TEXT NOT NULL DEFAULT 'New Tunnel', local_host TEXT NOT NULL DEFAULT 'localhost',"
             " local_port INTEGER NOT NULL DEFAULT 3000, requested_subdomain TEXT NOT NULL DEFAULT '',"
             " subdomain TEXT NOT NULL DEFAULT '', reclaim_key TEXT NOT NULL DEFAULT '',"
             " public_url TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0,"
             " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS idx_tunnels_account ON tunnels(account_id);")},
        {"0022_workspace_settings", [](Connection& c) { return lacks(c, "workspaces", "settings"); },
         sql("ALTER TABLE workspaces ADD COLUMN settings TEXT NOT NULL DEFAULT '{}';")},
        {"0023_add_databases", [](Connection& c) { return !table_exists(c, "db_data_sources"); },
         sql("CREATE TABLE IF NOT EXISTS db_data_sources (id TEXT PRIMARY KEY, account_id TEXT NOT NULL DEFAULT '',"
             " name TEXT NOT NULL, folder TEXT NOT NULL DEFAULT '', color TEXT, config_json TEXT NOT NULL,"
             " password_mode TEXT NOT NULL DEFAULT 'keychain' CHECK (password_mode IN ('keychain', 'session', "
             "'never')),"
             " ssh_host_key_fp TEXT, ssh_key_enc TEXT, sort_order INTEGER NOT NULL DEFAULT 0,"
             " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS idx_db_data_sources_account ON db_data_sources(account_id);"
             "CREATE TABLE IF NOT EXISTS db_consoles (id TEXT PRIMARY KEY,"
             " ds_id TEXT NOT NULL REFERENCES db_data_sources(id) ON DELETE CASCADE,"
             " account_id TEXT NOT NULL DEFAULT '', database TEXT, search_path TEXT, name TEXT NOT NULL,"
             " content TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0,"
             " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS idx_db_consoles_account ON db_consoles(account_id);"
             "CREATE INDEX IF NOT EXISTS idx_db_consoles_ds ON db_consoles(ds_id);"
             "CREATE TABLE IF NOT EXISTS db_query_history (id TEXT PRIMARY KEY,"
             " ds_id TEXT NOT NULL REFERENCES db_data_sources(id) ON DELETE CASCADE,"
             " account_id TEXT NOT NULL DEFAULT '', database TEXT, query TEXT NOT NULL,"
             " executed_at INTEGER NOT NULL, duration_ms INTEGER, status TEXT, rows_affected INTEGER, error TEXT);"
             "CREATE INDEX IF NOT EXISTS idx_db_query_history_account ON db_query_history(account_id);"
             "CREATE INDEX IF NOT EXISTS idx_db_query_history_ds_executed ON db_query_history(ds_id, executed_at);"
             "CREATE TABLE IF NOT EXISTS db_diagram_layouts (id TEXT PRIMARY KEY,"
             " ds_id TEXT NOT NULL REFERENCES db_data_sources(id) ON DELETE CASCADE,"
             " account_id TEXT NOT NULL DEFAULT '', database TEXT NOT NULL, schema TEXT NOT NULL,"
             " positions_json TEXT NOT NULL DEFAULT '{}', viewport_json TEXT NOT NULL DEFAULT '{}',"
             " hidden_json TEXT NOT NULL DEFAULT '[]', updated_at INTEGER NOT NULL,"
             " UNIQUE (account_id, ds_id, database, schema));"
             "CREATE INDEX IF NOT EXISTS idx_db_diagram_layouts_account ON db_diagram_layouts(account_id);")},
        {"0024_add_query_history_console_id", [](Connection& c) { return lacks(c, "db_query_history", "console_id"); },
         sql("ALTER TABLE db_query_history ADD COLUMN console_id TEXT;"
             "CREATE INDEX IF NOT EXISTS idx_db_query_history_console ON db_query_history(console_id);")},
    };
    return s;
}

Result run_step(Connection& c, const Step& s) {
    auto applied = migration_applied(c, s.version);
    if (!applied) return std::unexpected(applied.error());
    if (*applied) return {};
    if (s.needed(c)) {
        auto tx = Transaction::begin(c, Transaction::Kind::Deferred);
        if (!tx) return std::unexpected(tx.error());
        if (auto r = s.change(c); !r) return r;  // tx rolls back
        if (auto r = tx->commit(); !r) return r;
    }
    return record_migration(c, s.version);
}

struct LegacyColumn {
    std::string_view table, column, type;
};

const LegacyColumn kLegacyColumns[] = {
    {"environments", "workspace_id", "TEXT"},
    {"environments", "is_global", "INTEGER NOT NULL DEFAULT 0"},
    {"environments", "sort_order", "INTEGER NOT NULL DEFAULT 0"},
    {"environments", "created_at", "INTEGER NOT NULL DEFAULT 0"},
    {"environments", "updated_at", "INTEGER NOT NULL DEFAULT 0"},
    {"environment_variables", "secret", "INTEGER NOT NULL DEFAULT 0"},
    {"environment_variables", "enabled", "INTEGER NOT NULL DEFAULT 1"},
    {"environment_variables", "sort_order", "INTEGER NOT NULL DEFAULT 0"},
    {"history", "workspace_id", "TEXT"},
    {"history", "protocol", "TEXT NOT NULL DEFAULT 'http'"},
    {"history", "body", "TEXT"},
    {"history", "status", "INTEGER"},
    {"history", "response_body", "TEXT"},
    {"history", "elapsed_ms", "INTEGER"},
    {"history", "response_size", "INTEGER"},
    {"history", "error", "TEXT"},
    {"history", "created_at", "INTEGER NOT NULL DEFAULT 0"},
    {"collection_variables", "value", "TEXT NOT NULL DEFAULT ''"},
    {"collection_variables", "sort_order", "INTEGER NOT NULL DEFAULT 0"},
    {"collection_variables", "enabled", "INTEGER NOT NULL DEFAULT 1"},
    {"collection_variables", "secret", "INTEGER NOT NULL DEFAULT 0"},
    {"collection_variables", "description", "TEXT"},
    {"collection_scripts", "content", "TEXT NOT NULL DEFAULT ''"},
    {"oauth2_profiles", "grant_type", "TEXT NOT NULL DEFAULT 'authorization_code'"},
    {"oauth2_profiles", "client_secret", "TEXT"},
    {"oauth2_profiles", "refresh_token_url", "TEXT"},
    {"oauth2_profiles", "state", "TEXT"},
    {"oauth2_profiles", "client_auth", "TEXT NOT NULL DEFAULT 'basic_header'"},
    {"oauth2_profiles", "header_prefix", "TEXT NOT NULL DEFAULT 'Bearer'"},
    {"oauth2_profiles", "username", "TEXT"},
    {"oauth2_profiles", "password", "TEXT"},
    {"oauth2_profiles", "auth_request_params", "TEXT"},
    {"oauth2_profiles", "token_request_params", "TEXT"},
    {"oauth2_profiles", "refresh_request_params", "TEXT"},
    {"oauth2_profiles", "use_browser", "INTEGER NOT NULL DEFAULT 0"},
};

}  // namespace

std::expected<bool, std::string> migration_applied(Connection& c, std::string_view version) {
    auto n = c.scalar_int("SELECT COUNT(*) FROM schema_migrations WHERE version = ?1", {std::string(version)});
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

Result record_migration(Connection& c, std::string_view version) {
    return c.run("INSERT OR IGNORE INTO schema_migrations (version, applied_at) VALUES (?1, ?2)",
                 {std::string(version), seconds_now()});
}

Result repair_cookie_columns(Connection& c) {
    if (!table_exists(c, "cookies")) return {};
    const std::pair<std::string_view, std::string_view> cols[] = {{"secure", "INTEGER NOT NULL DEFAULT 0"},
                                                                  {"http_only", "INTEGER NOT NULL DEFAULT 0"},
                                                                  {"same_site", "TEXT"},
                                                                  {"created_at", "INTEGER NOT NULL DEFAULT 0"},
                                                                  {"id", "TEXT"}};
    for (auto [name, type] : cols) {
        if (column_exists(c, "cookies", name)) continue;
        if (auto r = c.exec("ALTER TABLE cookies ADD COLUMN " + std::string(name) + " " + std::string(type)); !r)
            return r;
    }
    return c.exec(
        "UPDATE cookies SET id = lower(hex(randomblob(16))) WHERE id IS NULL OR id = '';"
        "UPDATE cookies SET path = '/' WHERE path IS NULL OR path = '';"
        "UPDATE cookies SET value = '' WHERE value IS NULL;"
        "UPDATE cookies SET secure = 0 WHERE secure IS NULL;"
        "UPDATE cookies SET http_only = 0 WHERE http_only IS NULL;"
        "UPDATE cookies SET created_at = CAST(strftime('%s','now') AS INTEGER) WHERE created_at IS NULL OR created_at "
        "= 0;");
}

Result repair_legacy_columns(Connection& c) {
    for (const auto& lc : kLegacyColumns) {
        if (!table_exists(c, lc.table) || column_exists(c, lc.table, lc.column)) continue;
        std::string q = "ALTER TABLE " + std::string(lc.table) + " ADD COLUMN " + std::string(lc.column) + " " +
                        std::string(lc.type);
        if (auto r = c.exec(q); !r) return r;
    }
    return {};
}

const std::vector<std::string_view>& step_versions() {
    static const std::vector<std::string_view> v = [] {
        std::vector<std::string_view> out;
        for (const auto& s : steps_before_cookies()) out.push_back(s.version);
        for (const auto& s : steps_after_cookies()) out.push_back(s.version);
        return out;
    }();
    return v;
}

Result run(Connection& c) {
    if (auto r = c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version TEXT PRIMARY KEY,"
                        " applied_at INTEGER NOT NULL)");
        !r)
        return r;
    for (const auto& s : steps_before_cookies())
        if (auto r = run_step(c, s); !r) return r;

    if (lacks(c, "cookies", "account_id")) {
        auto applied = migration_applied(c, "0017_account_isolation");
        if (!applied) return std::unexpected(applied.error());
        if (!*applied)
            if (auto r = repair_cookie_columns(c); !r) return r;
    }
    for (const auto& s : steps_after_cookies())
        if (auto r = run_step(c, s); !r) return r;

    if (table_exists(c, "collections")) {
        auto applied = migration_applied(c, kItemsBackfillVersion);
        if (!applied) return std::unexpected(applied.error());
        if (!*applied) {
            // The backfill reads the legacy columns the repair completes.
            if (auto r = repair_legacy_columns(c); !r) return r;
            if (auto r = run_items_backfill(c); !r) return r;
            if (auto r = record_migration(c, kItemsBackfillVersion); !r) return r;
        }
    }
    if (auto r = repair_legacy_columns(c); !r) return r;
    // Only now is every column these indexes cover in place on an old file.
    return c.exec(kLateIndexes);
}

}  // namespace brevane_lib::infrastructure::db::migrations
