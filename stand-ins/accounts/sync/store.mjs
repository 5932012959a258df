// The team server's own store: server workspaces, their published entities,
// each user's drafts, the numbered change feed, publishes, and the
// organisations, teams and invitations that decide who may see what. Kept in
// one SQLite file of the stand-ins' state folder (in memory without one).
import crypto from 'node:crypto';
import path from 'node:path';
import { openDatabase } from './sqlite.mjs';

const SCHEMA = `
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, email TEXT, name TEXT
);
CREATE TABLE IF NOT EXISTS organizations (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS org_members (
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (org_id, user_id)
);
CREATE TABLE IF NOT EXISTS teams (
  id TEXT PRIMARY KEY, org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL, created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS team_members (
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (team_id, user_id)
);
CREATE TABLE IF NOT EXISTS invites (
  id TEXT PRIMARY KEY, token TEXT NOT NULL UNIQUE,
  org_id TEXT REFERENCES organizations(id) ON DELETE CASCADE,
  team_id TEXT REFERENCES teams(id) ON DELETE CASCADE,
  email TEXT, role TEXT NOT NULL, created_by TEXT NOT NULL,
  expires_at INTEGER NOT NULL, accepted_at INTEGER, accepted_by TEXT
);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, visibility TEXT NOT NULL,
  owner_id TEXT, team_id TEXT REFERENCES teams(id) ON DELETE CASCADE,
  epoch INTEGER NOT NULL, version INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS entities (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL, entity_id TEXT NOT NULL,
  version INTEGER NOT NULL, payload TEXT, deleted INTEGER NOT NULL DEFAULT 0,
  updated_by TEXT, updated_by_name TEXT, updated_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS drafts (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL,
  action TEXT NOT NULL, payload TEXT, base_version INTEGER NOT NULL, changed_at INTEGER NOT NULL,
  pushed_order INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, user_id, entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS publishes (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  message TEXT NOT NULL, actor_id TEXT NOT NULL, actor_name TEXT, created_at INTEGER NOT NULL,
  entity_count INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  publish_id TEXT NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL,
  action TEXT NOT NULL, payload TEXT, previous_payload TEXT,
  actor_id TEXT NOT NULL, actor_name TEXT, created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS changes_by_workspace ON changes (workspace_id, seq);
`;

export const ROLES = ['owner', 'admin', 'member', 'viewer'];
const RANK = { owner: 4, admin: 3, member: 2, viewer: 1 };
export const atLeast = (role, wanted) => (RANK[role] ?? 0) >= RANK[wanted];

const parse = (text) => (text === null || text === undefined ? null : JSON.parse(text));
const iso = (ms) => (ms === null || ms === undefined ? null : new Date(ms).toISOString());

