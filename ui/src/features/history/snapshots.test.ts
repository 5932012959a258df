import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import {
  deleteSnapshot,
  freezeRequest,
  openSnapshot,
  parseSnapshotData,
  saveSnapshotFromTab,
  setSnapshotTabResponses,
  snapshotStatusColour,
  useSnapshotStore,
  type RequestSnapshot,
} from '@/features/history';

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;
function bridge(handler: Handler) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => handler(cmd, args));
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
  return invoke;
}
const rec = (id: string, requestId: string, createdAt: number): RequestSnapshot => ({
  id,
  requestId,
  workspaceId: 'w',
  name: id,
  method: 'GET',
  url: 'http://127.0.0.1/',
  status: 200,
  createdAt,
});

const shown = new Map<string, unknown>();
beforeEach(() => {
  useSnapshotStore.getState().reset();
  for (const t of useRequestTabsStore.getState().tabs) useRequestTabsStore.getState().removeTab(t.id);
  shown.clear();
  setSnapshotTabResponses({ get: (id) => shown.get(id), set: (id, r) => shown.set(id, r) });
});
afterEach(() => {
  delete window.__BREVANE__;
  vi.restoreAllMocks();
});

describe('freezeRequest', () => {
  it('keeps the request members and only templated credentials', () => {
    const frozen = freezeRequest({
      id: 'tab-1',
      kind: 'http',
      method: 'POST',
      url: '{{base}}/a',
      headers: [
        { id: '1', key: 'Authorization', value: 'Bearer live-token', enabled: true },
        { id: '2', key: 'X-Api-Key', value: '{{vault:keys/api}}', enabled: true },
        { id: '3', key: 'Accept', value: 'application/json', enabled: true },
      ],
      authType: 'bearer',
      authBearerToken: 'eyJhbGciOi.live',
      authBasicUsername: 'me',
      authBasicPassword: '{{password}}',
      requestTabIndex: 2,
    });
    expect(frozen).toEqual({
      kind: 'http',
      method: 'POST',
      url: '{{base}}/a',
      headers: [
        { id: '1', key: 'Authorization', value: '[REDACTED]', enabled: true },
        { id: '2', key: 'X-Api-Key', value: '{{vault:keys/api}}', enabled: true },
        { id: '3', key: 'Accept', value: 'application/json', enabled: true },
      ],
      authType: 'bearer',
      authBearerToken: '[REDACTED]',
      authBasicUsername: 'me',
      authBasicPassword: '{{password}}',
    });
  });
});

describe('snapshot data and colours', () => {
  it.each([
    ['{"version":1,"request":{},"response":{"status":1}}', true],
    ['{"request":{},"response":null}', false],
    ['{"response":{}}', false],
    ['[1]', false],
    ['not json', false],
  ])('%s valid: %s', (text, valid) => {
    expect(parseSnapshotData(text) !== null).toBe(valid);
  });
  it.each([
    [
      'a snapshot saved with the response keys of before',
      { status: 200, set_cookie_headers: ['***'], body: 'b', elapsed_ms: 7, size: 1 },
      { status: 200, setCookieHeaders: ['***'], body: 'b', elapsedMs: 7, size: 1 },
    ],
    ['a snapshot of today', { status: 200, body: 'b', elapsedMs: 7, size: 1 }, { status: 200, body: 'b', elapsedMs: 7, size: 1 }],
    ['both keys: today’s wins', { elapsed_ms: 1, elapsedMs: 2 }, { elapsedMs: 2 }],
  ])('reads %s with the response keys of today', (_name, response, read) => {
    expect(parseSnapshotData(JSON.stringify({ request: {}, response }))?.response).toStrictEqual(read);
  });
  it.each([
    [204, 'success'],
    [302, 'warning'],
    [101, 'warning'],
    [404, 'error'],
    [500, 'error'],
    [0, 'text-muted'],
  ])('status %i is drawn in %s', (status, word) => {
    expect(snapshotStatusColour(status)).toContain(word);
  });
});

