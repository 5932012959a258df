import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { configureSendSteps, executeRequest, sendSteps, type TreeNode } from '@/services/send';
import { refreshOAuth2HeaderAfter401, resolveOAuth2Header } from './authHeader';
import { OAuth2FlowError, type OAuth2ProfileModel, type OAuth2TokenSet } from './model/types';
import { newProfileForm } from './model/mapping';
import { acquireToken, refreshTokenSet } from './tokenFlows';
import { useOAuth2Store } from './useOAuth2Store';
import { useOAuth2TokenActions } from './tokenActions';
import { act, renderHook } from '@testing-library/react';
import { loadProfilesForWorkspace, loadTokensForWorkspace } from './workspaceLoad';

// The flows, the header and the store against a stand-in native side that
// answers the OAuth 2.0 commands and http_request.

type Call = { cmd: string; args: Record<string, unknown> };
let calls: Call[];
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
const original = { ...sendSteps };

function installBridge(shell: 'desktop' | 'browser' = 'desktop') {
  window.__BREVANE__ = {
    shell,
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      return a ? a(args) : null;
    }),
    subscribe: () => () => {},
  } as unknown as BrevaneBridge;
}

beforeEach(() => {
  calls = [];
  answers = {};
  installBridge();
  useOAuth2Store.getState().reset();
  useWorkspaceStore.getState().loadWorkspaces([], null);
});
afterEach(() => {
  delete window.__BREVANE__;
  configureSendSteps(original);
});

