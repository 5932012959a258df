import { describe, expect, it } from 'vitest';
import type { CollectionNode, Item } from './itemData';
import {
  childrenOf,
  collectionRow,
  dropPlaceFor,
  moveInTree,
  nodeSnapshot,
  nodesFromRows,
  requestRowFromItem,
  rootIdOf,
  snapshotsEqual,
} from './tree';

const folder = (id: string, parentId: string | null, sortOrder = 0): CollectionNode => ({
  id,
  parentId,
  name: id,
  sortOrder,
  type: 'folder',
});
const req = (id: string, parentId: string | null, sortOrder = 0): CollectionNode => ({
  id,
  parentId,
  name: id,
  sortOrder,
  type: 'request',
});
const order = (nodes: CollectionNode[], parent: string | null) =>
  childrenOf(nodes, parent).map((n) => `${n.id}${n.sortOrder}`);

describe('tree from items', () => {
  const items: Item[] = [
    { id: 'c', workspaceId: 'w', parentId: null, kind: 'folder', name: 'C', sortOrder: 0, data: {
      description: 'doc', auth: { authType: 'bearer', bearerToken: 't' },
      variables: [{ key: 'host', value: 'h', sortOrder: 0, enabled: true, secret: false }],
      scripts: [{ scriptType: 'global', content: 'x' }],
      settings: { http: { verifySsl: false, junk: {} }, ws: { only: {} } },
    } },
    { id: 'r', workspaceId: 'w', parentId: 'c', kind: ' GraphQL ', name: 'R', sortOrder: 1, data: { method: ' post ' } },
    { id: 'b', workspaceId: 'w', parentId: 'c', kind: 'http', name: 'B', sortOrder: 1, data: { method: '  ' } },
    { id: 'orphan', workspaceId: 'w', parentId: 'gone', kind: 'http', name: 'O', sortOrder: 0, data: {} },
  ];
  const nodes = nodesFromRows(items.map(collectionRow));

  it('maps folders with their members and requests with method and kind', () => {
    expect(nodes[0]).toEqual({
      id: 'c', parentId: null, workspaceId: 'w', name: 'C', sortOrder: 0, type: 'folder', description: 'doc',
      auth: { authType: 'bearer', bearerToken: 't' },
      variables: [{ id: undefined, key: 'host', value: 'h', sortOrder: 0, enabled: true, secret: false, description: undefined }],
      scripts: [{ scriptType: 'global', content: 'x' }],
      settings: { http: { verifySsl: false } },
    });
    expect(nodes[1]).toMatchObject({ type: 'request', method: 'POST', tabKind: 'graphql' });
    expect(nodes[2].method).toBeUndefined();
  });

  it('keeps load order for equal sort orders and never shows orphans', () => {
    expect(order(nodes, 'c')).toEqual(['r1', 'b1']);
    expect(childrenOf(nodes, 'gone')).toEqual([]);
    expect(childrenOf(nodes, null).map((n) => n.id)).toEqual(['c']);
  });

  it('finds the root, and null when a parent is missing or the chain loops', () => {
    const cyc = [...nodes, req('x', 'y'), req('y', 'x')];
    const byId = new Map(cyc.map((n) => [n.id, n]));
    expect(rootIdOf(byId, 'c')).toBe('c');
    expect(rootIdOf(byId, 'r')).toBe('c');
    expect(rootIdOf(byId, 'orphan')).toBeNull();
    expect(rootIdOf(byId, 'x')).toBeNull();
  });

  it('reads a full request row with positional ids and defaults', () => {
    const row = requestRowFromItem({
      id: 'i', workspaceId: 'w', parentId: 'p', kind: 'http', name: 'n', sortOrder: 0,
      data: { method: '', headers: [{ key: 'A', value: '1', enabled: true, sortOrder: 0 }], auth: { authType: 'basic' } },
    });
    expect(row).toMatchObject({ method: 'GET', url: '', body_type: 'none', collection_id: 'p', protocol: 'http' });
    expect((row.headers as { id: string }[])[0].id).toBe('i:h:0');
    expect(row.auth).toMatchObject({ id: 'i:auth', auth_type: 'basic', bearer_token: null });
    const lt = requestRowFromItem({ id: 'l', workspaceId: 'w', parentId: null, kind: 'loadtest', name: 'l', sortOrder: 0,
      data: { method: 'PUT', url: 'u', users: 3 } });
    expect([lt.method, lt.url, lt.body]).toEqual(['PUT', 'u', '{"users":3}']);
  });
});

