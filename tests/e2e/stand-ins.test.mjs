// The account stand-ins over real loopback sockets: the browser sign-in path
// through the product site, refresh rotation and its faults, the profile, and
// a team server's account endpoints.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';

let s;
let dir;
const P = { 'X-Brevane-Protocol': '2' };
const json = (body) => ({ method: 'POST', headers: { ...P, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const form = (fields) => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams(fields),
  redirect: 'manual',
});

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'brevane-stand-ins-test-'));
  s = await startStandIns({ state: dir, basePort: 0, deliver: 'none' });
});
after(async () => {
  await s?.close();
  await rm(dir, { recursive: true, force: true });
});

/** Runs the browser's part of a standard sign-in and answers the link the site handed over. */
async function signIn(email, nonce = 'n-1') {
  const q = new URLSearchParams({
    client_id: s.clientId,
    redirect_uri: `${s.urls.site}/auth-callback`,
    response_type: 'code',
    scope: 'openid email profile brevane:default',
    state: `brevane-desktop:v1:${nonce}`,
  });
  const pageRes = await fetch(`${s.urls.signin}/oauth/authorize?${q}`);
  assert.equal(pageRes.status, 200);
  assert.match(await pageRes.text(), /Sign in to Brevane/);
  const post = await fetch(`${s.urls.signin}/oauth/authorize`, form({ ...Object.fromEntries(q), email, password: s.demo.password }));
  assert.equal(post.status, 302);
  const back = await fetch(post.headers.get('location'));
  assert.equal(back.status, 200);
  const link = s.site.handed.at(-1);
  assert.match(await back.text(), /Open Brevane/);
  return new URL(link);
}

