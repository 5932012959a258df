import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./api', () => ({
  accountsApi: {
    getAppAuthConfig: vi.fn(),
    refreshAppToken: vi.fn(),
    httpRequest: vi.fn(),
    appVersion: vi.fn(async () => '1.2.3'),
    appDiagnostics: vi.fn(async () => ({ os: 'linux', arch: 'x86_64' })),
    reassignAccountData: vi.fn(async () => ({ workspaces: 0, vaultsRekeyed: 0, vaultsFailed: [], dataSourceSshKeysFailed: [] })),
    saveTokens: vi.fn(async () => null),
    loadTokens: vi.fn(async () => null),
    moveTokens: vi.fn(async () => true),
    deleteTokens: vi.fn(async () => null),
    getServiceEndpoints: vi.fn(async () => { throw new Error('outside'); }),
    dedupeWorkspaces: vi.fn(async (): Promise<string[]> => []),
  },
}));

import { accountsApi } from './api';
import { accountHooks, setAccountHooks } from './accountHooks';
import { makeJwt } from './model/testTokens';
import { restoreAccountTokens, startTokenVaultSync } from './tokenVault';
import {
  clearPendingSignInNonce,
  pendingSignInNonce,
  setPendingServerBaseUrl,
  useAppAuthStore,
} from './useAppAuthStore';
import { runPendingAccountIdMoves } from './accountsStartup';

const api = vi.mocked(accountsApi);
const DEFAULT = 'https://api.brevane.app';
const config = {
  auth_url: 'https://accounts.example/oauth/authorize',
  client_id: 'c',
  redirect_uri: 'https://site.example/auth-callback',
  scope: 'openid email profile brevane:default',
  deep_link_scheme: 'brevane',
  deep_link_auth_callback_path: 'auth-callback',
};

const hooks = {
  loadAccountProfile: vi.fn(async () => {}),
  refreshServerInfo: vi.fn(async () => {}),
  signOutAccount: vi.fn(async () => {}),
  notify: vi.fn(),
  pushRefreshedToken: vi.fn(),
};

function reset(): void {
  useAppAuthStore.setState({ accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] });
  clearPendingSignInNonce();
  setPendingServerBaseUrl('');
}

beforeEach(() => {
  localStorage.clear();
  vi.clearAllMocks();
  setAccountHooks(hooks);
  reset();
  api.getAppAuthConfig.mockResolvedValue(config);
});

