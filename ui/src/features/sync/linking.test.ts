import { beforeEach, describe, expect, it, vi } from 'vitest';

// The first sync of a newly linked workspace against a team server played from
// a table: a server that already holds the workspace (the account's default
// workspace, published from another device) and one that makes it new.
vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { configureTeamServer } from '@/services/teamServer';
import { useCompatStore } from '@/services/teamServerCompat';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useCollectionStore } from '@/features/collections';
import { autoLinkTeamWorkspaces, linkPersonalWorkspace, pullServerWorkspace } from './linking';
import { resetEngineForTests, resetSyncEngine } from './engine';

type Http = { method: string; path: string; body?: unknown };
let http: Http[];
let cmds: string[];
let rows: unknown[][];
let server: (req: Http) => { status: number; body?: unknown };

const item = (id: string, name: string, parentId: string | null) => ({ id, workspaceId: 'sw', parentId, kind: parentId ? 'folder' : 'collection', name, sortOrder: 0, data: {}, version: 2 });
const published = { workspaceId: 'ws-default', version: 3, items: [item('c1', 'Orders', null), item('f1', 'Refunds', 'c1')] };

beforeEach(() => {
  localStorage.clear();
  resetEngineForTests();
  resetSyncEngine();
  useCompatStore.setState({ byAccount: {} });
  http = [];
  cmds = [];
  rows = [];
  const account = { id: 'usr_demo@127.0.0.1:1', accessToken: 't', ssoUserId: 'usr_demo', serverBaseUrl: 'http://127.0.0.1:1/' };
  configureTeamServer({ activeAccount: () => account, userAgent: async () => 'ua', defaultServerAddress: () => 'http://127.0.0.1:2' });
  useWorkspaceStore.setState({ workspaces: [{ id: 'ws-default', name: 'My Workspace', visibility: 'personal', accountId: account.id }], activeWorkspaceId: 'ws-default' });
  useCollectionStore.getState().loadNodes([]);
  vi.mocked(invoke).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'http_request') {
      const url = new URL(String(args.url));
      const req: Http = { method: String(args.method), path: url.pathname, body: args.body ? JSON.parse(String(args.body)) : undefined };
      http.push(req);
      const a = server(req);
      return { status: a.status, headers: {}, body: a.body === undefined ? '' : JSON.stringify(a.body), isBase64: false };
    }
    cmds.push(cmd);
    if (cmd === 'sync_import_snapshot') {
      const s = args.snapshot as typeof published;
      rows = s.items.map((i) => [i.id, i.parentId, i.kind, i.name, i.sortOrder, i.data, null]);
    }
    if (cmd === 'sync_apply_author_drafts') {
      const drafts = args.drafts as { payload: ReturnType<typeof item> }[];
      rows.push(...drafts.map(({ payload: i }) => [i.id, i.parentId, i.kind, i.name, i.sortOrder, i.data, null]));
    }
    if (cmd === 'load_item_tree') return { fields: ['id', 'parentId', 'kind', 'name', 'sortOrder', 'data', 'method'], rows };
    if (cmd === 'sync_state_list' || cmd === 'changelog_unpushed' || cmd === 'changelog_pending_discards' || cmd === 'changelog_unpushed_keys') return [];
    if (cmd === 'load_environments' || cmd === 'sync_conflicts_list' || cmd === 'changelog_unpublished') return [];
    if (cmd === 'changelog_max_pushed_row_id') return 0;
    return null;
  });
});

