import { describe, expect, it } from 'vitest';
import { expiryLabel, aboutToExpire } from './expiry';
import { resolveInheritedAuth, type AuthNode } from './inheritance';
import { parseParamList, profileFromRow, saveArgsFromProfile, tokenSetFromFragment, tokenSetFromResult, tokenSetFromRow } from './mapping';
import type { OAuth2ProfileRow } from './types';

const row = (over: Partial<OAuth2ProfileRow> = {}): OAuth2ProfileRow => ({
  id: 'p1', workspace_id: 'w1', name: 'API', grant_type: 'client_credentials', auth_url: '', token_url: 'https://id.example/token',
  refresh_token_url: null, client_id: 'cid', client_secret: null, redirect_uri: '', scope: null, state: null, client_auth: 'body',
  header_prefix: 'Token', username: null, password: null, auth_request_params: null, token_request_params: null,
  refresh_request_params: null, use_browser: false, created_at: 1, updated_at: 2, ...over,
});

describe('profile rows and save records', () => {
  it('fills the defaults of empty columns and leaves null ones absent', () => {
    const p = profileFromRow(row({ grant_type: '', client_auth: null, header_prefix: '', token_url: null, workspace_id: null }));
    expect(p).toMatchObject({ grantType: 'authorization_code', clientAuth: 'basic_header', headerPrefix: 'Bearer' });
    expect('tokenUrl' in p).toBe(false);
    expect('workspaceId' in p).toBe(false);
    expect('clientSecret' in p).toBe(false);
  });

  it.each([
    [null, []],
    ['', []],
    ['not json', []],
    ['{"key":"a"}', []],
    ['[{"key":"audience","value":"api","sendIn":"body","enabled":false}]', [{ key: 'audience', value: 'api', sendIn: 'body', enabled: false }]],
  ])('reads the parameter list %j', (text, want) => {
    expect(parseParamList(text)).toEqual(want);
  });

  it('saves lists as JSON text only when they have rows, and leaves absent fields out', () => {
    const p = profileFromRow(row());
    const none = saveArgsFromProfile(p);
    expect(Object.keys(none)).not.toContain('authRequestParams');
    expect(Object.keys(none)).not.toContain('tokenRequestParams');
    expect(Object.keys(none)).not.toContain('clientSecret');
    const one = saveArgsFromProfile({ ...p, authRequestParams: [{ key: 'prompt', value: 'login', sendIn: 'url', enabled: true }] });
    expect(JSON.parse(one.authRequestParams as string)).toEqual([{ key: 'prompt', value: 'login', sendIn: 'url', enabled: true }]);
    expect(one).toMatchObject({ id: 'p1', workspaceId: 'w1', grantType: 'client_credentials', clientAuth: 'body', headerPrefix: 'Token', useBrowser: false });
  });

  it('saves every field a profile holds under the key the native reader reads', () => {
    const full = profileFromRow(row({
      refresh_token_url: 'https://id.example/refresh', client_secret: 's', scope: 'read', state: 'st', username: 'u', password: 'pw',
      use_browser: true, share_secrets: true, token_request_params: '[{"key":"aud","value":"api","sendIn":"body"}]',
    }));
    expect(saveArgsFromProfile(full)).toEqual({
      id: 'p1', workspaceId: 'w1', name: 'API', grantType: 'client_credentials', authUrl: '', tokenUrl: 'https://id.example/token',
      refreshTokenUrl: 'https://id.example/refresh', clientId: 'cid', clientSecret: 's', redirectUri: '', scope: 'read', state: 'st',
      clientAuth: 'body', headerPrefix: 'Token', username: 'u', password: 'pw', useBrowser: true, shareSecrets: true,
      tokenRequestParams: '[{"key":"aud","value":"api","sendIn":"body"}]',
    });
  });

  it('turns token rows and answers into token sets', () => {
    expect(tokenSetFromRow({ profile_id: 'p', access_token: 'a', refresh_token: null, token_type: 'Bearer', scope: null, id_token: null, expires_at: null, obtained_at: 5 })).toEqual({
      accessToken: 'a', tokenType: 'Bearer', obtainedAt: 5,
    });
    expect(tokenSetFromResult({ accessToken: 'a', refreshToken: 'r', expiresIn: 60 }, 1000)).toEqual({ accessToken: 'a', refreshToken: 'r', obtainedAt: 1000, expiresAt: 61_000 });
    expect(tokenSetFromResult({ accessToken: 'a' }, 1000).expiresAt).toBeUndefined();
  });

  it.each([
    ['3600', 3_600_000],
    ['90s', 90_000],
    ['abc', undefined],
    ['', undefined],
  ])('reads the implicit expires_in %j', (expiresIn, lifetime) => {
    const t = tokenSetFromFragment({ access_token: 'tok', token_type: 'Bearer', expires_in: expiresIn, state: 's' }, 10);
    expect(t?.expiresAt).toBe(lifetime === undefined ? undefined : 10 + lifetime);
    expect(t?.refreshToken).toBeUndefined();
  });
  it('an implicit answer without an access token gives nothing', () => {
    expect(tokenSetFromFragment({ token_type: 'Bearer', state: 's' })).toBeNull();
    expect(tokenSetFromFragment({ access_token: '' })).toBeNull();
  });
});