describe('useSnapshotStore', () => {
  it('groups by request newest first and drops emptied lists', async () => {
    bridge(() => [rec('a', 'r1', 1), rec('b', 'r1', 3), rec('c', 'r2', 2)]);
    await useSnapshotStore.getState().loadForWorkspace('w');
    const s = useSnapshotStore.getState();
    expect(s.getForRequest('r1').map((r) => r.id)).toEqual(['b', 'a']);
    s.add(rec('d', 'r1', 2));
    expect(useSnapshotStore.getState().getForRequest('r1').map((r) => r.id)).toEqual(['b', 'd', 'a']);
    useSnapshotStore.getState().remove('c');
    expect('r2' in useSnapshotStore.getState().byRequestId).toBe(false);
    bridge(() => Promise.reject('locked'));
    await expect(useSnapshotStore.getState().loadForWorkspace('w')).rejects.toBe('locked');
    expect(useSnapshotStore.getState().getForRequest('r1')).toHaveLength(3);
  });
});

describe('snapshot actions', () => {
  it('refuse an unsaved request and save a masked one with the active workspace', async () => {
    const invoke = bridge((cmd) => (cmd === 'save_snapshot' ? 'snap-1' : null));
    await expect(saveSnapshotFromTab({ method: 'GET', url: 'u' }, { status: 200 })).rejects.toThrow('Cannot snapshot an unsaved request');
    useWorkspaceStore.getState().setActiveWorkspaceId('w1');
    const record = await saveSnapshotFromTab(
      { collectionId: 'item-1', method: 'GET', url: 'http://127.0.0.1/', authBearerToken: 'live' },
      { status: 201, headers: { 'set-cookie': 'sid=1', 'content-type': 'text/plain' }, setCookieHeaders: ['sid=1'], body: 'ok' },
    );
    useWorkspaceStore.getState().setActiveWorkspaceId(null);
    expect(record).toMatchObject({ id: 'snap-1', requestId: 'item-1', workspaceId: 'w1', status: 201, method: 'GET' });
    expect(record.name.startsWith('201 · ')).toBe(true);
    const args = (invoke.mock.calls[0]?.[1] as { args: { data: string } }).args;
    expect(args.data).not.toContain('sid=1');
    expect(args.data).not.toContain('live');
    expect(JSON.parse(args.data).version).toBe(1);
    expect(useSnapshotStore.getState().getForRequest('item-1')[0]?.id).toBe('snap-1');
  });

  it('open a snapshot once in a read-only tab with its frozen response, and close it on delete even when that fails', async () => {
    const data = JSON.stringify({ version: 1, request: { protocol: 'graphql', method: 'POST', url: 'http://127.0.0.1/g' }, response: { status: 200, body: 'x' } });
    const invoke = bridge((cmd) => {
      if (cmd === 'get_snapshot') return { ...rec('s1', 'r1', 1), data };
      if (cmd === 'delete_snapshot') return Promise.reject('disk I/O error');
      return null;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await openSnapshot(rec('s1', 'r1', 1));
    await openSnapshot(rec('s1', 'r1', 1));
    const tabs = useRequestTabsStore.getState().tabs;
    expect(tabs).toHaveLength(1);
    expect(tabs[0]).toMatchObject({ kind: 'graphql', name: 's1', method: 'POST', meta: { snapshotId: 's1', readOnly: true } });
    expect(tabs[0]?.collectionId).toBeUndefined();
    expect(shown.get(tabs[0]?.id ?? '')).toEqual({ status: 200, body: 'x' });
    expect(invoke.mock.calls.filter((c) => c[0] === 'get_snapshot')).toHaveLength(1);
    useSnapshotStore.getState().add(rec('s1', 'r1', 1));
    await deleteSnapshot('s1');
    expect(warn).toHaveBeenCalledWith('Failed to delete snapshot:', 'disk I/O error');
    expect(useRequestTabsStore.getState().tabs).toHaveLength(0);
    expect(useSnapshotStore.getState().byRequestId).toEqual({});
  });

  it('do nothing for a missing snapshot or invalid data', async () => {
    bridge((cmd, args) => (cmd === 'get_snapshot' && args.id === 'bad' ? { ...rec('bad', 'r', 1), data: '{"request":{}}' } : null));
    await openSnapshot(rec('gone', 'r', 1));
    await openSnapshot(rec('bad', 'r', 1));
    expect(useRequestTabsStore.getState().tabs).toHaveLength(0);
  });
});
