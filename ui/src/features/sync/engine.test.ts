import { beforeEach, describe, expect, it, vi } from 'vitest';

// The engine's cycle against recorded answers: the native sync commands and
// the team server's HTTP answers both arrive through the one `invoke`, so the
// test plays both sides from tables and looks at what the engine sent.
vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { configureTeamServer } from '@/services/teamServer';
import { useCompatStore } from '@/services/teamServerCompat';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useMockStore, type MockScenario } from '@/features/mocks';
import { setWorkbenchHooks } from '@/stores/workbenchHooks';
import { cancelPublish, pollTick, PublishCancelled, publishWorkspace, pushWorkspace, resetEngineForTests, resetSyncEngine, notifyPublishes } from './engine';
import { useSyncStatusStore } from './useSyncStatusStore';

type Call = { cmd: string; args: Record<string, unknown> };
type Http = { method: string; path: string; body?: unknown };
let calls: Call[];
let http: Http[];
let native: Record<string, (args: Record<string, unknown>) => unknown>;
let server: (req: Http) => { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;

const mocked = vi.mocked(invoke);
let account: { id: string; accessToken: string; ssoUserId: string; serverBaseUrl: string; needsReauth?: boolean } | null;

beforeEach(() => {
  localStorage.clear();
  resetEngineForTests();
  resetSyncEngine();
  useCompatStore.setState({ byAccount: {} });
  calls = [];
  http = [];
  account = { id: 'acc', accessToken: 't', ssoUserId: 'usr_me', serverBaseUrl: 'http://127.0.0.1:1/' };
  configureTeamServer({ activeAccount: () => account, userAgent: async () => 'ua', defaultServerAddress: () => 'http://127.0.0.1:2' });
  useWorkspaceStore.setState({ workspaces: [{ id: 'lw', name: 'W' }], activeWorkspaceId: 'lw' });
  localStorage.setItem('sync_link_lw', 'sw');
  native = {
    sync_conflicts_list: () => [],
    changelog_pending_discards: () => [],
    changelog_unpushed: () => [],
    changelog_unpushed_keys: () => [],
    changelog_mark_pushed: () => null,
    changelog_max_pushed_row_id: () => 7,
    changelog_mark_published: () => null,
    changelog_mark_published_deleted: () => null,
    changelog_unpublished: () => [],
    sync_record_server_conflicts: () => null,
    sync_apply_published: (a) => (a.changes as { entityType: string; entityId: string }[]).map((c) => ({ ...c, action: 'updated', applied: true, skipped: false })),
    sync_import_snapshot: () => null,
    load_items: () => [],
  };
  server = () => ({ status: 500, body: { message: 'no answer recorded' } });
  mocked.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'http_request') {
      const url = new URL(String(args.url));
      const req: Http = { method: String(args.method), path: url.pathname + url.search, body: args.body ? JSON.parse(String(args.body)) : undefined };
      http.push(req);
      const a = await server(req);
      return { status: a.status, headers: {}, body: a.body === undefined ? '' : JSON.stringify(a.body), isBase64: false };
    }
    calls.push({ cmd, args });
    const h = native[cmd];
    if (!h) return null;
    return h(args);
  });
});

const pending = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({ entityType: i % 2 ? 'environment' : 'item', entityId: `e${from + i}`, action: 'updated', payload: { name: `n${i}` }, baseVersion: 1, changedAt: 1_700_000_000_000, rowIds: [from + i + 1] }));
const cmds = (name: string) => calls.filter((c) => c.cmd === name);