describe('saved record', () => {
  it('starts signed out with nothing saved, and with an unreadable record', async () => {
    await useAppAuthStore.persist.rehydrate();
    expect(useAppAuthStore.getState()).toMatchObject({ accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] });
    localStorage.setItem('brevane-app-auth', '{not json');
    await useAppAuthStore.persist.rehydrate();
    expect(useAppAuthStore.getState().accounts).toEqual([]);
  });

  it('saves every field but the tokens, as version 4', () => {
    useAppAuthStore.getState().addAccountFromToken(makeJwt({ sub: 'u', exp: 100 }), 'r');
    const saved = JSON.parse(localStorage.getItem('brevane-app-auth')!);
    expect(saved.version).toBe(4);
    expect(saved.state.activeAccountId).toBe('u@api.brevane.app');
    expect(saved.state.accounts).toEqual([{ id: 'u@api.brevane.app', expiresAt: 100000, serverBaseUrl: DEFAULT }]);
    expect(JSON.stringify(saved)).not.toContain('"r"');
  });

  it('migrates an old record with tokens, moves them to the credential store and drops them from the record', async () => {
    const t = makeJwt({ sub: 'old-user' });
    localStorage.setItem(
      'brevane-app-auth',
      JSON.stringify({ version: 1, state: { accounts: [{ id: 'x1', accessToken: t, refreshToken: 'r1' }], activeAccountId: 'x1' } }),
    );
    await useAppAuthStore.persist.rehydrate();
    await restoreAccountTokens();
    const s = useAppAuthStore.getState();
    expect(s.activeAccountId).toBe('old-user@api.brevane.app');
    expect(s.pendingAccountIdMigrations).toEqual([{ from: 'x1', to: 'old-user@api.brevane.app' }]);
    expect(api.saveTokens).toHaveBeenCalledWith('old-user@api.brevane.app', t, 'r1');
    expect(localStorage.getItem('brevane-app-auth')).not.toContain(t);
  });

  it('reads tokens back per account, from an old id after a move, and marks a missing entry for a new sign-in', async () => {
    localStorage.setItem(
      'brevane-app-auth',
      JSON.stringify({
        version: 4,
        state: {
          accounts: [
            { id: 'a', serverBaseUrl: DEFAULT },
            { id: 'b', serverBaseUrl: DEFAULT },
            { id: 'c', serverBaseUrl: DEFAULT },
          ],
          activeAccountId: 'a',
          pendingAccountIdMigrations: [{ from: 'old-b', to: 'b' }],
        },
      }),
    );
    api.loadTokens.mockImplementation(async (id: string) =>
      id === 'a' ? { accessToken: 'ta', refreshToken: 'ra' } : id === 'old-b' ? { accessToken: 'tb', refreshToken: null } : null,
    );
    await useAppAuthStore.persist.rehydrate();
    await restoreAccountTokens();
    const [a, b, c] = useAppAuthStore.getState().accounts;
    expect([a.accessToken, a.refreshToken, a.needsReauth]).toEqual(['ta', 'ra', undefined]);
    expect([b.accessToken, b.refreshToken]).toEqual(['tb', undefined]);
    expect(api.moveTokens).toHaveBeenCalledWith('old-b', 'b');
    expect([c.accessToken, c.needsReauth]).toEqual(['', true]);
  });

  it('writes changed tokens and deletes the entry of a removed account', () => {
    const stop = startTokenVaultSync();
    const id = useAppAuthStore.getState().addAccountFromToken(makeJwt({ sub: 'u' }), 'r');
    expect(api.saveTokens).toHaveBeenCalledTimes(1);
    useAppAuthStore.getState().setActiveAccount(null);
    expect(api.saveTokens).toHaveBeenCalledTimes(1);
    useAppAuthStore.getState().logoutAccount(id);
    expect(api.deleteTokens).toHaveBeenCalledWith(id);
    stop();
  });

  it('carries out pending id moves and keeps a failed one for the next start', async () => {
    localStorage.setItem('brevane-request-tabs_old1', 'tabs');
    localStorage.setItem('brevane-ui_old1', 'ui');
    localStorage.setItem('brevane-ui_new1', 'already');
    useAppAuthStore.setState({ pendingAccountIdMigrations: [{ from: 'old1', to: 'new1' }, { from: 'old2', to: 'new2' }] });
    api.reassignAccountData.mockImplementation(async (from) => {
      if (from === 'old2') throw 'database is locked';
      return { workspaces: 1, vaultsRekeyed: 0, vaultsFailed: [], dataSourceSshKeysFailed: [], oauth2TokensRekeyed: 0, oauth2TokensFailed: [] };
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await runPendingAccountIdMoves();
    expect(localStorage.getItem('brevane-request-tabs_new1')).toBe('tabs');
    expect(localStorage.getItem('brevane-ui_new1')).toBe('already');
    expect(useAppAuthStore.getState().pendingAccountIdMigrations).toEqual([{ from: 'old2', to: 'new2' }]);
    expect(warn).toHaveBeenCalledWith('migrateAccountIds: failed to reassign old2 -> new2', 'database is locked');
  });

  // Duplicates left by an earlier start or version are merged even when no id moves now.
  it.each([
    ['removes duplicates', async () => ['w1', 'w2'], 'info', ['migrateAccountIds: removed 2 duplicate empty workspace(s)', ['w1', 'w2']]],
    ['fails', async () => Promise.reject(new Error('database is locked')), 'warn', ['migrateAccountIds: workspace dedupe failed', expect.any(Error)]],
  ] as const)('merges duplicate workspaces at every start and logs when the merge %s', async (_what, answer, level, line) => {
    useAppAuthStore.setState({ pendingAccountIdMigrations: [] });
    api.dedupeWorkspaces.mockImplementationOnce(answer);
    const log = vi.spyOn(console, level).mockImplementation(() => {});
    await runPendingAccountIdMoves();
    expect(api.dedupeWorkspaces).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith(...line);
  });
});

describe('standard sign-in', () => {
  it('makes a new nonce for every authorization URL', async () => {
    const u1 = new URL(await useAppAuthStore.getState().getAuthUrl());
    const n1 = pendingSignInNonce();
    const u2 = new URL(await useAppAuthStore.getState().getAuthUrl());
    expect(n1).not.toBe(pendingSignInNonce());
    expect(u1.searchParams.get('state')).toBe(`brevane-desktop:v1:${n1}`);
    expect(u2.searchParams.get('state')).toBe(`brevane-desktop:v1:${pendingSignInNonce()}`);
    expect([...u2.searchParams.keys()]).toEqual(['client_id', 'redirect_uri', 'response_type', 'scope', 'state']);
  });

  it('updates the same user on the same server, adds another user, and binds a remembered server', () => {
    const s = () => useAppAuthStore.getState();
    const id = s().addAccountFromToken(makeJwt({ sub: 'u1', exp: 1 }), 'r1');
    expect(hooks.loadAccountProfile).toHaveBeenCalledWith(id);
    expect(hooks.refreshServerInfo).toHaveBeenCalledWith(id);
    useAppAuthStore.setState({ accounts: s().accounts.map((a) => ({ ...a, needsReauth: true })) });
    expect(s().addAccountFromToken(makeJwt({ sub: 'u1', exp: 2 }))).toBe(id);
    expect(s().accounts).toHaveLength(1);
    expect(s().accounts[0]).toMatchObject({ refreshToken: 'r1', expiresAt: 2000, needsReauth: false });

    const other = s().addAccountFromToken(makeJwt({ sub: 'u2' }));
    expect(s().accounts).toHaveLength(2);
    expect(s().activeAccountId).toBe(other);

    setPendingServerBaseUrl('  https://team.example  ');
    expect(s().addAccountFromToken(makeJwt({ sub: 'u1' }))).toBe('u1@team.example');
    expect(s().accounts[2].serverBaseUrl).toBe('https://team.example');
    expect(s().addAccountFromToken(makeJwt({ sub: 'u3' }))).toBe('u3@api.brevane.app');
  });

  it('gives tokens without a subject a random id: a new account each time unless the token is the same', () => {
    const s = () => useAppAuthStore.getState();
    const a = s().addAccountFromToken('opaque-1');
    const b = s().addAccountFromToken('opaque-2');
    expect(a).not.toBe(b);
    expect(s().addAccountFromToken('opaque-1')).toBe(a);
    expect(s().accounts).toHaveLength(2);
  });

  it('company accounts take their expiry from expires_in and keep the server given', () => {
    const now = Date.now();
    const auth = { mode: 'ldap' as const, providerName: 'Active Directory', refreshUrl: 'https://c.example/auth/refresh' };
    const id = useAppAuthStore.getState().addCompanyAccount('https://c.example', { accessToken: 'opaque', expiresIn: 60 }, auth);
    const acc = useAppAuthStore.getState().accounts[0];
    expect(acc.id).toBe(id);
    expect(acc.expiresAt).toBeGreaterThanOrEqual(now + 60000);
    expect(acc.companyAuth).toEqual(auth);
    expect(hooks.loadAccountProfile).not.toHaveBeenCalled();
  });
});

describe('token refresh', () => {
  function signIn(extra: object = {}) {
    const id = useAppAuthStore.getState().addAccountFromToken(makeJwt({ sub: 'u1' }), 'r1');
    useAppAuthStore.setState({
      accounts: useAppAuthStore.getState().accounts.map((a) => ({ ...a, email: 'u@x', ...extra })),
    });
    vi.clearAllMocks();
    return id;
  }

  it('fails without an active account or refresh token', async () => {
    await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow('No refresh token');
    signIn({ refreshToken: undefined });
    await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow('No refresh token');
    expect(api.refreshAppToken).not.toHaveBeenCalled();
  });

  it.each([
    ['Refresh token error 400 Bad Request: invalid_grant', true],
    ['Refresh token error 401 Unauthorized: ', true],
    ['Refresh token error 500 Internal Server Error: down', false],
    ['Couldn\'t connect to server', false],
  ])('a failure "%s" marks the account for a new sign-in: %s', async (text, marked) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    signIn();
    api.refreshAppToken.mockRejectedValueOnce(text);
    await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow(text);
    expect(Boolean(useAppAuthStore.getState().accounts[0].needsReauth)).toBe(marked);
    expect(hooks.notify).toHaveBeenCalledTimes(marked ? 1 : 0);
    if (marked) expect(hooks.notify).toHaveBeenCalledWith('warning', 'Your session expired — please sign in again.');
    expect(useAppAuthStore.getState().accounts[0].refreshToken).toBe('r1');
  });

  it('gives a company refresh 30 seconds and says so when the server does not answer in time', async () => {
    const auth = { mode: 'oidc' as const, refreshUrl: 'https://c.example/auth/refresh' };
    useAppAuthStore.getState().addCompanyAccount('https://c.example', { accessToken: 'opaque', refreshToken: 'cr' }, auth);
    api.httpRequest.mockRejectedValueOnce('error sending request for url (https://c.example/auth/refresh): timed out');
    await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow(
      'Company token refresh timed out after 30 seconds',
    );
    expect(api.httpRequest).toHaveBeenCalledWith(
      expect.objectContaining({ options: { verifySsl: true, followRedirects: false, timeoutMs: 30000 } }),
    );
    expect(useAppAuthStore.getState().accounts[0]).toMatchObject({ accessToken: 'opaque', refreshToken: 'cr' });
    expect(hooks.signOutAccount).not.toHaveBeenCalled();
  });

  it('updates the account it started with even after a switch', async () => {
    const first = signIn();
    let answer: (v: unknown) => void = () => {};
    api.refreshAppToken.mockReturnValueOnce(new Promise((r) => (answer = r)) as never);
    const running = useAppAuthStore.getState().refreshActiveToken();
    const second = useAppAuthStore.getState().addAccountFromToken(makeJwt({ sub: 'u2' }), 'r2');
    answer({ access_token: 'new-token', refresh_token: null, expires_in: 3600 });
    await running;
    const byId = Object.fromEntries(useAppAuthStore.getState().accounts.map((a) => [a.id, a]));
    expect(byId[first]).toMatchObject({ accessToken: 'new-token', refreshToken: 'r1' });
    expect(byId[second].refreshToken).toBe('r2');
    expect(useAppAuthStore.getState().activeAccountId).toBe(second);
    expect(hooks.pushRefreshedToken).toHaveBeenCalledTimes(1);
  });

  it('leaves an account that disappeared during the refresh alone', async () => {
    const id = signIn();
    let answer: (v: unknown) => void = () => {};
    api.refreshAppToken.mockReturnValueOnce(new Promise((r) => (answer = r)) as never);
    const running = useAppAuthStore.getState().refreshActiveToken();
    useAppAuthStore.getState().logoutAccount(id);
    answer({ access_token: 'n' });
    await running;
    expect(useAppAuthStore.getState().accounts).toEqual([]);
  });

  describe('company accounts', () => {
    const auth = { mode: 'oidc' as const, instanceName: 'Acme', refreshUrl: 'https://acme.example/auth/refresh' };
    function company(extra: Partial<typeof auth> & { providerName?: string } = {}) {
      useAppAuthStore.getState().addCompanyAccount('https://acme.example', { accessToken: 'ca', refreshToken: 'cr' }, { ...auth, ...extra });
      vi.clearAllMocks();
    }

    it('posts the refresh token with the client headers and no redirects', async () => {
      company();
      api.httpRequest.mockResolvedValueOnce({ status: 200, headers: {}, body: '{"access_token":"c2","expires_in":60}', isBase64: false, elapsedMs: 1, size: 0 });
      await useAppAuthStore.getState().refreshActiveToken();
      const call = api.httpRequest.mock.calls[0][0];
      expect(call).toMatchObject({
        method: 'POST',
        url: auth.refreshUrl,
        body: '{"refresh_token":"cr"}',
        headers: { 'Content-Type': 'application/json', 'X-Brevane-Protocol': '2', 'User-Agent': 'brevane-desktop/1.2.3 (linux; x86_64)' },
      });
      expect(call.options).toMatchObject({ verifySsl: true, followRedirects: false });
      expect(useAppAuthStore.getState().accounts[0]).toMatchObject({ accessToken: 'c2', refreshToken: 'cr' });
      expect(hooks.loadAccountProfile).not.toHaveBeenCalled();
    });

    it.each([
      [{}, 'Acme was signed out; its local data was removed.'],
      [{ instanceName: '', providerName: 'Okta' }, 'Okta was signed out; its local data was removed.'],
      [{ instanceName: '' }, 'Your company account was signed out; its local data was removed.'],
    ])('a 401 signs the account out (%o)', async (extra, message) => {
      company(extra);
      api.httpRequest.mockResolvedValueOnce({ status: 401, headers: {}, body: '', isBase64: false, elapsedMs: 1, size: 0 });
      await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow('Company account session ended');
      expect(hooks.signOutAccount).toHaveBeenCalledTimes(1);
      expect(hooks.notify).toHaveBeenCalledWith('warning', message);
    });

    it('another failing status or an unreadable body changes nothing', async () => {
      company();
      api.httpRequest.mockResolvedValueOnce({ status: 502, headers: {}, body: '', isBase64: false, elapsedMs: 1, size: 0 });
      await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow('Company token refresh failed with status 502');
      api.httpRequest.mockResolvedValueOnce({ status: 200, headers: {}, body: '<html>', isBase64: false, elapsedMs: 1, size: 0 });
      await expect(useAppAuthStore.getState().refreshActiveToken()).rejects.toThrow(SyntaxError);
      expect(useAppAuthStore.getState().accounts[0].accessToken).toBe('ca');
      expect(hooks.signOutAccount).not.toHaveBeenCalled();
    });
  });
});

