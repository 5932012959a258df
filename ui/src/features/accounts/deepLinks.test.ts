import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./api', () => ({
  accountsApi: {
    getAppAuthConfig: vi.fn(),
    debugLog: vi.fn(async () => null),
    httpRequest: vi.fn(),
    refreshAppToken: vi.fn(),
    appVersion: vi.fn(async () => '1.2.3'),
    appDiagnostics: vi.fn(async () => ({ os: 'linux', arch: 'x86_64' })),
    onDeepLink: vi.fn(),
    takeLaunchDeepLink: vi.fn(),
  },
}));

import { accountsApi } from './api';
import { handleLink, registerDeepLinkHandler, resetProcessedLinks, setCompanyLinkTargets } from './deepLinks';
import { fetchSsoProfile, loadAccountProfile } from './profileService';
import { clearPendingSignInNonce, pendingSignInNonce, useAppAuthStore } from './useAppAuthStore';

const api = vi.mocked(accountsApi);
const config = {
  auth_url: 'https://accounts.example/oauth/authorize',
  client_id: 'c',
  redirect_uri: 'https://site.example/auth-callback',
  scope: 'openid',
  deep_link_scheme: 'brevane',
  deep_link_auth_callback_path: 'auth-callback',
};
const CFG = { prefix: 'brevane://', callbackPath: 'auth-callback' };
const logged = () => api.debugLog.mock.calls.map((c) => c[0]);

async function startSignIn(): Promise<string> {
  await useAppAuthStore.getState().getAuthUrl();
  return pendingSignInNonce()!;
}

beforeEach(() => {
  vi.clearAllMocks();
  resetProcessedLinks();
  clearPendingSignInNonce();
  api.getAppAuthConfig.mockResolvedValue(config);
  useAppAuthStore.setState({ accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] });
  setCompanyLinkTargets({ pendingOidcNonce: () => null });
});

