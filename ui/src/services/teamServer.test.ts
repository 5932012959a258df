import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { ClientOutdatedError, apiCall, configureTeamServer, describeApiError, type TeamServerAccount } from './teamServer';
import { computeCompatState, isVersionOlder, useCompatStore } from './teamServerCompat';

const mocked = vi.mocked(invoke);
type Sent = { url: string; headers: Record<string, string> };
let sent: Sent[];
let answers: ((s: Sent) => { status: number; body?: string; headers?: Record<string, string> } | Promise<{ status: number; body?: string; headers?: Record<string, string> }>)[];
let account: TeamServerAccount | null;
let refreshes: number;

beforeEach(() => {
  localStorage.clear();
  useCompatStore.setState({ byAccount: {} });
  sent = [];
  answers = [];
  refreshes = 0;
  account = { id: 'acc', accessToken: 'old', refreshToken: 'r', serverBaseUrl: ' http://127.0.0.1:9/ ', expiresAt: Date.now() + 3_600_000 };
  configureTeamServer({
    activeAccount: () => account,
    userAgent: async () => 'brevane-desktop/1.0.0 (linux; x86_64)',
    defaultServerAddress: () => 'http://127.0.0.1:7',
    refreshActiveToken: async () => {
      refreshes++;
      await new Promise((r) => setTimeout(r, 5));
      if (account) account = { ...account, accessToken: `new${refreshes}`, expiresAt: Date.now() + 3_600_000 };
    },
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  mocked.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    expect(cmd).toBe('http_request');
    const s = { url: String(args.url), headers: args.headers as Record<string, string> };
    sent.push(s);
    const a: { status: number; body?: string; headers?: Record<string, string> } = await (answers.shift() ?? (() => ({ status: 200, body: '{}' })))(s);
    return { status: a.status, headers: a.headers ?? {}, body: a.body ?? '', isBase64: false };
  });
});

describe('team-server requests', () => {
  it('sends the protocol, agent and bearer to the trimmed base address without a double slash', async () => {
    await apiCall('GET', '/api/me/overview');
    expect(sent[0].url).toBe('http://127.0.0.1:9/api/me/overview');
    expect(sent[0].headers).toMatchObject({ 'X-Brevane-Protocol': '2', 'User-Agent': 'brevane-desktop/1.0.0 (linux; x86_64)', Authorization: 'Bearer old' });
  });

  it('signed out: the built-in address, no Authorization, and a 401 comes back without a refresh', async () => {
    account = null;
    answers.push(() => ({ status: 401, body: '{"message":"no"}' }));
    const r = await apiCall('GET', '/x');
    expect(r.status).toBe(401);
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('http://127.0.0.1:7/x');
    expect(sent[0].headers.Authorization).toBeUndefined();
    expect(refreshes).toBe(0);
  });

  it('an ended session: a 401 comes back as it is, with no refresh and no second try', async () => {
    account = { ...account!, needsReauth: true };
    answers.push(() => ({ status: 401 }));
    expect((await apiCall('GET', '/api/workspaces/w/sync/status')).status).toBe(401);
    expect(sent).toHaveLength(1);
    expect(refreshes).toBe(0);
  });

  it('two requests that both get 401 share one refresh and are each sent once more with the new token', async () => {
    answers.push(() => ({ status: 401 }), () => ({ status: 401 }), () => ({ status: 200, body: '{"a":1}' }), () => ({ status: 200, body: '{"a":2}' }));
    const [a, b] = await Promise.all([apiCall('GET', '/a'), apiCall('GET', '/b')]);
    expect(refreshes).toBe(1);
    expect([a.status, b.status]).toEqual([200, 200]);
    expect(sent.map((s) => s.headers.Authorization)).toEqual(['Bearer old', 'Bearer old', 'Bearer new1', 'Bearer new1']);
  });

  it.each([
    [59_000, 1],
    [61_000, 0],
  ])('a token expiring in %i ms is refreshed beforehand %i times', async (ms, n) => {
    account = { ...account!, expiresAt: Date.now() + ms };
    await apiCall('GET', '/a');
    expect(refreshes).toBe(n);
  });

  it.each([
    ['{"message":"Update to 3.0"}', 'Update to 3.0'],
    ['', 'This client is no longer supported by this server; please update.'],
  ])('426 %j raises ClientOutdatedError "%s" and pauses the account for good', async (body, text) => {
    answers.push(() => ({ status: 426, body }));
    const err = await apiCall('GET', '/a').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ClientOutdatedError);
    expect((err as Error).message).toBe(text);
    expect(useCompatStore.getState().getState('acc')).toBe('client_outdated');
    // Later protocol headers do not clear a 426.
    answers.push(() => ({ status: 200, body: '{}', headers: { 'X-Brevane-Protocol': '2' } }));
    await apiCall('GET', '/b');
    expect(useCompatStore.getState().getState('acc')).toBe('client_outdated');
  });

  it('a protocol header recomputes a state that came from the desktop minimum alone', async () => {
    useCompatStore.getState().setServerInfo('acc', { protocol: { current: 2, min: 1 }, clients: { desktop: { min: '9.0.0' } } }, '1.0.0');
    expect(useCompatStore.getState().getState('acc')).toBe('client_outdated');
    answers.push(() => ({ status: 200, body: '{}', headers: { 'x-brevane-protocol': '2' } }));
    await apiCall('GET', '/a');
    expect(useCompatStore.getState().getState('acc')).toBe('ok');
    answers.push(() => ({ status: 200, body: '{}', headers: { 'X-Brevane-Protocol': '1' } }));
    await apiCall('GET', '/a');
    expect(useCompatStore.getState().getState('acc')).toBe('server_outdated');
  });

  it('a network failure passes through unchanged', async () => {
    answers.push(() => Promise.reject(new Error('error sending request: connection refused')));
    await expect(apiCall('GET', '/a')).rejects.toThrow('connection refused');
  });
});

describe('error texts and versions', () => {
  const result = (status: number, body: string) => ({ status, data: (() => { try { return JSON.parse(body); } catch { return {}; } })(), raw: { status, headers: {}, body } });
  it.each([
    ['{"message":"Nope"}', ': Nope'],
    ['{"error":"db_down","retryIn":5,"deep":{"x":1}}', ': db_down (retryIn=5)'],
    ['{"error":"plain"}', ': plain'],
    ['x'.repeat(400), `: ${'x'.repeat(300)}`],
    ['', ''],
  ])('describeApiError(%j)', (body, want) => {
    expect(describeApiError(result(500, body))).toBe(want);
  });

  it.each([
    ['v1.2.3-beta', '1.2.4', true],
    ['1.10.0', '1.9.9', false],
    ['1.2', '1.2.0', false],
    ['0.9', '1.0.0', true],
  ])('isVersionOlder(%s, %s) is %s', (a, b, want) => {
    expect(isVersionOlder(a, b)).toBe(want);
  });

  it.each([
    [null, 'ok'],
    [{}, 'server_unknown'],
    [{ protocol: { current: 3, min: 3 } }, 'client_outdated'],
    [{ protocol: { current: 1, min: 1 } }, 'server_outdated'],
    [{ protocol: { current: 2, min: 2 } }, 'ok'],
  ])('computeCompatState(%j) is %s', (record, want) => {
    expect(computeCompatState(record as never)).toBe(want);
  });
});