describe('other operations', () => {
  it('logging out the active account makes the first remaining one active, or none', () => {
    const s = () => useAppAuthStore.getState();
    const a = s().addAccountFromToken(makeJwt({ sub: 'a' }));
    const b = s().addAccountFromToken(makeJwt({ sub: 'b' }));
    s().logoutAccount(b);
    expect(s().activeAccountId).toBe(a);
    s().logoutAccount(a);
    expect(s().activeAccountId).toBeNull();
  });

  it('a merge of one user moves the removed record\'s data to the survivor', async () => {
    const s = () => useAppAuthStore.getState();
    const a = s().addAccountFromToken('opaque-a');
    const b = s().addAccountFromToken('opaque-b');
    s().updateAccountProfile(a, { ssoUserId: 'same' });
    s().updateAccountProfile(b, { ssoUserId: 'same', email: 'x@y' });
    expect(s().accounts.map((x) => [x.id, x.accessToken, x.email])).toEqual([[a, 'opaque-b', 'x@y']]);
    expect(s().activeAccountId).toBe(a);
    expect(api.reassignAccountData).toHaveBeenCalledWith(b, a);
  });

  it('an empty server address becomes the default', () => {
    const id = useAppAuthStore.getState().addAccountFromToken('opaque');
    useAppAuthStore.getState().setAccountServerBaseUrl(id, '   ');
    expect(useAppAuthStore.getState().accounts[0].serverBaseUrl).toBe(DEFAULT);
    expect(accountHooks).toBeDefined();
  });
});
