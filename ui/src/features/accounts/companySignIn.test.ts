import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./api', () => ({
  accountsApi: {
    httpRequest: vi.fn(),
    appVersion: vi.fn(async () => '1.2.3'),
    appDiagnostics: vi.fn(async () => ({ os: 'linux', arch: 'x86_64' })),
    getAppAuthConfig: vi.fn(),
    saveTokens: vi.fn(async () => null),
    reassignAccountData: vi.fn(async () => ({ workspaces: 0, vaultsRekeyed: 0, vaultsFailed: [], dataSourceSshKeysFailed: [] })),
  },
}));
vi.mock('./signInService', () => ({ openExternalUrl: vi.fn(async () => {}) }));

import { accountsApi, type HttpCall } from './api';
import { setAccountHooks } from './accountHooks';
import { openExternalUrl } from './signInService';
import { makeJwt } from './model/testTokens';
import {
  acceptPendingInvite,
  companyRequest,
  discoverServer,
  finishOidcLogin,
  NoDiscoveryError,
  handleInviteLink,
  hasPendingInvite,
  loginWithLdap,
  pendingOidcNonce,
  startOidcLogin,
} from './companySignIn';
import { useAppAuthStore } from './useAppAuthStore';
import { useCompanySsoDialogStore, useInviteConfirmStore } from './useAccountDialogs';

const api = vi.mocked(accountsApi);
const SERVER = 'https://corp.example';

type Answer = { status: number; body?: unknown; headers?: Record<string, string>; isBase64?: boolean };
/** Answers by "METHOD url"; every call is recorded. */
function serve(routes: Record<string, Answer | ((c: HttpCall) => Answer)>): HttpCall[] {
  const calls: HttpCall[] = [];
  api.httpRequest.mockImplementation(async (c: HttpCall) => {
    calls.push(c);
    const r = routes[`${c.method} ${c.url}`];
    if (!r) throw new Error(`connection refused: ${c.url}`);
    const a = typeof r === 'function' ? r(c) : r;
    return {
      status: a.status,
      headers: a.headers ?? {},
      body: a.body === undefined ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body),
      isBase64: a.isBase64 ?? false,
      elapsedMs: 1,
      size: 0,
    };
  });
  return calls;
}

const doc = (auth: Record<string, unknown>) => ({ status: 200, body: { instance_name: 'Corp', auth } });
const tokens = (sub: string) => ({ status: 200, body: { access_token: makeJwt({ sub }), refresh_token: 'r1', expires_in: 600 } });

beforeEach(() => {
  vi.clearAllMocks();
  useAppAuthStore.setState({ accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] });
  useInviteConfirmStore.getState().set(null);
  useCompanySsoDialogStore.getState().closeDialog();
  setAccountHooks({ loadAccountProfile: async () => {}, refreshServerInfo: async () => {}, notify: () => {} });
});