const profile = (over: Partial<OAuth2ProfileModel> = {}): OAuth2ProfileModel => ({
  ...newProfileForm(),
  id: 'p1',
  workspaceId: 'w1',
  name: 'API',
  clientId: '{{cid}}',
  clientSecret: '{{secret}}',
  tokenUrl: '{{base}}/token',
  authUrl: '{{base}}/auth',
  redirectUri: 'http://127.0.0.1:47831/callback',
  ...over,
});
const vars = { cid: 'client-1', secret: 's3', base: 'https://id.example' };
const named = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('getting a token', () => {
  it('client credentials: resolves the fields, sends only enabled extra rows, and turns the answer into a set', async () => {
    answers.oauth2_fetch_token = () => ({ accessToken: 'AT', tokenType: 'Bearer', expiresIn: 60 });
    const p = profile({
      grantType: 'client_credentials',
      scope: 'read {{cid}}',
      tokenRequestParams: [
        { key: 'audience', value: '{{base}}/api', sendIn: 'body', enabled: true },
        { key: 'off', value: 'x', sendIn: 'url', enabled: false },
      ],
    });
    const before = Date.now();
    const set = await acquireToken(p, vars);
    expect(named('oauth2_fetch_token')[0].args.args).toEqual({
      tokenUrl: 'https://id.example/token',
      grantType: 'client_credentials',
      scope: 'read client-1',
      username: '',
      password: '',
      clientId: 'client-1',
      clientSecret: 's3',
      clientAuth: 'basic_header',
      extraParams: [{ key: 'audience', value: 'https://id.example/api', sendIn: 'body', enabled: true }],
    });
    expect(set.accessToken).toBe('AT');
    expect(set.expiresAt! - set.obtainedAt).toBe(60_000);
    expect(set.obtainedAt).toBeGreaterThanOrEqual(before);
  });

  it('fails before any command when a token-endpoint grant has no token URL', async () => {
    for (const grantType of ['client_credentials', 'password']) {
      const err = await acquireToken(profile({ grantType, tokenUrl: undefined }), vars).catch((e) => e);
      expect(err).toBeInstanceOf(OAuth2FlowError);
      expect(err).toMatchObject({ stage: 'exchange', message: 'Profile is missing a token URL' });
    }
    expect(calls).toEqual([]);
  });

  it('the code grant with PKCE exchanges the code with the verifier; without a token URL it fails only after the sign-in', async () => {
    answers.oauth2_authorize = () => ({ code: 'C0DE', state: 'st', pkceVerifier: 'V' });
    answers.oauth2_exchange_code = () => ({ accessToken: 'AT', refreshToken: 'RT' });
    const set = await acquireToken(profile({ grantType: 'authorization_code_pkce', useBrowser: true }), vars);
    expect(named('oauth2_authorize')[0].args.args).toMatchObject({ authUrl: 'https://id.example/auth', pkce: true, responseType: 'code', useBrowser: true, clientId: 'client-1' });
    expect(named('oauth2_exchange_code')[0].args.args).toMatchObject({ code: 'C0DE', codeVerifier: 'V', redirectUri: 'http://127.0.0.1:47831/callback', clientSecret: 's3' });
    expect(set).toMatchObject({ accessToken: 'AT', refreshToken: 'RT' });

    calls = [];
    const err = await acquireToken(profile({ grantType: 'authorization_code', tokenUrl: undefined }), vars).catch((e) => e);
    expect(err).toMatchObject({ stage: 'exchange', message: 'Profile is missing a token URL' });
    expect(named('oauth2_authorize')[0].args.args).toMatchObject({ pkce: false });
    expect(named('oauth2_exchange_code')).toEqual([]);
  });

  it('passes a rejected command on with its stage and text', async () => {
    answers.oauth2_authorize = () => Promise.reject('state mismatch — possible CSRF, discarding response');
    await expect(acquireToken(profile(), vars)).rejects.toMatchObject({ stage: 'authorize', message: 'state mismatch — possible CSRF, discarding response' });
  });

  it('implicit: reads the fragment in the in-app window; the browser shell says it cannot', async () => {
    answers.oauth2_authorize = () => ({ fragmentParams: { access_token: 'IMP', token_type: 'Bearer', state: 's', expires_in: '3600' }, state: 's' });
    const set = await acquireToken(profile({ grantType: 'implicit', useBrowser: true }), vars);
    expect(named('oauth2_authorize')[0].args.args).toMatchObject({ responseType: 'token', useBrowser: false });
    expect(set.expiresAt! - set.obtainedAt).toBe(3_600_000);
    answers.oauth2_authorize = () => ({ fragmentParams: { state: 's' }, state: 's' });
    await expect(acquireToken(profile({ grantType: 'implicit' }), vars)).rejects.toMatchObject({ message: 'Redirect did not include an access token' });

    installBridge('browser');
    calls = [];
    await expect(acquireToken(profile({ grantType: 'implicit' }), vars)).rejects.toMatchObject({ stage: 'authorize', message: expect.stringContaining('desktop app') });
    expect(calls).toEqual([]);
    answers.oauth2_authorize = () => ({ code: 'C', state: 's' });
    answers.oauth2_exchange_code = () => ({ accessToken: 'AT' });
    await acquireToken(profile({ grantType: 'authorization_code', useBrowser: false }), vars);
    expect(named('oauth2_authorize')[0].args.args).toMatchObject({ useBrowser: true });
  });

  it('the browser shell opens the authorization page its own wait was handed, in a new tab; the desktop names no wait', async () => {
    installBridge('browser');
    const handlers: ((msg: { event: string; payload: unknown }) => void)[] = [];
    window.__BREVANE__!.subscribe = ((h: (msg: { event: string; payload: unknown }) => void) => {
      handlers.push(h);
      return () => handlers.splice(handlers.indexOf(h), 1);
    }) as BrevaneBridge['subscribe'];
    const opened = vi.spyOn(window, 'open').mockReturnValue(null);
    const waits: string[] = [];
    answers.oauth2_authorize = (args) => {
      const waitId = args.waitId as string;
      const send = (payload: unknown) => handlers.forEach((h) => h({ event: 'brevane://oauth2-authorization-page', payload }));
      // Another page's wait, and then this one's.
      send({ waitId: 'someone-else', url: 'https://id.example/auth?theirs' });
      send({ waitId, url: 'https://id.example/auth?ours' });
      return { code: 'C', state: 's' };
    };
    answers.oauth2_exchange_code = () => ({ accessToken: 'AT' });
    try {
      await acquireToken(profile({ grantType: 'authorization_code_pkce' }), vars, { onWait: (id) => waits.push(id) });
      await flush();
      expect(opened.mock.calls).toEqual([['https://id.example/auth?ours', '_blank', 'noopener,noreferrer']]);
      const waitId = named('oauth2_authorize')[0].args.waitId;
      expect(waitId).toEqual(expect.any(String));
      expect(waits).toEqual([waitId]);
      expect(handlers).toEqual([]);

      installBridge('desktop');
      calls = [];
      await acquireToken(profile({ grantType: 'authorization_code_pkce', useBrowser: true }), vars);
      expect(named('oauth2_authorize')[0].args).not.toHaveProperty('waitId');
    } finally {
      opened.mockRestore();
    }
  });

  it('a sign-in awaited for one profile leaves another free; Cancel ends it with no error, a real failure stays with its profile', async () => {
    installBridge('browser');
    useOAuth2Store.getState().loadProfiles([
      profile({ id: 'a', grantType: 'authorization_code_pkce' }),
      profile({ id: 'b', grantType: 'client_credentials' }),
    ]);
    let endWait: (err: string) => void = () => {};
    answers.oauth2_authorize = () => new Promise((_, reject) => (endWait = reject));
    answers.oauth2_cancel_authorize = () => endWait('authorization cancelled');
    answers.oauth2_fetch_token = () => ({ accessToken: 'B-TOKEN' });
    const { result } = renderHook(() => useOAuth2TokenActions(null, 'a'));

    let first: Promise<void> = Promise.resolve();
    act(() => void (first = result.current.getToken('a')));
    await vi.waitFor(() => expect(result.current.cancellable('a')).toBe(true));
    expect([result.current.busy('a'), result.current.busy('b'), result.current.cancellable('b')]).toEqual([true, false, false]);
    await act(() => result.current.getToken('b'));
    expect(useOAuth2Store.getState().tokens.b).toMatchObject({ accessToken: 'B-TOKEN' });
    expect(result.current.busy('a')).toBe(true);

    await act(async () => {
      result.current.cancel('a');
      await first;
    });
    expect(named('oauth2_cancel_authorize')).toEqual([{ cmd: 'oauth2_cancel_authorize', args: { waitId: named('oauth2_authorize')[0].args.waitId } }]);
    expect([result.current.busy('a'), result.current.error('a')]).toEqual([false, null]);

    act(() => void (first = result.current.getToken('a')));
    await vi.waitFor(() => expect(result.current.cancellable('a')).toBe(true));
    await act(async () => {
      endWait('authorization timed out');
      await first;
    });
    expect([result.current.error('a'), result.current.error('b'), result.current.busy('a')]).toEqual(['authorization timed out', null, false]);
  });

  it('a refresh keeps the old refresh token when the answer has none, and uses the refresh URL first', async () => {
    answers.oauth2_refresh_token = () => ({ accessToken: 'NEW' });
    const current: OAuth2TokenSet = { accessToken: 'OLD', refreshToken: 'RT', obtainedAt: 1 };
    const next = await refreshTokenSet(profile({ refreshTokenUrl: '{{base}}/refresh' }), current, vars);
    expect(next).toMatchObject({ accessToken: 'NEW', refreshToken: 'RT' });
    expect(named('oauth2_refresh_token')[0].args.args).toMatchObject({ tokenUrl: 'https://id.example/refresh', refreshToken: 'RT', clientId: 'client-1' });
    await expect(refreshTokenSet(profile(), { accessToken: 'x', obtainedAt: 1 }, vars)).rejects.toMatchObject({ stage: 'refresh', message: 'No refresh token available' });
  });
});

