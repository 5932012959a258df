import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import {
  AUTOSAVE_DELAY_MS,
  flushCollectionAutosaves,
  startCollectionAutosave,
  stopCollectionAutosave,
  useNodeSaveStatusStore,
} from './collectionAutosave';
import type { CollectionNode, Item } from './model/itemData';
import { useCollectionStore } from './useCollectionStore';
import { createCollection, createFolder, deleteNodeTree } from './treeActions';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { collectionsAccountParticipant, reloadCollectionTree } from './hydration';
import { useAppAuthStore } from '@/features/accounts';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { treeListOf } from './model/treeList.fake';
import { startTabAutosave, TAB_AUTOSAVE_MS } from './requestTabs';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';

// A bridge that keeps items in memory and lets a test hold a command open.
function fakeItems() {
  const items = new Map<string, Item>();
  const workspaces: { id: string; name: string; account_id: string | null }[] = [];
  const gates: { cmd: string; release: () => void }[] = [];
  let failNext = 0;
  const holds = new Set<string>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (holds.has(cmd)) await new Promise<void>((release) => gates.push({ cmd, release }));
    if (cmd === 'get_item') return items.get(args.id as string) ?? null;
    if (cmd === 'load_item_tree') return treeListOf([...items.values()].filter((i) => i.workspaceId === args.workspaceId));
    if (cmd === 'load_workspaces') return workspaces.filter((w) => w.account_id === args.accountId);
    if (cmd === 'save_workspace') {
      const a = args.args as { id: string; name: string; accountId: string | null };
      workspaces.push({ id: a.id, name: a.name, account_id: a.accountId });
      return null;
    }
    if (cmd === 'get_settings') return null;
    if (cmd === 'set_settings') return null;
    if (cmd === 'save_item') {
      if (failNext > 0) {
        failNext--;
        throw 'disk is full';
      }
      const a = args.args as Item;
      items.set(a.id, { ...items.get(a.id), ...a });
      return null;
    }
    if (cmd === 'delete_item_subtree') {
      // As the item store does it: the item and all below it there, whatever the page shows.
      const gone = new Set([args.id as string]);
      for (let grew = true; grew; ) {
        grew = false;
        for (const i of items.values())
          if (i.parentId && gone.has(i.parentId) && !gone.has(i.id)) {
            gone.add(i.id);
            grew = true;
          }
      }
      for (const id of gone) items.delete(id);
      return null;
    }
    throw new Error(`unexpected ${cmd}`);
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return {
    items,
    invoke,
    hold: (cmd: string) => holds.add(cmd),
    // 'reverse': the store takes the held calls newest first, as a busy
    // program may when two are in flight at once.
    release: (order: 'sent' | 'reverse' = 'sent') => {
      holds.clear();
      const held = gates.splice(0);
      (order === 'reverse' ? held.reverse() : held).forEach((g) => g.release());
    },
    failTimes: (n: number) => (failNext = n),
    saves: () => invoke.mock.calls.filter((c) => c[0] === 'save_item').map((c) => (c[1] as { args: Item }).args),
  };
}

const folder: CollectionNode = { id: 'f', parentId: null, workspaceId: 'w', name: 'F', sortOrder: 0, type: 'folder' };
const request: CollectionNode = { id: 'r', parentId: 'f', workspaceId: 'w', name: 'R', sortOrder: 0, type: 'request', tabKind: 'graphql' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  useCollectionStore.getState().loadNodes([folder, request]);
  startCollectionAutosave();
});
afterEach(() => {
  stopCollectionAutosave();
  vi.useRealTimers();
  delete window.__BREVANE__;
});

const store = () => useCollectionStore.getState();

// A stored item of the tree (a request's data holds its URL).
const item = (id: string, parentId: string | null, kind: string) =>
  ({ id, workspaceId: 'w', parentId, kind, name: id, sortOrder: 0, data: kind === 'http' ? { url: `http://x/${id}` } : {}, createdAt: 0, updatedAt: 0 }) as Item;