describe('discovery', () => {
  it.each([
    ['corp.example//', 'https://corp.example'],
    ['  HTTP://127.0.0.1:9/ ', 'HTTP://127.0.0.1:9'],
    ['https://Corp.Example/', 'https://Corp.Example'],
  ])('normalises %j to %s and reads its document', async (typed, base) => {
    const calls = serve({ [`GET ${base}/.well-known/brevane`]: doc({ mode: 'ldap' }) });
    const { serverBaseUrl, discovery } = await discoverServer(typed);
    expect(serverBaseUrl).toBe(base);
    expect(discovery.auth?.mode).toBe('ldap');
    expect(calls[0].headers).toMatchObject({ 'X-Brevane-Protocol': '2', 'User-Agent': expect.stringMatching(/^brevane-desktop\//) });
    expect(calls[0].headers?.Authorization).toBeUndefined();
    expect(calls[0].options).toMatchObject({ followRedirects: false, verifySsl: true, timeoutMs: 15000 });
  });

  it.each([
    ['   ', {}, 'Enter a server address'],
    ['http://corp.example', {}, 'plain http'],
    [SERVER, { [`GET ${SERVER}/.well-known/brevane`]: { status: 404, body: { message: 'no such page' } } }, 'no such page'],
    [SERVER, { [`GET ${SERVER}/.well-known/brevane`]: { status: 200, body: 'e30=', isBase64: true } }, 'Request failed with status 200'],
    [SERVER, { [`GET ${SERVER}/.well-known/brevane`]: { status: 200, body: 'not json' } }, 'did not answer with a Brevane discovery document'],
    [SERVER, {}, 'connection refused'],
    [SERVER, { [`GET ${SERVER}/.well-known/brevane`]: doc({ mode: 'oidc', login_url: 'https://evil.example/login', exchange_url: `${SERVER}/x` }) }, 'login_url is not on'],
    [SERVER, { [`GET ${SERVER}/.well-known/brevane`]: doc({ mode: 'ldap', refresh_url: 'http://corp.example/auth/refresh' }) }, 'refresh_url is not on'],
  ])('refuses %j with a clear error (%#)', async (typed, routes, msg) => {
    const calls = serve(routes as Record<string, Answer>);
    await expect(discoverServer(typed)).rejects.toThrow(msg);
    if (typed.trim() === '' || typed.startsWith('http:')) expect(calls).toHaveLength(0);
  });

  // Without a document the dialog goes on with the standard sign-in for the address; what the
  // server refuses to be trusted with (plain http, a redirect or a sign-in URL elsewhere) stays an error.
  it.each([
    ['no answer', {}, true],
    ['404', { [`GET ${SERVER}/.well-known/brevane`]: { status: 404 } }, true],
    ['not a document', { [`GET ${SERVER}/.well-known/brevane`]: { status: 200, body: '[1]' } }, true],
    ['a same-origin redirect to a 404', { [`GET ${SERVER}/.well-known/brevane`]: { status: 302, headers: { location: '/gone' } }, [`GET ${SERVER}/gone`]: { status: 404 } }, true],
    ['a redirect elsewhere', { [`GET ${SERVER}/.well-known/brevane`]: { status: 302, headers: { location: 'https://evil.example/doc' } } }, false],
    ['a sign-in URL elsewhere', { [`GET ${SERVER}/.well-known/brevane`]: doc({ mode: 'oidc', login_url: 'https://evil.example/login' }) }, false],
  ])('with %s the fallback to the standard sign-in is %s', async (_what, routes, fallback) => {
    serve(routes as Record<string, Answer>);
    const err = await discoverServer(SERVER).catch((e: unknown) => e);
    expect(err instanceof NoDiscoveryError).toBe(fallback);
    if (fallback) expect((err as NoDiscoveryError).serverBaseUrl).toBe(SERVER);
  });
});

describe('redirects', () => {
  it('follows a redirect on the same origin, turns a 303 POST into a GET, and keeps the body on 307', async () => {
    const calls = serve({
      [`POST ${SERVER}/a`]: { status: 303, headers: { Location: '/b' } },
      [`GET ${SERVER}/b`]: { status: 307, headers: { location: `${SERVER}/c` } },
      [`GET ${SERVER}/c`]: { status: 200, body: { ok: true } },
    });
    expect(await companyRequest('POST', `${SERVER}/a`, { secret: 1 })).toEqual({ ok: true });
    expect(calls.map((c) => [c.method, c.url, c.body])).toEqual([
      ['POST', `${SERVER}/a`, '{"secret":1}'],
      ['GET', `${SERVER}/b`, undefined],
      ['GET', `${SERVER}/c`, undefined],
    ]);
  });

  it('never sends a login to another origin', async () => {
    const calls = serve({ [`POST ${SERVER}/auth/login`]: { status: 308, headers: { Location: 'https://other.example/auth/login' } } });
    await expect(loginWithLdap(SERVER, 'dana', 'pw', { mode: 'ldap' })).rejects.toThrow(/another address \(https:\/\/other\.example\)/);
    expect(calls).toHaveLength(1);
    expect(useAppAuthStore.getState().accounts).toHaveLength(0);
  });
});

describe('directory sign-in', () => {
  it('adds the account with the default provider name, its profile, and refresh URL', async () => {
    const calls = serve({
      [`POST ${SERVER}/auth/login`]: tokens('dana'),
      [`GET ${SERVER}/api/me`]: { status: 200, body: { id: 'dana', email: 'dana@corp.example', name: 'Dana' } },
    });
    const id = await loginWithLdap(SERVER, 'dana', 'pw', { mode: 'ldap' }, 'Corp');
    const s = useAppAuthStore.getState();
    expect(s.activeAccountId).toBe(id);
    expect(s.accounts[0]).toMatchObject({
      serverBaseUrl: SERVER,
      refreshToken: 'r1',
      email: 'dana@corp.example',
      name: 'Dana',
      ssoUserId: 'dana',
      companyAuth: { mode: 'ldap', providerName: 'Active Directory', instanceName: 'Corp', refreshUrl: `${SERVER}/auth/refresh` },
    });
    expect(calls[0].body).toBe('{"username":"dana","password":"pw"}');
    expect(calls[1].headers?.Authorization).toMatch(/^Bearer /);
  });

  it('shows the server message of a refused login and adds nothing', async () => {
    serve({ [`POST ${SERVER}/auth/login`]: { status: 401, body: { message: 'Invalid username or password' } } });
    await expect(loginWithLdap(SERVER, 'dana', 'bad', { mode: 'ldap' })).rejects.toThrow('Invalid username or password');
    expect(useAppAuthStore.getState().accounts).toHaveLength(0);
  });

  it('still signs in when the profile cannot be read', async () => {
    serve({ [`POST ${SERVER}/auth/login`]: tokens('dana') });
    await loginWithLdap(SERVER, 'dana', 'pw', { mode: 'ldap' });
    expect(useAppAuthStore.getState().accounts[0].email).toBeUndefined();
  });
});

describe('OIDC sign-in', () => {
  const auth = { mode: 'oidc', login_url: `${SERVER}/oidc/login?x=1`, exchange_url: `${SERVER}/oidc/exchange` };

  it('needs both URLs', async () => {
    await expect(startOidcLogin(SERVER, { mode: 'oidc', login_url: `${SERVER}/l` })).rejects.toThrow('Server did not provide an OIDC login URL');
    expect(pendingOidcNonce()).toBeNull();
  });

  it('opens the login page with the nonce, and a key finishes it once', async () => {
    const calls = serve({ [`POST ${SERVER}/oidc/exchange`]: tokens('kim'), [`GET ${SERVER}/api/me`]: { status: 401 } });
    await startOidcLogin(SERVER, auth, 'Corp');
    const nonce = pendingOidcNonce();
    expect(nonce).toBeTruthy();
    expect(vi.mocked(openExternalUrl)).toHaveBeenCalledWith(`${SERVER}/oidc/login?x=1?state=${nonce}`);
    expect(await finishOidcLogin('k1')).toBe(true);
    expect(calls[0].body).toBe('{"key":"k1"}');
    expect(useAppAuthStore.getState().accounts[0].companyAuth).toEqual({ mode: 'oidc', instanceName: 'Corp', refreshUrl: `${SERVER}/auth/refresh` });
    expect(await finishOidcLogin('k1')).toBe(false);
  });

  it('after a failed exchange a second key is not traded', async () => {
    const calls = serve({ [`POST ${SERVER}/oidc/exchange`]: { status: 400, body: { message: 'This sign-in key is not valid' } } });
    await startOidcLogin(SERVER, auth);
    await expect(finishOidcLogin('bad')).rejects.toThrow('This sign-in key is not valid');
    expect(await finishOidcLogin('again')).toBe(false);
    expect(calls).toHaveLength(1);
  });
});

describe('invitations', () => {
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('ignores a link without server or token', () => {
    handleInviteLink('  ', 't');
    handleInviteLink(SERVER, '');
    expect(useCompanySsoDialogStore.getState().open).toBe(false);
    expect(hasPendingInvite()).toBe(false);
  });

  it('for a known server asks first, then switches to its account and joins', async () => {
    useAppAuthStore.setState({
      accounts: [
        { id: 'a', accessToken: 'ta', serverBaseUrl: 'https://api.brevane.app' },
        { id: 'b', accessToken: 'tb', serverBaseUrl: SERVER },
      ],
      activeAccountId: 'a',
    });
    const calls = serve({
      [`GET ${SERVER}/api/invites/pending`]: { status: 200, body: [{ token: 'inv', organizationName: 'Corp', teamName: 'Payments' }] },
      [`POST ${SERVER}/api/invites/accept`]: { status: 200, body: {} },
    });
    handleInviteLink('HTTPS://corp.example/', 'inv');
    await vi.waitFor(() => expect(useInviteConfirmStore.getState().pending).not.toBeNull());
    // While the question is open the active account is still the one the user had.
    expect(useAppAuthStore.getState().activeAccountId).toBe('a');
    expect(useInviteConfirmStore.getState().pending).toMatchObject({ serverBaseUrl: SERVER, teamLabel: 'Corp / Payments' });
    // The team's name was read with the invited account's own token.
    expect(calls[0].headers?.Authorization).toBe('Bearer tb');
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
    useInviteConfirmStore.getState().pending!.resolve(true);
    await vi.waitFor(() => expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1));
    expect(useAppAuthStore.getState().activeAccountId).toBe('b');
    expect(calls.at(-1)?.body).toBe('{"token":"inv"}');
    expect(calls.at(-1)?.headers?.Authorization).toBe('Bearer tb');
    expect(useCompanySsoDialogStore.getState().open).toBe(false);
  });

  it('"Not now" leaves the active account as it was and accepts nothing', async () => {
    useAppAuthStore.setState({
      accounts: [
        { id: 'a', accessToken: 'ta', serverBaseUrl: 'https://api.brevane.app' },
        { id: 'b', accessToken: 'tb', serverBaseUrl: SERVER },
      ],
      activeAccountId: 'a',
    });
    const seen: (string | null)[] = [];
    const stop = useAppAuthStore.subscribe((s) => seen.push(s.activeAccountId));
    const calls = serve({ [`GET ${SERVER}/api/invites/pending`]: { status: 200, body: [] } });
    handleInviteLink(SERVER, 'inv');
    await vi.waitFor(() => expect(useInviteConfirmStore.getState().pending).not.toBeNull());
    useInviteConfirmStore.getState().pending!.resolve(false);
    await settle();
    stop();
    expect(useAppAuthStore.getState().activeAccountId).toBe('a');
    expect(seen.filter((id) => id !== 'a')).toEqual([]);
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(0);
  });

  it('declined, nothing is accepted', async () => {
    useAppAuthStore.setState({ accounts: [{ id: 'b', accessToken: 'tb', serverBaseUrl: SERVER }], activeAccountId: 'b' });
    const calls = serve({ [`GET ${SERVER}/api/invites/pending`]: { status: 200, body: [] } });
    handleInviteLink(SERVER, 'inv');
    await vi.waitFor(() => expect(useInviteConfirmStore.getState().pending).not.toBeNull());
    expect(useInviteConfirmStore.getState().pending?.teamLabel).toBe('');
    useInviteConfirmStore.getState().pending!.resolve(false);
    await settle();
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(0);
  });

  it('for an unknown server opens the dialog prefilled and is offered once after the sign-in there', async () => {
    handleInviteLink(' corp.example ', 'inv');
    expect(useCompanySsoDialogStore.getState()).toMatchObject({ open: true, prefillServer: 'corp.example' });
    await acceptPendingInvite('https://other.example');
    expect(hasPendingInvite()).toBe(true);
    serve({ [`GET ${SERVER}/api/invites/pending`]: { status: 500 } });
    // The dialog normalises the address; the stored one was typed without a scheme.
    await acceptPendingInvite('https://corp.example/');
    expect(hasPendingInvite()).toBe(false);
    await vi.waitFor(() => expect(useInviteConfirmStore.getState().pending).not.toBeNull());
    useInviteConfirmStore.getState().pending!.resolve(false);
    await acceptPendingInvite('corp.example');
    await settle();
    expect(useInviteConfirmStore.getState().pending).toBeNull();
  });
});