describe('the Authorization header', () => {
  const put = (p: OAuth2ProfileModel, t?: OAuth2TokenSet) => {
    useOAuth2Store.getState().loadProfiles([p]);
    useOAuth2Store.getState().loadTokens(t ? { [p.id]: t } : {});
  };

  it.each([
    ['29 s left with a refresh token: refreshed first', 29_000, 'RT', 'Bearer NEW', 1],
    ['31 s left: sent as it is', 31_000, 'RT', 'Bearer OLD', 0],
    ['expired without a refresh token: sent as it is', -1_000, undefined, 'Bearer OLD', 0],
  ])('%s', async (_name, left, refreshToken, header, refreshes) => {
    answers.oauth2_refresh_token = () => ({ accessToken: 'NEW', expiresIn: 3600 });
    put(profile({ headerPrefix: '' }), { accessToken: 'OLD', refreshToken, obtainedAt: 1, expiresAt: Date.now() + left });
    expect(await resolveOAuth2Header('p1', vars)).toBe(header);
    expect(named('oauth2_refresh_token')).toHaveLength(refreshes);
    if (refreshes) {
      expect(useOAuth2Store.getState().tokens.p1.accessToken).toBe('NEW');
      await flush();
      expect(named('oauth2_save_tokens')[0].args.args).toMatchObject({ profileId: 'p1', accessToken: 'NEW', refreshToken: 'RT' });
    }
  });

  it('uses the prefix, and gives nothing for a missing profile or token set', async () => {
    put(profile({ headerPrefix: 'Token' }), { accessToken: 'A', obtainedAt: 1 });
    expect(await resolveOAuth2Header('p1', vars)).toBe('Token A');
    expect(await resolveOAuth2Header('nope', vars)).toBeNull();
    put(profile());
    expect(await resolveOAuth2Header('p1', vars)).toBeNull();
  });

  it('a failed refresh before the send tells the user to get a new token', async () => {
    answers.oauth2_refresh_token = () => Promise.reject('invalid_grant: refresh token is expired');
    put(profile(), { accessToken: 'OLD', refreshToken: 'RT', obtainedAt: 1, expiresAt: Date.now() - 1 });
    await expect(resolveOAuth2Header('p1', vars)).rejects.toThrow('Token refresh failed: invalid_grant: refresh token is expired. Use "Get New Access Token".');
  });

  it('a 401 leads to one refresh and one resend; a second 401 is shown as it is', async () => {
    configureSendSteps({ resolveOAuth2Header, refreshOAuth2Header: refreshOAuth2HeaderAfter401 });
    put(profile(), { accessToken: 'OLD', refreshToken: 'RT', obtainedAt: 1, expiresAt: Date.now() + 3_600_000 });
    let refreshed = 0;
    answers.oauth2_refresh_token = () => ({ accessToken: `NEW${++refreshed}` });
    const sent: string[] = [];
    answers.http_request = (a) => {
      sent.push((a.headers as Record<string, string>).Authorization);
      return { status: 401, headers: {}, body: 'no', elapsedMs: 1, size: 2 };
    };
    const nodes: Record<string, TreeNode> = {
      c: { id: 'c', parentId: null, type: 'collection', auth: { authType: 'oauth2', oauth2ProfileId: 'p1' } } as TreeNode,
      r: { id: 'r', parentId: 'c', type: 'request' } as TreeNode,
    };
    const tab = buildTab({ url: 'https://api.example/me', authType: 'inherit', collectionId: 'r' });
    const result = await executeRequest({ tab, baseVars: vars, workspaceId: 'w1', accountId: null, getNode: (id) => nodes[id] ?? null, onScriptLog: vi.fn(), recordHistory: false });
    expect(sent).toEqual(['Bearer OLD', 'Bearer NEW1']);
    expect(refreshed).toBe(1);
    expect(result.response.status).toBe(401);
    expect(useOAuth2Store.getState().tokens.p1).toMatchObject({ accessToken: 'NEW1', refreshToken: 'RT' });
  });
});

