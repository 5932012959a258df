#include "infrastructure/db/schema.hpp"

namespace brevane_lib::infrastructure::db {

const std::string_view kBaseSchema = R"SQL(
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS teams (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  server_url TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS items (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  parent_id TEXT REFERENCES items(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_items_parent ON items(parent_id);
CREATE INDEX IF NOT EXISTS idx_items_workspace ON items(workspace_id);
CREATE TABLE IF NOT EXISTS responses (
  id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  status INTEGER NOT NULL,
  body TEXT,
  elapsed_ms INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  saved_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_responses_request ON responses(request_id);
CREATE TABLE IF NOT EXISTS response_headers (
  id TEXT PRIMARY KEY,
  response_id TEXT NOT NULL REFERENCES responses(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_resp_headers ON response_headers(response_id);
CREATE TABLE IF NOT EXISTS response_test_results (
  id TEXT PRIMARY KEY,
  response_id TEXT NOT NULL REFERENCES responses(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  passed INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE INDEX IF NOT EXISTS idx_resp_tests ON response_test_results(response_id);
CREATE TABLE IF NOT EXISTS response_cookies (
  id TEXT PRIMARY KEY,
  response_id TEXT NOT NULL REFERENCES responses(id) ON DELETE CASCADE,
  value TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_resp_cookies ON response_cookies(response_id);
CREATE TABLE IF NOT EXISTS snapshots (
  id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  workspace_id TEXT,
  name TEXT NOT NULL DEFAULT '',
  method TEXT NOT NULL DEFAULT 'GET',
  url TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snapshots_request ON snapshots(request_id);
CREATE TABLE IF NOT EXISTS history (
  id TEXT PRIMARY KEY,
  workspace_id TEXT,
  protocol TEXT NOT NULL DEFAULT 'http',
  method TEXT NOT NULL,
  url TEXT NOT NULL,
  body TEXT,
  status INTEGER,
  response_body TEXT,
  elapsed_ms INTEGER,
  response_size INTEGER,
  error TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS history_request_headers (
  id TEXT PRIMARY KEY,
  history_id TEXT NOT NULL REFERENCES history(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_hist_req_headers ON history_request_headers(history_id);
CREATE TABLE IF NOT EXISTS history_response_headers (
  id TEXT PRIMARY KEY,
  history_id TEXT NOT NULL REFERENCES history(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_hist_resp_headers ON history_response_headers(history_id);
CREATE TABLE IF NOT EXISTS environments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT,
  name TEXT NOT NULL,
  is_global INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS environment_variables (
  id TEXT PRIMARY KEY,
  environment_id TEXT NOT NULL REFERENCES environments(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT '',
  secret INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_env_vars ON environment_variables(environment_id);
CREATE TABLE IF NOT EXISTS oauth2_profiles (
  id TEXT PRIMARY KEY,
  workspace_id TEXT,
  name TEXT NOT NULL,
  auth_url TEXT NOT NULL DEFAULT '',
  token_url TEXT,
  client_id TEXT NOT NULL DEFAULT '',
  redirect_uri TEXT NOT NULL DEFAULT '',
  scope TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cookies (
  id TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  path TEXT NOT NULL DEFAULT '/',
  secure INTEGER NOT NULL DEFAULT 0,
  http_only INTEGER NOT NULL DEFAULT 0,
  same_site TEXT,
  expires_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_cookies_unique ON cookies(domain, name, path);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS sync_meta (
  key TEXT PRIMARY KEY,
  last_synced_at INTEGER,
  server_rev TEXT,
  value TEXT
);
CREATE TABLE IF NOT EXISTS trash (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  entity_name TEXT,
  snapshot TEXT,
  deleted_at INTEGER NOT NULL
);
)SQL";

// Made on every start, so files written before an index was added get it too.
// The change log is read by entity on every save of an item (its last row,
// its unpublished rows): by workspace alone each save read the workspace's
// whole log, payloads and all, and saving a large imported collection took
// half a minute.
const std::string_view kLateIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_history_created ON history(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_change_log_entity ON change_log(workspace_id, entity_type, entity_id);
)SQL";

bool table_exists(Connection& c, std::string_view table) {
    auto n = c.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1", {std::string(table)});
    return n && *n > 0;
}

bool column_exists(Connection& c, std::string_view table, std::string_view column) {
    // pragma_table_info as a table-valued function avoids building SQL from the name.
    auto s = c.cached("SELECT name FROM pragma_table_info(?1)");
    if (!s) return false;
    s->bind(1, table);
    for (;;) {
        auto r = s->step();
        if (!r || !*r) return false;
        if (s->text(0) == column) return true;
    }
}

}  // namespace brevane_lib::infrastructure::db
