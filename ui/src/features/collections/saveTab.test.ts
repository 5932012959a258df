import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { CollectionNode, Item } from './model/itemData';
import { saveTab, saveTabIntoFolder } from './requestTabs';
import { resetSaveSyncHooks, setSaveSyncHooks, type ItemConflict } from './saveSync';
import { normalizeCollectionState, useCollectionStore, writeCollectionsCloseRecord, COLLECTIONS_KEY } from './useCollectionStore';
import { useServerConflictStore, type ConflictAnswer } from './useServerConflictStore';

// The explicit save of a request tab against an in-memory item store: with
// no server conflict it writes and syncs; with one it asks, and each answer
// does what it says.

function fakeBridge() {
  const items = new Map<string, Item>();
  const settings = new Map<string, string>();
  const failing = new Set<string>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'get_item') return items.get(args.id as string) ?? null;
    if (cmd === 'save_item') {
      const a = args.args as Item;
      if (failing.has(a.name)) throw 'database or disk is full';
      items.set(a.id, { ...items.get(a.id), ...a });
      return null;
    }
    if (cmd === 'set_settings') {
      settings.set(args.key as string, args.value as string);
      return null;
    }
    if (cmd === 'get_settings') return settings.get(args.key as string) ?? null;
    throw new Error(`unexpected ${cmd}`);
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return { items, settings, invoke, failing, saves: () => invoke.mock.calls.filter((c) => c[0] === 'save_item').map((c) => (c[1] as { args: Item }).args) };
}

const folder: CollectionNode = { id: 'f', parentId: null, workspaceId: 'w', name: 'F', sortOrder: 0, type: 'folder' };
const request: CollectionNode = { id: 'r', parentId: 'f', workspaceId: 'w', name: 'Orders', sortOrder: 0, type: 'request', method: 'GET', tabKind: 'http' };
const conflict = (reason = 'version_mismatch'): ItemConflict => ({
  entityType: 'item',
  entityId: 'r',
  reason,
  myPayload: { name: 'Orders', data: { url: 'mine' } },
  serverPayload: { name: 'Orders v2', data: { url: 'theirs' } },
  serverActorName: 'Sam',
  serverUpdatedAt: new Date().toISOString(),
  name: 'Orders',
});

const tabs = () => useRequestTabsStore.getState();
let hooks: { [k in 'conflictInfo' | 'keepMine' | 'takeServer' | 'syncRun' | 'refreshUnpushed']: ReturnType<typeof vi.fn> };

function openEditedTab(): string {
  const id = tabs().openTab({ kind: 'http', name: 'Orders', collectionId: 'r', method: 'GET', url: 'http://x/orders' });
  tabs().updateTab(id, { url: 'http://x/orders?mine=1' });
  return id;
}

beforeEach(() => {
  registerBuiltinTabKinds();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'W', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
  useCollectionStore.getState().loadNodes([folder, request]);
  for (const t of [...tabs().tabs]) tabs().removeTab(t.id);
  hooks = {
    conflictInfo: vi.fn(async () => null),
    keepMine: vi.fn(async () => {}),
    takeServer: vi.fn(async () => {}),
    syncRun: vi.fn(async () => {}),
    refreshUnpushed: vi.fn(async () => {}),
  };
  setSaveSyncHooks(hooks as never);
});
afterEach(() => {
  resetSaveSyncHooks();
  delete window.__BREVANE__;
});

