#!/usr/bin/env node
// A local OAuth 2.0 / OpenID Connect authorization server for the OAuth 2.0
// profiles of requests: a real provider (oidc-provider) with one demo client
// per grant (authorization code with and without PKCE, implicit, client
// credentials, password, refresh), its own sign-in page, a protected resource
// that checks the bearer token, and a token endpoint that answers the odd
// cases real providers send. Prints one JSON line with its addresses once it
// listens.
//
//   node main.mjs [--port N | --ephemeral] [--access-ttl SECONDS] [--write FILE]
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import Provider, { errors } from 'oidc-provider';
import { startOddEndpoints } from './odd.mjs';

export const DEFAULT_PORT = 47830;
// A stand-in default for local use and tests, not a secret of any real service.
export const DEMO_PASSWORD_DEFAULT = 'brevane-demo';
export const DEMO_USER = 'demo';
// Client secrets of the stand-in's demo clients; local defaults, not secrets.
export const DEMO_CLIENTS = {
  code: { id: 'brevane-code', secret: 'brevane-code-secret' },
  pkce: { id: 'brevane-pkce' },
  implicit: { id: 'brevane-implicit' },
  service: { id: 'brevane-service', secret: 'brevane-service-secret' },
  password: { id: 'brevane-password', secret: 'brevane-password-secret' },
};
// Redirect URIs on loopback take any port (RFC 8252, section 7.3).
const LOOPBACK_REDIRECTS = ['http://127.0.0.1/callback', 'http://localhost/callback'];

function parseArgs(argv) {
  const o = { port: DEFAULT_PORT };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') o.port = Number(next());
    else if (a === '--ephemeral') o.port = 0;
    else if (a === '--access-ttl') o.accessTtl = Number(next());
    else if (a === '--write') o.write = next();
    else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);

