import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { itemApi } from './api';
import { treeItemsFromList, type CollectionNode, type Item, type SaveItemArgs, type TreeItem } from './model/itemData';
import { collectionRowsFromItems, nodesFromItems, requestRowFromItem } from './model/tree';

// The UI's only road to the item commands, and the read views built on them.

const asError = (err: unknown) => (err instanceof Error ? err : new Error(String(err)));
const call = async <T,>(p: Promise<T>): Promise<T> => {
  try {
    return await p;
  } catch (err) {
    throw asError(err);
  }
};

export const itemService = {
  loadItems: (workspaceId: string) => call(itemApi.loadItems(workspaceId)),
  /** The items as far as the tree draws them (see `TreeItem`): one answer a fraction of the size of `loadItems`. */
  loadItemTree: async (workspaceId: string): Promise<TreeItem[]> => treeItemsFromList(workspaceId, await call(itemApi.loadItemTree(workspaceId))),
  getItem: async (id: string) => (await call(itemApi.getItem(id))) ?? null,
  saveItem: async (item: SaveItemArgs) => {
    await call(itemApi.saveItem(item));
  },
  saveItems: async (items: SaveItemArgs[]) => {
    await call(itemApi.saveItems(items));
  },
  deleteItem: async (id: string) => {
    await call(itemApi.deleteItem(id));
  },
  deleteItemSubtree: async (id: string) => {
    await call(itemApi.deleteItemSubtree(id));
  },
  duplicateItem: async (id: string, newId: string, newParentId: string | null, name: string) => {
    await call(itemApi.duplicateItem(id, newId, newParentId, name));
  },
};

export async function loadCollections(workspaceId: string) {
  return collectionRowsFromItems(await itemService.loadItems(workspaceId));
}

export async function getRequest(id: string) {
  const item: Item | null = await itemService.getItem(id);
  return item ? requestRowFromItem(item) : null;
}

export async function loadCollectionTree(workspaceId?: string | null): Promise<CollectionNode[]> {
  const ws = workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId;
  if (!ws) return [];
  return nodesFromItems(await itemService.loadItemTree(ws));
}