describe('explicit save of a request tab', () => {
  it('without a conflict writes the tab, clears its mark and starts one sync run; a failed sync still saves', async () => {
    const fake = fakeBridge();
    const id = openEditedTab();
    expect(await saveTab(id)).toBe('saved');
    expect(hooks.conflictInfo).not.toHaveBeenCalled(); // neither stale nor in the conflict list
    expect(fake.saves().map((s) => [s.id, (s.data as { url: string }).url])).toEqual([['r', 'http://x/orders?mine=1']]);
    expect(tabs().dirtyTabIds[id]).toBeUndefined();
    expect(hooks.syncRun).toHaveBeenCalledWith('w');

    hooks.syncRun.mockRejectedValueOnce(new Error('offline'));
    tabs().updateTab(id, { url: 'http://x/again' });
    expect(await saveTab(id)).toBe('saved');
    expect(fake.items.get('r')!.data).toMatchObject({ url: 'http://x/again' });
  });

  it('an unbound tab needs a folder; a tab of a kind that is no item is only marked clean', async () => {
    fakeBridge();
    const loose = tabs().openTab({ kind: 'http', name: 'Loose' });
    expect(await saveTab(loose)).toBe('needs-collection');
    const teams = tabs().openTab({ kind: 'teams', name: 'Teams' });
    expect(await saveTab(teams)).toBe('saved');
  });

  const answers: [ConflictAnswer, string, (fake: ReturnType<typeof fakeBridge>, id: string) => void][] = [
    ['cancel', 'cancelled', (fake, id) => {
      expect(fake.saves()).toHaveLength(0);
      expect(tabs().staleTabIds[id]).toBe(true);
      expect(tabs().dirtyTabIds[id]).toBe(true);
    }],
    ['save-as-new', 'needs-collection', (fake) => expect(fake.saves()).toHaveLength(0)],
    ['overwrite', 'saved', (fake, id) => {
      expect(fake.items.get('r')!.data).toMatchObject({ url: 'http://x/orders?mine=1' });
      expect(hooks.keepMine).toHaveBeenCalledWith('w', 'r');
      expect(hooks.syncRun).toHaveBeenCalledWith('w');
      expect([tabs().staleTabIds[id], tabs().dirtyTabIds[id]]).toEqual([undefined, undefined]);
    }],
    ['use-server', 'saved', (_fake, id) => {
      expect(hooks.takeServer).toHaveBeenCalledWith('w', expect.objectContaining({ entityId: 'r' }));
      // The tab now shows what the server has (written by the adopt), and the tree's node with it.
      expect(tabs().tabs.find((t) => t.id === id)!.url).toBe('http://x/server');
      expect(useCollectionStore.getState().getNode('r')!.name).toBe('Orders v2');
      expect([tabs().staleTabIds[id], tabs().dirtyTabIds[id]]).toEqual([undefined, undefined]);
    }],
  ];

  it.each(answers)('a stale tab asks first; the answer "%s" gives "%s"', async (answer, result, check) => {
    const fake = fakeBridge();
    const id = openEditedTab();
    tabs().markTabStale(id);
    hooks.conflictInfo.mockResolvedValue(conflict());
    hooks.takeServer.mockImplementation(async () => {
      fake.items.set('r', { id: 'r', workspaceId: 'w', parentId: 'f', kind: 'http', name: 'Orders v2', sortOrder: 0, data: { method: 'GET', url: 'http://x/server' } } as Item);
    });
    const saving = saveTab(id);
    await vi.waitFor(() => expect(useServerConflictStore.getState().question).not.toBeNull());
    expect(useServerConflictStore.getState().question!.conflict.name).toBe('Orders');
    useServerConflictStore.getState().answer(answer);
    expect(await saving).toBe(result);
    check(fake, id);
  });

  it('a request deleted on the server: "Delete locally" closes the tab and drops the node', async () => {
    fakeBridge();
    const id = openEditedTab();
    tabs().markTabStale(id);
    hooks.conflictInfo.mockResolvedValue(conflict('deleted_on_server'));
    const saving = saveTab(id);
    await vi.waitFor(() => expect(useServerConflictStore.getState().question).not.toBeNull());
    useServerConflictStore.getState().answer('use-server');
    expect(await saving).toBe('saved');
    expect(tabs().tabs.some((t) => t.id === id)).toBe(false);
    expect(useCollectionStore.getState().getNode('r')).toBeUndefined();
  });

  it('a failing conflict lookup rejects the save and keeps the marks; a second question cancels the first', async () => {
    fakeBridge();
    const id = openEditedTab();
    tabs().markTabStale(id);
    hooks.conflictInfo.mockRejectedValueOnce(new Error('database is locked'));
    await expect(saveTab(id)).rejects.toThrow('database is locked');
    expect([tabs().staleTabIds[id], tabs().dirtyTabIds[id]]).toEqual([true, true]);

    const first = useServerConflictStore.getState().ask(conflict());
    const second = useServerConflictStore.getState().ask(conflict());
    expect(await first).toBe('cancel');
    useServerConflictStore.getState().answer('overwrite');
    expect(await second).toBe('overwrite');
  });
});

