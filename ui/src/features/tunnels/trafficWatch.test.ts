import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import type { TunnelRequestRecord } from './api';
import { requestRecord } from './testRecord';
import { applyTunnelEvents, requestListGap, tunnelTrafficWatched, useTunnelRuntimeStore, watchTunnelTraffic } from './tunnelRuntime';

const mocked = vi.mocked(invoke);

const record = (id: number, startedAt: number, over: Partial<TunnelRequestRecord> = {}) =>
  requestRecord({ id, startedAt, durationMs: 2, path: `/r${id}`, ...over });

const watchCalls = () => mocked.mock.calls.filter(([cmd]) => String(cmd) === 'tunnel_watch_traffic').map(([, args]) => (args as { watching: boolean }).watching);

describe('watching tunnel traffic', () => {
  beforeEach(() => {
    useTunnelRuntimeStore.getState().reset();
    mocked.mockReset();
    mocked.mockResolvedValue(null);
  });
  afterEach(() => vi.useRealTimers());

  it('tells the program when the first view opens and the last closes, in that order, and forgets what was in flight', async () => {
    let answer!: () => void;
    // The first call is slow: the second must still reach the program after it.
    mocked.mockImplementationOnce(() => new Promise((r) => (answer = () => r(null))));
    const a = watchTunnelTraffic();
    const b = watchTunnelTraffic();
    expect(tunnelTrafficWatched()).toBe(true);
    a();
    a(); // a second release of the same hold counts once
    expect(tunnelTrafficWatched()).toBe(true);
    useTunnelRuntimeStore.setState({ inflightByTunnelId: { k: [{ id: 1, method: 'GET', path: '/', clientIp: null, startedAt: 1 }] } });
    b();
    expect(tunnelTrafficWatched()).toBe(false);
    expect(useTunnelRuntimeStore.getState().inflightByTunnelId).toEqual({});
    await vi.waitFor(() => expect(watchCalls()).toEqual([true]));
    answer();
    await vi.waitFor(() => expect(watchCalls()).toEqual([true, false]));
  });

  it("fills the list from the program's log, keeping the page's own records once each, newest first", async () => {
    const replayed = record(7, 50, { replayed: true, replayId: 'rp1' });
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: [record(3, 30), replayed] } });
    mocked.mockImplementation(async (cmd) => (String(cmd) === 'tunnel_requests' ? [record(4, 40), record(3, 30), record(2, 20)] : null));
    await useTunnelRuntimeStore.getState().loadRequests('k');
    const list = useTunnelRuntimeStore.getState().requestsByTunnelId.k;
    expect(list.map((r) => [r.id, r.startedAt])).toEqual([
      [7, 50],
      [4, 40],
      [3, 30],
      [2, 20],
    ]);
    expect(list.find((r) => r.id === 4)?.bodiesDetached).toBe(true);
    expect(mocked).toHaveBeenCalledWith('tunnel_requests', { key: 'k', accountId: '' });

    // The end of a request the log already brought is not listed twice.
    applyTunnelEvents([
      { tunnelId: 'k', ev: 'req_end', payload: record(4, 40) },
      { tunnelId: 'k', ev: 'req_end', payload: record(5, 45) },
    ]);
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.k.map((r) => r.id)).toEqual([5, 7, 4, 3, 2]);
  });

  it('drops a start heard while no view was open once the log shows the request ended', async () => {
    // The last view closed, and the program, not yet told, sent one more start; its end will not come.
    const release = watchTunnelTraffic();
    release();
    applyTunnelEvents([
      { tunnelId: 'k', ev: 'req_start', payload: { id: 4, method: 'GET', path: '/r4', clientIp: null, startedAt: 40 } },
      { tunnelId: 'k', ev: 'req_start', payload: { id: 5, method: 'GET', path: '/r5', clientIp: null, startedAt: 45 } },
    ]);
    mocked.mockImplementation(async (cmd) => (String(cmd) === 'tunnel_requests' ? [record(4, 40), record(3, 30)] : null));
    const again = watchTunnelTraffic();
    try {
      await useTunnelRuntimeStore.getState().loadRequests('k');
      const st = useTunnelRuntimeStore.getState();
      expect(st.requestsByTunnelId.k.map((r) => r.id)).toEqual([4, 3]);
      // The one still under way stays in flight until its end comes.
      expect(st.inflightByTunnelId.k.map((e) => e.id)).toEqual([5]);
      // A start the program queued before the log was read, of a request the log has as ended, is not listed.
      applyTunnelEvents([{ tunnelId: 'k', ev: 'req_start', payload: { id: 3, method: 'GET', path: '/r3', clientIp: null, startedAt: 30 } }]);
      expect(useTunnelRuntimeStore.getState().inflightByTunnelId.k.map((e) => e.id)).toEqual([5]);
    } finally {
      again();
    }
  });

  it("looks for the log's records among a batch's ends, not through the whole list, and only while they can be listed", async () => {
    mocked.mockImplementation(async (cmd) => (String(cmd) === 'tunnel_requests' ? [record(2, 20), record(1, 10)] : null));
    await useTunnelRuntimeStore.getState().loadRequests('k');
    const end = (id: number, startedAt = 100 + id) => ({ tunnelId: 'k', ev: 'req_end', payload: record(id, startedAt) });
    // The log's newest record by its event, behind 498 newer ones: listed once.
    applyTunnelEvents([...Array.from({ length: 498 }, (_, i) => end(1000 + i)), end(2, 20)]);
    let list = useTunnelRuntimeStore.getState().requestsByTunnelId.k;
    expect(list).toHaveLength(500);
    expect(list.filter((r) => r.id === 2)).toHaveLength(1);
    expect(list.at(-1)?.id).toBe(1);

    // A batch reads only its own records: what is listed already is not gone through again.
    let reads = 0;
    const watched = list.map((r) => {
      const copy = { ...r };
      for (const k of ['id', 'startedAt', 'replayId'] as const) {
        const v = copy[k];
        Object.defineProperty(copy, k, { get: () => (reads++, v), enumerable: true });
      }
      return copy;
    });
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: watched } });
    applyTunnelEvents([end(2000), end(2001)]);
    expect(reads).toBe(0);
    list = useTunnelRuntimeStore.getState().requestsByTunnelId.k;
    expect(list.slice(0, 3).map((r) => r.id)).toEqual([2001, 2000, 1497]);
    expect(list[0]).toMatchObject({ id: 2001, bodiesDetached: true });

    // Cleared, the list takes every end that comes.
    useTunnelRuntimeStore.getState().clearRequests('k');
    applyTunnelEvents([end(2, 20)]);
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.k.map((r) => r.id)).toEqual([2]);
  });

  it('keeps the list as it is when the log cannot be read', async () => {
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: [record(1, 10)] } });
    mocked.mockRejectedValue(new Error('tunnels are not set up'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await useTunnelRuntimeStore.getState().loadRequests('k');
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.k.map((r) => r.id)).toEqual([1]);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});

