// A team server's account endpoints: its discovery document, directory
// (LDAP-style) and OIDC-style company sign-in with refresh, the signed-in
// user, personal access tokens and invitations. Besides the faults every
// stand-in has, its switches "desktop_min" and "download_url" (discovery),
// "outdated" (426 to every call past sign-in, with that minimum version),
// "revoke_seen" (each new value refuses the access tokens used so far) and
// "reject_tokens" (every token refused) stand for a server's own decisions;
// the verified-target switches are in verified-targets.mjs.
import crypto from 'node:crypto';
import { Faults, StateFile, bearer, deliverDeepLink, escapeHtml, page, randomToken, readForm, readJson, send, signJwt, startServer, verifyJwt } from './common.mjs';
import { handOverPage } from './site.mjs';
import { startSyncApi } from './sync/api.mjs';
import { crashReportIntake } from './crash-reports.mjs';
import { verifiedTargets } from './verified-targets.mjs';

const PROTOCOL = 2;

function directoryForm(state, error) {
  return page(
    'Company sign-in',
    `<h1>Company sign-in</h1>
<form method="post" action="/oidc/login"><input type="hidden" name="state" value="${escapeHtml(state)}">
<label for="username">Username</label><input id="username" name="username" autocomplete="username" autofocus>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password">
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<button type="submit">Continue</button></form>
<p class="hint">Local stand-in of a company identity provider.</p>`,
  );
}

/**
 * mode: "external" (accounts of the identity service), "ldap" or "oidc".
 * identitySecret verifies the identity service's tokens; the server signs its own with its own secret.
 */
