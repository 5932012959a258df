// The OAuth 2.0 provider stand-in over real loopback sockets: every grant a
// profile can use, the sign-in page, PKCE enforcement, the protected
// resource, expiring tokens on request, and the odd token endpoint.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startOAuthProvider } from '../../stand-ins/oauth-provider/main.mjs';

let s;
const C = () => s.demo.clients;
const REDIRECT = 'http://127.0.0.1:49999/callback';
const basic = (id, secret) => `Basic ${Buffer.from(`${id}:${secret}`).toString('base64')}`;
const b64url = (buf) => Buffer.from(buf).toString('base64url');

before(async () => {
  s = await startOAuthProvider({ port: 0 });
});
after(async () => {
  await s?.close();
});

/** A tiny cookie jar, enough for the provider's session and interaction cookies. */
function browser() {
  const jar = new Map();
  return async function go(url, init = {}) {
    const headers = { ...(init.headers ?? {}) };
    if (jar.size) headers.cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
    const res = await fetch(url, { ...init, headers, redirect: 'manual' });
    for (const c of res.headers.getSetCookie()) {
      const [pair] = c.split(';');
      const i = pair.indexOf('=');
      jar.set(pair.slice(0, i), pair.slice(i + 1));
    }
    return res;
  };
}

/** Follows the authorization request through the sign-in page; answers the URL the browser lands on. */
async function signInAt(authUrl, { username = s.demo.username, password = s.demo.password } = {}) {
  const go = browser();
  let res = await go(authUrl);
  let location = new URL(res.headers.get('location'), s.issuer).href;
  res = await go(location);
  const html = await res.text();
  assert.match(html, /<label for="username">Username<\/label>/);
  const action = /action="([^"]+)"/.exec(html)[1].replace(/&amp;/g, '&');
  res = await go(new URL(action, s.issuer), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ username, password }),
  });
  if (res.status === 200) return { page: await res.text() };
  for (let hops = 0; hops < 5; hops++) {
    location = new URL(res.headers.get('location'), s.issuer).href;
    if (location.startsWith(REDIRECT)) return { landed: new URL(location) };
    res = await go(location);
  }
  throw new Error('the sign-in never reached the redirect URI');
}

const tokenAt = (url, fields, headers = {}) =>
  fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json', ...headers }, body: new URLSearchParams(fields) });

const me = (token) => fetch(s.urls.resource, { headers: token ? { Authorization: `Bearer ${token}` } : {} });

