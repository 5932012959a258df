import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyTunnelEvents, useTunnelRuntimeStore, useTunnelStore, watchTunnelTraffic, type TunnelDefinition, type TunnelRequestRecord } from '@/features/tunnels';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useToolConsentStore } from '../consent';
import { call, fails, ok, setUpWorkbench } from '../testFixture';
import { CONSENT_WAIT_MS } from './tunnels';

// Standalone tunnels through the stores of the Tunnels module. A tunnel the
// assistant starts goes public only after the user said yes in the app;
// captured credentials are masked wherever they show.

afterEach(() => {
  vi.useRealTimers();
  delete window.__BREVANE__;
});

const COOKIE = 'sid=captured-cookie-81b2';

const tunnel = (over: Partial<TunnelDefinition> = {}): TunnelDefinition => ({
  id: 't1',
  accountId: 'acct-1',
  name: 'API',
  localHost: 'localhost',
  localPort: 3000,
  requestedSubdomain: 'shop',
  subdomain: '',
  publicUrl: '',
  sortOrder: 0,
  createdAt: 1,
  updatedAt: 1,
  ...over,
});

const record = (id: number, over: Partial<TunnelRequestRecord> = {}): TunnelRequestRecord & { bodiesDetached?: boolean } => ({
  id,
  replayId: null,
  replayed: false,
  startedAt: 1_700_000_000_000 + id,
  durationMs: 4,
  method: 'GET',
  path: `/items/${id}`,
  query: '',
  clientIp: '203.0.113.9',
  requestHeaders: { Cookie: [COOKIE], Accept: ['*/*'] },
  requestBody: '',
  requestBodyTruncated: false,
  requestBodyBinary: false,
  bytesIn: 10,
  status: 200,
  responseHeaders: { 'content-type': ['application/json'] },
  responseBody: '',
  responseBodyTruncated: false,
  responseBodyBinary: false,
  bytesOut: 20,
  error: null,
  ...over,
});

/** Answers the dialog's question once it shows. */
async function answer(yes: boolean) {
  await vi.waitFor(() => expect(useToolConsentStore.getState().questions.length).toBe(1));
  const q = useToolConsentStore.getState().questions[0];
  useToolConsentStore.getState().answer(q.id, yes);
  return q;
}

