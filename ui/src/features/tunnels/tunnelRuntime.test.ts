import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultStatus } from './model';
import { requestRecord } from './testRecord';
import { handleTunnelEvent, stop, useTunnelRuntimeStore } from './tunnelRuntime';

const record = (id: number) => requestRecord({ id, startedAt: 1, durationMs: 2, path: `/r${id}` });

describe('tunnel events', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useTunnelRuntimeStore.getState().reset();
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it('applies a burst of request events in one store update', () => {
    const updates = vi.fn();
    const off = useTunnelRuntimeStore.subscribe(updates);
    handleTunnelEvent({ tunnelId: 't', ev: 'req_start', payload: { id: 1, method: 'GET', path: '/r1', clientIp: null, startedAt: 1 } });
    handleTunnelEvent({ tunnelId: 't', ev: 'req_start', payload: { id: 2, method: 'GET', path: '/r2', clientIp: null, startedAt: 1 } });
    handleTunnelEvent({ tunnelId: 't', ev: 'req_end', payload: record(1) });
    expect(updates).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    off();
    expect(updates).toHaveBeenCalledTimes(1);
    const st = useTunnelRuntimeStore.getState();
    expect(st.inflightByTunnelId.t.map((e) => e.id)).toEqual([2]);
    expect(st.requestsByTunnelId.t[0]).toMatchObject({ id: 1, bodiesDetached: true });
  });

  it("takes the program's batch in one store update, newest first, across owners and batches", () => {
    const start = (id: number) => ({ tunnelId: 't', ev: 'req_start', payload: { id, method: 'GET', path: `/r${id}`, clientIp: null, startedAt: 1 } });
    const end = (tunnelId: string, id: number) => ({ tunnelId, ev: 'req_end', payload: record(id) });
    useTunnelRuntimeStore.setState({ statusByTunnelId: { t: { ...defaultStatus(), status: 'online' } } });
    const updates = vi.fn();
    const off = useTunnelRuntimeStore.subscribe(updates);
    handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: [start(1), start(2), end('t', 1), end('m', 7), { tunnelId: 't', ev: 'ws_open', payload: { id: 3, path: '/ws' } }] });
    expect(updates).toHaveBeenCalledTimes(1);
    let st = useTunnelRuntimeStore.getState();
    expect(st.inflightByTunnelId.t.map((e) => e.id)).toEqual([2]);
    expect(st.requestsByTunnelId.t.map((r) => r.id)).toEqual([1]);
    expect(st.requestsByTunnelId.m[0]).toMatchObject({ id: 7, bodiesDetached: true });
    expect(st.statusByTunnelId.t.wsOpened).toBe(1);

    // The next batch ends what the first started, and past the limit keeps the newest 500.
    const many = Array.from({ length: 600 }, (_, i) => end('t', 100 + i));
    handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: [end('t', 2), ...many] });
    off();
    expect(updates).toHaveBeenCalledTimes(2);
    st = useTunnelRuntimeStore.getState();
    expect(st.inflightByTunnelId.t).toEqual([]);
    expect(st.requestsByTunnelId.t).toHaveLength(500);
    expect(st.requestsByTunnelId.t[0].id).toBe(699);
    expect(st.requestsByTunnelId.t.at(-1)?.id).toBe(200);

    // A batch that finds single events waiting goes after them.
    handleTunnelEvent(end('t', 800));
    handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: [end('t', 801)] });
    vi.advanceTimersByTime(50);
    expect(useTunnelRuntimeStore.getState().requestsByTunnelId.t.slice(0, 2).map((r) => r.id)).toEqual([801, 800]);
  });

  it('keeps the newest 500 records and WebSocket counters that never go below zero', () => {
    useTunnelRuntimeStore.setState({ statusByTunnelId: { t: { ...defaultStatus(), status: 'online' } } });
    for (let i = 0; i < 501; i++) handleTunnelEvent({ tunnelId: 't', ev: 'req_end', payload: record(i) });
    handleTunnelEvent({ tunnelId: 't', ev: 'ws_open', payload: { id: 9, path: '/ws' } });
    handleTunnelEvent({ tunnelId: 't', ev: 'ws_close', payload: { id: 9, path: '/ws' } });
    handleTunnelEvent({ tunnelId: 't', ev: 'ws_close', payload: { id: 9, path: '/ws' } });
    vi.advanceTimersByTime(50);
    const st = useTunnelRuntimeStore.getState();
    expect(st.requestsByTunnelId.t).toHaveLength(500);
    expect(st.requestsByTunnelId.t[0].id).toBe(500);
    expect(st.requestsByTunnelId.t.at(-1)?.id).toBe(1);
    expect(st.statusByTunnelId.t).toMatchObject({ wsOpened: 1, wsActive: 0 });
  });

  it('ignores statistics for an owner shown as stopped, and a stop leaves an error in place', async () => {
    useTunnelRuntimeStore.setState({ statusByTunnelId: { s: { ...defaultStatus() }, e: { ...defaultStatus(), status: 'error', message: 'x' } } });
    handleTunnelEvent({ tunnelId: 's', ev: 'stats', payload: { requests: 5 } });
    expect(useTunnelRuntimeStore.getState().statusByTunnelId.s.requests).toBe(0);
    await useTunnelRuntimeStore.getState().stop('e').catch(() => {});
    expect(useTunnelRuntimeStore.getState().statusByTunnelId.e).toMatchObject({ status: 'error', message: 'x' });
  });

  it('refuses to start while signed out, sending nothing', async () => {
    await expect(useTunnelRuntimeStore.getState().start('t')).rejects.toThrow('Sign in to open a tunnel.');
    expect(useTunnelRuntimeStore.getState().statusByTunnelId.t).toBeUndefined();
  });
});