describe('the grants of the provider stand-in', () => {
  it('authorization code with a client secret, then the resource and a refresh', async () => {
    const q = new URLSearchParams({ client_id: C().code.id, redirect_uri: REDIRECT, response_type: 'code', state: 'st-1', scope: 'openid api' });
    const { landed } = await signInAt(`${s.urls.authorize}?${q}`);
    assert.equal(landed.searchParams.get('state'), 'st-1');
    const code = landed.searchParams.get('code');
    assert.ok(code);
    const res = await tokenAt(s.urls.token, { grant_type: 'authorization_code', code, redirect_uri: REDIRECT }, { Authorization: basic(C().code.id, C().code.secret) });
    assert.equal(res.status, 200);
    const t = await res.json();
    assert.equal(t.token_type, 'Bearer');
    assert.ok(t.access_token && t.refresh_token && t.expires_in > 0);
    const who = await me(t.access_token);
    assert.equal(who.status, 200);
    assert.equal((await who.json()).sub, 'usr_demo');

    const before = s.stats.grants.refresh_token ?? 0;
    const r = await tokenAt(s.urls.token, { grant_type: 'refresh_token', refresh_token: t.refresh_token }, { Authorization: basic(C().code.id, C().code.secret) });
    assert.equal(r.status, 200);
    const fresh = await r.json();
    assert.notEqual(fresh.access_token, t.access_token);
    assert.equal(s.stats.grants.refresh_token, before + 1);
    assert.equal((await me(fresh.access_token)).status, 200);
  });

  it('requires PKCE for the public client and checks the verifier', async () => {
    const base = { client_id: C().pkce.id, redirect_uri: REDIRECT, response_type: 'code', state: 'st-2' };
    const without = await signInAt(`${s.urls.authorize}?${new URLSearchParams(base)}`).catch((e) => e);
    // Without a challenge the provider refuses before any sign-in page.
    assert.ok(without instanceof Error || without.landed?.searchParams.get('error') === 'invalid_request');

    const verifier = b64url(crypto.randomBytes(48));
    const challenge = b64url(crypto.createHash('sha256').update(verifier).digest());
    const { landed } = await signInAt(`${s.urls.authorize}?${new URLSearchParams({ ...base, code_challenge: challenge, code_challenge_method: 'S256' })}`);
    const code = landed.searchParams.get('code');
    const wrong = await tokenAt(s.urls.token, { grant_type: 'authorization_code', code, redirect_uri: REDIRECT, client_id: C().pkce.id, code_verifier: b64url(crypto.randomBytes(48)) });
    assert.equal(wrong.status, 400);
    assert.equal((await wrong.json()).error, 'invalid_grant');

    const { landed: again } = await signInAt(`${s.urls.authorize}?${new URLSearchParams({ ...base, code_challenge: challenge, code_challenge_method: 'S256' })}`);
    const ok = await tokenAt(s.urls.token, { grant_type: 'authorization_code', code: again.searchParams.get('code'), redirect_uri: REDIRECT, client_id: C().pkce.id, code_verifier: verifier });
    const okBody = await ok.json();
    assert.equal(ok.status, 200, JSON.stringify(okBody));
    assert.ok(okBody.refresh_token);
  });

  it('serves the implicit grant in the fragment', async () => {
    const q = new URLSearchParams({ client_id: C().implicit.id, redirect_uri: REDIRECT, response_type: 'token', state: 'st-3' });
    const go = browser();
    const pageRes = await go(`${s.urls.implicitAuthorize}?${q}`);
    assert.equal(pageRes.status, 200);
    const action = /action="([^"]+)"/.exec(await pageRes.text())[1].replace(/&amp;/g, '&');
    const res = await go(new URL(action, s.issuer), {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ username: s.demo.username, password: s.demo.password }),
    });
    assert.equal(res.status, 302);
    const landed = new URL(res.headers.get('location'));
    assert.equal(landed.search, '');
    const frag = new URLSearchParams(landed.hash.slice(1));
    assert.equal(frag.get('state'), 'st-3');
    assert.equal(frag.get('token_type'), 'Bearer');
    assert.equal((await me(frag.get('access_token'))).status, 200);
  });

  it('client credentials and password grants; wrong credentials are refused', async () => {
    const cc = await tokenAt(s.urls.token, { grant_type: 'client_credentials', scope: 'api' }, { Authorization: basic(C().service.id, C().service.secret) });
    assert.equal(cc.status, 200);
    const ccT = await cc.json();
    assert.equal(ccT.refresh_token, undefined);
    assert.equal((await (await me(ccT.access_token)).json()).client_id, C().service.id);
    const badSecret = await tokenAt(s.urls.token, { grant_type: 'client_credentials' }, { Authorization: basic(C().service.id, 'nope') });
    assert.equal(badSecret.status, 401);

    const pw = { grant_type: 'password', username: s.demo.username, password: s.demo.password, client_id: C().password.id, client_secret: C().password.secret };
    const ok = await tokenAt(s.urls.token, pw);
    assert.equal(ok.status, 200);
    const t = await ok.json();
    assert.ok(t.refresh_token);
    assert.equal((await (await me(t.access_token)).json()).sub, 'usr_demo');
    const refreshed = await tokenAt(s.urls.token, { grant_type: 'refresh_token', refresh_token: t.refresh_token, client_id: C().password.id, client_secret: C().password.secret });
    assert.equal(refreshed.status, 200);
    const wrong = await tokenAt(s.urls.token, { ...pw, password: 'wrong' });
    assert.equal(wrong.status, 400);
    assert.equal((await wrong.json()).error, 'invalid_grant');
  });

  it('a wrong password on the sign-in page shows the form again with an error', async () => {
    const q = new URLSearchParams({ client_id: C().code.id, redirect_uri: REDIRECT, response_type: 'code', state: 'st-4' });
    const { page } = await signInAt(`${s.urls.authorize}?${q}`, { password: 'nope' });
    assert.match(page, /Wrong username or password/);
  });
});

