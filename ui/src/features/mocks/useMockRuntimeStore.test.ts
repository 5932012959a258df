import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { handleMockEvent, LOG_LIMIT, useMockRuntimeStore, type MockLogEntry } from './useMockRuntimeStore';

const entry = (n: number): MockLogEntry => ({ timestamp: `t${n}`, method: 'GET', path: `/${n}`, status: 200, durationMs: 1 });
const ev = (ev: string, payload: Record<string, unknown>, mockId = 'm') => handleMockEvent({ mockId, ev, payload });
const lastNotice = () => {
  const s = useNotificationStore.getState() as unknown as Record<string, unknown>;
  return JSON.stringify(s);
};

describe('mock runtime events', () => {
  beforeEach(() => useMockRuntimeStore.getState().reset());

  it('turns runner and supervision events into status', () => {
    const cases: [string, Record<string, unknown>, Record<string, unknown>][] = [
      ['ready', { port: 4501, requestedPort: 4501 }, { status: 'running', port: 4501, requestedPort: 4501, message: null }],
      ['restarting', { attempt: 2, exitStatus: 'x' }, { status: 'starting', port: null, requestedPort: 4501, message: 'Restarting (attempt 2)' }],
      ['crashed', { exitStatus: 'ExitStatus(ExitStatus(3))' }, { status: 'crashed', port: null, requestedPort: null, message: 'ExitStatus(ExitStatus(3))' }],
      ['error', { message: '' }, { status: 'error', port: null, requestedPort: null, message: '' }],
      ['stopped', {}, { status: 'stopped', port: null, requestedPort: null, message: null }],
    ];
    for (const [name, payload, want] of cases) {
      ev(name, payload);
      expect(useMockRuntimeStore.getState().runtimeByMockId.m, name).toEqual(want);
    }
    expect(lastNotice()).toContain('A mock failed to start.');
    ev('ready', { port: 8080, requestedPort: 4500 });
    expect(lastNotice()).toContain('Port 4500 was busy — mock started on 8080 instead.');
  });

  it('keeps the newest log entries, batched or single, and counts what it dropped', () => {
    ev('log', { entry: entry(0) });
    ev('logs', { entries: Array.from({ length: LOG_LIMIT }, (_, i) => entry(i + 1)), dropped: 5 });
    const logs = useMockRuntimeStore.getState().logsByMockId.m;
    expect(logs).toHaveLength(LOG_LIMIT);
    expect(logs[0].path).toBe(`/${LOG_LIMIT}`);
    expect(logs[LOG_LIMIT - 1].path).toBe('/1');
    expect(useMockRuntimeStore.getState().droppedLogsByMockId.m).toBe(6);
    useMockRuntimeStore.getState().clearLogs('m');
    expect(useMockRuntimeStore.getState().logsByMockId.m).toEqual([]);
  });

  it('keeps one row per session and key', () => {
    ev('state', { session: 'a', key: 'k', value: 1 });
    ev('state', { key: 'g', value: [1] });
    ev('state', { session: 'a', key: 'k', value: 2 });
    ev('state', { key: 'g', deleted: true, value: 3 });
    expect(useMockRuntimeStore.getState().stateByMockId.m).toEqual([{ session: 'a', key: 'k', value: 2 }]);
  });

  it('refuses to share without a signed-in account', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(useMockRuntimeStore.getState().shareStart('m', 4500)).rejects.toThrow('Sign in to share a mock publicly.');
    expect(useMockRuntimeStore.getState().shareByMockId.m).toBeUndefined();
    warn.mockRestore();
  });
});
