// The team server's workspace-sync API and its organisations, teams and
// invitations, as the desktop client calls them. Mounted by the team server
// after it has identified the caller; answers false for any path it does not
// serve, so the team server's own routes still get them.
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';
import { Readable } from 'node:stream';
import { send } from '../common.mjs';
import { ROLES, atLeast, openSyncStore } from './store.mjs';

// Pushes and snapshots carry whole workspaces, so bodies may be larger than the sign-in routes allow.
const MAX_SYNC_BODY = 32 << 20;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const VISIBILITIES = new Set(['personal', 'team', 'public']);

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}
const fail = (status, message) => {
  throw new HttpError(status, message);
};

/** Lets a route further down read a body this API has already read. */
function replayBody(req, buf) {
  const again = Readable.from([buf]);
  req.on = (event, fn) => {
    again.on(event, fn);
    return req;
  };
}

function readJsonBody(req) {
  const type = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') fail(400, `expected a JSON body, got "${type}"`);
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_SYNC_BODY) {
        reject(new HttpError(413, 'body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => {
      req.rawBody = Buffer.concat(chunks);
      try {
        const v = JSON.parse(req.rawBody.toString('utf8'));
        if (v === null || typeof v !== 'object' || Array.isArray(v)) reject(new HttpError(400, 'body is not a JSON object'));
        else resolve(v);
      } catch {
        reject(new HttpError(400, 'body is not JSON'));
      }
    });
    req.on('error', reject);
  });
}

const text = (v, field, { required = true, max = 500 } = {}) => {
  if (v === undefined || v === null) {
    if (required) fail(400, `${field} is required`);
    return null;
  }
  if (typeof v !== 'string') fail(400, `${field} must be a text`);
  if (v.length > max) fail(400, `${field} is too long`);
  return v;
};
const name = (v, field) => {
  const t = text(v, field, { max: 200 }).trim();
  if (!t) fail(400, `${field} must not be empty`);
  return t;
};
const int = (v, field, fallback) => {
  if (v === undefined || v === null || v === '') return fallback;
  const n = Number(v);
  if (!Number.isSafeInteger(n) || n < 0) fail(400, `${field} must be a whole number`);
  return n;
};
const role = (v) => {
  if (!ROLES.includes(v) || v === 'owner') fail(400, 'role must be "admin", "member" or "viewer"');
  return v;
};
const rfc3339 = (ms) => new Date(ms).toISOString();

function readChange(c, at) {
  if (c === null || typeof c !== 'object' || Array.isArray(c)) fail(400, `changes[${at}] is not an object`);
  const entityType = text(c.entityType, `changes[${at}].entityType`, { max: 64 });
  const entityId = text(c.entityId, `changes[${at}].entityId`, { max: 200 });
  const action = text(c.action, `changes[${at}].action`, { max: 32 });
  if (!['created', 'updated', 'deleted'].includes(action)) fail(400, `changes[${at}].action must be created, updated or deleted`);
  if (!Number.isSafeInteger(c.baseVersion) || c.baseVersion < 0) fail(400, `changes[${at}].baseVersion must be a whole number`);
  const changedAt = Date.parse(text(c.changedAt, `changes[${at}].changedAt`, { max: 64 }));
  if (Number.isNaN(changedAt)) fail(400, `changes[${at}].changedAt is not a time`);
  if (action !== 'deleted' && (c.payload === null || typeof c.payload !== 'object' || Array.isArray(c.payload))) {
    fail(400, `changes[${at}].payload must be an object`);
  }
  return { entityType, entityId, action, payload: action === 'deleted' ? null : c.payload, baseVersion: c.baseVersion, changedAt };
}

