// Opening a workspace of 10,050 items: turning the stored items into tree
// nodes, then the flat row list the virtualised tree draws (everything
// expanded, the worst case). Run with `npx vitest bench`; it is not part of
// the test run.
import { bench, describe } from 'vitest';
import { collectionRowsFromItems, nodesFromRows } from './model/tree';
import { visibleRows } from './components/CollectionTree';
import type { Item } from './model/itemData';

function workspace(): Item[] {
  const items: Item[] = [];
  const add = (id: string, parentId: string | null, kind: string, sortOrder: number, data: Item['data'] = {}) =>
    items.push({ id, workspaceId: 'ws', parentId, kind, name: id, sortOrder, data });
  for (let c = 0; c < 50; c++) {
    add(`c${c}`, null, 'folder', c, { auth: { authType: 'none' } });
    for (let f = 0; f < 10; f++) {
      add(`c${c}f${f}`, `c${c}`, 'folder', f, { auth: { authType: 'inherit' } });
      for (let r = 0; r < 19; r++)
        add(`c${c}f${f}r${r}`, `c${c}f${f}`, 'http', r, { method: 'GET', url: `https://api.example.com/${c}/${f}/${r}`, headers: [{ key: 'Accept', value: '*/*', enabled: true }] });
    }
  }
  return items;
}

const items = workspace();
const nodes = nodesFromRows(collectionRowsFromItems(items));
const allFolders = new Set(nodes.filter((n) => n.type === 'folder').map((n) => n.id));

describe(`tree of ${items.length} items`, () => {
  bench('items to nodes', () => {
    nodesFromRows(collectionRowsFromItems(items));
  });
  bench('visible rows, all folders open', () => {
    visibleRows(nodes, allFolders, 'ws');
  });
  bench('visible rows, collections closed', () => {
    visibleRows(nodes, new Set(), 'ws');
  });
});