export function openSyncStore(stateDir, name) {
  const db = openDatabase(stateDir ? path.join(stateDir, `team-${name}-sync.sqlite`) : null);
  db.exec(SCHEMA);
  const q = (sql) => db.prepare(sql);

  const store = {
    db,
    close: () => db.close(),
    tx: (fn) => db.transaction(fn)(),

    noteUser(user) {
      q('INSERT INTO users (id, email, name) VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET email = excluded.email, name = excluded.name').run(
        user.id, user.email ?? null, user.name ?? null);
    },
    user: (id) => q('SELECT id, email, name FROM users WHERE id = ?').get(id),

    // Organisations and teams.
    orgRole: (orgId, userId) => q('SELECT role FROM org_members WHERE org_id = ? AND user_id = ?').get(orgId, userId)?.role ?? null,
    /** The user's role in a team: their own, else the one their organisation role gives. */
    teamRole(teamId, userId) {
      const team = q('SELECT org_id FROM teams WHERE id = ?').get(teamId);
      if (!team) return { role: null, inherited: false };
      const own = q('SELECT role FROM team_members WHERE team_id = ? AND user_id = ?').get(teamId, userId)?.role ?? null;
      const org = store.orgRole(team.org_id, userId);
      if (org && (!own || RANK[org] > RANK[own])) return { role: org, inherited: true };
      return { role: own, inherited: false };
    },
    org: (id) => q('SELECT * FROM organizations WHERE id = ?').get(id),
    team: (id) => q('SELECT * FROM teams WHERE id = ?').get(id),
    createOrg(name, userId) {
      const id = crypto.randomUUID();
      store.tx(() => {
        q('INSERT INTO organizations (id, name, created_at) VALUES (?, ?, ?)').run(id, name, Date.now());
        q("INSERT INTO org_members (org_id, user_id, role) VALUES (?, ?, 'owner')").run(id, userId);
      });
      return store.org(id);
    },
    renameOrg: (id, name) => q('UPDATE organizations SET name = ? WHERE id = ?').run(name, id),
    deleteOrg: (id) => q('DELETE FROM organizations WHERE id = ?').run(id),
    createTeam(orgId, name, userId) {
      const id = crypto.randomUUID();
      store.tx(() => {
        q('INSERT INTO teams (id, org_id, name, created_at) VALUES (?, ?, ?, ?)').run(id, orgId, name, Date.now());
        if (!store.orgRole(orgId, userId)) q("INSERT INTO team_members (team_id, user_id, role) VALUES (?, ?, 'owner')").run(id, userId);
      });
      return store.team(id);
    },
    renameTeam: (id, name) => q('UPDATE teams SET name = ? WHERE id = ?').run(name, id),
    deleteTeam: (id) => q('DELETE FROM teams WHERE id = ?').run(id),

    overview(userId) {
      const orgIds = q(`SELECT org_id AS id FROM org_members WHERE user_id = ?
                        UNION SELECT t.org_id FROM team_members m JOIN teams t ON t.id = m.team_id WHERE m.user_id = ?`).all(userId, userId);
      const orgs = orgIds.map(({ id }) => store.org(id)).sort((a, b) => a.created_at - b.created_at);
      return orgs.map((o) => {
        const orgRole = store.orgRole(o.id, userId);
        const teams = q('SELECT * FROM teams WHERE org_id = ? ORDER BY created_at, name').all(o.id)
          .map((t) => ({ t, r: store.teamRole(t.id, userId) }))
          .filter(({ r }) => r.role)
          .map(({ t, r }) => ({
            id: t.id, name: t.name, role: r.role, roleInherited: r.inherited,
            workspaces: q('SELECT id, name, visibility FROM workspaces WHERE team_id = ? ORDER BY created_at').all(t.id),
          }));
        return { id: o.id, name: o.name, role: orgRole ?? 'member', teams };
      });
    },

    members(scope, id) {
      const sql = scope === 'org'
        ? 'SELECT m.user_id, m.role, u.name, u.email FROM org_members m LEFT JOIN users u ON u.id = m.user_id WHERE m.org_id = ? ORDER BY u.name'
        : 'SELECT m.user_id, m.role, u.name, u.email FROM team_members m LEFT JOIN users u ON u.id = m.user_id WHERE m.team_id = ? ORDER BY u.name';
      return q(sql).all(id).map((r) => ({ userId: r.user_id, name: r.name, email: r.email, role: r.role }));
    },
    memberRole: (scope, id, userId) => q(scope === 'org'
      ? 'SELECT role FROM org_members WHERE org_id = ? AND user_id = ?'
      : 'SELECT role FROM team_members WHERE team_id = ? AND user_id = ?').get(id, userId)?.role ?? null,
    setMemberRole: (scope, id, userId, role) => q(scope === 'org'
      ? 'UPDATE org_members SET role = ? WHERE org_id = ? AND user_id = ?'
      : 'UPDATE team_members SET role = ? WHERE team_id = ? AND user_id = ?').run(role, id, userId),
    removeMember: (scope, id, userId) => q(scope === 'org'
      ? 'DELETE FROM org_members WHERE org_id = ? AND user_id = ?'
      : 'DELETE FROM team_members WHERE team_id = ? AND user_id = ?').run(id, userId),

    // Invitations.
    createInvite({ orgId = null, teamId = null, email, role, createdBy }) {
      const row = { id: crypto.randomUUID(), token: crypto.randomUUID(), orgId, teamId, email, role, createdBy, expiresAt: Date.now() + 7 * 86_400_000 };
      q('INSERT INTO invites (id, token, org_id, team_id, email, role, created_by, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)').run(
        row.id, row.token, orgId, teamId, email, role, createdBy, row.expiresAt);
      return row;
    },
    invites: (scope, id) => q(`SELECT * FROM invites WHERE ${scope === 'org' ? 'org_id' : 'team_id'} = ? ORDER BY expires_at`).all(id)
      .map((i) => ({ id: i.id, email: i.email, role: i.role, expiresAt: iso(i.expires_at), acceptedAt: iso(i.accepted_at) })),
    invite: (id) => q('SELECT * FROM invites WHERE id = ?').get(id),
    inviteByToken: (token) => q('SELECT * FROM invites WHERE token = ?').get(token),
    pendingInvites(email) {
      if (!email) return [];
      return q(`SELECT i.*, o.name AS org_name, t.name AS team_name, t.org_id AS team_org FROM invites i
                LEFT JOIN teams t ON t.id = i.team_id
                LEFT JOIN organizations o ON o.id = COALESCE(i.org_id, t.org_id)
                WHERE lower(i.email) = lower(?) AND i.accepted_at IS NULL AND i.expires_at > ? ORDER BY i.expires_at`).all(email, Date.now())
        .map((i) => ({ id: i.id, token: i.token, role: i.role, expiresAt: iso(i.expires_at), organizationName: i.org_name ?? null, teamName: i.team_name ?? null }));
    },
    acceptInvite(invite, userId) {
      store.tx(() => {
        if (invite.team_id) {
          q('INSERT INTO team_members (team_id, user_id, role) VALUES (?, ?, ?) ON CONFLICT DO UPDATE SET role = excluded.role').run(invite.team_id, userId, invite.role);
        } else {
          q('INSERT INTO org_members (org_id, user_id, role) VALUES (?, ?, ?) ON CONFLICT DO UPDATE SET role = excluded.role').run(invite.org_id, userId, invite.role);
        }
        // A link without an email stays usable until it expires; a personal invite is spent.
        if (invite.email) q('UPDATE invites SET accepted_at = ?, accepted_by = ? WHERE id = ?').run(Date.now(), userId, invite.id);
      });
    },
    deleteInvite: (id) => q('DELETE FROM invites WHERE id = ?').run(id),

    // Server workspaces.
    workspace: (id) => q('SELECT * FROM workspaces WHERE id = ?').get(id),
    /** The user's role in a workspace, or null when they may not see it. */
    workspaceRole(ws, userId) {
      if (!ws) return null;
      if (ws.team_id) return store.teamRole(ws.team_id, userId).role;
      return ws.owner_id === userId ? 'owner' : null;
    },
    createWorkspace({ id, name, description, visibility, ownerId = null, teamId = null }) {
      q('INSERT INTO workspaces (id, name, description, visibility, owner_id, team_id, epoch, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)').run(
        id, name, description, visibility, ownerId, teamId, Date.now(), Date.now());
      return store.workspace(id);
    },

    latestSeq: (wsId) => q('SELECT MAX(seq) AS s FROM changes WHERE workspace_id = ?').get(wsId).s ?? 0,
    draftCount: (wsId, userId) => q('SELECT COUNT(*) AS n FROM drafts WHERE workspace_id = ? AND user_id = ?').get(wsId, userId).n,
    changesSince(wsId, since, limit) {
      return q(`SELECT c.*, p.message FROM changes c JOIN publishes p ON p.id = c.publish_id
                WHERE c.workspace_id = ? AND c.seq > ? ORDER BY c.seq LIMIT ?`).all(wsId, since, limit)
        .map((c) => ({
          seq: c.seq, entityType: c.entity_type, entityId: c.entity_id, action: c.action, payload: parse(c.payload),
          actorId: c.actor_id, actorName: c.actor_name, updatedAt: iso(c.created_at), publishId: c.publish_id, publishMessage: c.message,
        }));
    },
    entity: (wsId, type, id) => q('SELECT * FROM entities WHERE workspace_id = ? AND entity_type = ? AND entity_id = ?').get(wsId, type, id),
    liveEntities: (wsId) => q('SELECT * FROM entities WHERE workspace_id = ? AND deleted = 0 ORDER BY entity_type, entity_id').all(wsId),

    drafts: (wsId, userId) => q('SELECT * FROM drafts WHERE workspace_id = ? AND user_id = ? ORDER BY pushed_order').all(wsId, userId),
    putDrafts(wsId, userId, changes) {
      const put = q(`INSERT INTO drafts (workspace_id, user_id, entity_type, entity_id, action, payload, base_version, changed_at, pushed_order)
                     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
                     ON CONFLICT DO UPDATE SET action = excluded.action, payload = excluded.payload, base_version = excluded.base_version,
                       changed_at = excluded.changed_at, pushed_order = excluded.pushed_order`);
      store.tx(() => {
        let order = q('SELECT COALESCE(MAX(pushed_order), 0) AS o FROM drafts').get().o;
        for (const c of changes) {
          put.run(wsId, userId, c.entityType, c.entityId, c.action, c.payload === undefined || c.payload === null ? null : JSON.stringify(c.payload),
            c.baseVersion, c.changedAt, ++order);
        }
      });
    },
    discardDrafts(wsId, userId, type, id) {
      if (type !== undefined) q('DELETE FROM drafts WHERE workspace_id = ? AND user_id = ? AND entity_type = ? AND entity_id = ?').run(wsId, userId, type, id);
      else q('DELETE FROM drafts WHERE workspace_id = ? AND user_id = ?').run(wsId, userId);
    },

    publishes: (wsId, limit, offset) => q('SELECT * FROM publishes WHERE workspace_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?').all(wsId, limit, offset)
      .map((p) => ({ id: p.id, message: p.message, actorName: p.actor_name, actorId: p.actor_id, createdAt: iso(p.created_at), entityCount: p.entity_count })),
    publish(wsId, id) {
      const p = q('SELECT * FROM publishes WHERE workspace_id = ? AND id = ?').get(wsId, id);
      if (!p) return null;
      const changes = q('SELECT * FROM changes WHERE publish_id = ? ORDER BY seq').all(id).map((c) => {
        const payload = parse(c.payload);
        const previousPayload = parse(c.previous_payload);
        const named = payload ?? previousPayload;
        return {
          entityType: c.entity_type, entityId: c.entity_id, seq: c.seq, action: c.action,
          name: named && typeof named.name === 'string' ? named.name : null, payload, previousPayload,
        };
      });
      return { id: p.id, message: p.message, actorName: p.actor_name, actorId: p.actor_id, createdAt: iso(p.created_at), entityCount: p.entity_count, changes };
    },

    /**
     * Publishes the user's drafts: each draft based on the current published
     * version becomes the next version; the others stay drafts and come back
     * as conflicts, unless a resolution settles them ("mine" publishes anyway,
     * "server" drops the draft).
     */
    publishDrafts(ws, user, message, resolutions) {
      const choice = new Map(resolutions.map((r) => [`${r.entityType}:${r.entityId}`, r.choice]));
      return store.tx(() => {
        const drafts = parentsFirst(store.drafts(ws.id, user.id));
        const publishId = crypto.randomUUID();
        const now = Date.now();
        const published = [];
        const conflicts = [];
        const publishedIds = new Set();
        const live = (type, id) => {
          if (publishedIds.has(`${type}:${id}`)) return true;
          const e = store.entity(ws.id, type, id);
          return Boolean(e && !e.deleted);
        };
        const dropDraft = q('DELETE FROM drafts WHERE workspace_id = ? AND user_id = ? AND entity_type = ? AND entity_id = ?');
        const upsert = q(`INSERT INTO entities (workspace_id, entity_type, entity_id, version, payload, deleted, updated_by, updated_by_name, updated_at)
                          VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
                          ON CONFLICT DO UPDATE SET version = excluded.version, payload = excluded.payload, deleted = excluded.deleted,
                            updated_by = excluded.updated_by, updated_by_name = excluded.updated_by_name, updated_at = excluded.updated_at`);
        const addChange = q(`INSERT INTO changes (workspace_id, publish_id, entity_type, entity_id, action, payload, previous_payload, actor_id, actor_name, created_at)
                             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`);
        const pending = [];
        for (const d of drafts) {
          const key = `${d.entity_type}:${d.entity_id}`;
          const cur = store.entity(ws.id, d.entity_type, d.entity_id);
          const curVersion = cur?.version ?? 0;
          const deleting = d.action === 'deleted';
          const decided = choice.get(key);
          if (decided === 'server') {
            dropDraft.run(ws.id, user.id, d.entity_type, d.entity_id);
            continue;
          }
          const payload = parse(d.payload);
          const parentId = d.entity_type === 'item' && payload && typeof payload.parentId === 'string' ? payload.parentId : null;
          let reason = null;
          if (!deleting && parentId && !live('item', parentId)) reason = 'missing_parent';
          else if (decided !== 'mine' && cur && d.base_version !== curVersion) {
            if (cur.deleted) reason = deleting ? null : 'deleted_on_server';
            else reason = d.base_version === 0 ? 'already_exists' : 'version_mismatch';
          }
          if (reason) {
            conflicts.push({
              entityType: d.entity_type, entityId: d.entity_id, action: d.action, reason,
              serverPayload: cur && !cur.deleted ? parse(cur.payload) : null,
              serverVersion: cur ? curVersion : null,
              serverUpdatedBy: cur?.updated_by ?? null, serverUpdatedByName: cur?.updated_by_name ?? null,
              serverUpdatedAt: cur ? iso(cur.updated_at) : null,
            });
            continue;
          }
          dropDraft.run(ws.id, user.id, d.entity_type, d.entity_id);
          if (deleting && (!cur || cur.deleted)) {
            // Nothing on the server to delete: the local delete is settled all the same.
            published.push({ entityType: d.entity_type, entityId: d.entity_id, version: 0 });
            continue;
          }
          const version = curVersion + 1;
          const stored = deleting ? null : JSON.stringify({ ...(payload ?? {}), version });
          upsert.run(ws.id, d.entity_type, d.entity_id, version, stored ?? cur?.payload ?? null, deleting ? 1 : 0, user.id, user.name ?? null, now);
          pending.push([d.entity_type, d.entity_id, deleting ? 'deleted' : cur && !cur.deleted ? 'updated' : 'created', stored,
            cur && !cur.deleted ? cur.payload : null]);
          publishedIds.add(key);
          published.push({ entityType: d.entity_type, entityId: d.entity_id, version: deleting ? 0 : version });
        }
        if (pending.length) {
          q('INSERT INTO publishes (id, workspace_id, message, actor_id, actor_name, created_at, entity_count) VALUES (?, ?, ?, ?, ?, ?, ?)').run(
            publishId, ws.id, message, user.id, user.name ?? null, now, pending.length);
          for (const [type, id, action, payload, previous] of pending) {
            addChange.run(ws.id, publishId, type, id, action, payload, previous, user.id, user.name ?? null, now);
          }
          q('UPDATE workspaces SET version = version + 1 WHERE id = ?').run(ws.id);
        }
        return { published, conflicts };
      });
    },

    /** The whole published content, parents before children. */
    snapshot(ws) {
      const lists = { items: [], snapshots: [], environments: [], oauth2Profiles: [], vaults: [], mocks: [], mockScenarios: [] };
      const key = { item: 'items', snapshot: 'snapshots', environment: 'environments', oauth2_profile: 'oauth2Profiles', vault: 'vaults', mock: 'mocks', mock_scenario: 'mockScenarios' };
      for (const e of store.liveEntities(ws.id)) {
        const list = key[e.entity_type];
        if (list && e.payload) lists[list].push(JSON.parse(e.payload));
      }
      lists.items = treeOrder(lists.items);
      return { workspaceId: ws.id, version: ws.version, ...lists, settings: {} };
    },
  };
  return store;
}