/** stateDir may be null (in memory); baseUrl() gives the server's own address for invite links. */
export function startSyncApi({ stateDir, name: serverName, baseUrl, faults }) {
  const store = openSyncStore(stateDir, serverName);
  // Tests wait on what a client was told or sent ('changes': a page of the
  // feed served; 'drafts': drafts stored), not on how long that usually takes.
  const events = new EventEmitter();
  const hung = new Set();

  const workspaceFor = (id, user, wanted = 'viewer') => {
    const ws = store.workspace(id);
    const r = store.workspaceRole(ws, user.id);
    if (!ws || !r) fail(404, 'No such workspace');
    if (!atLeast(r, wanted)) fail(403, 'You may not change this workspace');
    return ws;
  };
  const manageOrg = (id, user, wanted = 'admin') => {
    const org = store.org(id);
    const r = org ? store.orgRole(id, user.id) : null;
    if (!org || !r) fail(404, 'No such organization');
    if (!atLeast(r, wanted)) fail(403, 'You may not manage this organization');
    return org;
  };
  const seeTeam = (id, user) => {
    const team = store.team(id);
    const r = team ? store.teamRole(id, user.id).role : null;
    if (!team || !r) fail(404, 'No such team');
    return { team, role: r };
  };
  const manageTeam = (id, user) => {
    const t = seeTeam(id, user);
    if (!atLeast(t.role, 'admin')) fail(403, 'You may not manage this team');
    return t.team;
  };
  const newWorkspace = async (req, user, teamId) => {
    const body = await readJsonBody(req);
    const wsName = text(body.name, 'name', { max: 200 })?.trim() || 'Workspace';
    const description = text(body.description, 'description', { required: false, max: 5000 });
    const visibility = body.visibility ?? (teamId ? 'team' : 'personal');
    if (!VISIBILITIES.has(visibility)) fail(400, 'visibility must be personal, team or public');
    let id = text(body.id, 'id', { required: false, max: 200 });
    const existing = id ? store.workspace(id) : null;
    if (existing) {
      // The same local workspace linking again gets its server workspace back; any other caller a new id.
      const same = teamId ? existing.team_id === teamId : existing.owner_id === user.id && !existing.team_id;
      if (same && store.workspaceRole(existing, user.id)) return { status: 200, ws: existing };
      id = null;
    }
    const ws = store.createWorkspace({
      id: id ?? crypto.randomUUID(), name: wsName, description, visibility,
      ownerId: teamId ? null : user.id, teamId,
    });
    return { status: 201, ws };
  };
  const wsAnswer = (ws) => ({ id: ws.id, name: ws.name, description: ws.description, visibility: ws.visibility, teamId: ws.team_id });

  async function route(req, res, url, user) {
    const p = url.pathname;
    const m = (re) => re.exec(p);
    const method = req.method;
    let g;

    // Workspaces and their sync.
    if (p === '/api/workspaces' && method === 'POST') {
      const { status, ws } = await newWorkspace(req, user, null);
      return send(res, status, wsAnswer(ws));
    }
    if ((g = m(/^\/api\/teams\/([^/]+)\/workspaces$/)) && method === 'POST') {
      const { role: r } = seeTeam(decodeURIComponent(g[1]), user);
      if (!atLeast(r, 'member')) fail(403, 'Viewers may not create workspaces');
      const { status, ws } = await newWorkspace(req, user, decodeURIComponent(g[1]));
      return send(res, status, wsAnswer(ws));
    }
    if ((g = m(/^\/api\/workspaces\/([^/]+)\/(sync\/[a-z]+|publishes(?:\/[^/]+)?)$/))) {
      const wsId = decodeURIComponent(g[1]);
      const what = g[2];
      if (what === 'sync/status' && method === 'GET') {
        const ws = workspaceFor(wsId, user);
        const latestSeq = store.latestSeq(ws.id);
        events.emit('status', { userId: user.id, workspaceId: ws.id, latestSeq });
        return send(res, 200, { latestSeq, epoch: ws.epoch, draftCount: store.draftCount(ws.id, user.id) });
      }
      if (what === 'sync/changes' && method === 'GET') {
        const ws = workspaceFor(wsId, user);
        const since = int(url.searchParams.get('since'), 'since', 0);
        const limit = Math.min(int(url.searchParams.get('limit'), 'limit', 500), 1000);
        const epochParam = url.searchParams.get('epoch');
        const latest = store.latestSeq(ws.id);
        const staleEpoch = epochParam !== null && epochParam !== '' && Number(epochParam) !== ws.epoch;
        if (staleEpoch || since > latest) {
          return send(res, 200, { changes: [], latestSeq: latest, epoch: ws.epoch, resetRequired: true });
        }
        const changes = store.changesSince(ws.id, since, limit);
        // The cursor moves only as far as this page reaches, so a backlog comes page by page.
        const latestSeq = changes.length ? changes[changes.length - 1].seq : since;
        events.emit('changes', { userId: user.id, workspaceId: ws.id, changes, latestSeq });
        return send(res, 200, { changes, latestSeq, epoch: ws.epoch, resetRequired: false });
      }
      if (what === 'sync/snapshot' && method === 'GET') {
        return send(res, 200, store.snapshot(workspaceFor(wsId, user)));
      }
      if (what === 'sync/drafts') {
        if (method === 'GET') {
          const ws = workspaceFor(wsId, user);
          const changes = store.drafts(ws.id, user.id).map((d) => ({
            entityType: d.entity_type, entityId: d.entity_id, action: d.action,
            payload: d.payload === null ? null : JSON.parse(d.payload), baseVersion: d.base_version, changedAt: rfc3339(d.changed_at),
          }));
          return send(res, 200, { changes });
        }
        if (method === 'PUT') {
          const ws = workspaceFor(wsId, user, 'member');
          const body = await readJsonBody(req);
          if (!Array.isArray(body.changes)) fail(400, 'changes must be a list');
          if (body.changes.length > 1000) fail(400, 'at most 1000 changes per request');
          const drafts = body.changes.map(readChange);
          store.putDrafts(ws.id, user.id, drafts);
          events.emit('drafts', { userId: user.id, workspaceId: ws.id, changes: drafts });
          return send(res, 200, { draftCount: store.draftCount(ws.id, user.id) });
        }
        if (method === 'DELETE') {
          const ws = workspaceFor(wsId, user);
          const type = url.searchParams.get('entityType');
          const id = url.searchParams.get('entityId');
          if (type && id) store.discardDrafts(ws.id, user.id, type, id);
          else store.discardDrafts(ws.id, user.id);
          res.writeHead(204, { 'Cache-Control': 'no-store' });
          return res.end();
        }
      }
      if (what === 'sync/publish' && method === 'POST') {
        const ws = workspaceFor(wsId, user, 'member');
        const body = await readJsonBody(req);
        const message = name(body.message, 'message');
        const resolutions = body.resolutions ?? [];
        if (!Array.isArray(resolutions)) fail(400, 'resolutions must be a list');
        for (const r of resolutions) {
          if (!r || typeof r.entityType !== 'string' || typeof r.entityId !== 'string' || (r.choice !== 'mine' && r.choice !== 'server')) {
            fail(400, 'each resolution needs entityType, entityId and a choice of "mine" or "server"');
          }
        }
        // Fault `publish_answer`: `hang` never answers and stores nothing; `drop` stores the publish and
        // closes the connection before its answer.
        if (faults?.get('publish_answer') === 'hang') {
          hung.add(req.socket);
          req.socket.once('close', () => hung.delete(req.socket));
          events.emit('publish-hung', { userId: user.id, workspaceId: ws.id });
          return;
        }
        const answer = store.publishDrafts(ws, user, message, resolutions);
        if (faults?.get('publish_answer') === 'drop') {
          req.socket.destroy();
          return;
        }
        return send(res, 200, answer);
      }
      if (what === 'publishes' && method === 'GET') {
        const ws = workspaceFor(wsId, user);
        const limit = Math.min(int(url.searchParams.get('limit'), 'limit', 20), 200);
        return send(res, 200, store.publishes(ws.id, limit, int(url.searchParams.get('offset'), 'offset', 0)));
      }
      if (what.startsWith('publishes/') && method === 'GET') {
        const ws = workspaceFor(wsId, user);
        const pub = store.publish(ws.id, decodeURIComponent(what.slice('publishes/'.length)));
        if (!pub) fail(404, 'No such publish');
        return send(res, 200, pub);
      }
      fail(405, 'Method not allowed');
    }

    // Organisations, teams, members and invitations.
    if (p === '/api/me/overview' && method === 'GET') {
      const organizations = store.overview(user.id);
      return send(res, 200, { user: { id: user.id, email: user.email, name: user.name }, organizations, pendingInviteCount: store.pendingInvites(user.email).length });
    }
    if (p === '/api/invites/pending' && method === 'GET') {
      // Without invitations of its own teams, the team server's configured ones answer.
      const mine = store.pendingInvites(user.email);
      return mine.length ? send(res, 200, mine) : false;
    }
    if (p === '/api/organizations' && method === 'POST') {
      const body = await readJsonBody(req);
      const org = store.createOrg(name(body.name, 'name'), user.id);
      return send(res, 201, { id: org.id, name: org.name });
    }
    if ((g = m(/^\/api\/organizations\/([^/]+)$/))) {
      const id = decodeURIComponent(g[1]);
      if (method === 'PATCH') {
        manageOrg(id, user);
        store.renameOrg(id, name((await readJsonBody(req)).name, 'name'));
        return send(res, 200, { id });
      }
      if (method === 'DELETE') {
        manageOrg(id, user, 'owner');
        store.deleteOrg(id);
        return send(res, 200, { id });
      }
    }
    if ((g = m(/^\/api\/organizations\/([^/]+)\/sync-status$/)) && method === 'GET') {
      manageOrg(decodeURIComponent(g[1]), user, 'viewer');
      return send(res, 404, { message: 'This organization is not synced from a directory' });
    }
    if ((g = m(/^\/api\/organizations\/([^/]+)\/teams$/)) && method === 'POST') {
      const org = manageOrg(decodeURIComponent(g[1]), user);
      const team = store.createTeam(org.id, name((await readJsonBody(req)).name, 'name'), user.id);
      return send(res, 201, { id: team.id, name: team.name });
    }
    if ((g = m(/^\/api\/teams\/([^/]+)$/))) {
      const id = decodeURIComponent(g[1]);
      if (method === 'PATCH') {
        manageTeam(id, user);
        store.renameTeam(id, name((await readJsonBody(req)).name, 'name'));
        return send(res, 200, { id });
      }
      if (method === 'DELETE') {
        manageTeam(id, user);
        store.deleteTeam(id);
        return send(res, 200, { id });
      }
    }
    if ((g = m(/^\/api\/(organizations|teams)\/([^/]+)\/(members|invites)(?:\/([^/]+))?$/))) {
      const scope = g[1] === 'organizations' ? 'org' : 'team';
      const id = decodeURIComponent(g[2]);
      const myRole = scope === 'org' ? manageOrg(id, user, 'viewer') && store.orgRole(id, user.id) : seeTeam(id, user).role;
      const manager = atLeast(myRole, 'admin');
      if (g[3] === 'members' && !g[4] && method === 'GET') return send(res, 200, store.members(scope, id));
      if (g[3] === 'members' && g[4]) {
        const target = decodeURIComponent(g[4]);
        if (!manager) fail(403, 'Only owners and admins manage members');
        const current = store.memberRole(scope, id, target);
        if (!current) fail(404, 'No such member');
        if (current === 'owner') fail(403, 'The owner cannot be changed');
        if (method === 'PATCH') {
          store.setMemberRole(scope, id, target, role((await readJsonBody(req)).role));
          return send(res, 200, { userId: target });
        }
        if (method === 'DELETE') {
          store.removeMember(scope, id, target);
          return send(res, 200, { userId: target });
        }
      }
      if (g[3] === 'invites' && !g[4] && method === 'GET') {
        if (!manager) fail(403, 'Only owners and admins see invites');
        return send(res, 200, store.invites(scope, id));
      }
      if (g[3] === 'invites' && !g[4] && method === 'POST') {
        if (!manager) fail(403, 'Only owners and admins invite');
        const body = await readJsonBody(req);
        const email = text(body.email, 'email', { required: false, max: 320 })?.trim() || null;
        const invite = store.createInvite({ [scope === 'org' ? 'orgId' : 'teamId']: id, email, role: role(body.role ?? 'member'), createdBy: user.id });
        return send(res, 201, { id: invite.id, token: invite.token, link: `${baseUrl()}/invite/${invite.token}`, role: invite.role, email, expiresAt: rfc3339(invite.expiresAt) });
      }
    }
    if ((g = m(/^\/api\/invites\/([^/]+)$/)) && method === 'DELETE' && g[1] !== 'accept' && g[1] !== 'pending') {
      const invite = store.invite(decodeURIComponent(g[1]));
      if (!invite) fail(404, 'No such invite');
      const mineToDecline = invite.email && user.email && invite.email.toLowerCase() === user.email.toLowerCase();
      const manager = invite.team_id ? atLeast(store.teamRole(invite.team_id, user.id).role, 'admin') : atLeast(store.orgRole(invite.org_id, user.id), 'admin');
      if (!mineToDecline && !manager) fail(403, 'You may not remove this invite');
      store.deleteInvite(invite.id);
      return send(res, 200, { id: invite.id });
    }
    if (p === '/api/invites/accept' && method === 'POST') {
      const body = await readJsonBody(req);
      const token = typeof body.token === 'string' ? body.token.trim() : '';
      const invite = UUID.test(token) ? store.inviteByToken(token.toLowerCase()) : null;
      if (!invite) {
        // Not one of ours: the team server's own route answers, and reads the body again.
        replayBody(req, req.rawBody);
        return false;
      }
      if (invite.accepted_at || invite.expires_at < Date.now()) fail(410, 'This invite has expired or was used');
      if (invite.email && (!user.email || invite.email.toLowerCase() !== user.email.toLowerCase())) fail(403, 'This invite is addressed to a different email');
      store.acceptInvite(invite, user.id);
      return send(res, 200, { accepted: true, organizationId: invite.org_id, teamId: invite.team_id });
    }
    return false;
  }

  return {
    store,
    events,
    /** Ends the connections of publishes held by the `hang` fault, which would keep the server from closing. */
    endHung: () => {
      for (const socket of hung) socket.destroy();
    },
    close: () => store.close(),
    /** Serves the request when it is one of ours; true when answered. */
    async handle(req, res, url, profile) {
      const user = {
        id: profile.id,
        email: profile.email ?? null,
        name: profile.name ?? ([profile.firstName, profile.lastName].filter(Boolean).join(' ') || profile.email || profile.id),
      };
      store.noteUser(user);
      try {
        return (await route(req, res, url, user)) !== false;
      } catch (err) {
        if (!(err instanceof HttpError)) throw err;
        send(res, err.status, { error: err.status >= 500 ? 'server_error' : 'request_failed', message: err.message });
        return true;
      }
    },
  };
}