describe('moves', () => {
  const abcd = () => [folder('f', null), req('A', 'f', 0), req('B', 'f', 1), req('C', 'f', 2), req('D', 'f', 3)];

  it.each([
    ['A on the lower half of C', 'A', 'C', 0.7, ['B0', 'C1', 'A2', 'D3']],
    ['D on the upper half of A', 'D', 'A', 0.2, ['D0', 'A1', 'B2', 'C3']],
    ['A on the upper half of B (no change in order)', 'A', 'B', 0.1, ['A0', 'B1', 'C2', 'D3']],
  ])('%s', (_l, drag, over, fraction, expected) => {
    const nodes = abcd();
    const place = dropPlaceFor(nodes, drag, over, fraction)!;
    expect(order(moveInTree(nodes, drag, place.parentId, place.position), 'f')).toEqual(expected);
  });

  it('drops before a gapped sibling directly before it', () => {
    const nodes = [folder('f', null), req('a', 'f', 0), req('b', 'f', 5), req('c', 'f', 9), req('x', null, 1)];
    const place = dropPlaceFor(nodes, 'x', 'b', 0.1)!;
    expect(order(moveInTree(nodes, 'x', place.parentId, place.position), 'f')).toEqual(['a0', 'x1', 'b2', 'c3']);
  });

  it('folders: upper part is before, the rest is inside at the end', () => {
    const nodes = [folder('f', null, 0), folder('g', null, 1), req('r', 'g', 0), req('s', null, 2)];
    expect(dropPlaceFor(nodes, 's', 'g', 0.3)).toEqual({ parentId: null, position: 1 });
    expect(dropPlaceFor(nodes, 's', 'g', 0.5)).toEqual({ parentId: 'g', position: 1 });
    expect(dropPlaceFor(nodes, 's', 's', 0.5)).toBeNull();
  });

  it('renumbers the old parent and refuses a move into the own subtree', () => {
    const nodes = [folder('p', null), folder('q', 'p', 0), folder('gc', 'q', 0), req('a', 'p', 1), req('b', 'p', 2)];
    expect(moveInTree(nodes, 'p', 'gc', 0)).toBe(nodes);
    expect(moveInTree(nodes, 'q', 'q', 0)).toBe(nodes);
    const moved = moveInTree(nodes, 'a', 'gc', 99);
    expect(order(moved, 'p')).toEqual(['q0', 'b1']);
    expect(order(moved, 'gc')).toEqual(['a0']);
    expect(moved[0]).toBe(nodes[0]);
  });

  it('moving the last of three to position 0', () => {
    const nodes = [folder('p', null), req('a', 'p', 0), req('b', 'p', 1), req('c', 'p', 2)];
    expect(order(moveInTree(nodes, 'c', 'p', 0), 'p')).toEqual(['c0', 'a1', 'b2']);
  });
});

describe('dirty snapshots', () => {
  it('treats empty lists, null, absent and empty text alike', () => {
    const a = { ...folder('f', null), variables: [], description: '' };
    const b = { ...folder('f', null) };
    expect(snapshotsEqual(nodeSnapshot(a), nodeSnapshot(b))).toBe(true);
    expect(snapshotsEqual(nodeSnapshot({ ...b, name: 'x' }), nodeSnapshot(b))).toBe(false);
  });

  it('holds what JSON keeps of every tracked field, copied apart from the node', () => {
    const node = {
      ...folder('f', 'p'),
      sortOrder: Number.NaN,
      description: undefined,
      auth: { authType: 'basic', basicUsername: 'u', bearerToken: undefined },
      variables: [{ key: 'k', value: 'v', sortOrder: 0, enabled: true, secret: false }],
      settings: { timeoutMs: 5 },
    } as unknown as CollectionNode;
    const snap = nodeSnapshot(node);
    const tracked = ['name', 'description', 'auth', 'variables', 'scripts', 'settings', 'parentId', 'sortOrder'] as const;
    expect(snap).toEqual(JSON.parse(JSON.stringify(Object.fromEntries(tracked.map((k) => [k, node[k] ?? null])))));
    node.auth!.basicUsername = 'changed';
    node.variables![0].value = 'changed';
    expect(snap.auth).toEqual({ authType: 'basic', basicUsername: 'u' });
    expect((snap.variables as { value: string }[])[0].value).toBe('v');
  });
});