describe('push', () => {
  it('sends 450 changes as 200, 200 and 50, marking each slice after its answer and taking its draft count', async () => {
    native.changelog_unpushed = () => pending(450);
    let drafts = 0;
    server = (req) => {
      drafts += (req.body as { changes: unknown[] }).changes.length;
      return { status: 200, body: { draftCount: drafts } };
    };
    await pushWorkspace('lw', 'sw');
    expect(http.map((h) => [h.method, h.path, (h.body as { changes: unknown[] }).changes.length])).toEqual([
      ['PUT', '/api/workspaces/sw/sync/drafts', 200],
      ['PUT', '/api/workspaces/sw/sync/drafts', 200],
      ['PUT', '/api/workspaces/sw/sync/drafts', 50],
    ]);
    expect(cmds('changelog_mark_pushed').map((c) => (c.args.ids as number[]).length)).toEqual([200, 200, 50]);
    expect((http[0].body as { changes: { changedAt: string }[] }).changes[0].changedAt).toBe('2023-11-14T22:13:20.000Z');
    expect(useSyncStatusStore.getState()).toMatchObject({ status: 'synced', draftCount: 450 });
  });

  it('with nothing pending makes no server call and leaves the status alone', async () => {
    useSyncStatusStore.getState().setStatus('conflict');
    await pushWorkspace('lw', 'sw');
    expect(http).toEqual([]);
    expect(useSyncStatusStore.getState().status).toBe('conflict');
  });

  it('sends a pending discard as a one-entity draft deletion, marked before any change is pushed', async () => {
    native.changelog_pending_discards = () => [{ rowId: 9, entityType: 'item', entityId: 'x' }];
    native.changelog_unpushed = () => pending(1);
    server = (req) => (req.method === 'DELETE' ? { status: 204 } : { status: 200, body: { draftCount: 1 } });
    await pushWorkspace('lw', 'sw');
    expect(http.map((h) => `${h.method} ${h.path}`)).toEqual(['DELETE /api/workspaces/sw/sync/drafts?entityType=item&entityId=x', 'PUT /api/workspaces/sw/sync/drafts']);
    expect(cmds('changelog_mark_pushed').map((c) => c.args.ids)).toEqual([[9], [1]]);
  });

  it('a failed slice reports the error, keeps the rows marked so far, and passes the failure on', async () => {
    native.changelog_unpushed = () => pending(250);
    let n = 0;
    server = () => (++n === 1 ? { status: 200, body: { draftCount: 200 } } : { status: 500, body: { error: 'boom', retry: 3 } });
    await expect(pushWorkspace('lw', 'sw')).rejects.toThrow('sync/drafts push failed (500): boom (retry=3) [clientProtocol=2, changes: item=25,environment=25]');
    expect(cmds('changelog_mark_pushed')).toHaveLength(1);
    expect(useSyncStatusStore.getState().status).toBe('error');
  });

  it('an account switch while a push waits for the server ends it without marking rows or changing the status', async () => {
    native.changelog_unpushed = () => pending(3);
    let release!: () => void;
    server = () => new Promise((r) => (release = () => r({ status: 200, body: { draftCount: 3 } })));
    const run = pushWorkspace('lw', 'sw');
    await vi.waitFor(() => expect(http).toHaveLength(1));
    resetSyncEngine();
    useSyncStatusStore.getState().setStatus('idle');
    release();
    await run;
    expect(cmds('changelog_mark_pushed')).toEqual([]);
    expect(useSyncStatusStore.getState().status).toBe('idle');
  });

  it('is paused without a server call when the server said this client is too old', async () => {
    useCompatStore.getState().markClientOutdated('acc', { message: 'update' });
    native.changelog_unpushed = () => pending(1);
    await pushWorkspace('lw', 'sw');
    expect(http).toEqual([]);
    expect(useSyncStatusStore.getState().status).toBe('paused');
    await expect(publishWorkspace('lw', 'sw', 'm')).rejects.toThrow('Sync is paused for this account');
  });
});