describe('the store and the workspace load', () => {
  it('removing a profile drops its token set and deletes once; a profile made with no workspace has none', async () => {
    useOAuth2Store.getState().loadProfiles([profile()]);
    useOAuth2Store.getState().loadTokens({ p1: { accessToken: 'A', obtainedAt: 1 } });
    useOAuth2Store.getState().removeProfile('p1');
    expect(useOAuth2Store.getState()).toMatchObject({ profiles: [], tokens: {} });
    const id = useOAuth2Store.getState().addProfile({ ...newProfileForm(), name: 'x', clientId: 'c' });
    await flush();
    expect(named('delete_oauth2_profile')).toEqual([{ cmd: 'delete_oauth2_profile', args: { id: 'p1' } }]);
    const saved = named('save_oauth2_profile')[0].args.args as Record<string, unknown>;
    expect(saved.id).toBe(id);
    expect('workspaceId' in saved).toBe(false);
  });

  it('a failed save only warns; the store keeps the new state', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answers.save_oauth2_profile = () => Promise.reject('database is locked');
    useOAuth2Store.getState().loadProfiles([profile()]);
    useOAuth2Store.getState().updateProfile('p1', { name: 'Renamed' });
    await flush();
    expect(useOAuth2Store.getState().profiles[0].name).toBe('Renamed');
    expect(warn).toHaveBeenCalledWith('Failed to persist OAuth2 profile:', 'database is locked');
  });

  it('after a load, token sets of profiles that did not load are dropped with their rows', async () => {
    answers.load_oauth2_profiles = () => [
      { id: 'p1', workspace_id: 'w1', name: 'A', grant_type: 'password', auth_url: '', token_url: 't', refresh_token_url: null, client_id: 'c', client_secret: null, redirect_uri: '', scope: null, state: null, client_auth: 'basic_header', header_prefix: 'Bearer', username: 'u', password: null, auth_request_params: null, token_request_params: null, refresh_request_params: null, use_browser: false, created_at: 1, updated_at: 1 },
    ];
    answers.oauth2_get_tokens = () => [
      { profile_id: 'p1', access_token: 'A', refresh_token: null, token_type: null, scope: null, id_token: null, expires_at: null, obtained_at: 1 },
      { profile_id: 'gone', access_token: 'B', refresh_token: null, token_type: null, scope: null, id_token: null, expires_at: null, obtained_at: 1 },
    ];
    await Promise.all([loadProfilesForWorkspace('w1'), loadTokensForWorkspace('w1')]);
    await flush();
    expect(Object.keys(useOAuth2Store.getState().tokens)).toEqual(['p1']);
    expect(named('oauth2_clear_tokens')).toEqual([{ cmd: 'oauth2_clear_tokens', args: { profileId: 'gone' } }]);
    expect(named('load_oauth2_profiles')).toHaveLength(1);
    expect(named('oauth2_get_tokens')).toHaveLength(1);
  });
});