describe('auth inheritance', () => {
  const tree = (nodes: AuthNode[]) => {
    const byId = new Map(nodes.map((n) => [n.id, n]));
    return (id: string) => byId.get(id);
  };
  const nodes: AuthNode[] = [
    { id: 'C', parentId: null, auth: { authType: 'oauth2', oauth2ProfileId: 'p1' } },
    { id: 'F', parentId: 'C', auth: { authType: 'none' } },
    { id: 'G', parentId: 'C' },
    { id: 'H', parentId: 'G', auth: { authType: 'inherit' } },
    { id: 'B', parentId: null, auth: { authType: 'bearer', bearerToken: 't' } },
    { id: 'BF', parentId: 'B', auth: { authType: 'bearer', bearerToken: 'own' } },
    { id: 'N', parentId: null },
    { id: 'L1', parentId: 'L2' },
    { id: 'L2', parentId: 'L1' },
    { id: 'D', parentId: 'gone' },
  ];
  const get = tree([
    ...nodes,
    { id: 'rF', parentId: 'F' },
    { id: 'rH', parentId: 'H' },
    { id: 'rBF', parentId: 'BF' },
    { id: 'rN', parentId: 'N' },
    { id: 'rL', parentId: 'L1' },
    { id: 'rD', parentId: 'D' },
  ]);
  it.each([
    ['"none" on the folder ends the walk', 'rF', 'none', 'F'],
    ['folders without auth or with "inherit" pass the collection\'s on', 'rH', 'oauth2', 'C'],
    ['the node\'s own settings never count', 'BF', 'bearer', 'B'],
    ['the nearest explicit ancestor wins', 'rBF', 'bearer', 'BF'],
    ['a collection without auth gives none', 'rN', 'none', null],
    ['a node not in the tree gives none', 'missing', 'none', null],
    ['a parent link loop ends with none', 'rL', 'none', null],
    ['a missing ancestor ends with none', 'rD', 'none', null],
  ])('%s', (_name, id, type, source) => {
    const r = resolveInheritedAuth(id, get);
    expect(r.auth.authType).toBe(type);
    expect(r.source?.id ?? null).toBe(source);
  });
});

describe('expiry', () => {
  it.each([
    [undefined, 'no expiry'],
    [3_599_000, 'expires in 59m 59s'],
    [3_600_000, 'expires in 60m 0s'],
    [45_500, 'expires in 45s'],
    [0, 'expired'],
    [-5, 'expired'],
  ])('%j ms left reads %j', (left, want) => {
    expect(expiryLabel(left === undefined ? undefined : 1_000_000 + left, 1_000_000)).toBe(want);
  });
  it('counts a set as about to expire under 30 s', () => {
    expect(aboutToExpire({ accessToken: 'a', obtainedAt: 0, expiresAt: 29_000 }, 0)).toBe(true);
    expect(aboutToExpire({ accessToken: 'a', obtainedAt: 0, expiresAt: 31_000 }, 0)).toBe(false);
    expect(aboutToExpire({ accessToken: 'a', obtainedAt: 0 }, 0)).toBe(false);
  });
});