describe('publish', () => {
  it('marks versioned entities up to the row id taken before the request, deletions apart, and records conflicts', async () => {
    native.changelog_unpushed = () => pending(2);
    native.changelog_unpublished = () => pending(3);
    let maxRowAsked = false;
    native.changelog_max_pushed_row_id = () => {
      maxRowAsked = true;
      return 42;
    };
    const conflict = { entityType: 'item', entityId: 'c', reason: 'version_mismatch', serverVersion: 3, serverUpdatedBy: 'usr_b' };
    server = (req) => {
      if (req.method === 'PUT') return { status: 200, body: { draftCount: 2 } };
      if (req.method === 'GET') return { status: 200, body: { changes: pending(3) } };
      expect(maxRowAsked).toBe(true);
      expect(req.body).toEqual({ message: 'Ship it' });
      return { status: 200, body: { published: [{ entityType: 'item', entityId: 'e0', version: 4 }, { entityType: 'item', entityId: 'gone', version: 0 }], conflicts: [conflict] } };
    };
    const answer = await publishWorkspace('lw', 'sw', 'Ship it');
    expect(answer.conflicts).toEqual([conflict]);
    expect(cmds('changelog_mark_published')[0].args).toEqual({ workspaceId: 'lw', entities: [{ entityType: 'item', entityId: 'e0', version: 4 }], uptoRowId: 42 });
    expect(cmds('changelog_mark_published_deleted').map((c) => c.args)).toEqual([{ workspaceId: 'lw', entityType: 'item', entityId: 'gone' }]);
    expect(cmds('sync_record_server_conflicts')[0].args).toEqual({ workspaceId: 'lw', conflicts: [conflict], myUserId: 'usr_me' });
    expect(useSyncStatusStore.getState()).toMatchObject({ status: 'conflict', draftCount: 3 });
  });

  it("sends again the drafts the same account replaced from another device, so that device's version comes back as a conflict", async () => {
    const [kept, replaced, gone] = pending(3);
    native.changelog_unpublished = () => [kept, replaced, gone];
    const mineElsewhere = { entityType: 'item', entityId: replaced.entityId, reason: 'version_mismatch', serverVersion: 2, serverUpdatedBy: 'usr_me', serverPayload: { name: 'other device' } };
    server = (req) => {
      if (req.method === 'GET') {
        // The server holds the first as this device pushed it (with keys in another order), the second as
        // the other device pushed it, and the third not at all (the other device published it).
        return {
          status: 200,
          body: {
            changes: [
              { ...kept, payload: { ...kept.payload }, baseVersion: 1, changedAt: 'x' },
              { ...replaced, payload: { name: 'other device' } },
            ],
          },
        };
      }
      if (req.method === 'PUT') return { status: 200, body: { draftCount: 3 } };
      return { status: 200, body: { published: [{ entityType: kept.entityType, entityId: kept.entityId, version: 2 }], conflicts: [mineElsewhere] } };
    };
    const answer = await publishWorkspace('lw', 'sw', 'Ship it');
    expect(http.map((h) => h.method)).toEqual(['GET', 'PUT', 'POST']);
    expect((http[1].body as { changes: { entityId: string; payload: unknown }[] }).changes.map((c) => [c.entityId, c.payload])).toEqual([
      [replaced.entityId, replaced.payload],
      [gone.entityId, gone.payload],
    ]);
    expect(answer.conflicts).toEqual([mineElsewhere]);
    expect(cmds('changelog_mark_published')[0].args).toMatchObject({ entities: [{ entityType: kept.entityType, entityId: kept.entityId, version: 2 }] });
    expect(cmds('sync_record_server_conflicts')[0].args).toMatchObject({ conflicts: [mineElsewhere] });
    expect(useSyncStatusStore.getState().status).toBe('conflict');
  });

  it('takes a retry that meets its own lost publish as published, drops the drafts it sent again, and keeps real conflicts', async () => {
    // The first publish was stored on the server but its answer never came: the server holds no drafts,
    // and this user's versions of the same payloads.
    const [a, b, c, d] = pending(4).map((p) => ({ ...p, action: 'created', baseVersion: 0 }));
    native.changelog_unpublished = () => [a, b, c, d];
    const own = (p: typeof a, extra = {}) => ({ entityType: p.entityType, entityId: p.entityId, reason: 'already_exists', serverVersion: 1, serverUpdatedBy: 'usr_me', serverUpdatedByName: 'Me', serverPayload: { version: 1, ...p.payload }, ...extra });
    const otherUser = own(c, { serverUpdatedBy: 'usr_b' });
    const otherPayload = own(d, { serverPayload: { name: 'edited elsewhere', version: 1 } });
    const posts: unknown[] = [];
    server = (req) => {
      if (req.method === 'GET') return { status: 200, body: { changes: [] } };
      if (req.method === 'PUT') return { status: 200, body: { draftCount: 4 } };
      posts.push(req.body);
      return { status: 200, body: { published: [], conflicts: posts.length === 1 ? [own(a), own(b), otherUser, otherPayload] : [otherUser, otherPayload] } };
    };
    const answer = await publishWorkspace('lw', 'sw', 'Ship it');
    expect(posts).toEqual([
      { message: 'Ship it' },
      { message: 'Ship it', resolutions: [{ entityType: a.entityType, entityId: a.entityId, choice: 'server' }, { entityType: b.entityType, entityId: b.entityId, choice: 'server' }] },
    ]);
    expect(answer.conflicts).toEqual([otherUser, otherPayload]);
    expect(cmds('changelog_mark_published')[0].args).toMatchObject({
      entities: [
        { entityType: a.entityType, entityId: a.entityId, version: 1 },
        { entityType: b.entityType, entityId: b.entityId, version: 1 },
      ],
    });
    expect(cmds('sync_record_server_conflicts')[0].args).toMatchObject({ conflicts: [otherUser, otherPayload] });
  });

  it('a cancelled publish rejects as cancelled, marks nothing and leaves the status idle, not failed', async () => {
    native.changelog_unpublished = () => pending(2);
    let fail!: (e: Error) => void;
    server = (req) => (req.method === 'POST' ? new Promise((_, reject) => (fail = reject)) : { status: 200, body: { changes: [] } });
    native.cancel_http_request = () => fail(new Error('Request cancelled'));
    const run = publishWorkspace('lw', 'sw', 'm', undefined, 'pub-1');
    await vi.waitFor(() => expect(http.some((h) => h.method === 'POST')).toBe(true));
    cancelPublish('pub-1');
    await expect(run).rejects.toBeInstanceOf(PublishCancelled);
    expect(cmds('cancel_http_request').map((c) => c.args)).toEqual([{ requestId: 'pub-1' }]);
    expect(cmds('changelog_mark_published')).toEqual([]);
    expect(useSyncStatusStore.getState().status).toBe('idle');
  });

  it('sends resolutions only when there are some, and fills missing lists of the answer', async () => {
    server = () => ({ status: 200, body: {} });
    expect(await publishWorkspace('lw', 'sw', 'm', [])).toEqual({ published: [], conflicts: [] });
    expect(http[0].body).toEqual({ message: 'm' });
    await publishWorkspace('lw', 'sw', 'm', [{ entityType: 'item', entityId: 'a', choice: 'mine' }]);
    expect(http[1].body).toEqual({ message: 'm', resolutions: [{ entityType: 'item', entityId: 'a', choice: 'mine' }] });
    expect(cmds('changelog_mark_published')).toEqual([]);
    expect(useSyncStatusStore.getState().status).toBe('synced');
  });

  it('runs after a push of the same workspace, never beside it', async () => {
    native.changelog_unpushed = () => pending(1);
    const order: string[] = [];
    let release!: () => void;
    server = (req) => {
      order.push(req.method);
      if (req.method === 'PUT' && order.length === 1) return new Promise((r) => (release = () => r({ status: 200, body: { draftCount: 1 } })));
      return req.method === 'PUT' ? { status: 200, body: { draftCount: 1 } } : { status: 200, body: { published: [], conflicts: [] } };
    };
    const push = pushWorkspace('lw', 'sw');
    const pub = publishWorkspace('lw', 'sw', 'm');
    await vi.waitFor(() => expect(order).toEqual(['PUT']));
    release();
    await Promise.all([push, pub]);
    expect(order).toEqual(['PUT', 'PUT', 'POST']);
  });
});