export async function startTeamServer(opts) {
  const { name, mode, instanceName, providerName, identitySecret, directory = [], identityUsers = [], stateDir, deliver, port = 0 } = opts;
  // Invitations waiting for a user, by e-mail: { id, token, email, organizationName, teamName, role }.
  const offered = opts.invites ?? [];
  const faults = new Faults(opts.faults);
  const own = crypto.randomBytes(32);
  const state = new StateFile(stateDir, `team-${name}`, { refresh: {}, pats: {}, invites: [] });
  const keys = new Map(); // one-time OIDC keys
  let base = '';
  const sync = startSyncApi({ stateDir, name, baseUrl: () => base, faults });
  const crashReports = crashReportIntake({ stateDir, name });
  const targets = verifiedTargets({ state, faults });
  const accessTtl = () => Number(faults.get('access_ttl') ?? opts.accessTtl ?? 3600);

  const issue = (user) => {
    const now = Math.floor(Date.now() / 1000);
    const access = signJwt(own, { iss: base, sub: user.id, email: user.email, name: user.name, iat: now, exp: now + accessTtl(), jti: randomToken(9) });
    const refresh = randomToken();
    state.data.refresh[refresh] = user.id;
    state.save();
    return { access_token: access, refresh_token: refresh, expires_in: accessTtl() };
  };

  const userOf = (req) => {
    const token = bearer(req);
    if (!token) return null;
    const pat = Object.values(state.data.pats).flat().find((p) => p.secretHash === hash(token));
    if (pat) return { id: pat.userId };
    const mine = verifyJwt(own, token);
    if (mine) return directory.find((u) => u.id === mine.sub) ?? null;
    if (mode === 'external') {
      const id = verifyJwt(identitySecret, token);
      if (id) return identityUsers.find((u) => u.id === id.sub) ?? null;
    }
    return null;
  };

  const hash = (t) => crypto.createHash('sha256').update(t).digest('hex');
  // Tokens seen on API calls, those revoked by the "revoke_seen" switch, and what each call was answered.
  const seen = new Set();
  const revoked = new Set();
  let revokedAt;
  const authLog = [];

  const discovery = () => {
    const doc = {
      instance_name: instanceName,
      protocol: { current: PROTOCOL, min: 1 },
      clients: { desktop: { min: faults.get('desktop_min') ?? '0.0.0', ...(faults.get('download_url') ? { download: faults.get('download_url') } : {}) } },
      capabilities: faults.get('capabilities') ?? ['pat', 'share_subdomains', 'verified_targets'],
      auth: { mode, ...(providerName ? { provider_name: providerName } : {}) },
    };
    if (mode === 'oidc') {
      doc.auth.login_url = faults.get('login_url') ?? `${base}/oidc/login`;
      doc.auth.exchange_url = faults.get('exchange_url') ?? `${base}/oidc/exchange`;
    }
    if (mode !== 'external') {
      doc.auth.refresh_url = `${base}/auth/refresh`;
      doc.auth.revoke_url = `${base}/auth/revoke`;
    }
    return doc;
  };

  const protocolCheck = (req) => {
    const p = req.headers['x-brevane-protocol'];
    if (p === undefined) return { status: 400, body: { message: 'The X-Brevane-Protocol header is required' } };
    if (!/^\d+$/.test(p) || Number(p) < 1) return { status: 426, body: { message: 'This client is too old for this server' } };
    return null;
  };

  const s = await startServer(`team-${name}`, port, async (req, res, url) => {
    const p = url.pathname;
    if (p === '/.well-known/brevane' && req.method === 'GET') {
      if (faults.get('discovery_status')) return send(res, Number(faults.get('discovery_status')), { message: 'fault' });
      return send(res, 200, discovery());
    }
    if (mode === 'oidc' && p === '/oidc/login') {
      if (req.method === 'GET') {
        const st = url.searchParams.get('state');
        if (!st) return send(res, 400, page('Error', '<h1>Error</h1><p class="error">state is required</p>'));
        return send(res, 200, directoryForm(st));
      }
      const form = await readForm(req);
      const user = directory.find((u) => u.username === (form.get('username') || '').trim());
      if (!user || user.password !== form.get('password')) return send(res, 401, directoryForm(form.get('state') || '', 'Wrong username or password.'));
      const key = randomToken();
      keys.set(key, { userId: user.id, expires: Date.now() + 120_000 });
      const link = `brevane://auth-callback?${new URLSearchParams({ key, state: form.get('state') || '' })}`;
      const outcome = await deliverDeepLink(link, faults.get('deliver') ?? deliver);
      return send(res, 200, handOverPage(link, outcome, 'Signed in with your company'));
    }

    const bad = protocolCheck(req);
    if (bad) return send(res, bad.status, bad.body);

    if (p === '/auth/login' && req.method === 'POST') {
      if (mode !== 'ldap') return send(res, 404, { message: 'Directory sign-in is not enabled on this server' });
      const { username, password } = await readJson(req);
      const user = directory.find((u) => u.username === username);
      if (!user || typeof password !== 'string' || user.password !== password) return send(res, 401, { message: 'Invalid username or password' });
      return send(res, 200, issue(user));
    }
    if (mode === 'oidc' && p === '/oidc/exchange' && req.method === 'POST') {
      const { key } = await readJson(req);
      const entry = keys.get(key);
      keys.delete(key);
      if (!entry || entry.expires < Date.now()) return send(res, 400, { message: 'This sign-in key is not valid' });
      return send(res, 200, issue(directory.find((u) => u.id === entry.userId)));
    }
    if (p === '/auth/refresh' && req.method === 'POST') {
      if (faults.get('refresh_status')) return send(res, Number(faults.get('refresh_status')), { message: 'fault' });
      const { refresh_token: rt } = await readJson(req);
      const userId = typeof rt === 'string' ? state.data.refresh[rt] : undefined;
      if (!userId) return send(res, 401, { message: 'Session ended' });
      delete state.data.refresh[rt];
      return send(res, 200, issue(directory.find((u) => u.id === userId)));
    }
    if (p === '/auth/revoke' && req.method === 'POST') {
      const { refresh_token: rt } = await readJson(req);
      if (typeof rt === 'string') delete state.data.refresh[rt];
      state.save();
      return send(res, 200, {});
    }

    // "outdated": every call past sign-in is answered as to a client this server no longer serves.
    if (faults.get('outdated')) {
      return send(res, 426, { message: 'This server needs a newer Brevane', minVersion: String(faults.get('outdated')), downloadUrl: `${base}/download` });
    }
    const token = bearer(req);
    if (token) seen.add(token);
    // "revoke_seen": each new value revokes every access token used so far, as a server-side sign-out of
    // those tokens would; "reject_tokens": every token is refused, also freshly refreshed ones.
    if (faults.get('revoke_seen') !== undefined && faults.get('revoke_seen') !== revokedAt) {
      revokedAt = faults.get('revoke_seen');
      for (const t of seen) revoked.add(t);
    }
    const refused = token && (faults.get('reject_tokens') || revoked.has(token));
    const user = refused ? null : userOf(req);
    authLog.push({ method: req.method, path: p, token: token ? hash(token).slice(0, 12) : null, status: user ? 'accepted' : 401 });
    if (!user) return send(res, 401, { message: 'Unauthorized' });
    const profile = directory.find((u) => u.id === user.id) ?? identityUsers.find((u) => u.id === user.id) ?? user;

    if (await sync.handle(req, res, url, profile)) return;
    if (await crashReports.handle(req, res, url, profile)) return;
    if (await targets.handle(req, res, url, profile)) return;
    if (p === '/api/me' && req.method === 'GET') {
      return send(res, 200, { id: profile.id, email: profile.email, name: profile.name ?? [profile.firstName, profile.lastName].filter(Boolean).join(' ') });
    }
    // Reserved share subdomains: a fixed public name for the account's tunnels, up to five.
    const share = /^\/api\/me\/share-subdomains(?:\/([^/]+))?$/.exec(p);
    if (share) {
      const list = ((state.data.shareSubdomains ??= {})[user.id] ??= []);
      if (!share[1] && req.method === 'GET') return send(res, 200, { items: list, limit: 5 });
      if (!share[1] && req.method === 'POST') {
        const { name: wanted } = await readJson(req);
        const label = typeof wanted === 'string' ? wanted.trim().toLowerCase() : '';
        if (!/^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/.test(label)) return send(res, 400, { message: 'A subdomain is letters, digits and inner hyphens' });
        if (list.length >= 5) return send(res, 409, { message: 'Reservation limit reached' });
        if (Object.values(state.data.shareSubdomains).flat().some((r) => r.name === label)) return send(res, 409, { message: `${label} is already reserved` });
        const row = { id: crypto.randomUUID(), name: label, createdAt: new Date().toISOString() };
        list.push(row);
        state.save();
        return send(res, 201, row);
      }
      if (share[1] && req.method === 'DELETE') {
        const at = list.findIndex((r) => r.id === decodeURIComponent(share[1]));
        if (at < 0) return send(res, 404, { message: 'No such reservation' });
        list.splice(at, 1);
        state.save();
        return send(res, 204, '');
      }
      return send(res, 405, { message: 'Method not allowed' });
    }
    if (p === '/api/me/tokens') {
      const list = (state.data.pats[user.id] ??= []);
      if (req.method === 'GET') return send(res, 200, list.map(({ secretHash: _s, userId: _u, ...t }) => t));
      if (req.method === 'POST') {
        const { name: tokenName, scope, expiresInDays } = await readJson(req);
        if (typeof tokenName !== 'string' || !tokenName.trim()) return send(res, 400, { message: 'A token needs a name' });
        if (scope !== 'read_write' && scope !== 'read') return send(res, 400, { message: 'scope must be "read_write" or "read"' });
        if (expiresInDays !== undefined && (typeof expiresInDays !== 'number' || !(expiresInDays > 0))) {
          return send(res, 400, { message: 'expiresInDays must be a positive number' });
        }
        const token = `bvp_${randomToken(24)}`;
        const row = {
          id: crypto.randomUUID(),
          name: tokenName.trim(),
          prefix: token.slice(0, 8),
          scope,
          expiresAt: expiresInDays ? new Date(Date.now() + expiresInDays * 86_400_000).toISOString() : null,
          lastUsedAt: null,
          createdAt: new Date().toISOString(),
          secretHash: hash(token),
          userId: user.id,
        };
        list.push(row);
        state.save();
        return send(res, 201, { id: row.id, token });
      }
      return send(res, 405, { message: 'Method not allowed' });
    }
    const m = /^\/api\/me\/tokens\/([^/]+)$/.exec(p);
    if (m && req.method === 'DELETE') {
      const list = state.data.pats[user.id] ?? [];
      const at = list.findIndex((t) => t.id === decodeURIComponent(m[1]));
      if (at < 0) return send(res, 404, { message: 'No such token' });
      list.splice(at, 1);
      state.save();
      return send(res, 204, '');
    }
    if (p === '/api/invites/pending' && req.method === 'GET') {
      const taken = new Set(state.data.invites.map((i) => i.token));
      const mine = offered.filter((i) => i.email === profile.email && !taken.has(i.token));
      const expiresAt = new Date(Date.now() + 7 * 86_400_000).toISOString();
      return send(res, 200, mine.map(({ email: _e, ...i }) => ({ expiresAt, ...i })));
    }
    if (p === '/api/invites/accept' && req.method === 'POST') {
      const { token } = await readJson(req);
      if (typeof token !== 'string' || !token) return send(res, 400, { message: 'token is required' });
      state.data.invites.push({ token, userId: user.id, at: new Date().toISOString() });
      state.save();
      return send(res, 200, { accepted: true });
    }
    return send(res, 404, { message: 'Not found' });
  }, faults);
  base = s.url;
  return { server: s, url: s.url, faults, state, crashReports, authLog, events: sync.events, syncStore: sync.store, close: () => { sync.endHung(); return new Promise((r) => s.server.close(r)).then(() => sync.close()); } };
}
