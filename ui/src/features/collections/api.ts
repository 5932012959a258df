import { invoke } from '@/platform/invoke';
import type { Item, SaveItemArgs, TreeList } from './model/itemData';

// The native item commands, one function each; the only file of the
// collections feature that reaches them.

export const itemApi = {
  loadItems: (workspaceId: string) => invoke<Item[]>('load_items', { workspaceId }),
  loadItemTree: (workspaceId: string) => invoke<TreeList>('load_item_tree', { workspaceId }),
  getItem: (id: string) => invoke<Item | null>('get_item', { id }),
  saveItem: (args: SaveItemArgs) => invoke<null>('save_item', { args }),
  saveItems: (args: SaveItemArgs[]) => invoke<null>('save_items', { args }),
  deleteItem: (id: string) => invoke<null>('delete_item', { id }),
  deleteItemSubtree: (id: string) => invoke<null>('delete_item_subtree', { id }),
  duplicateItem: (id: string, newId: string, newParentId: string | null, name: string) =>
    invoke<null>('duplicate_item', { id, newId, newParentId, name }),
};