describe('pull', () => {
  // Each row: the stored cursor and epoch, what the server answers, and what the engine must do.
  const table: {
    name: string;
    cursor?: string;
    epoch?: string;
    status: { latestSeq: number; epoch?: number; draftCount: number };
    changes?: { changes: Record<string, unknown>[]; latestSeq: number; epoch?: number; resetRequired?: boolean };
    requests: string[];
    applied?: number;
    imported?: boolean;
    stored: { cursor: string | null; epoch: string | null };
  }[] = [
    { name: 'nothing new', cursor: '5', epoch: '9', status: { latestSeq: 5, epoch: 9, draftCount: 2 }, requests: ['GET /api/workspaces/sw/sync/status'], stored: { cursor: '5', epoch: '9' } },
    {
      name: 'new changes since the cursor',
      cursor: '5', epoch: '9',
      status: { latestSeq: 7, epoch: 9, draftCount: 0 },
      changes: { changes: [{ seq: 6, entityType: 'item', entityId: 'a', action: 'updated' }, { seq: 7, entityType: 'item', entityId: 'b', action: 'updated' }], latestSeq: 7, epoch: 9, resetRequired: false },
      requests: ['GET /api/workspaces/sw/sync/status', 'GET /api/workspaces/sw/sync/changes?since=5&limit=500&epoch=9'],
      applied: 2,
      stored: { cursor: '7', epoch: '9' },
    },
    {
      name: 'a page of a longer backlog moves the cursor only to its last change',
      cursor: '0',
      status: { latestSeq: 900, epoch: 3, draftCount: 0 },
      changes: { changes: [{ seq: 500, entityType: 'item', entityId: 'a', action: 'updated' }], latestSeq: 500, resetRequired: false },
      requests: ['GET /api/workspaces/sw/sync/status', 'GET /api/workspaces/sw/sync/changes?since=0&limit=500&epoch=3'],
      applied: 1,
      stored: { cursor: '500', epoch: '3' },
    },
    {
      name: 'a changed epoch pulls even when latestSeq did not grow',
      cursor: '5', epoch: '1',
      status: { latestSeq: 5, epoch: 2, draftCount: 0 },
      changes: { changes: [], latestSeq: 5, epoch: 2, resetRequired: false },
      requests: ['GET /api/workspaces/sw/sync/status', 'GET /api/workspaces/sw/sync/changes?since=5&limit=500&epoch=2'],
      stored: { cursor: '5', epoch: '2' },
    },
    {
      name: 'a missing stored epoch never counts as changed',
      cursor: '5',
      status: { latestSeq: 5, epoch: 2, draftCount: 0 },
      requests: ['GET /api/workspaces/sw/sync/status'],
      stored: { cursor: '5', epoch: null },
    },
    {
      name: 'reset required: push, then snapshot, then the answer cursor and epoch',
      cursor: '5', epoch: '1',
      status: { latestSeq: 3, epoch: 4, draftCount: 0 },
      changes: { changes: [{ seq: 1, entityType: 'item', entityId: 'ignored', action: 'updated' }], latestSeq: 3, epoch: 4, resetRequired: true },
      requests: ['GET /api/workspaces/sw/sync/status', 'GET /api/workspaces/sw/sync/changes?since=5&limit=500&epoch=4', 'PUT /api/workspaces/sw/sync/drafts', 'GET /api/workspaces/sw/sync/snapshot'],
      imported: true,
      stored: { cursor: '3', epoch: '4' },
    },
  ];

  it.each(table)('$name', async (row) => {
    if (row.cursor) localStorage.setItem('sync_cursor_sw', row.cursor);
    if (row.epoch) localStorage.setItem('sync_epoch_sw', row.epoch);
    native.changelog_unpushed = () => (row.imported ? pending(1) : []);
    server = (req) => {
      if (req.path.endsWith('/sync/status')) return { status: 200, body: row.status };
      if (req.path.includes('/sync/changes')) return { status: 200, body: row.changes };
      if (req.path.endsWith('/sync/drafts')) return { status: 200, body: { draftCount: 1 } };
      if (req.path.endsWith('/sync/snapshot')) return { status: 200, body: { version: 3, items: [] } };
      return { status: 404 };
    };
    await pollTick();
    expect(http.map((h) => `${h.method} ${h.path}`)).toEqual(row.requests);
    expect(cmds('sync_apply_published').flatMap((c) => c.args.changes as unknown[])).toHaveLength(row.applied ?? 0);
    if (row.applied) expect(cmds('sync_apply_published')[0].args.myUserId).toBe('usr_me');
    expect(cmds('sync_import_snapshot').length).toBe(row.imported ? 1 : 0);
    if (row.imported) expect(calls.findIndex((c) => c.cmd === 'changelog_mark_pushed')).toBeLessThan(calls.findIndex((c) => c.cmd === 'sync_import_snapshot'));
    expect({ cursor: localStorage.getItem('sync_cursor_sw'), epoch: localStorage.getItem('sync_epoch_sw') }).toEqual(row.stored);
    expect(useSyncStatusStore.getState().draftCount).toBe(row.status.draftCount);
  });

  it('marks stale the open tab of a mock changed by the server, or of the mock whose loaded scenarios hold a changed scenario', async () => {
    const scenario = (id: string, mockId: string) => ({ id, mockId, workspaceId: 'lw', name: id, script: '', examples: '[]', sortOrder: 0, createdAt: 0, updatedAt: 0 }) as MockScenario;
    useMockStore.setState({ mocks: [], scenariosByMockId: { m2: [scenario('s1', 'm2'), scenario('s2', 'm2')], m3: [scenario('s3', 'm3')] } });
    useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {} });
    const open = (mockId: string) => useRequestTabsStore.getState().openTab({ kind: 'mock', name: mockId, meta: { mockId } });
    const [t1, t2, t3, t4] = ['m1', 'm2', 'm3', 'm4'].map(open);
    localStorage.setItem('sync_cursor_sw', '1');
    const changes = [
      { seq: 2, entityType: 'mock', entityId: 'm1', action: 'updated' },
      { seq: 3, entityType: 'mock_scenario', entityId: 's2', action: 'updated' },
      { seq: 4, entityType: 'mock_scenario', entityId: 'unknown', action: 'deleted' },
    ];
    server = (req) => {
      if (req.path.endsWith('/sync/status')) return { status: 200, body: { latestSeq: 4, draftCount: 0 } };
      if (req.path.includes('/sync/changes')) return { status: 200, body: { changes, latestSeq: 4 } };
      return { status: 404 };
    };
    await pollTick();
    const stale = useRequestTabsStore.getState().staleTabIds;
    expect([t1, t2, t3, t4].map((id) => !!stale[id])).toEqual([true, true, false, false]);
  });

  it('a failed pull is reported as a network error and cleared by the next successful one', async () => {
    mocked.mockImplementationOnce(async () => {
      throw new Error('error sending request for url: Connection refused');
    });
    await pollTick();
    expect(useSyncStatusStore.getState()).toMatchObject({ status: 'error', lastError: 'Can\u2019t reach the server. Retrying automatically\u2026' });
    server = () => ({ status: 200, body: { latestSeq: 0, draftCount: 0 } });
    await pollTick();
    expect(useSyncStatusStore.getState()).toMatchObject({ status: 'synced', lastError: null });
  });

  it('a 404 for changes says the server lacks this sync, and a 426 pauses the account', async () => {
    server = (req) => (req.path.endsWith('/status') ? { status: 200, body: { latestSeq: 3, draftCount: 0 } } : { status: 404 });
    await pollTick();
    expect(useSyncStatusStore.getState().lastError).toBe('Server doesn\u2019t support Sync v2 \u2014 please update the server.');
    server = () => ({ status: 426, body: { message: 'Please update Brevane' } });
    await pollTick();
    expect(useSyncStatusStore.getState()).toMatchObject({ status: 'paused', lastError: 'Please update Brevane' });
    http = [];
    await pollTick();
    expect(http).toEqual([]);
  });

  it('writes edits still waiting for their autosave before server changes are applied, and only then', async () => {
    const order: string[] = [];
    setWorkbenchHooks({ flushAutosaves: async () => void order.push('flush') });
    native.sync_apply_published = (a) => {
      order.push('apply');
      return (a.changes as { entityType: string; entityId: string }[]).map((c) => ({ ...c, action: 'updated', applied: false, skipped: true }));
    };
    let latestSeq = 5;
    server = (req) =>
      req.path.endsWith('/sync/status')
        ? { status: 200, body: { latestSeq, draftCount: 0 } }
        : { status: 200, body: { changes: [{ seq: 6, entityType: 'item', entityId: 'a', action: 'updated' }], latestSeq: 6 } };
    await pollTick(); // cursor 0, latest 5: changes come
    expect(order).toEqual(['flush', 'apply']);
    latestSeq = 6;
    await pollTick(); // nothing new: nothing to write first
    expect(order).toEqual(['flush', 'apply']);
  });

  it('an unlinked workspace is not pulled', async () => {
    localStorage.removeItem('sync_link_lw');
    await pollTick();
    expect(http).toEqual([]);
  });
});

