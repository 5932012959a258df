import { describe, expect, it } from 'vitest';
import { buildAuthUrl } from './authUrl';
import { canonicalAccountId } from './ids';
import { accountInitials, accountLabel, serverHostLabel } from './labels';
import { migrateSavedAuth } from './migrations';
import { applyTokenAnswer, isRefusedRefresh } from './refreshRules';
import { insecureServerReason, normalizeServerAddress, serverCompareKey } from './serverAddress';
import { makeJwt } from './testTokens';
import { readTokenClaims, tokenExpiry } from './tokenClaims';
import { mergeProfile } from './profileMerge';

const DEFAULT = 'https://api.brevane.app';

describe('token claims and account ids', () => {
  it('reads base64url claims with multi-byte text and gives nothing for broken tokens', () => {
    const t = makeJwt({ sub: 'u-1', exp: 1700000000, name: 'Zoë ✓' });
    expect(readTokenClaims(t)).toMatchObject({ sub: 'u-1', name: 'Zoë ✓' });
    expect(tokenExpiry(t)).toBe(1700000000 * 1000);
    for (const bad of ['opaque', 'a.b', 'a.!!!.c', `x.${btoa('[1]')}.y`, `x.${btoa('{"exp":"1"}')}.y`]) {
      expect(tokenExpiry(bad)).toBeUndefined();
    }
  });

  it.each([
    [makeJwt({ sub: 'u-1' }), 'https://API.Example.com/base', 'u-1@api.example.com'],
    [makeJwt({ sub: 'u-1' }), 'http://127.0.0.1:8081', 'u-1@127.0.0.1:8081'],
    [makeJwt({ sub: '' }), DEFAULT, null],
    [makeJwt({ name: 'x' }), DEFAULT, null],
    ['not-a-jwt', DEFAULT, null],
    [makeJwt({ sub: 'u-1' }), 'api.example.com', null],
  ])('canonical id of %s on %s', (token, server, id) => {
    expect(canonicalAccountId(token, server)).toBe(id);
  });
});

describe('authorization URL', () => {
  it('holds exactly the five keys in order, form-encoded', () => {
    const url = buildAuthUrl(
      {
        auth_url: 'https://accounts.example/oauth/authorize',
        client_id: 'cid',
        redirect_uri: 'https://site.example/auth-callback',
        scope: 'openid email profile brevane:default',
      },
      'n-1',
    );
    expect(url).toBe(
      'https://accounts.example/oauth/authorize?client_id=cid&redirect_uri=https%3A%2F%2Fsite.example%2Fauth-callback' +
        '&response_type=code&scope=openid+email+profile+brevane%3Adefault&state=brevane-desktop%3Av1%3An-1',
    );
  });
});

describe('saved record migrations', () => {
  it('turns a version-0 user into one active account', () => {
    const s = migrateSavedAuth({ user: { id: 'old', email: 'a@b.c', accessToken: 'opaque' } }, 0, DEFAULT);
    expect(s.accounts).toEqual([{ id: 'old', email: 'a@b.c', accessToken: 'opaque', serverBaseUrl: DEFAULT }]);
    expect(s.activeAccountId).toBe('old');
    expect(s.pendingAccountIdMigrations).toEqual([]);
  });

  it('gives a version-0 user without id a random id and keeps it active', () => {
    const s = migrateSavedAuth({ user: { email: 'a@b.c' } }, 0, DEFAULT);
    expect(s.accounts).toHaveLength(1);
    expect(s.accounts[0].id).toMatch(/.+/);
    expect(s.activeAccountId).toBe(s.accounts[0].id);
  });

  it('moves version-1 accounts to canonical ids, merging one user and recording each move', () => {
    const a = makeJwt({ sub: 'alice' });
    const a2 = makeJwt({ sub: 'alice', v: 2 });
    const b = makeJwt({ sub: 'bob' });
    const s = migrateSavedAuth(
      {
        accounts: [
          { id: 'r1', accessToken: a, expiresAt: 10, email: 'first@x' },
          { id: 'r2', accessToken: b, serverBaseUrl: 'https://team.example' },
          { id: 'r3', accessToken: a2, expiresAt: 20, email: 'later@x' },
          { id: 'keep', accessToken: 'opaque' },
        ],
        activeAccountId: 'r3',
        pendingAccountIdMigrations: [{ from: 'x', to: 'y' }],
      },
      1,
      DEFAULT,
    );
    expect(s.accounts.map((x) => [x.id, x.email ?? null, x.serverBaseUrl])).toEqual([
      ['alice@api.brevane.app', 'later@x', DEFAULT],
      ['bob@team.example', null, 'https://team.example'],
      ['keep', null, DEFAULT],
    ]);
    expect(s.pendingAccountIdMigrations).toEqual([
      { from: 'x', to: 'y' },
      { from: 'r1', to: 'alice@api.brevane.app' },
      { from: 'r2', to: 'bob@team.example' },
      { from: 'r3', to: 'alice@api.brevane.app' },
    ]);
    expect(s.activeAccountId).toBe('alice@api.brevane.app');
  });

  it('keeps the first record of one user on a tie of expiry', () => {
    const t = makeJwt({ sub: 'u' });
    const s = migrateSavedAuth(
      { accounts: [{ id: 'a', accessToken: t, email: 'one', serverBaseUrl: DEFAULT }, { id: 'b', accessToken: t, email: 'two', serverBaseUrl: DEFAULT }] },
      3,
      DEFAULT,
    );
    expect(s.accounts).toHaveLength(1);
    expect(s.accounts[0].email).toBe('one');
  });
});

