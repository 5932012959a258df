import { TREE_LIST_FIELDS, type TreeItem, type TreeList } from './itemData';

/** The tree list the native store answers for these items (for the tests' stand-in bridges). */
export const treeListOf = (items: readonly TreeItem[]): TreeList => ({
  fields: [...TREE_LIST_FIELDS],
  rows: items.map((i) => [
    i.id,
    i.parentId,
    i.kind,
    i.name,
    i.sortOrder,
    i.kind === 'folder' ? i.data : null,
    i.kind !== 'folder' && typeof i.data.method === 'string' ? i.data.method : null,
  ]),
});