describe("a busy tunnel's batches", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useTunnelRuntimeStore.getState().reset();
    mocked.mockReset();
    mocked.mockResolvedValue(null);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const end = (id: number) => ({ tunnelId: 'k', ev: 'req_end', payload: record(id, 1000 + id) });
  const skipped = (count: number, ids: number[] = []) => ({ tunnelId: 'k', ev: 'req_skipped', payload: { count, ids } });
  const logReads = () => mocked.mock.calls.filter(([cmd]) => String(cmd) === 'tunnel_requests').length;

  it('ends the requests left out that were listed in flight, and knows how much of the list is whole', () => {
    const inflight = (id: number) => ({ id, method: 'GET', path: `/r${id}`, clientIp: null, startedAt: 1 });
    useTunnelRuntimeStore.setState({ inflightByTunnelId: { k: [inflight(1), inflight(2), inflight(3)] }, requestsByTunnelId: { k: [record(0, 1)] } });
    expect(requestListGap('k')).toBeUndefined();
    applyTunnelEvents([end(10), end(11), skipped(40, [1, 3])]);
    let st = useTunnelRuntimeStore.getState();
    expect(st.inflightByTunnelId.k.map((e) => e.id)).toEqual([2]);
    expect(st.requestsByTunnelId.k.map((r) => r.id)).toEqual([11, 10, 0]);
    expect(requestListGap('k')).toBe(2);
    // Whole rows on top of it move it down; another gap starts again.
    applyTunnelEvents([end(12)]);
    expect(requestListGap('k')).toBe(3);
    applyTunnelEvents([end(13), skipped(5)]);
    expect(requestListGap('k')).toBe(1);
    // Ends counted in a message that brought none of them: the list is whole above none.
    applyTunnelEvents([skipped(5)]);
    expect(requestListGap('k')).toBe(0);
    applyTunnelEvents([end(14)]);
    expect(requestListGap('k')).toBe(1);
    // Once as many whole rows came as the list holds, what was missing has left it.
    applyTunnelEvents(Array.from({ length: 499 }, (_, i) => end(100 + i)));
    expect(requestListGap('k')).toBeUndefined();
    applyTunnelEvents([end(700), skipped(5)]);
    useTunnelRuntimeStore.getState().clearRequests('k');
    expect(requestListGap('k')).toBeUndefined();
    st = useTunnelRuntimeStore.getState();
    expect(st.requestsByTunnelId.k).toEqual([]);
  });

  it("fills the list from the log once the tunnel calms down, while a view is open, and a load ends the gap unless another came meanwhile", async () => {
    let answer: (log: TunnelRequestRecord[]) => void = () => {};
    mocked.mockImplementation((cmd) => (String(cmd) === 'tunnel_requests' ? new Promise((r) => (answer = r as typeof answer)) : Promise.resolve(null)));
    // No view open: nothing is read.
    applyTunnelEvents([end(1), skipped(9)]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(logReads()).toBe(0);

    const release = watchTunnelTraffic();
    // Busy: each batch with ends left out puts the read off.
    for (let i = 0; i < 4; i++) {
      applyTunnelEvents([end(10 + i), skipped(9)]);
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(logReads()).toBe(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(logReads()).toBe(1);
    // One read at a time.
    void useTunnelRuntimeStore.getState().loadRequests('k');
    expect(logReads()).toBe(1);
    // A batch that left ends out while the log was on its way keeps the gap.
    applyTunnelEvents([end(20), skipped(3)]);
    answer([record(5, 1005)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(requestListGap('k')).toBe(1);
    // A read with none meanwhile makes the list whole; whole batches meanwhile do not matter.
    await vi.advanceTimersByTimeAsync(1000);
    expect(logReads()).toBe(2);
    applyTunnelEvents([end(21)]);
    answer([record(21, 1021), record(20, 1020), record(19, 1019), record(5, 1005)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(requestListGap('k')).toBeUndefined();
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.k.slice(0, 3).map((r) => r.id)).toEqual([21, 20, 19]);
    release();
  });
});