describe('labels', () => {
  it.each([
    [{ firstName: 'Ada', lastName: 'Lovelace' }, 0, 'Ada Lovelace', 'AL'],
    [{ lastName: 'Lovelace', email: 'a@x' }, 0, 'Lovelace', 'L'],
    [{ name: ' grace', email: 'g@x' }, 1, ' grace', 'G'],
    [{ email: 'e@x' }, 1, 'e@x', 'E'],
    [{}, 2, 'Account 3', ''],
  ])('%o at %i is %s (%s)', (acc, index, label, initials) => {
    expect(accountLabel(acc, index)).toBe(label);
    expect(accountInitials(acc)).toBe(initials);
  });

  it.each([
    ['https://team.example:8443/x', 'team.example:8443'],
    ['', 'api.brevane.app'],
    ['team example/', 'team example'],
    ['HTTPS://a b/', 'a b'],
  ])('server label of %s', (url, label) => {
    expect(serverHostLabel(url)).toBe(label);
  });
});

describe('server addresses', () => {
  it('normalises and compares as typed', () => {
    expect(normalizeServerAddress('  team.example.com// ')).toBe('https://team.example.com');
    expect(normalizeServerAddress('HTTP://Team.example/')).toBe('HTTP://Team.example');
    expect(normalizeServerAddress('   ')).toBe('');
    expect(serverCompareKey('https://Team.example/')).toBe(serverCompareKey('https://team.example'));
    expect(serverCompareKey('team.example')).not.toBe(serverCompareKey('https://team.example'));
  });

  it.each([
    ['https://team.example', null],
    ['http://127.0.0.1:9000', null],
    ['http://localhost:9000', null],
    ['http://[::1]:9000', null],
    ['http://team.example', 'This server address uses plain http; use an https:// address'],
    ['ftp://team.example', 'This server address uses plain http; use an https:// address'],
  ])('%s may carry passwords: %s', (address, reason) => {
    expect(insecureServerReason(address)).toBe(reason);
  });
});

describe('refresh rules', () => {
  it.each([
    ['Refresh token error 400 Bad Request: {}', true],
    ['Refresh token error 401 Unauthorized: ', true],
    ['Refresh token error 499 <unknown status code>: x', true],
    ['Refresh token error 500 Internal Server Error: x', false],
    ['Refresh token error 4000 x', false],
    ['Invalid refresh response: missing field `access_token`', false],
    ['Could not connect to server', false],
  ])('%s refused: %s', (text, refused) => {
    expect(isRefusedRefresh(text)).toBe(refused);
  });

  it('keeps the old refresh token and takes the expiry from expires_in, the token or the old one', () => {
    const base = { id: 'a', accessToken: 'old', refreshToken: 'r0', expiresAt: 5, serverBaseUrl: DEFAULT, needsReauth: true };
    expect(applyTokenAnswer(base, { access_token: 'n', expires_in: 60 }, 1000)).toMatchObject({
      accessToken: 'n', refreshToken: 'r0', expiresAt: 61000, needsReauth: false,
    });
    const jwt = makeJwt({ exp: 99 });
    expect(applyTokenAnswer(base, { access_token: jwt, refresh_token: 'r1', expires_in: 0 }, 1000)).toMatchObject({
      refreshToken: 'r1', expiresAt: 99000,
    });
    expect(applyTokenAnswer(base, { access_token: 'n', refresh_token: null }, 1000)).toMatchObject({
      refreshToken: 'r0', expiresAt: 5,
    });
  });
});

describe('profile merge', () => {
  const acc = (id: string, extra: object = {}) => ({ id, accessToken: `t-${id}`, serverBaseUrl: DEFAULT, ...extra });

  it('joins the names and keeps given fields only', () => {
    const r = mergeProfile(
      { accounts: [acc('a', { email: 'old@x', name: 'Old' })], activeAccountId: 'a' },
      'a',
      { firstName: 'Ada' },
      7,
      DEFAULT,
    )!;
    expect(r.accounts[0]).toMatchObject({ firstName: 'Ada', name: 'Ada', email: 'old@x', profileFetchedAt: 7 });
    expect(r.merged).toBeUndefined();
  });

  it('makes one record of one user on one server under the earlier id with the updated tokens', () => {
    const r = mergeProfile(
      { accounts: [acc('a', { ssoUserId: 'u1' }), acc('other'), acc('b')], activeAccountId: 'b' },
      'b',
      { ssoUserId: 'u1', email: 'u@x' },
      1,
      DEFAULT,
    )!;
    expect(r.accounts.map((a) => [a.id, a.accessToken])).toEqual([['a', 't-b'], ['other', 't-other']]);
    expect(r.activeAccountId).toBe('a');
    expect(r.merged).toEqual({ removedId: 'b', survivorId: 'a' });
  });

  it('does not merge the same user on another server', () => {
    const r = mergeProfile(
      { accounts: [acc('a', { ssoUserId: 'u1', serverBaseUrl: 'https://other' }), acc('b')], activeAccountId: 'b' },
      'b',
      { ssoUserId: 'u1' },
      1,
      DEFAULT,
    )!;
    expect(r.accounts).toHaveLength(2);
  });
});