/** Folder f with its request r stored and in the tree, r open in a tab, and the tabs' autosave running. */
function requestOpenInTab() {
  registerBuiltinTabKinds();
  startTabAutosave();
  const fake = fakeItems();
  for (const i of [item('f', null, 'folder'), item('r', 'f', 'http')]) fake.items.set(i.id, i);
  store().loadNodes([folder, { ...request, tabKind: 'http' }]);
  const tab = useRequestTabsStore.getState().openTab({ kind: 'http', name: 'R', collectionId: 'r', method: 'GET', url: 'http://x/r' });
  return { fake, tab };
}

describe('node autosave', () => {
  it('saves once, 600 ms after the last change, and clears the mark', async () => {
    const fake = fakeItems();
    store().updateNode('f', { name: 'A' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100);
    store().updateNode('f', { name: 'B' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(fake.saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.saves().map((s) => [s.kind, s.name])).toEqual([['folder', 'B']]);
    expect(store().dirtyNodeIds).toEqual({});
  });

  it('a change made while the item is read is saved, not lost', async () => {
    const fake = fakeItems();
    fake.items.set('r', { ...request, kind: 'graphql', data: { url: 'u' } } as unknown as Item);
    fake.hold('get_item');
    store().updateNode('r', { name: 'first' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    store().updateNode('r', { name: 'second' });
    fake.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.saves()[0]).toMatchObject({ name: 'second', kind: 'graphql', data: { url: 'u' } });
    expect(fake.items.get('r')!.name).toBe('second');
  });

  it('a change during the write keeps the node dirty and queues one more save behind it', async () => {
    const fake = fakeItems();
    fake.hold('save_item');
    store().updateNode('f', { name: 'one' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    store().updateNode('f', { name: 'two' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS); // the second timer fires while the first save runs
    expect(fake.saves()).toHaveLength(1);
    expect(store().dirtyNodeIds.f).toBe(true);
    fake.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.saves().map((s) => s.name)).toEqual(['one', 'two']);
    expect(fake.items.get('f')!.name).toBe('two');
    expect(store().dirtyNodeIds).toEqual({});
  });

  it('a failed save is shown and retried without a further change', async () => {
    const fake = fakeItems();
    fake.failTimes(2);
    store().updateNode('f', { name: 'X' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(useNodeSaveStatusStore.getState().failed).toEqual({ f: 'disk is full' });
    await vi.advanceTimersByTimeAsync(1000); // first retry fails too
    expect(fake.saves()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(fake.saves()).toHaveLength(2); // the pause grows
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.items.get('f')!.name).toBe('X');
    expect(useNodeSaveStatusStore.getState().failed).toEqual({});
    expect(store().dirtyNodeIds).toEqual({});
  });

  it('a request whose item is missing is saved with its kind and empty data; flush saves at once', async () => {
    const fake = fakeItems();
    store().updateNode('r', { name: 'renamed' });
    await flushCollectionAutosaves();
    expect(fake.saves()).toEqual([
      { id: 'r', workspaceId: 'w', parentId: 'f', sortOrder: 0, name: 'renamed', kind: 'graphql', data: {} },
    ]);
  });
});

describe('a new collection renamed while its first save runs', () => {
  it('keeps the rename marked, and the autosave writes it', async () => {
    const fake = fakeItems();
    fake.hold('save_item');
    const creating = createCollection();
    const id = store().nodes[store().nodes.length - 1].id;
    store().updateNode(id, { name: 'Orders API' });
    fake.release();
    await creating;
    expect(store().dirtyNodeIds[id]).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.items.get(id)!.name).toBe('Orders API');
    expect(store().dirtyNodeIds[id]).toBeUndefined();
  });
});

describe('a new collection or folder the store does not take', () => {
  it.each([
    ['collection', () => createCollection(), 'The collection "New Collection"'],
    ['folder', () => createFolder('f'), 'The folder "New Folder"'],
  ])('leaves the tree again and says on screen what was not stored (%s)', async (_kind, create, what) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = fakeItems();
    fake.failTimes(1);
    const before = store().nodes.map((n) => n.id);
    const id = await create();
    expect(store().getNode(id)).toBeUndefined();
    expect(store().nodes.map((n) => n.id)).toEqual(before);
    expect(useNotificationStore.getState().notification).toMatchObject({ severity: 'error', message: `${what} was not stored: disk is full. Nothing was added.` });
    // Nothing is left for the autosave to write later.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(fake.items.has(id)).toBe(false);
  });
});

describe('writes of one item', () => {
  it('wait for each other, so a rename flushed while the first save runs is what the store keeps', async () => {
    const fake = fakeItems();
    fake.hold('save_item');
    const creating = createCollection();
    const id = store().nodes[store().nodes.length - 1].id;
    store().updateNode(id, { name: 'Orders API' });
    // Publishing flushes the autosave at once, while the first save is still out.
    const flushing = flushCollectionAutosaves();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.saves().map((s) => s.name)).toEqual(['New Collection']);
    fake.release('reverse');
    await creating;
    await flushing;
    expect(fake.saves().map((s) => s.name)).toEqual(['New Collection', 'Orders API']);
    expect(fake.items.get(id)!.name).toBe('Orders API');
    expect(store().dirtyNodeIds[id]).toBeUndefined();
  });
});

describe('a folder deleted right after a move', () => {
  // "due": the move's autosave had come due and was on its way (held, as on a
  // busy machine) when the delete was asked for; otherwise it had not yet.
  const cases = [
    // A request dragged into the folder goes with it, not back to where it was.
    { what: 'moved in', from: 'g', to: 'f', due: false, left: ['g'] },
    { what: 'moved in', from: 'g', to: 'f', due: true, left: ['g'] },
    // One dragged out stays, with its data, rather than going with the folder it left.
    { what: 'moved out', from: 'f', to: 'g', due: true, left: ['g', 'r'] },
  ];
  for (const c of cases)
    it(`takes a request ${c.what} as the tree shows it (its save ${c.due ? 'on its way' : 'not yet due'})`, async () => {
      const fake = fakeItems();
      for (const i of [item('f', null, 'folder'), item('g', null, 'folder'), item('r', c.from, 'http')]) fake.items.set(i.id, i);
      store().loadNodes([folder, { ...folder, id: 'g', name: 'G', sortOrder: 1 }, { ...request, parentId: c.from, tabKind: 'http' }]);
      store().moveNode('r', c.to, 0);
      if (c.due) {
        fake.hold('get_item');
        await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
      }
      const deleting = deleteNodeTree(store().getNode('f')!);
      await vi.advanceTimersByTimeAsync(0);
      fake.release();
      await deleting;
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
      expect([...fake.items.keys()].sort()).toEqual(c.left);
      if (c.left.includes('r')) expect(fake.items.get('r')).toMatchObject({ parentId: 'g', data: { url: 'http://x/r' } });
      expect(store().nodes.map((n) => n.id).sort()).toEqual(c.left);
    });

  it('does not write a request of the folder back when its tab\'s autosave was on its way', async () => {
    const { fake, tab } = requestOpenInTab();
    useRequestTabsStore.getState().updateTab(tab, { url: 'http://x/r?page=2' });
    fake.hold('save_item');
    await vi.advanceTimersByTimeAsync(TAB_AUTOSAVE_MS);
    const deleting = deleteNodeTree(store().getNode('f')!);
    await vi.advanceTimersByTimeAsync(0);
    fake.release();
    await deleting;
    await vi.advanceTimersByTimeAsync(TAB_AUTOSAVE_MS);
    expect([...fake.items.keys()]).toEqual([]);
    expect(useRequestTabsStore.getState().tabs.filter((t) => t.id === tab)).toEqual([]);
  });
});

describe('tab autosave', () => {
  it('writes a burst of keys once, the last of them, a pause after the last key, and sets a timer per pause rather than per key', async () => {
    const { fake, tab } = requestOpenInTab();
    const saves = () => fake.invoke.mock.calls.filter(([cmd]) => cmd === 'save_item').map(([, a]) => (a as { args: Item }).args.data.url);
    // The timers the tab autosave sets, told from the others (the stores' own writes) by where they are set.
    let timers = 0;
    const setTimer = globalThis.setTimeout;
    vi.spyOn(globalThis, 'setTimeout').mockImplementation(((run: () => void, ms?: number) => {
      if (new Error().stack?.includes('requestTabs.ts')) timers++;
      return setTimer(run, ms);
    }) as typeof setTimeout);
    const typed = 'http://x/r/orders?page=2';
    const every = TAB_AUTOSAVE_MS / 6;
    for (let i = 'http://x/r'.length + 1; i <= typed.length; i++) {
      useRequestTabsStore.getState().updateTab(tab, { url: typed.slice(0, i) });
      await vi.advanceTimersByTimeAsync(every);
    }
    const keys = typed.length - 'http://x/r'.length;
    expect(saves()).toEqual([]);
    expect(timers).toBeGreaterThan(0);
    expect(timers).toBeLessThanOrEqual(Math.ceil((keys * every) / TAB_AUTOSAVE_MS) + 1);
    await vi.advanceTimersByTimeAsync(TAB_AUTOSAVE_MS - every - 1);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(saves()).toEqual([typed]));
    await vi.waitFor(() => expect(useRequestTabsStore.getState().dirtyTabIds[tab]).toBeUndefined());
    // A key and then the tab closed before its save comes due: nothing more is written.
    useRequestTabsStore.getState().updateTab(tab, { url: `${typed}&x=1` });
    useRequestTabsStore.getState().removeTab(tab);
    await vi.advanceTimersByTimeAsync(TAB_AUTOSAVE_MS * 2);
    expect(saves()).toEqual([typed]);
  });
});

describe('a request moved while its tab is written', () => {
  it('keeps the move: the tab\'s write neither undoes it nor marks it saved', async () => {
    registerBuiltinTabKinds();
    startTabAutosave();
    const fake = fakeItems();
    const g = { ...folder, id: 'g', name: 'G', sortOrder: 1 };
    for (const n of [folder, g]) fake.items.set(n.id, { ...n, kind: 'folder', data: {} } as unknown as Item);
    fake.items.set('r', { ...request, kind: 'http', data: { url: 'http://x/r' } } as unknown as Item);
    store().loadNodes([folder, g, { ...request, tabKind: 'http' }]);
    const tabs = useRequestTabsStore.getState();
    const tab = tabs.openTab({ kind: 'http', name: 'R', collectionId: 'r', method: 'GET', url: 'http://x/r' });
    // A rename reaches the open tab too, whose autosave then writes the item.
    store().updateNode('r', { name: 'Renamed' });
    tabs.updateTab(tab, { name: 'Renamed' });
    fake.hold('save_item');
    await vi.advanceTimersByTimeAsync(TAB_AUTOSAVE_MS);
    // Dragged into g while those writes are on their way.
    store().moveNode('r', 'g', 0);
    fake.release();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await flushCollectionAutosaves();
    expect(fake.items.get('r')).toMatchObject({ parentId: 'g', name: 'Renamed', data: { url: 'http://x/r' } });
    expect(store().dirtyNodeIds).toEqual({});
  });
});

describe('collection store', () => {
  it('a name changed and changed back is clean; a move marks the renumbered siblings', () => {
    store().updateNode('f', { name: 'other' });
    expect(store().dirtyNodeIds.f).toBe(true);
    store().updateNode('f', { name: 'F' });
    expect(store().dirtyNodeIds.f).toBeUndefined();
    const g = store().addNode({ parentId: null, name: 'G', sortOrder: 1, type: 'folder' });
    expect(store().getNode(g)!.workspaceId).toBe(null);
    store().moveNode('r', g, 0);
    expect(Object.keys(store().dirtyNodeIds)).toEqual(['r']);
    store().removeNode(g);
    expect(store().nodes.map((n) => n.id)).toEqual(['f']);
    expect(store().dirtyNodeIds).toEqual({});
  });
});

describe('the tree read from the item store', () => {
  const item = (id: string, parentId: string | null, name: string, kind = 'folder', sortOrder = 0) =>
    ({ id, workspaceId: 'w', parentId, kind, name, sortOrder, data: {}, createdAt: 0, updatedAt: 0 }) as Item;
  const shape = () => store().nodes.map((n) => `${n.id}:${n.name}@${n.parentId ?? '-'}`).sort();
  beforeEach(() => useWorkspaceStore.setState({ activeWorkspaceId: 'w' }));

  it('keeps what changed while the answer was on its way, and takes the rest from the answer', async () => {
    const fake = fakeItems();
    stopCollectionAutosave();
    const nodes = (['a', 'b', 'c', 'stale'] as const).map((id, i) => ({ ...folder, id, name: id.toUpperCase(), sortOrder: i }));
    store().loadNodes(nodes);
    // The store holds a, b and c, a newer name of stale, and one more from elsewhere; a was deleted there.
    for (const i of [item('b', null, 'B'), item('c', null, 'C'), item('stale', null, 'Fresh'), item('other', null, 'Other')]) fake.items.set(i.id, i);
    fake.hold('load_item_tree');
    const loading = reloadCollectionTree();
    await vi.advanceTimersByTimeAsync(0);
    // Meanwhile here: b renamed, c deleted, a new collection made.
    store().updateNode('b', { name: 'B2' });
    store().removeNode('c');
    const made = store().addNode({ parentId: null, name: 'New Collection', type: 'folder', sortOrder: 9 });
    fake.release();
    await loading;
    expect(shape()).toEqual(['b:B2@-', `${made}:New Collection@-`, 'other:Other@-', 'stale:Fresh@-'].sort());
    expect(store().dirtyNodeIds).toEqual({ b: true });
  });

  it('does not undo an edit the page kept unsaved over a reload, and saves it', async () => {
    const fake = fakeItems();
    stopCollectionAutosave();
    for (const i of [item('f', null, 'F'), item('g', null, 'G', 'folder', 1), item('r', 'f', 'R', 'http')]) fake.items.set(i.id, i);
    // What the page's own copy held at the reload: r moved into g, not yet written.
    store().loadNodes([folder, { ...folder, id: 'g', name: 'G', sortOrder: 1 }, { ...request, tabKind: 'http' }]);
    store().moveNode('r', 'g', 0);
    expect(store().dirtyNodeIds).toEqual({ r: true });
    await reloadCollectionTree();
    expect(store().getNode('r')!.parentId).toBe('g');
    startCollectionAutosave();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.items.get('r')!.parentId).toBe('g');
    expect(store().dirtyNodeIds).toEqual({});
  });
});

describe('a collection made while the signed-in account is still being loaded', () => {
  afterEach(() => useAppAuthStore.setState({ activeAccountId: null }));

  it('waits for the tree of the account and goes into its workspace instead of vanishing with the load', async () => {
    const fake = fakeItems();
    stopCollectionAutosave();
    // The signed-out tree was loaded; then the account signs in and its switch is under way.
    await collectionsAccountParticipant.load(null, () => true);
    useAppAuthStore.setState({ activeAccountId: 'acct' });
    const making = createCollection();
    await vi.advanceTimersByTimeAsync(0);
    expect(store().nodes.filter((n) => n.name === 'New Collection')).toEqual([]);
    fake.hold('load_workspaces');
    collectionsAccountParticipant.reset();
    const loading = collectionsAccountParticipant.load('acct', () => true);
    await vi.advanceTimersByTimeAsync(0);
    fake.release();
    await loading;
    const id = await making;
    const ws = useWorkspaceStore.getState().activeWorkspaceId;
    expect(ws).toBeTruthy();
    expect(store().getNode(id)).toMatchObject({ name: 'New Collection', workspaceId: ws });
    expect(fake.items.get(id)).toMatchObject({ workspaceId: ws });
  });
});