/** Items ordered so that each parent comes before its children; orphans keep their place at the end. */
export function treeOrder(items) {
  const byParent = new Map();
  const ids = new Set(items.map((i) => i.id));
  for (const i of items) {
    const p = typeof i.parentId === 'string' && ids.has(i.parentId) ? i.parentId : null;
    if (!byParent.has(p)) byParent.set(p, []);
    byParent.get(p).push(i);
  }
  const out = [];
  const seen = new Set();
  const walk = (parent) => {
    for (const i of byParent.get(parent) ?? []) {
      if (seen.has(i.id)) continue;
      seen.add(i.id);
      out.push(i);
      walk(i.id);
    }
  };
  walk(null);
  for (const i of items) if (!seen.has(i.id)) out.push(i); // a cycle: keep it rather than lose it
  return out;
}

/** Drafts in push order, except that an item draft waits for the draft of its parent. */
function parentsFirst(drafts) {
  const items = drafts.filter((d) => d.entity_type === 'item');
  const payloadOf = (d) => {
    const p = parse(d.payload);
    return { id: d.entity_id, parentId: p && typeof p.parentId === 'string' ? p.parentId : null, d };
  };
  const ordered = treeOrder(items.map(payloadOf)).map((x) => x.d);
  return [...ordered, ...drafts.filter((d) => d.entity_type !== 'item')];
}