describe('sign-in links', () => {
  it('accept the answer to the pending sign-in once, and never log its query', async () => {
    const nonce = await startSignIn();
    const add = vi.fn(() => 'acc-1');
    const link = `brevane://auth-callback/?access_token=AT-secret&refresh_token=RT&state=${nonce}`;
    handleLink(link, CFG, add);
    expect(add).toHaveBeenCalledWith('AT-secret', 'RT');
    expect(pendingSignInNonce()).toBeNull();
    handleLink(link, CFG, add);
    expect(add).toHaveBeenCalledTimes(1);
    expect(logged()).toContain(`reject: nonce state=${nonce} expected=null`);
    expect(logged()).toContain('tryParse url=brevane://auth-callback/?...');
    expect(logged().join('\n')).not.toMatch(/AT-secret|RT/);
  });

  it.each([
    ['another scheme', 'Brevane://auth-callback?access_token=a&state=S', 'reject: scheme mismatch'],
    ['another path', 'brevane://elsewhere?access_token=a&state=S', 'reject: path brevane://elsewhere !endsWith auth-callback'],
    ['no token and no key', 'brevane://auth-callback?state=S', 'reject: no access_token or key'],
    ['a wrong state', 'brevane://auth-callback?access_token=a&state=other', 'reject: nonce state=other expected=a pending nonce'],
    ['a company result with none pending', 'brevane://auth-callback?key=k&access_token=a&state=S', 'reject: company nonce mismatch state=S expected=null'],
    ['an invite without token', 'brevane://invite?server=https%3A%2F%2Fx', 'reject: invite missing server or token'],
  ])('refuse %s and change nothing', async (_what, template, line) => {
    const nonce = await startSignIn();
    const add = vi.fn(() => 'acc-1');
    handleLink(template.replace('state=S', `state=${nonce}`).replace('=S', `=${nonce}`), CFG, add);
    expect(add).not.toHaveBeenCalled();
    expect(logged()).toContain(line.replace('state=S', `state=${nonce}`));
    // The pending nonce itself never reaches the log.
    expect(logged().join('\n')).not.toContain(`expected=${nonce}`);
  });

  it('refuse a result when no sign-in was started in this run (the launch link, a forged link)', () => {
    const add = vi.fn(() => 'acc-1');
    handleLink('brevane://auth-callback?access_token=a&state=', CFG, add);
    handleLink('brevane://auth-callback?access_token=a', CFG, add);
    expect(add).not.toHaveBeenCalled();
    expect(logged().filter((l) => l.startsWith('reject: nonce state=') && l.endsWith('expected=null'))).toHaveLength(2);
  });

  it('after "Try again" only the newest attempt is accepted', async () => {
    const first = await startSignIn();
    const second = await startSignIn();
    const add = vi.fn(() => 'acc-1');
    handleLink(`brevane://auth-callback?access_token=a&state=${first}`, CFG, add);
    expect(add).not.toHaveBeenCalled();
    handleLink(`brevane://auth-callback?access_token=b&state=${second}`, CFG, add);
    expect(add).toHaveBeenCalledWith('b', undefined);
  });

  it('handle the launch link after listening started, so a link delivered both ways counts once', async () => {
    const nonce = await startSignIn();
    const link = `brevane://auth-callback?access_token=a&state=${nonce}`;
    let deliver: (urls: string[]) => void = () => {};
    api.onDeepLink.mockImplementation(async (fn) => {
      deliver = fn;
      return () => {};
    });
    api.takeLaunchDeepLink.mockImplementation(async () => {
      deliver([link]);
      return [link];
    });
    const add = vi.fn(() => 'acc-1');
    expect(await registerDeepLinkHandler(add)).toBeTypeOf('function');
    expect(add).toHaveBeenCalledTimes(1);
    expect(logged()).toContain('deep-link handler registered');
  });

  it('register nothing when the configuration cannot be read', async () => {
    api.getAppAuthConfig.mockRejectedValue(new Error('down'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await registerDeepLinkHandler(vi.fn())).toBeUndefined();
    expect(error).toHaveBeenCalledWith('deep-link registration failed', expect.any(Error));
  });
});

const answer = (status: number, body: unknown, isBase64 = false) => ({
  status,
  headers: {},
  body: typeof body === 'string' ? body : JSON.stringify(body),
  isBase64,
  elapsedMs: 1,
  size: 0,
});
const PROFILE = {
  success: true,
  payload: { id: 'u-7', primaryIdentifier: { name: 'email', value: 'demo@x' }, user: { fName: 'Demo', lName: 'User', photo: '' } },
};

describe('profiles', () => {
  it.each([
    ['a profile', answer(200, PROFILE), { ssoUserId: 'u-7', email: 'demo@x', firstName: 'Demo', lastName: 'User', photoUrl: undefined }],
    ['401', answer(401, {}), 'unauthorized'],
    ['500', answer(500, PROFILE), null],
    ['a Base64 body', answer(200, PROFILE, true), null],
    ['success false', answer(200, { ...PROFILE, success: false }), null],
    ['no user object', answer(200, { success: true, payload: { id: 'u' } }), null],
    ['invalid JSON', answer(200, '{'), null],
  ])('read %s', async (_what, reply, expected) => {
    api.httpRequest.mockResolvedValue(reply);
    expect(await fetchSsoProfile('AT')).toEqual(expected);
  });

  it('refresh once on a 401 for the active account, then store the second read', async () => {
    useAppAuthStore.setState({
      accounts: [{ id: 'a', accessToken: 'old', refreshToken: 'r', serverBaseUrl: 'https://s' }],
      activeAccountId: 'a',
    });
    api.refreshAppToken.mockResolvedValue({ access_token: 'new', token_type: null, refresh_token: 'r2', refresh_token_expires_in: null, expires_in: 60, scope: null, id_token: null });
    api.httpRequest.mockImplementation(async (call) =>
      call.headers?.Authorization === 'Bearer new' ? answer(200, PROFILE) : answer(401, {}),
    );
    await Promise.all([loadAccountProfile('a'), loadAccountProfile('a')]);
    expect(api.refreshAppToken).toHaveBeenCalledTimes(1);
    expect(useAppAuthStore.getState().accounts[0]).toMatchObject({ accessToken: 'new', firstName: 'Demo', name: 'Demo User' });
  });

  it('leave an account that is not active, and company accounts, alone after a 401', async () => {
    useAppAuthStore.setState({
      accounts: [
        { id: 'a', accessToken: 'x', refreshToken: 'r', serverBaseUrl: 'https://s' },
        { id: 'c', accessToken: 'y', serverBaseUrl: 'https://c', companyAuth: { mode: 'ldap', refreshUrl: 'https://c/r' } },
      ],
      activeAccountId: 'c',
    });
    api.httpRequest.mockResolvedValue(answer(401, {}));
    await loadAccountProfile('a');
    await loadAccountProfile('c');
    expect(api.refreshAppToken).not.toHaveBeenCalled();
    expect(api.httpRequest).toHaveBeenCalledTimes(1);
  });
});