describe('publish notifications', () => {
  it('groups others\u2019 changes by publish, counts them, and stays quiet about my own', () => {
    const seen: string[] = [];
    useNotificationStore.subscribe((s) => s.notification && seen.push(`${s.notification.severity}: ${s.notification.message}`));
    useSyncStatusStore.getState().setConflicts([{ entityType: 'item', entityId: 'b2' } as never]);
    notifyPublishes([
      { publishId: 'p1', actorId: 'usr_b', actorName: 'Bo', publishMessage: 'Fix auth', entityType: 'item', entityId: 'a' },
      { publishId: 'p2', actorId: 'usr_b', entityType: 'item', entityId: 'b2' },
      { publishId: 'p1', actorId: 'usr_b', actorName: 'Bo', entityType: 'item', entityId: 'b' },
      { publishId: 'p1', actorId: 'usr_b', actorName: 'Bo', entityType: 'item', entityId: 'c' },
      { publishId: 'p3', actorId: 'usr_me', actorName: 'Me', entityType: 'item', entityId: 'd' },
      { actorId: 'usr_b', entityType: 'item', entityId: 'e' },
    ]);
    expect(seen).toEqual(['info: Bo published \u201cFix auth\u201d \u00b7 3 changes', 'warning: Someone published \u201cchanges\u201d \u00b7 1 change']);
  });
});

describe('a refused pull', () => {
  // The session ended (the account waits for a new sign-in) or there is none: the refusal says
  // "sign in", not "sync fails". With a session, the same refusal is an error.
  it.each([
    { name: 'the session ended before', session: { accessToken: 't', needsReauth: true }, shown: false },
    { name: 'the session ends with this refusal', session: { accessToken: 't' }, ends: true, shown: false },
    { name: 'no token at all', session: { accessToken: '' }, shown: false },
    { name: 'a live session', session: { accessToken: 't' }, shown: true },
  ])('$name', async ({ session, ends, shown }) => {
    account = { ...account!, ...session };
    // The client ends the session when a refreshed token is refused too.
    configureTeamServer({ sessionRejected: () => ends && (account = { ...account!, needsReauth: true }) });
    server = () => ({ status: 401, body: { message: 'Unauthorized' } });
    await pollTick();
    expect(http.some((h) => h.path.endsWith('/sync/status'))).toBe(true);
    const st = useSyncStatusStore.getState();
    expect(st.status === 'error' ? st.lastError : null).toBe(shown ? 'sync/status failed (401): Unauthorized' : null);
  });
});