describe('linking a personal workspace', () => {
  it('takes back the server workspace of the same id with its published content and shows it in the tree', async () => {
    server = (req) => {
      if (req.method === 'POST' && req.path === '/api/workspaces') return { status: 200, body: { id: (req.body as { id: string }).id } };
      if (req.path === '/api/workspaces/ws-default/sync/snapshot') return { status: 200, body: published };
      if (req.path === '/api/workspaces/ws-default/sync/status') return { status: 200, body: { latestSeq: 9, epoch: 4, draftCount: 0 } };
      if (req.method === 'GET' && req.path === '/api/workspaces/ws-default/sync/drafts') return { status: 200, body: { changes: [] } };
      return { status: 500, body: { message: `unexpected ${req.method} ${req.path}` } };
    };
    const ws = useWorkspaceStore.getState().workspaces[0];
    expect(await linkPersonalWorkspace(ws as never)).toBe('ws-default');
    expect(http[0]).toMatchObject({ method: 'POST', path: '/api/workspaces', body: { id: 'ws-default', name: 'My Workspace', visibility: 'personal' } });
    expect(localStorage.getItem('sync_link_ws-default')).toBe('ws-default');
    expect(cmds).not.toContain('changelog_bootstrap');
    expect(cmds.indexOf('load_item_tree')).toBeGreaterThan(cmds.indexOf('sync_import_snapshot'));
    expect(useCollectionStore.getState().nodes.map((n) => n.name).sort()).toEqual(['Orders', 'Refunds']);
    expect(localStorage.getItem('sync_cursor_ws-default')).toBe('9');
    // Nothing was published: the server's content is what the device took.
    expect(http.some((r) => r.path.endsWith('/sync/publish'))).toBe(false);
  });

  it('leaves the tree alone when the content came into a workspace that is not on screen', async () => {
    useWorkspaceStore.setState({ activeWorkspaceId: 'other' });
    server = (req) => {
      if (req.method === 'POST') return { status: 200, body: { id: 'ws-default' } };
      if (req.path.endsWith('/sync/snapshot')) return { status: 200, body: published };
      return { status: 200, body: { latestSeq: 9, epoch: 4 } };
    };
    await linkPersonalWorkspace(useWorkspaceStore.getState().workspaces[0] as never);
    expect(cmds).toContain('sync_import_snapshot');
    expect(cmds).not.toContain('load_item_tree');
  });

  // The account pushed drafts from another device and published nothing yet: a publish from here would publish
  // that device's drafts under this device's first sync and move this device's cursor past them.
  it('takes the drafts the account pushed from another device as that device\u2019s work and publishes nothing', async () => {
    const drafts = [item('c1', 'Orders', null), item('f1', 'Refunds', 'c1')].map((payload) => ({ entityType: 'item', entityId: payload.id, action: 'created', payload, baseVersion: 0, changedAt: '2026-01-02T03:04:05.000Z' }));
    server = (req) => {
      if (req.method === 'POST' && req.path === '/api/workspaces') return { status: 200, body: { id: 'ws-default' } };
      if (req.path.endsWith('/sync/snapshot')) return { status: 200, body: { workspaceId: 'ws-default', version: 1, items: [] } };
      if (req.method === 'GET' && req.path.endsWith('/sync/drafts')) return { status: 200, body: { changes: drafts } };
      if (req.path.endsWith('/sync/status')) return { status: 200, body: { latestSeq: 2, epoch: 4, draftCount: 2 } };
      return { status: 500, body: { message: `unexpected ${req.method} ${req.path}` } };
    };
    await linkPersonalWorkspace(useWorkspaceStore.getState().workspaces[0] as never);
    expect(http.filter((r) => r.method !== 'GET').map((r) => r.path)).toEqual(['/api/workspaces']);
    expect(vi.mocked(invoke).mock.calls.find(([c]) => (c as string) === 'sync_apply_author_drafts')?.[1]).toEqual({ workspaceId: 'ws-default', drafts, myUserId: 'usr_demo' });
    // What this device held before is recorded as its own before the other device's drafts come in.
    expect(cmds.indexOf('changelog_bootstrap')).toBeLessThan(cmds.indexOf('sync_apply_author_drafts'));
    expect(useCollectionStore.getState().nodes.map((n) => n.name).sort()).toEqual(['Orders', 'Refunds']);
    expect(localStorage.getItem('sync_cursor_ws-default')).toBe('2');
  });

  it('publishes the local content as the first version when the server workspace is new and empty', async () => {
    server = (req) => {
      if (req.method === 'POST' && req.path === '/api/workspaces') return { status: 201, body: { id: 'srv-new' } };
      if (req.path.endsWith('/sync/snapshot')) return { status: 200, body: { workspaceId: 'srv-new', version: 1, items: [], mocks: [{ id: 'm' }] } };
      if (req.path.endsWith('/sync/publish')) return { status: 200, body: { published: [], conflicts: [] } };
      return { status: 200, body: { latestSeq: 1, epoch: 1 } };
    };
    expect(await linkPersonalWorkspace(useWorkspaceStore.getState().workspaces[0] as never)).toBe('srv-new');
    expect(cmds).toContain('changelog_bootstrap');
    expect(cmds).not.toContain('sync_import_snapshot');
    expect(http.find((r) => r.path.endsWith('/sync/publish'))?.body).toMatchObject({ message: 'Initial import' });
  });
});

