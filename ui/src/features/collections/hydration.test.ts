import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { useAppAuthStore } from '@/features/accounts';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { expectStartupLoad, hydrateOnStart } from './hydration';
import type { Item } from './model/itemData';
import { treeListOf } from './model/treeList.fake';
import { createCollection, createFolder } from './treeActions';
import { useCollectionStore } from './useCollectionStore';

// A bridge with the item and workspace stores in memory; what the start-up
// load asks besides them (the workspace's other stores) has nothing.
function fakeStores() {
  const items = new Map<string, Item>();
  const workspaces: { id: string; name: string; account_id: string | null }[] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'load_workspaces') return workspaces.filter((w) => w.account_id === args.accountId);
    if (cmd === 'save_workspace') {
      const a = args.args as { id: string; name: string; accountId: string | null };
      workspaces.push({ id: a.id, name: a.name, account_id: a.accountId });
      return null;
    }
    if (cmd === 'load_item_tree') return treeListOf([...items.values()].filter((i) => i.workspaceId === args.workspaceId));
    if (cmd === 'save_item') {
      const a = args.args as Item;
      items.set(a.id, { ...items.get(a.id), ...a });
      return null;
    }
    return null;
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return { items };
}

afterEach(() => {
  delete window.__BREVANE__;
  vi.restoreAllMocks();
});

describe('the start-up load of the signed-in account', () => {
  it('keeps a collection and its folder made from clicks before it began, in the account workspace', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = fakeStores();
    useAppAuthStore.setState({ activeAccountId: 'acct' });
    useWorkspaceStore.setState({ activeWorkspaceId: null });
    useCollectionStore.getState().loadNodes([]);
    // The workbench is drawn and takes the clicks; the chain has not reached the load yet.
    expectStartupLoad();
    const making = createCollection();
    const folderMaking = making.then(() => createFolder());
    await Promise.resolve();
    const loading = hydrateOnStart('acct');
    await loading;
    const collection = await making;
    const folder = await folderMaking;

    const ws = useWorkspaceStore.getState().activeWorkspaceId;
    expect(ws).toBeTruthy();
    const store = useCollectionStore.getState();
    expect(store.getNode(collection)).toMatchObject({ name: 'New Collection', parentId: null, workspaceId: ws });
    expect(store.getNode(folder)).toMatchObject({ name: 'New Folder', parentId: collection, workspaceId: ws });
    expect(fake.items.get(collection)).toMatchObject({ workspaceId: ws, parentId: null });
    expect(fake.items.get(folder)).toMatchObject({ workspaceId: ws, parentId: collection });
  });
});