describe('the record written at window close', () => {
  it('keeps the dirty marks of nodes that could not be saved, in local storage and the settings table', async () => {
    const fake = fakeBridge();
    useCollectionStore.getState().updateNode('f', { name: 'Edited before the close' });
    const text = await writeCollectionsCloseRecord();
    expect(fake.settings.get(COLLECTIONS_KEY)).toBe(text);
    expect(window.localStorage.getItem(COLLECTIONS_KEY)).toBe(text);
    const back = normalizeCollectionState(JSON.parse(text).state);
    expect(back.dirtyNodeIds).toEqual({ f: true });
    expect(back.nodes.find((n) => n.id === 'f')!.name).toBe('Edited before the close');
  });

  it('writes changes to local storage together, at once when the page goes away, and reads them back as they were', () => {
    useCollectionStore.getState().loadNodes([folder, request]);
    window.dispatchEvent(new Event('pagehide'));
    const before = window.localStorage.getItem(COLLECTIONS_KEY);
    useCollectionStore.getState().updateNode('r', { name: 'Orders, edited' });
    useCollectionStore.getState().updateNode('f', { sortOrder: 3 });
    expect(window.localStorage.getItem(COLLECTIONS_KEY)).toBe(before);
    window.dispatchEvent(new Event('pagehide'));
    const stored = JSON.parse(window.localStorage.getItem(COLLECTIONS_KEY)!);
    // Only the dirty nodes bring their snapshots; a clean node's is the node itself.
    expect(Object.keys(stored.state.savedNodeStates).sort()).toEqual(['f', 'r']);
    const back = normalizeCollectionState(stored.state);
    const now = useCollectionStore.getState();
    expect(back).toEqual({ nodes: now.nodes, dirtyNodeIds: now.dirtyNodeIds, savedNodeStates: now.savedNodeStates });

    useCollectionStore.getState().updateNode('r', { name: 'Orders' });
    window.dispatchEvent(new Event('pagehide'));
    expect(JSON.parse(window.localStorage.getItem(COLLECTIONS_KEY)!).state.savedNodeStates).toEqual({ f: now.savedNodeStates.f });
  });
});

describe('saving an unbound tab as a new request', () => {
  const other: CollectionNode = { id: 'g', parentId: null, workspaceId: 'w', name: 'G', sortOrder: 1, type: 'folder' };
  const sub: CollectionNode = { id: 's', parentId: 'f', workspaceId: 'w', name: 'Sub', sortOrder: 1, type: 'folder' };
  beforeEach(() => useCollectionStore.getState().loadNodes([folder, request, sub, other]));

  const editedUnbound = (over: Record<string, unknown> = {}) => {
    const id = tabs().openTab({ kind: 'graphql', name: 'Books', method: 'POST', url: 'http://x/graphql', ...over });
    tabs().updateTab(id, { url: 'http://x/graphql?v=2' });
    return id;
  };

  it('writes the item at the end of the folder, binds the tab and writes what else waited in that collection', async () => {
    const b = fakeBridge();
    const store = useCollectionStore.getState();
    store.updateNode('s', { name: 'Sub renamed' });
    store.updateNode('g', { name: 'G renamed' });
    const id = editedUnbound();
    await saveTabIntoFolder(id, 'f');
    const tab = tabs().tabs.find((t) => t.id === id)!;
    const saved = b.items.get(tab.collectionId!)!;
    expect(saved).toMatchObject({ parentId: 'f', kind: 'graphql', name: 'Books', sortOrder: 2, workspaceId: 'w' });
    expect((saved.data as { url: string }).url).toBe('http://x/graphql?v=2');
    expect(useCollectionStore.getState().getNode(tab.collectionId!)).toMatchObject({ parentId: 'f', tabKind: 'graphql', method: 'POST' });
    expect(tabs().dirtyTabIds[id]).toBeUndefined();
    // The renamed folder of the same collection is written, the other collection waits for its own autosave.
    expect(b.items.get('s')?.name).toBe('Sub renamed');
    expect(useCollectionStore.getState().dirtyNodeIds).toEqual({ g: true });
  });

  it('a failed save leaves the tab unbound and unsaved and the tree as it was, and says so', async () => {
    const b = fakeBridge();
    b.failing.add('Books');
    const id = editedUnbound();
    const nodes = useCollectionStore.getState().nodes;
    await expect(saveTabIntoFolder(id, 'f')).rejects.toThrow('database or disk is full');
    expect(tabs().tabs.find((t) => t.id === id)?.collectionId).toBeUndefined();
    expect(tabs().dirtyTabIds[id]).toBe(true);
    expect(useCollectionStore.getState().nodes).toEqual(nodes);
    expect(console.error).toHaveBeenCalledWith('Failed to save request:', new Error('database or disk is full'));
  });

  it('ignores a second pick while one saves, no folder, and kinds that cannot be saved', async () => {
    const b = fakeBridge();
    const id = editedUnbound();
    await Promise.all([saveTabIntoFolder(id, 'f'), saveTabIntoFolder(id, 's')]);
    await saveTabIntoFolder(editedUnbound(), null);
    await saveTabIntoFolder(tabs().openTab({ kind: 'console' }), 'f');
    expect(b.saves().map((a) => a.parentId)).toEqual(['f']);
  });
});