describe('the resource and its switches', () => {
  it('answers 401 without a token, with an unknown one, and after the tokens are expired', async () => {
    assert.equal((await me(null)).status, 401);
    const unknown = await me('not-a-token');
    assert.equal(unknown.status, 401);
    assert.match(unknown.headers.get('www-authenticate'), /invalid_token/);

    const pw = { grant_type: 'password', username: s.demo.username, password: s.demo.password, client_id: C().password.id, client_secret: C().password.secret };
    const t = await (await tokenAt(s.urls.token, pw)).json();
    assert.equal((await me(t.access_token)).status, 200);
    assert.equal((await fetch(`${s.issuer}/stand-in/expire-access-tokens`, { method: 'POST' })).status, 200);
    assert.equal((await me(t.access_token)).status, 401);
    const fresh = await (await tokenAt(s.urls.token, { grant_type: 'refresh_token', refresh_token: t.refresh_token, client_id: C().password.id, client_secret: C().password.secret })).json();
    assert.equal((await me(fresh.access_token)).status, 200);

    await fetch(`${s.issuer}/stand-in/expire-refresh-tokens`, { method: 'POST' });
    const dead = await tokenAt(s.urls.token, { grant_type: 'refresh_token', refresh_token: fresh.refresh_token ?? t.refresh_token, client_id: C().password.id, client_secret: C().password.secret });
    assert.equal(dead.status, 400);
    assert.equal((await dead.json()).error, 'invalid_grant');
  });
});

describe('the odd token endpoint', () => {
  const cases = [
    ['json-error', 400, 'application/json', /"error":"invalid_grant"/],
    ['form-error', 400, 'application/x-www-form-urlencoded', /^error=invalid_client&error_description=Unknown\+client$/],
    ['bare-error', 401, 'application/json', /^\{"error":"invalid_client"\}$/],
    ['form-ok', 200, 'application/x-www-form-urlencoded', /access_token=odd-form-token/],
    ['text-expiry', 200, 'application/json', /"expires_in":"3600"/],
    ['no-access-token', 200, 'application/json', /^\{"token_type":"Bearer","expires_in":3600\}$/],
    ['html-500', 500, 'text/html', /^<html>/],
  ];
  for (const [name, status, type, body] of cases) {
    it(name, async () => {
      const res = await tokenAt(`${s.urls.odd}/${name}`, { grant_type: 'client_credentials' });
      assert.equal(res.status, status);
      assert.equal(res.headers.get('content-type'), type);
      assert.match(await res.text(), body);
    });
  }
  it('redirects within its origin and to another one, which records what reaches it', async () => {
    const same = await fetch(`${s.urls.odd}/redirect-same-origin`, { method: 'POST', redirect: 'manual' });
    assert.equal(same.status, 307);
    assert.equal(new URL(same.headers.get('location')).origin, s.issuer);
    const away = await fetch(`${s.urls.odd}/redirect-elsewhere`, { method: 'POST', redirect: 'manual' });
    assert.equal(new URL(away.headers.get('location')).origin, s.urls.elsewhere);
    const seen = s.oddRequests.length;
    await fetch(away.headers.get('location'), { method: 'POST', body: 'client_secret=x' });
    assert.equal(s.oddRequests[seen].origin, 'elsewhere');
    assert.equal(s.oddRequests[seen].body, 'client_secret=x');
  });
});
