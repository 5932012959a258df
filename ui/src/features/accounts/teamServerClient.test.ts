import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./api', () => ({
  accountsApi: {
    httpRequest: vi.fn(),
    refreshAppToken: vi.fn(),
    appVersion: vi.fn(async () => '1.2.3'),
    appDiagnostics: vi.fn(async () => ({ os: 'linux', arch: 'x86_64' })),
  },
}));

import { accountsApi } from './api';
import { setAccountHooks } from './accountHooks';
import { apiCall, refreshForTeamServerUrl } from './teamServerClient';
import { useAppAuthStore } from './useAppAuthStore';

const api = vi.mocked(accountsApi);
const SERVER = 'http://127.0.0.1:7';
const notes: string[] = [];

beforeEach(() => {
  vi.clearAllMocks();
  notes.length = 0;
  setAccountHooks({ loadAccountProfile: async () => {}, notify: (_s, m) => notes.push(m), pushRefreshedToken: () => {} });
  useAppAuthStore.setState({
    accounts: [{ id: 'a', accessToken: 'old', refreshToken: 'r1', serverBaseUrl: SERVER, email: 'a@x.test' }],
    activeAccountId: 'a',
    pendingAccountIdMigrations: [],
  });
  let n = 0;
  api.refreshAppToken.mockImplementation(async () => ({ access_token: `new${++n}`, refresh_token: `r${n + 1}`, expires_in: 3600 }) as never);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

/** The server answers by the bearer token it gets. */
function serveByToken(answer: (token: string | undefined) => number) {
  const seen: (string | undefined)[] = [];
  api.httpRequest.mockImplementation(async (c) => {
    const token = c.headers?.Authorization?.replace(/^Bearer /, '');
    seen.push(token);
    return { status: answer(token), headers: {}, body: '{}', isBase64: false, elapsedMs: 1, size: 2 };
  });
  return seen;
}

describe('refused tokens', () => {
  it('a request refused by the account\'s own server refreshes its token once, whoever else asks at the same time', async () => {
    await Promise.all([refreshForTeamServerUrl(`${SERVER}/api/things?x=1`), refreshForTeamServerUrl(`${SERVER}/other`)]);
    expect(api.refreshAppToken).toHaveBeenCalledTimes(1);
    expect(api.refreshAppToken).toHaveBeenCalledWith('r1', 'a');
    expect(useAppAuthStore.getState().accounts[0].accessToken).toBe('new1');
    // Another server's 401 is no sign about the account's token.
    await refreshForTeamServerUrl('http://127.0.0.1:8/api/things');
    await refreshForTeamServerUrl('not a url');
    expect(api.refreshAppToken).toHaveBeenCalledTimes(1);
  });

  it('a 401 is answered by one refresh and one more call with the new token', async () => {
    const seen = serveByToken((t) => (t === 'old' ? 401 : 200));
    const answer = await apiCall('GET', '/api/me');
    expect(answer.status).toBe(200);
    expect(seen).toEqual(['old', 'new1']);
    expect(useAppAuthStore.getState().accounts[0].needsReauth).toBeFalsy();
  });

  it('a fresh token refused too ends the session, once', async () => {
    const seen = serveByToken(() => 401);
    expect((await apiCall('GET', '/api/me')).status).toBe(401);
    expect(seen).toEqual(['old', 'new1']);
    expect(useAppAuthStore.getState().accounts[0].needsReauth).toBe(true);
    expect(notes).toEqual(['Your session expired — please sign in again.']);
  });

  it('a refresh that fails leaves the first answer and tries nothing more', async () => {
    api.refreshAppToken.mockRejectedValue('Refresh token error 503 Service Unavailable: down');
    const seen = serveByToken(() => 401);
    expect((await apiCall('GET', '/api/me')).status).toBe(401);
    expect(seen).toEqual(['old']);
    expect(useAppAuthStore.getState().accounts[0].needsReauth).toBeFalsy();
  });
});

describe('an ended session', () => {
  const account = () => useAppAuthStore.getState().accounts[0];
  const endSession = () => useAppAuthStore.getState().expireSession('a');

  it('stays ended when a call is refused on the sign-in screen: no refresh, no repeat', async () => {
    endSession();
    const seen = serveByToken((t) => (t === 'old' ? 401 : 200));
    expect((await apiCall('GET', '/api/workspaces/w/sync/status')).status).toBe(401);
    expect(seen).toEqual(['old']);
    expect(api.refreshAppToken).not.toHaveBeenCalled();
    expect(account().needsReauth).toBe(true);
  });

  it('stays ended when it ends while a refresh is under way, and keeps the refreshed tokens', async () => {
    let answer!: (v: unknown) => void;
    api.refreshAppToken.mockImplementation(() => new Promise((r) => (answer = r)) as never);
    const refresh = useAppAuthStore.getState().refreshActiveToken();
    endSession();
    answer({ access_token: 'late', refresh_token: 'r9', expires_in: 3600 });
    await refresh;
    expect(account()).toMatchObject({ accessToken: 'late', refreshToken: 'r9', needsReauth: true });
  });
});
