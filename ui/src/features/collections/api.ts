import { invoke } from '@/platform/invoke';
import type { SaveWorkspaceArgs } from '@/platform/commands.gen';
import type { Item, SaveItemArgs, TreeList } from './model/itemData';

// The native item commands, one function each; the only file of the
// collections feature that reaches them.

export const itemApi = {
  loadItems: (workspaceId: string) => (invoke('load_items', { workspaceId }) as Promise<Item[]>),
  loadItemTree: (workspaceId: string) => (invoke('load_item_tree', { workspaceId }) as Promise<TreeList>),
  getItem: (id: string) => (invoke('get_item', { id }) as Promise<Item | null>),
  saveItem: (args: SaveItemArgs) => invoke('save_item', { args }),
  saveItems: (args: SaveItemArgs[]) => invoke('save_items', { args }),
  deleteItem: (id: string) => invoke('delete_item', { id }),
  deleteItemSubtree: (id: string) => invoke('delete_item_subtree', { id }),
  duplicateItem: (id: string, newId: string, newParentId: string | null, name: string) =>
    invoke('duplicate_item', { id, newId, newParentId, name }),
};

export const workspaceApi = {
  loadWorkspaces: (accountId: string | null) => invoke('load_workspaces', { accountId }),
  saveWorkspace: (args: SaveWorkspaceArgs) => invoke('save_workspace', { args }),
};
