-- A file as the last version before the item tree left it.
CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO workspaces VALUES ('w1', 'Main', 100, 100);
CREATE TABLE collections (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, type TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0, workspace_id TEXT, description TEXT,
  created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);
CREATE TABLE requests (id TEXT PRIMARY KEY, collection_id TEXT REFERENCES collections(id) ON DELETE SET NULL,
  name TEXT NOT NULL, method TEXT NOT NULL DEFAULT 'GET', url TEXT NOT NULL DEFAULT '', body TEXT,
  protocol TEXT NOT NULL DEFAULT 'http', body_type TEXT NOT NULL DEFAULT 'none', raw_content_type TEXT DEFAULT 'json',
  body_schema TEXT, created_at INTEGER, updated_at INTEGER, workspace_id TEXT);
CREATE TABLE collection_auth (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, auth_type TEXT NOT NULL,
  bearer_token TEXT, basic_username TEXT, basic_password TEXT, oauth2_profile_id TEXT);
CREATE TABLE collection_variables (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, key TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, enabled INTEGER NOT NULL DEFAULT 1,
  secret INTEGER NOT NULL DEFAULT 0, description TEXT);
CREATE TABLE collection_scripts (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, script_type TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '');
CREATE TABLE request_headers (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, key TEXT, value TEXT,
  description TEXT, enabled INTEGER NOT NULL DEFAULT 1, is_default INTEGER NOT NULL DEFAULT 0, sort_order INTEGER);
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
CREATE TABLE responses (id TEXT PRIMARY KEY, request_id TEXT NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
  status INTEGER NOT NULL, body TEXT, elapsed_ms INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,
  saved_at INTEGER NOT NULL);
CREATE TABLE response_headers (id TEXT PRIMARY KEY, response_id TEXT NOT NULL REFERENCES responses(id) ON DELETE CASCADE,
  key TEXT NOT NULL, value TEXT NOT NULL DEFAULT '');

-- child created before its parent; a soft-deleted folder with a child; a cycle; a dangling parent; an unknown type
INSERT INTO collections VALUES ('req1', 'f1', 'Get user', 'request', 2, 'w1', NULL, 10, 11, NULL);
INSERT INTO collections VALUES ('f1', NULL, 'API', 'folder', 1, 'w1', 'The API', 20, 21, NULL);
INSERT INTO collections VALUES ('gone', NULL, 'Trash', 'folder', 0, 'w1', NULL, 30, 30, 99);
INSERT INTO collections VALUES ('under', 'gone', 'Under trash', 'folder', 0, 'w1', NULL, 31, 31, NULL);
INSERT INTO collections VALUES ('cy1', 'cy2', 'Cycle 1', 'folder', 0, 'w1', NULL, 40, 40, NULL);
INSERT INTO collections VALUES ('cy2', 'cy1', 'Cycle 2', 'folder', 0, 'w1', NULL, 41, 41, NULL);
INSERT INTO collections VALUES ('dang', 'nowhere', 'Dangling', 'folder', 0, 'w1', '', 50, 50, NULL);
INSERT INTO collections VALUES ('odd', NULL, 'Odd', 'Folder', 0, 'w1', NULL, 60, 60, NULL);
INSERT INTO collections VALUES ('md', 'f1', 'Notes', 'request', 3, 'w1', NULL, 70, 70, NULL);
INSERT INTO collections VALUES ('badreq', 'f1', 'Bad', 'request', 4, 'w1', NULL, 80, 80, NULL);

INSERT INTO collection_auth VALUES ('ca1', 'f1', 'bearer', 'tok', NULL, NULL, NULL);
INSERT INTO collection_auth VALUES ('ca2', 'f1', 'basic', NULL, 'u', 'p', NULL);
INSERT INTO collection_variables VALUES ('cv2', 'f1', 'b', '2', 2, 0, 5, NULL);
INSERT INTO collection_variables VALUES ('cv1', 'f1', 'a', '1', 1, 1, 0, 'first');
INSERT INTO collection_scripts VALUES ('cs1', 'f1', 'pre', 'console.log(1)');

INSERT INTO requests VALUES ('req1', 'f1', 'Get user', 'post', 'http://x/u', NULL, 'http', 'none', 'json', NULL, NULL, 12, 'w1');
INSERT INTO request_headers VALUES ('h2', 'req1', 'B', 'b', NULL, 1, 0, 2);
INSERT INTO request_headers VALUES ('h1', 'req1', 'A', 'a', 'd', 0, 1, 1);
INSERT INTO request_params VALUES ('p1', 'req1', 'query', 'q', 'v', NULL, 1, 0);
INSERT INTO request_auth VALUES ('ra1', 'req1', 'none', NULL, NULL, NULL, NULL);
INSERT INTO requests VALUES ('md', 'f1', 'Notes', 'GET', '', NULL, 'markdown', 'none', NULL, NULL, 5, 6, 'w1');
INSERT INTO requests VALUES ('badreq', 'f1', 'Bad', 'GET', '', NULL, 'http', 'none', NULL, NULL, 5, 6, 'w1');
INSERT INTO request_headers VALUES ('hb', 'badreq', NULL, 'x', NULL, 1, 0, 1);
-- an orphan whose folder is gone, one inside a migrated folder, one with no workspace
INSERT INTO requests VALUES ('orph1', NULL, 'Orphan', 'GET', 'http://o', NULL, 'http', 'none', NULL, NULL, 7, 8, 'w1');
INSERT INTO requests VALUES ('orph2', 'f1', 'Orphan in folder', 'GET', 'http://o2', '{"n":1}', 'loadtest', 'none', NULL, NULL, 7, 8, 'w1');
INSERT INTO requests VALUES ('orph3', NULL, 'No workspace', 'GET', '', NULL, 'http', 'none', NULL, NULL, 7, 8, NULL);

INSERT INTO responses VALUES ('resp1', 'req1', 200, 'ok', 5, 2, 1);
INSERT INTO response_headers VALUES ('rh1', 'resp1', 'content-type', 'text/plain');
-- a response of a request that is not carried over
INSERT INTO responses VALUES ('resp2', 'badreq', 500, 'x', 5, 2, 1);
INSERT INTO response_headers VALUES ('rh2', 'resp2', 'k', 'v');