// A teammate publishes while the snapshot is being taken: the server's sequence moves from 9 to 10 with the
// snapshot's answer. The cursor kept is 9, so the next poll asks for what came after it; kept at 10, the
// teammate's change would never come.
describe('the cursor of a workspace taken from the server', () => {
  const racing = (id: string) => {
    let seq = 9;
    return (req: Http) => {
      if (req.method === 'POST' && req.path === '/api/workspaces') return { status: 200, body: { id } };
      if (req.path.endsWith('/sync/snapshot')) {
        seq = 10;
        return { status: 200, body: { ...published, workspaceId: id } };
      }
      if (req.path.endsWith('/sync/status')) return { status: 200, body: { latestSeq: seq, epoch: 4, draftCount: 0 } };
      if (req.method === 'GET' && req.path.endsWith('/sync/drafts')) return { status: 200, body: { changes: [] } };
      return { status: 500, body: { message: `unexpected ${req.method} ${req.path}` } };
    };
  };

  it.each([
    ['pulled into a new local workspace', 'srv-team', () => pullServerWorkspace({ id: 'srv-team', name: 'Team space', teamId: 't1', visibility: 'team' })],
    ['linked with content already on the server', 'ws-default', () => linkPersonalWorkspace(useWorkspaceStore.getState().workspaces[0] as never)],
  ])('is where the server stood before the snapshot when %s', async (_, id, take) => {
    server = racing(id);
    await take();
    expect(cmds).toContain('sync_import_snapshot');
    expect(localStorage.getItem(`sync_cursor_${id}`)).toBe('9');
  });
});

// A workspace pulled from the server while the start-up links the account's team workspaces (a
// pull chosen right after the page loaded): the link step must find the pulled workspace linked
// to the server's, never take it for a local one to create on the server. Created there, the
// device would sync a new empty copy and never ask for the teammates' changes again.
describe('a pull beside the start-up links', () => {
  it('leaves the pulled workspace linked to the server workspace it came from, and makes none', async () => {
    server = (req) => {
      if (req.path.endsWith('/sync/snapshot')) return { status: 200, body: { ...published, workspaceId: 'srv-team' } };
      if (req.path.endsWith('/sync/status')) return { status: 200, body: { latestSeq: 9, epoch: 4, draftCount: 0 } };
      if (req.method === 'POST' && req.path === '/api/teams/t1/workspaces') return { status: 201, body: { id: (req.body as { id: string }).id } };
      return { status: 500, body: { message: `unexpected ${req.method} ${req.path}` } };
    };
    // The link step starts the moment the pulled workspace shows in the list.
    let linking: Promise<void> | null = null;
    const off = useWorkspaceStore.subscribe((s) => {
      if (!linking && s.workspaces.some((w) => w.teamId === 't1')) linking = autoLinkTeamWorkspaces();
    });
    const local = await pullServerWorkspace({ id: 'srv-team', name: 'Team space', teamId: 't1', visibility: 'team' });
    off();
    expect(linking).not.toBeNull();
    await linking;
    expect(http.filter((r) => r.method === 'POST').map((r) => r.path)).toEqual([]);
    expect(localStorage.getItem(`sync_link_${local}`)).toBe('srv-team');
    expect(localStorage.getItem('sync_cursor_srv-team')).toBe('9');
  });
});
