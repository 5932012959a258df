-- A node row that cannot be read (NULL sort order) stops the whole copy.
CREATE TABLE collections (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, type TEXT NOT NULL,
  sort_order INTEGER, workspace_id TEXT, description TEXT,
  created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);
CREATE TABLE requests (id TEXT PRIMARY KEY, collection_id TEXT, name TEXT NOT NULL, method TEXT NOT NULL DEFAULT 'GET',
  url TEXT NOT NULL DEFAULT '', body TEXT, protocol TEXT NOT NULL DEFAULT 'http', body_type TEXT NOT NULL DEFAULT 'none',
  raw_content_type TEXT DEFAULT 'json', body_schema TEXT, created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0, workspace_id TEXT);
INSERT INTO collections VALUES ('ok', NULL, 'Fine', 'folder', 0, 'w1', NULL, 1, 1, NULL);
INSERT INTO collections VALUES ('bad', NULL, 'Broken', 'folder', NULL, 'w1', NULL, 2, 2, NULL);