describe('identity service and product site', () => {
  it('refuses an authorization request it does not know', async () => {
    for (const bad of [{ client_id: 'other' }, { redirect_uri: 'https://evil.example/cb' }, { response_type: 'token' }]) {
      const q = new URLSearchParams({
        client_id: s.clientId, redirect_uri: `${s.urls.site}/auth-callback`, response_type: 'code', state: 'x', ...bad,
      });
      assert.equal((await fetch(`${s.urls.signin}/oauth/authorize?${q}`)).status, 400);
    }
  });

  it('a wrong password shows the form again', async () => {
    const r = await fetch(`${s.urls.signin}/oauth/authorize`, form({
      client_id: s.clientId, redirect_uri: `${s.urls.site}/auth-callback`, response_type: 'code', state: 's',
      email: s.demo.email, password: 'nope',
    }));
    assert.equal(r.status, 401);
    assert.match(await r.text(), /Wrong e-mail or password/);
  });

  it('hands the tokens and the bare nonce back as a brevane:// link; a code works once', async () => {
    const link = await signIn(s.demo.email, 'abc-123');
    assert.equal(link.protocol, 'brevane:');
    assert.equal(link.host + link.pathname, 'auth-callback');
    assert.equal(link.searchParams.get('state'), 'abc-123');
    const access = link.searchParams.get('access_token');
    const claims = JSON.parse(Buffer.from(access.split('.')[1], 'base64url'));
    assert.equal(claims.sub, 'usr_demo');
    assert.ok(link.searchParams.get('refresh_token'));

    const profile = await fetch(`${s.urls.identity}/id/user/profile/info`, { headers: { Authorization: `Bearer ${access}` } });
    const body = await profile.json();
    assert.equal(body.success, true);
    assert.deepEqual(body.payload.primaryIdentifier, { name: 'email', value: s.demo.email });
    assert.equal(body.payload.user.fName, 'Demo');
    assert.equal((await fetch(`${s.urls.identity}/id/user/profile/info`)).status, 401);
  });

  it('rotates refresh tokens, refuses a used one with 400, and obeys its fault switch', async () => {
    const link = await signIn(s.demo.email);
    const rt = link.searchParams.get('refresh_token');
    const token = `${s.urls.identity}/id/auth/oauth/token`;
    const first = await fetch(token, form({ grant_type: 'refresh_token', refresh_token: rt }));
    assert.equal(first.status, 200);
    const answer = await first.json();
    assert.ok(answer.access_token && answer.refresh_token && answer.refresh_token !== rt);
    assert.equal((await fetch(token, form({ grant_type: 'refresh_token', refresh_token: rt }))).status, 400);
    const notForm = await fetch(token, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    assert.equal(notForm.status, 400);

    await fetch(`${s.urls.identity}/__control/faults`, json({ token_status: 500 }));
    assert.equal((await fetch(token, form({ grant_type: 'refresh_token', refresh_token: answer.refresh_token }))).status, 500);
    await fetch(`${s.urls.identity}/__control/faults`, json({ token_status: null }));
    assert.equal((await fetch(token, form({ grant_type: 'refresh_token', refresh_token: answer.refresh_token }))).status, 200);
  });
});

describe('team servers', () => {
  it('publishes discovery documents for the three kinds of sign-in', async () => {
    const doc = async (u) => (await fetch(`${u}/.well-known/brevane`)).json();
    assert.deepEqual((await doc(s.urls.server)).auth, { mode: 'external' });
    const oidc = await doc(s.urls.company_oidc);
    assert.equal(oidc.auth.login_url, `${s.urls.company_oidc}/oidc/login`);
    assert.equal(oidc.auth.exchange_url, `${s.urls.company_oidc}/oidc/exchange`);
    const ldap = await doc(s.urls.company_ldap);
    assert.equal(ldap.auth.mode, 'ldap');
    assert.equal(ldap.auth.provider_name, undefined);
    assert.equal(ldap.auth.refresh_url, `${s.urls.company_ldap}/auth/refresh`);
    assert.deepEqual(ldap.capabilities, ['pat', 'share_subdomains', 'verified_targets']);
  });

  it('knows identity-service users and manages their personal access tokens', async () => {
    const access = (await signIn('second@brevane.local')).searchParams.get('access_token');
    const auth = { ...P, Authorization: `Bearer ${access}` };
    assert.equal((await fetch(`${s.urls.server}/api/me`, { headers: { Authorization: `Bearer ${access}` } })).status, 400);
    assert.deepEqual(await (await fetch(`${s.urls.server}/api/me`, { headers: auth })).json(), {
      id: 'usr_second', email: 'second@brevane.local', name: 'Sam Second',
    });
    const made = await fetch(`${s.urls.server}/api/me/tokens`, {
      method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'CI', scope: 'read', expiresInDays: 30 }),
    });
    assert.equal(made.status, 201);
    const { id, token } = await made.json();
    const list = await (await fetch(`${s.urls.server}/api/me/tokens`, { headers: auth })).json();
    assert.equal(list.length, 1);
    assert.equal(list[0].prefix, token.slice(0, 8));
    assert.equal(list[0].secretHash, undefined);
    // The token itself signs in.
    assert.equal((await fetch(`${s.urls.server}/api/me`, { headers: { ...P, Authorization: `Bearer ${token}` } })).status, 200);
    assert.equal((await fetch(`${s.urls.server}/api/me/tokens/${id}`, { method: 'DELETE', headers: auth })).status, 204);
    const again = await fetch(`${s.urls.server}/api/me/tokens/${id}`, { method: 'DELETE', headers: auth });
    assert.equal(again.status, 404);
    assert.equal((await again.json()).message, 'No such token');
  });

  it('directory sign-in with refresh rotation; a used refresh token ends the session with 401', async () => {
    const bad = await fetch(`${s.urls.company_ldap}/auth/login`, json({ username: 'demo', password: 'x' }));
    assert.equal(bad.status, 401);
    assert.equal((await bad.json()).message, 'Invalid username or password');
    const ok = await (await fetch(`${s.urls.company_ldap}/auth/login`, json({ username: 'demo', password: s.demo.password }))).json();
    const me = await (await fetch(`${s.urls.company_ldap}/api/me`, { headers: { ...P, Authorization: `Bearer ${ok.access_token}` } })).json();
    assert.deepEqual(me, { id: 'acme_dana', email: 'dana@acme.local', name: 'Dana Demo' });
    const r1 = await fetch(`${s.urls.company_ldap}/auth/refresh`, json({ refresh_token: ok.refresh_token }));
    assert.equal(r1.status, 200);
    assert.equal((await fetch(`${s.urls.company_ldap}/auth/refresh`, json({ refresh_token: ok.refresh_token }))).status, 401);
  });

  it('OIDC-style login hands a one-time key back in a link', async () => {
    const pageRes = await fetch(`${s.urls.company_oidc}/oidc/login?state=st-9`);
    assert.match(await pageRes.text(), /Company sign-in/);
    const done = await fetch(`${s.urls.company_oidc}/oidc/login`, form({ state: 'st-9', username: 'demo', password: s.demo.password }));
    const html = await done.text();
    const link = new URL(/href="(brevane:[^"]+)"/.exec(html)[1].replace(/&amp;/g, '&'));
    assert.equal(link.searchParams.get('state'), 'st-9');
    const key = link.searchParams.get('key');
    const ex = await fetch(`${s.urls.company_oidc}/oidc/exchange`, json({ key }));
    assert.equal(ex.status, 200);
    assert.ok((await ex.json()).access_token);
    assert.equal((await fetch(`${s.urls.company_oidc}/oidc/exchange`, json({ key }))).status, 400);
  });
});