function page(title, body) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>
body{font-family:system-ui,sans-serif;background:#f4f5f7;color:#1d2330;display:grid;place-items:center;min-height:100vh;margin:0}
main{background:#fff;padding:32px 36px;border-radius:10px;box-shadow:0 2px 12px #0002;width:340px}
h1{font-size:20px;margin:0 0 4px}p{color:#5a6272;font-size:14px;margin:0 0 20px}
label{display:block;font-size:13px;margin:12px 0 4px}input{width:100%;box-sizing:border-box;padding:8px;font-size:14px;border:1px solid #c5cad3;border-radius:6px}
button{margin-top:20px;width:100%;padding:10px;border:0;border-radius:6px;background:#3056d3;color:#fff;font-size:15px;cursor:pointer}
.error{color:#b42318;font-size:13px;margin-top:12px}
</style></head><body><main>${body}</main></body></html>`;
}

function loginForm({ action, clientName, error, username = '' }) {
  return page(
    'Sign in',
    `<h1>Sign in</h1><p>to continue to ${escapeHtml(clientName)} (local OAuth stand-in)</p>
<form method="post" action="${escapeHtml(action)}" autocomplete="off">
<label for="username">Username</label><input id="username" name="username" value="${escapeHtml(username)}" autofocus>
<label for="password">Password</label><input id="password" name="password" type="password">
${error ? `<div class="error" role="alert">${escapeHtml(error)}</div>` : ''}
<button type="submit">Sign in</button></form>`,
  );
}

async function readForm(req, limit = 16 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const c of req) {
    size += c.length;
    if (size > limit) throw new Error('form too large');
    chunks.push(c);
  }
  return Object.fromEntries(new URLSearchParams(Buffer.concat(chunks).toString('utf8')));
}

function send(res, status, type, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...headers });
  res.end(body);
}
const sendJson = (res, status, value, headers) => send(res, status, 'application/json', JSON.stringify(value), headers);

function signingKey() {
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  return { ...privateKey.export({ format: 'jwk' }), use: 'sig', kid: crypto.randomUUID() };
}

export async function startOAuthProvider(options = {}) {
  const password = options.demoPassword ?? process.env.BREVANE_DEMO_PASSWORD ?? DEMO_PASSWORD_DEFAULT;
  const users = [
    { id: 'usr_demo', username: DEMO_USER, password, name: 'Demo User', email: 'demo@brevane.local' },
    { id: 'usr_second', username: 'second', password, name: 'Sam Second', email: 'second@brevane.local' },
  ];
  const accessTtl = options.accessTtl ?? 3600;
  const server = http.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? DEFAULT_PORT, '127.0.0.1', resolve);
  });
  const issuer = `http://127.0.0.1:${server.address().port}`;

  const c = DEMO_CLIENTS;
  const clients = [
    {
      client_id: c.code.id, client_secret: c.code.secret, client_name: 'Authorization code demo',
      application_type: 'native', redirect_uris: LOOPBACK_REDIRECTS,
      grant_types: ['authorization_code', 'refresh_token'], response_types: ['code'],
      token_endpoint_auth_method: 'client_secret_basic',
    },
    {
      client_id: c.pkce.id, client_name: 'PKCE demo', application_type: 'native', redirect_uris: LOOPBACK_REDIRECTS,
      grant_types: ['authorization_code', 'refresh_token'], response_types: ['code'], token_endpoint_auth_method: 'none',
    },
    {
      // Registered for its tokens only: its implicit sign-in is served below.
      client_id: c.implicit.id, client_name: 'Implicit demo', application_type: 'native', redirect_uris: LOOPBACK_REDIRECTS,
      grant_types: ['authorization_code'], response_types: ['code'], token_endpoint_auth_method: 'none',
    },
    {
      client_id: c.service.id, client_secret: c.service.secret, client_name: 'Client credentials demo',
      grant_types: ['client_credentials'], response_types: [], redirect_uris: [], token_endpoint_auth_method: 'client_secret_basic',
    },
    {
      client_id: c.password.id, client_secret: c.password.secret, client_name: 'Password demo',
      grant_types: ['password', 'refresh_token'], response_types: [], redirect_uris: [],
      token_endpoint_auth_method: 'client_secret_post',
    },
  ];
  // The implicit grant is no longer offered by current providers; the stand-in
  // serves it itself, with tokens of the same provider.
  const implicitClient = { id: c.implicit.id, name: 'Implicit demo', redirects: LOOPBACK_REDIRECTS };

  const findUser = (id) => users.find((u) => u.id === id);
  const checkLogin = (username, pass) => users.find((u) => u.username === username && u.password === pass);

  const provider = new Provider(issuer, {
    clients,
    jwks: { keys: [signingKey()] },
    cookies: { keys: [crypto.randomBytes(32).toString('base64url')] },
    scopes: ['openid', 'offline_access', 'profile', 'email', 'api'],
    claims: { openid: ['sub'], profile: ['name'], email: ['email'] },
    features: { devInteractions: { enabled: false }, clientCredentials: { enabled: true }, introspection: { enabled: true }, revocation: { enabled: true } },
    pkce: { methods: ['S256'], required: (_ctx, client) => client.clientId === c.pkce.id },
    ttl: {
      AccessToken: accessTtl, ClientCredentials: accessTtl, RefreshToken: 14 * 24 * 3600, Grant: 14 * 24 * 3600,
      Interaction: 3600, Session: 14 * 24 * 3600, AuthorizationCode: 600, IdToken: 3600,
    },
    issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    findAccount: async (_ctx, id) => {
      const u = findUser(id);
      return u && { accountId: u.id, claims: async () => ({ sub: u.id, name: u.name, email: u.email }) };
    },
    renderError: async (ctx, out) => {
      ctx.type = 'html';
      ctx.body = page('Sign-in error', `<h1>Sign-in error</h1><p>${escapeHtml(out.error)}: ${escapeHtml(out.error_description ?? '')}</p>`);
    },
  });
  provider.proxy = false;

  // What the tests look at: grants served and the resource's checks.
  const stats = { grants: {}, resource: [] };
  const accessTokens = new Map(); // jti -> token model, for expiring them on request
  const refreshTokens = [];
  provider.on('grant.success', (ctx) => {
    const g = ctx.oidc.params.grant_type;
    stats.grants[g] = (stats.grants[g] ?? 0) + 1;
  });
  provider.on('access_token.saved', (t) => accessTokens.set(t.jti, t));
  provider.on('client_credentials.saved', (t) => accessTokens.set(t.jti, t));
  provider.on('refresh_token.saved', (t) => refreshTokens.push(t));
  const revoked = new Set();

  async function grantFor(accountId, clientId, scope) {
    const grant = new provider.Grant({ accountId, clientId });
    if (scope) grant.addOIDCScope(scope);
    return grant.save();
  }

  // The resource owner password grant (RFC 6749, section 4.3).
  provider.registerGrantType(
    'password',
    async (ctx, next) => {
      const { client, params } = ctx.oidc;
      const user = checkLogin(params.username, params.password);
      if (!user) throw new errors.InvalidGrant('invalid resource owner credentials');
      const scope = [...new Set((params.scope || 'api offline_access').split(' '))].join(' ');
      const grantId = await grantFor(user.id, client.clientId, scope);
      const at = new provider.AccessToken({ accountId: user.id, client, grantId, gty: 'password', scope });
      ctx.oidc.entity('AccessToken', at);
      const accessToken = await at.save();
      const rt = new provider.RefreshToken({ accountId: user.id, client, grantId, gty: 'password', scope });
      const refreshToken = await rt.save();
      ctx.body = { access_token: accessToken, token_type: 'Bearer', expires_in: at.expiration, refresh_token: refreshToken, scope };
      await next();
    },
    ['username', 'password', 'scope'],
  );

  async function tokenOf(value) {
    if (!value) return null;
    const t = (await provider.AccessToken.find(value)) ?? (await provider.ClientCredentials.find(value));
    if (!t || t.isExpired || revoked.has(t.jti)) return null;
    return t;
  }

  async function interaction(req, res, url) {
    const details = await provider.interactionDetails(req, res);
    const client = await provider.Client.find(details.params.client_id);
    const clientName = client?.clientName ?? details.params.client_id;
    const action = `/interaction/${details.uid}`;
    const finishConsent = async (accountId) => {
      const grantId = details.grantId ?? (await grantFor(accountId, details.params.client_id, details.params.scope));
      if (details.grantId) {
        const grant = await provider.Grant.find(details.grantId);
        if (details.params.scope) grant.addOIDCScope(details.params.scope);
        await grant.save();
      }
      return grantId;
    };
    if (req.method === 'GET' && url.pathname === action) {
      if (details.prompt.name === 'login') return send(res, 200, 'text/html; charset=utf-8', loginForm({ action, clientName }));
      const grantId = await finishConsent(details.session.accountId);
      return provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
    }
    if (req.method === 'POST' && url.pathname === action) {
      const form = await readForm(req);
      const user = checkLogin(form.username, form.password);
      if (!user) {
        return send(res, 200, 'text/html; charset=utf-8', loginForm({ action, clientName, error: 'Wrong username or password.', username: form.username }));
      }
      const grantId = await grantFor(user.id, details.params.client_id, details.params.scope);
      return provider.interactionFinished(req, res, { login: { accountId: user.id }, consent: { grantId } }, { mergeWithLastSubmission: false });
    }
    return send(res, 404, 'text/plain', 'not found');
  }

  async function implicit(req, res, url) {
    const q = req.method === 'POST' ? { ...Object.fromEntries(url.searchParams), ...(await readForm(req)) } : Object.fromEntries(url.searchParams);
    const redirectOk = (() => {
      try {
        const r = new URL(q.redirect_uri);
        if (r.protocol !== 'http:' || !['127.0.0.1', 'localhost'].includes(r.hostname)) return false;
        r.port = '';
        return implicitClient.redirects.includes(r.href);
      } catch {
        return false;
      }
    })();
    if (q.client_id !== implicitClient.id || !redirectOk) {
      return send(res, 400, 'text/html; charset=utf-8', page('Sign-in error', '<h1>Sign-in error</h1><p>invalid_request: unknown client or redirect URI</p>'));
    }
    const back = (fields) => {
      const frag = new URLSearchParams({ ...fields, ...(q.state ? { state: q.state } : {}) });
      res.writeHead(302, { Location: `${q.redirect_uri}#${frag}`, 'Cache-Control': 'no-store' }).end();
    };
    if (q.response_type !== 'token') return back({ error: 'unsupported_response_type', error_description: 'only response_type=token is served here' });
    const action = `/implicit/authorize?${new URLSearchParams({ client_id: q.client_id, redirect_uri: q.redirect_uri, response_type: q.response_type, state: q.state ?? '', scope: q.scope ?? '' })}`;
    if (req.method === 'GET') return send(res, 200, 'text/html; charset=utf-8', loginForm({ action, clientName: implicitClient.name }));
    const user = checkLogin(q.username, q.password);
    if (!user) return send(res, 200, 'text/html; charset=utf-8', loginForm({ action, clientName: implicitClient.name, error: 'Wrong username or password.', username: q.username }));
    const client = await provider.Client.find(implicitClient.id);
    const scope = q.scope || 'api';
    const grantId = await grantFor(user.id, client.clientId, scope);
    const at = new provider.AccessToken({ accountId: user.id, client, grantId, gty: 'implicit', scope });
    const value = await at.save();
    return back({ access_token: value, token_type: 'Bearer', expires_in: String(at.expiration), scope });
  }

  // A protected resource: who the token belongs to, or 401.
  async function resource(req, res) {
    const auth = req.headers.authorization ?? '';
    const m = /^Bearer\s+(\S+)$/i.exec(auth);
    const token = m ? await tokenOf(m[1]) : null;
    stats.resource.push({ at: Date.now(), ok: !!token });
    if (!token) {
      return sendJson(res, 401, { error: 'invalid_token' }, { 'WWW-Authenticate': `Bearer realm="brevane-stand-in", error="invalid_token"` });
    }
    const user = token.accountId ? findUser(token.accountId) : null;
    return sendJson(res, 200, {
      sub: token.accountId ?? null,
      name: user?.name ?? null,
      client_id: token.clientId,
      scope: token.scope ?? '',
      grant: token.gty ?? 'client_credentials',
    });
  }

  const odd = await startOddEndpoints({ issuer });
  const callback = provider.callback();

  server.on('request', (req, res) => {
    const url = new URL(req.url, issuer);
    const fail = (err) => {
      if (!res.headersSent) sendJson(res, 500, { error: 'server_error', error_description: String(err?.message ?? err) });
      else res.destroy();
    };
    try {
      if (url.pathname.startsWith('/interaction/')) return void interaction(req, res, url).catch(fail);
      if (url.pathname === '/implicit/authorize') return void implicit(req, res, url).catch(fail);
      if (url.pathname === '/api/me') return void resource(req, res).catch(fail);
      if (url.pathname.startsWith('/odd/')) return void odd.handle(req, res, url).catch(fail);
      if (url.pathname === '/stand-in/expire-access-tokens' && req.method === 'POST') {
        for (const jti of accessTokens.keys()) revoked.add(jti);
        return sendJson(res, 200, { expired: accessTokens.size });
      }
      if (url.pathname === '/stand-in/expire-refresh-tokens' && req.method === 'POST') {
        return void Promise.all(refreshTokens.splice(0).map((t) => t.destroy())).then(() => sendJson(res, 200, { ok: true }), fail);
      }
      if (url.pathname === '/stand-in/stats') return sendJson(res, 200, stats);
      // A request that names no scope gets the demo's default one, as many
      // providers do; the provider itself would refuse to grant nothing.
      if (url.pathname === '/auth' && req.method === 'GET' && !url.searchParams.get('scope')) {
        url.searchParams.set('scope', 'api');
        req.url = `${url.pathname}${url.search}`;
      }
      return callback(req, res);
    } catch (err) {
      fail(err);
    }
  });

  const urls = {
    issuer,
    authorize: `${issuer}/auth`,
    token: `${issuer}/token`,
    implicitAuthorize: `${issuer}/implicit/authorize`,
    resource: `${issuer}/api/me`,
    odd: `${issuer}/odd/token`,
    elsewhere: odd.elsewhere,
  };
  return {
    urls,
    issuer,
    provider,
    stats,
    demo: { username: DEMO_USER, password, clients: DEMO_CLIENTS, redirect: 'http://127.0.0.1:47831/callback' },
    oddRequests: odd.requests,
    expireAccessTokens: () => {
      for (const jti of accessTokens.keys()) revoked.add(jti);
    },
    expireRefreshTokens: () => Promise.all(refreshTokens.splice(0).map((t) => t.destroy())),
    close: async () => {
      await odd.close();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`oauth-provider: ${err.message}`);
    process.exit(2);
  }
  startOAuthProvider(opts).then(
    (s) => {
      const line = JSON.stringify({ ...s.urls, demo: s.demo });
      if (opts.write) fs.writeFileSync(opts.write, `${line}\n`);
      console.log(line);
      const stop = () => s.close().then(() => process.exit(0));
      process.on('SIGTERM', stop);
      process.on('SIGINT', stop);
    },
    (err) => {
      console.error(`oauth-provider: ${err.message}`);
      process.exit(1);
    },
  );
}
