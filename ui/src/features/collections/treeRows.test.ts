import { describe, expect, it } from 'vitest';
import type { CollectionNode } from './model/itemData';
import { visibleRows } from './components/CollectionTree';
import { registerTreeChildRows, useTreeChildRows, type TreeChildRows } from './treeRows';
import { renderHook, act } from '@testing-library/react';

// Rows that other areas hang under requests: an expander only where there
// are some, shown one level deeper only while the request is expanded.

const node = (id: string, parentId: string | null, type: 'folder' | 'request', sortOrder = 0): CollectionNode => ({ id, parentId, name: id, sortOrder, type });
const nodes = [node('c', null, 'folder'), node('r1', 'c', 'request', 0), node('r2', 'c', 'request', 1)];
const extra = (...keys: string[]) => keys.map((key) => ({ key, render: () => key }));

describe('child rows of the tree', () => {
  it.each([
    ['collapsed request', ['c'], ['c:0', 'r1:1+', 'r2:1']],
    ['expanded request', ['c', 'r1'], ['c:0', 'r1:1+', 'r1/s1:2', 'r1/s2:2', 'r2:1']],
    ['collapsed parent hides them', ['r1'], ['c:0']],
  ])('%s', (_name, expanded, want) => {
    const rows = visibleRows(nodes, new Set(expanded), null, { r1: extra('s1', 's2'), c: extra('never-under-a-folder') });
    expect(rows.map((r) => (r.child ? `${r.node.id}/${r.child.key}:${r.depth}` : `${r.node.id}:${r.depth}${r.node.type === 'request' && r.hasChildren ? '+' : ''}`))).toEqual(want);
  });

  it('merges the sources, keeps one object while nothing changed and follows a change', () => {
    let mine: TreeChildRows = { r1: extra('a') };
    const listeners = new Set<() => void>();
    registerTreeChildRows({ id: 'test', subscribe: (l) => (listeners.add(l), () => listeners.delete(l)), rows: () => mine });
    const other = { r1: extra('b'), r2: [] };
    registerTreeChildRows({ id: 'other', subscribe: () => () => {}, rows: () => other });
    const { result, rerender } = renderHook(() => useTreeChildRows());
    const first = result.current;
    expect(Object.fromEntries(Object.entries(first).map(([k, v]) => [k, v.map((r) => r.key)]))).toEqual({ r1: ['a', 'b'] });
    rerender();
    expect(result.current).toBe(first);
    act(() => {
      mine = { r2: extra('c') };
      listeners.forEach((l) => l());
    });
    expect(Object.keys(result.current).sort()).toEqual(['r1', 'r2']);
  });
});
