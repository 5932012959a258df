-- The oldest shape: no workspace, description or timestamp columns yet.
CREATE TABLE collections (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, type TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE requests (id TEXT PRIMARY KEY, collection_id TEXT, name TEXT NOT NULL, method TEXT NOT NULL DEFAULT 'GET',
  url TEXT NOT NULL DEFAULT '', body TEXT);
CREATE TABLE collection_variables (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, key TEXT NOT NULL);
CREATE TABLE collection_scripts (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, script_type TEXT NOT NULL);
CREATE TABLE collection_auth (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, auth_type TEXT NOT NULL,
  bearer_token TEXT, basic_username TEXT, basic_password TEXT, oauth2_profile_id TEXT);
CREATE TABLE request_headers (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
  description TEXT, enabled INTEGER NOT NULL DEFAULT 1, is_default INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL);
CREATE TABLE request_params (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, param_type TEXT NOT NULL, key TEXT NOT NULL,
  value TEXT NOT NULL, description TEXT, enabled INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL);
CREATE TABLE request_body_params (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, param_type TEXT NOT NULL,
  key TEXT NOT NULL, value TEXT NOT NULL, description TEXT, field_type TEXT NOT NULL, file_path TEXT,
  enabled INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL);
CREATE TABLE request_auth (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, auth_type TEXT NOT NULL,
  bearer_token TEXT, basic_username TEXT, basic_password TEXT, oauth2_profile_id TEXT);
CREATE TABLE request_scripts (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, script_type TEXT NOT NULL, content TEXT NOT NULL);
CREATE TABLE request_saved_messages (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, name TEXT NOT NULL,
  content TEXT NOT NULL, sort_order INTEGER NOT NULL);
INSERT INTO collections VALUES ('c1', NULL, 'Old', 'folder', 0);
INSERT INTO collection_variables VALUES ('v1', 'c1', 'host');
INSERT INTO collections VALUES ('r1', 'c1', 'Ping', 'request', 0);
INSERT INTO requests VALUES ('r1', 'c1', 'Ping', 'GET', 'http://ping', NULL);