describe('tunnel tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  let startAnswer: Record<string, unknown>;
  let log: unknown[];
  beforeEach(() => {
    log = [];
    startAnswer = { status: 'online', publicUrl: 'http://shop.localhost:7000/', subdomain: 'shop', message: null, onlineSince: 1_700_000_000_000, requests: 0, failed: 0, bytesIn: 0, bytesOut: 0, wsOpened: 0, wsActive: 0 };
    fx = setUpWorkbench({
      tunnel_save: (a) => ({ ...(a.args as object), subdomain: 'saved-sub', publicUrl: 'http://saved-sub.localhost:7000/', createdAt: 5, updatedAt: 5 }),
      tunnel_start: () => startAnswer,
      tunnel_get_status: () => startAnswer,
      tunnel_request_bodies: (a) => (a.id === 2 ? { requestBody: '', responseBody: `echo ${COOKIE}` } : null),
      tunnel_requests: () => log,
      tunnel_replay: (a) => record(99, { replayed: true, path: '/items/1', responseBody: 'replayed', requestHeaders: (a.request as { headers: Record<string, string[]> }).headers }),
    });
    useTunnelStore.setState({ tunnels: [tunnel()] });
    useTunnelRuntimeStore.getState().reset();
    useToolConsentStore.setState({ questions: [] });
  });

  it('creates and updates tunnels from the target and subdomain as typed', async () => {
    const made = await ok<{ id: string; localTarget: string; requestedSubdomain: string; lastPublicUrl: string }>('create_tunnel', { localTarget: 'http://127.0.0.1:8080/x', subdomain: 'Demo.share.brevane.app' });
    expect(made).toMatchObject({ localTarget: '127.0.0.1:8080', requestedSubdomain: 'demo', lastPublicUrl: 'http://saved-sub.localhost:7000/', status: 'stopped', running: false, stats: null });
    expect(fx.calls('tunnel_save')[0]).toMatchObject({ args: { localHost: '127.0.0.1', localPort: 8080, requestedSubdomain: 'demo', accountId: 'acct-1', name: 'New Tunnel', sortOrder: 1 } });
    expect(useTunnelStore.getState().getTunnel(made.id)).toMatchObject({ subdomain: 'saved-sub' });
    expect(await ok('create_tunnel', {})).toMatchObject({ localTarget: 'localhost:3000', requestedSubdomain: null });
    expect(await fails('create_tunnel', { localTarget: 'localhost' })).toBe('Invalid localTarget: missing port in target: localhost');
    expect(await fails('create_tunnel', { subdomain: 'bad_name' })).toBe('Invalid subdomain: invalid subdomain: bad_name');
    expect(await fails('get_tunnel', { tunnelId: 'mock:m1' })).toBe("That is a mock's share tunnel; only standalone tunnels are managed by these tools.");

    const saves = fx.calls('tunnel_save').length;
    expect(await ok('update_tunnel', { tunnelId: 't1', name: 'API', localTarget: 'localhost:3000' })).toMatchObject({ changed: false });
    expect(fx.calls('tunnel_save').length).toBe(saves);
    const tab = useRequestTabsStore.getState().openTab({ kind: 'tunnel', name: 'API', meta: { tunnelId: 't1' } });
    useRequestTabsStore.getState().clearTabDirty(tab);
    await ok('update_tunnel', { tunnelId: 't1', name: 'Public API' });
    expect(useRequestTabsStore.getState().tabs.find((t) => t.id === tab)?.name).toBe('Public API');
    expect(useRequestTabsStore.getState().dirtyTabIds[tab]).toBeFalsy();
    expect(fx.state.allowDeletes).toBe(false);
    expect(await ok('update_tunnel', { tunnelId: 't1', localTarget: '9000', subdomain: '' })).toMatchObject({ changed: true, localPort: 9000, requestedSubdomain: null });
  });

  it('asks the user before a tunnel goes public, and starts it only on a yes', async () => {
    const declined = call('start_tunnel', { tunnelId: 't1' });
    const question = await answer(false);
    expect(question.details).toContainEqual(['Local service', 'localhost:3000']);
    expect(question.details).toContainEqual(['Public name', 'shop.share.brevane.app']);
    expect(await declined).toEqual({ ok: false, error: 'The user declined to publish localhost:3000; tunnel "API" was not started.' });
    expect(fx.calls('tunnel_start')).toEqual([]);

    const started = call('start_tunnel', { tunnelId: 't1' });
    await answer(true);
    const out = await started;
    expect(out.ok).toBe(true);
    expect((out as { result: { structuredContent: Record<string, unknown> } }).result.structuredContent).toMatchObject({ status: 'online', running: true, publicUrl: 'http://shop.localhost:7000/', onlineSince: '2023-11-14T22:13:20.000Z' });
    expect(fx.calls('tunnel_start')).toEqual([{ id: 't1', accountId: 'acct-1', accessToken: 'app-access-token-xyz' }]);
    // Already running: no question, no second start.
    expect(await ok('start_tunnel', { tunnelId: 't1' })).toMatchObject({ alreadyRunning: true });
    expect(useToolConsentStore.getState().questions).toEqual([]);
    expect(await ok('stop_tunnel', { tunnelId: 't1' })).toMatchObject({ wasRunning: true, status: 'stopped' });
    expect(await ok('stop_tunnel', { tunnelId: 't1' })).toMatchObject({ wasRunning: false });
  });

  it('counts a question nobody answers as no, and reports a start that fails', async () => {
    vi.useFakeTimers();
    const unanswered = call('start_tunnel', { tunnelId: 't1' });
    await vi.waitFor(() => expect(useToolConsentStore.getState().questions.length).toBe(1));
    await vi.advanceTimersByTimeAsync(CONSENT_WAIT_MS);
    expect(await unanswered).toEqual({ ok: false, error: 'The user did not answer within 40 s whether to publish localhost:3000; tunnel "API" was not started.' });
    expect(useToolConsentStore.getState().questions).toEqual([]);
    vi.useRealTimers();

    startAnswer = { ...startAnswer, status: 'error', message: 'subdomain taken', publicUrl: null };
    const failedStart = call('start_tunnel', { tunnelId: 't1' });
    await answer(true);
    expect(await failedStart).toEqual({ ok: false, error: 'Tunnel failed to start: subdomain taken' });
  });

  it('pages through captured traffic, reads one request with bodies, masks credentials, replays and clears', async () => {
    useTunnelRuntimeStore.setState({
      requestsByTunnelId: {
        t1: [
          record(4, { method: 'POST', status: 0, error: 'connection refused' }),
          record(3, { status: 503, query: 'q=Find' }),
          record(2, { bodiesDetached: true, responseBodyBinary: false } as never),
          record(1, { requestBodyTruncated: true, responseBody: '\u0000', responseBodyBinary: true }),
        ],
      },
      inflightByTunnelId: { t1: [{ id: 5, method: 'GET', path: '/slow', clientIp: null, startedAt: 1_700_000_000_000 }] },
    });
    const page = await ok<{ total: number; requests: { requestId: number; statusClass: string }[]; hasMore: boolean; inflight: unknown[] }>('get_tunnel_traffic', { tunnelId: 't1', limit: 2, offset: 1 });
    expect(page).toMatchObject({ total: 4, captured: 4, returned: 2, hasMore: true, inflight: [{ requestId: 5, path: '/slow' }] });
    expect(page.requests.map((r) => [r.requestId, r.statusClass])).toEqual([
      [3, '5xx'],
      [2, '2xx'],
    ]);
    const filtered = async (f: Record<string, unknown>) => (await ok<{ requests: { requestId: number }[] }>('get_tunnel_traffic', { tunnelId: 't1', ...f })).requests.map((r) => r.requestId);
    expect(await filtered({ statusClass: 'error' })).toEqual([4]);
    expect(await filtered({ method: ' post ' })).toEqual([4]);
    expect(await filtered({ pathContains: 'Q=f' })).toEqual([3]);
    expect(await ok('get_tunnel_traffic', { tunnelId: 't1', offset: 9 })).toMatchObject({ returned: 0, hasMore: false });

    const full = await ok<Record<string, unknown>>('get_tunnel_request', { tunnelId: 't1', requestId: 2 });
    expect(full.requestHeaders).toEqual({ Cookie: ['***'], Accept: ['*/*'] });
    expect(full.responseBody).toEqual({ text: 'echo [REDACTED]', binary: false, truncated: false });
    await ok('get_tunnel_request', { tunnelId: 't1', requestId: 2 });
    expect(fx.calls('tunnel_request_bodies')).toEqual([{ key: 't1', id: 2, accountId: 'acct-1' }]);
    expect(await ok('get_tunnel_request', { tunnelId: 't1', requestId: 1 })).toMatchObject({ responseBody: { text: null, binary: true, truncated: false } });
    expect(await fails('get_tunnel_request', { tunnelId: 't1', requestId: 7 })).toBe('No captured request 7 on tunnel t1');

    expect(await fails('replay_tunnel_request', { tunnelId: 't1', requestId: 1 })).toBe("This request's body was binary or truncated at capture time, so it can't be replayed faithfully.");
    const replayed = await ok<{ requestId: number; replayed: boolean; responseBody: { text: string } }>('replay_tunnel_request', { tunnelId: 't1', requestId: 3 });
    expect(replayed).toMatchObject({ requestId: 99, replayed: true, responseBody: { text: 'replayed' } });
    // The captured headers go out as captured, not masked.
    expect(fx.calls('tunnel_replay')[0]).toMatchObject({ request: { method: 'GET', path: '/items/3?q=Find', headers: { Cookie: [COOKIE] }, body: null } });
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.t1[0].id).toBe(99);

    expect(await fails('clear_tunnel_traffic', { tunnelId: 't1' })).toMatch(/^Deletes are disabled/);
    fx.state.allowDeletes = true;
    expect(await ok('clear_tunnel_traffic', { tunnelId: 't1' })).toEqual({ tunnelId: 't1', cleared: 5 });
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.t1).toEqual([]);
  });

  // No traffic view open: the page was sent no request events, and the tools read the program's log.
  it("reads the program's log of the traffic while no view shows it", async () => {
    log = [record(8), record(7, { status: 404 })];
    const page = await ok<{ total: number; requests: { requestId: number }[] }>('get_tunnel_traffic', { tunnelId: 't1' });
    expect(page.requests.map((r) => r.requestId)).toEqual([8, 7]);
    expect(fx.calls('tunnel_requests')).toEqual([{ key: 't1', accountId: 'acct-1' }]);
    expect(await ok('get_tunnel_request', { tunnelId: 't1', requestId: 7, includeBodies: false })).toMatchObject({ requestId: 7, status: 404 });
  });

  // A view open on a busy tunnel: its batches left requests out of the list, which the log has.
  it("reads the program's log of the traffic when a view's list misses requests", async () => {
    const release = watchTunnelTraffic();
    try {
      applyTunnelEvents([{ tunnelId: 't1', ev: 'req_end', payload: record(9) }]);
      await ok('get_tunnel_traffic', { tunnelId: 't1' });
      expect(fx.calls('tunnel_requests')).toEqual([]);
      applyTunnelEvents([
        { tunnelId: 't1', ev: 'req_end', payload: record(12) },
        { tunnelId: 't1', ev: 'req_skipped', payload: { count: 2, ids: [] } },
      ]);
      log = [record(12), record(11), record(10), record(9)];
      const page = await ok<{ requests: { requestId: number }[] }>('get_tunnel_traffic', { tunnelId: 't1' });
      expect(page.requests.map((r) => r.requestId)).toEqual([12, 11, 10, 9]);
      expect(fx.calls('tunnel_requests')).toHaveLength(1);
    } finally {
      release();
    }
  });

  it('deletes a running tunnel after stopping it, and closes its tab', async () => {
    fx.state.allowDeletes = true;
    useTunnelRuntimeStore.setState({ statusByTunnelId: { t1: startAnswer as never } });
    useRequestTabsStore.getState().openTab({ kind: 'tunnel', name: 'API', meta: { tunnelId: 't1' } });
    expect(await ok('delete_tunnel', { tunnelId: 't1' })).toEqual({ id: 't1', deleted: true });
    expect(fx.calls('tunnel_stop')).toEqual([{ id: 't1', accountId: 'acct-1' }]);
    expect(useRequestTabsStore.getState().tabs.filter((t) => t.kind === 'tunnel')).toEqual([]);
    expect(useTunnelStore.getState().tunnels).toEqual([]);
    expect(await fails('get_tunnel', { tunnelId: 't1' })).toBe('No such tunnel: t1');
  });
});
