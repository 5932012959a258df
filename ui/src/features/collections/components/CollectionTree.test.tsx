import { Profiler, type ReactNode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import type { CollectionNode } from '../model/itemData';
import { useCollectionStore } from '../useCollectionStore';
import * as CollectionTreeModule from './CollectionTree';
import { CollectionTree } from './CollectionTree';
import { forgetNodeKindLookups } from '../nodeKinds';
import { reloadCollectionTree } from '../hydration';
import { registerTreeMenuEntry, registerTreeRowMark } from '../treeMenu';
import { treeListOf } from '../model/treeList.fake';
import type { BrevaneBridge } from '@/platform/bridge';

// The page has no layout here: every row is drawn, and a row's box is empty,
// so the pointer's clientY is the fraction of the row it is over.
// The window shows every row unless a test narrows it.
const view = vi.hoisted(() => ({ from: 0, to: Infinity }));
vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count }: { count: number }) => ({
    getTotalSize: () => count * 28,
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * 28, key: index })).slice(view.from, view.to),
    scrollToIndex: () => {},
  }),
}));

const node = (id: string, parentId: string | null, sortOrder: number, type: 'folder' | 'request' = 'request'): CollectionNode => ({
  id,
  parentId,
  workspaceId: 'w',
  name: id,
  sortOrder,
  type,
  ...(type === 'request' ? { method: 'GET' } : {}),
});

const order = (parent: string) => useCollectionStore.getState().getChildren(parent).map((n) => `${n.id}${n.sortOrder}`);
const rowOf = (id: string) => document.querySelector<HTMLElement>(`[role="treeitem"][data-node-id="${id}"]`)!;

beforeEach(() => {
  registerBuiltinTabKinds();
  useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'W', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
  useCollectionStore.getState().loadNodes([node('F', null, 0, 'folder'), node('A', 'F', 0), node('B', 'F', 1), node('C', 'F', 2), node('D', 'F', 3), node('G', 'F', 4, 'folder')]);
  if (!useUiStore.getState().isCollectionExpanded('F')) useUiStore.getState().toggleCollectionExpanded('F');
});

afterEach(cleanup);

describe('dragging with the pointer', () => {
  const drag = (from: string, to: string, fraction: number) => {
    fireEvent.pointerDown(rowOf(from), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(rowOf(to), { clientX: 2, clientY: fraction });
    fireEvent.pointerMove(rowOf(to), { clientX: 10, clientY: fraction });
    act(() => {
      window.dispatchEvent(new Event('pointerup'));
    });
  };

  it.each([
    ['A', 'C', 0.8, 'F', ['B0', 'C1', 'A2', 'D3', 'G4']], // lower half of a request: after it
    ['D', 'A', 0.2, 'F', ['D0', 'A1', 'B2', 'C3', 'G4']], // upper half: before it
    ['B', 'G', 0.9, 'G', ['B0']], // the lower part of a folder: inside it
  ])('dropping %s on %s at %f', (from, to, fraction, parent, expected) => {
    render(<CollectionTree />);
    drag(from, to, fraction);
    expect(order(parent)).toEqual(expected);
  });

  it('a press that moves less than 5 px is a click, and the click that ends a drag opens nothing', () => {
    render(<CollectionTree />);
    fireEvent.pointerDown(rowOf('A'), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(rowOf('C'), { clientX: 3, clientY: 0.8 });
    act(() => {
      window.dispatchEvent(new Event('pointerup'));
    });
    expect(order('F')).toEqual(['A0', 'B1', 'C2', 'D3', 'G4']);

    drag('G', 'A', 0.8); // a folder dropped on a request goes after it
    fireEvent.click(rowOf('G'));
    expect(useUiStore.getState().selectedCollectionNodeId).not.toBe('G');
    expect(order('F')).toEqual(['A0', 'G1', 'B2', 'C3', 'D4']);
  });

  it('a folder dropped into itself changes nothing', () => {
    useCollectionStore.getState().moveNode('A', 'G', 0);
    if (!useUiStore.getState().isCollectionExpanded('G')) useUiStore.getState().toggleCollectionExpanded('G');
    render(<CollectionTree />);
    drag('G', 'A', 0.8); // A is inside G now
    expect(order('F')).toEqual(['B0', 'C1', 'D2', 'G3']);
    expect(order('G')).toEqual(['A0']);
  });
});

describe('the kind of a request row', () => {
  beforeEach(forgetNodeKindLookups);
  afterEach(() => {
    delete window.__BREVANE__;
    forgetNodeKindLookups();
  });

  it('is asked of its item once while the row shows, and a failure leaves the row as it was', async () => {
    const kinds: Record<string, string> = { A: 'graphql', B: ' gRPC ', C: 'http' };
    const invoke = vi.fn(async (cmd: string, args: { id: string }) => {
      if (cmd !== 'get_item') throw new Error(`unexpected ${cmd}`);
      if (args.id === 'D') throw 'database is locked';
      return { id: args.id, kind: kinds[args.id] ?? '', name: args.id, data: {} };
    });
    window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
    useCollectionStore.getState().updateNode('C', { tabKind: 'http' });
    useCollectionStore.getState().addNode({ ...node('W', 'F', 5), tabKind: 'websocket' });
    const view = render(<CollectionTree />);
    await act(async () => {});
    const asked = () => invoke.mock.calls.map((c) => c[1].id).sort();
    // Folders and rows that know a kind other than plain HTTP are not asked.
    expect(asked()).toEqual(['A', 'B', 'C', 'D']);
    const kindOf = (id: string) => useCollectionStore.getState().getNode(id)?.tabKind;
    expect([kindOf('A'), kindOf('B'), kindOf('C'), kindOf('D')]).toEqual(['graphql', 'grpc', 'http', undefined]);
    expect(rowOf('A').textContent).toContain('GQL');
    expect(useCollectionStore.getState().dirtyNodeIds).toEqual({});

    view.rerender(<CollectionTree />);
    await act(async () => {});
    expect(invoke).toHaveBeenCalledTimes(4);
  });

  it('is not asked again for a tree just loaded from its items', async () => {
    const item = (id: string, parentId: string | null, kind: string) => ({ id, workspaceId: 'w', parentId, kind, name: id, sortOrder: 0, data: {}, createdAt: 0, updatedAt: 0 });
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'load_item_tree') return treeListOf([item('F', null, 'folder'), item('A', 'F', 'http'), item('B', 'F', '')]);
      throw new Error(`unexpected ${cmd}`);
    });
    window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
    await reloadCollectionTree();
    render(<CollectionTree />);
    await act(async () => {});
    expect(rowOf('A')).toBeTruthy();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['load_item_tree']);
  });
});

describe('rows as the window moves', () => {
  const marked: { byNode: Record<string, string>; marks: Record<string, ReactNode>; tell: () => void } = { byNode: {}, marks: {}, tell: () => {} };
  const mark = (byNode: Record<string, string>) => {
    marked.byNode = byNode;
    marked.marks = Object.fromEntries(Object.entries(byNode).map(([id, text]) => [id, <span data-testid="mark">{text}</span>]));
    act(() => marked.tell());
  };
  beforeEach(() => {
    marked.marks = {};
    registerTreeRowMark('test', {
      subscribe: (tell) => {
        marked.tell = tell;
        return () => {};
      },
      marks: () => marked.marks,
    });
  });
  afterEach(() => {
    view.from = 0;
    view.to = Infinity;
    mark({});
  });

  const shown = () =>
    [...document.querySelectorAll<HTMLElement>('[role="treeitem"]')].map((r) => ({
      id: r.dataset.nodeId,
      text: r.textContent,
      selected: r.getAttribute('aria-selected'),
      folder: !!r.querySelector('svg.tree-icon'),
      mark: r.querySelector('[data-testid="mark"]')?.textContent ?? null,
    }));

  it('a row handed the node coming into view draws that node alone: its name, kind, selection and marks', () => {
    // F, A, B, C, D, G: the window shows three of them.
    view.to = 3;
    useUiStore.getState().openCollectionTab('F');
    const tree = render(<CollectionTree />);
    mark({ A: 'conflict A', C: 'conflict C' });
    const before = [...document.querySelectorAll('[role="treeitem"]')];
    expect(shown().map((r) => [r.id, r.selected, r.folder, r.mark])).toEqual([
      ['F', 'true', true, null],
      ['A', 'false', false, 'conflict A'],
      ['B', 'false', false, null],
    ]);

    view.from = 3;
    view.to = 6;
    tree.rerender(<CollectionTree />);
    const after = shown();
    expect(after.map((r) => [r.id, r.selected, r.folder, r.mark])).toEqual([
      ['C', 'false', false, 'conflict C'],
      ['D', 'false', false, null],
      ['G', 'false', true, null],
    ]);
    expect(after[1].text).toBe('GETD');
    // The same row elements, handed other nodes: nothing was mounted.
    expect([...document.querySelectorAll('[role="treeitem"]')]).toEqual(before);

    // A change of the marks reaches the rows that show.
    mark({ D: 'conflict D' });
    expect(shown().map((r) => r.mark)).toEqual([null, 'conflict D', null]);
  });

  it('a row whose node stays in view keeps showing it when the rows around it change', () => {
    view.to = 3;
    const tree = render(<CollectionTree />);
    const elementOf = (id: string) => rowOf(id);
    const [a, b] = [elementOf('A'), elementOf('B')];
    // One row further down: A and B stay, F leaves and C comes in its place.
    view.from = 1;
    view.to = 4;
    tree.rerender(<CollectionTree />);
    expect([elementOf('A'), elementOf('B')]).toEqual([a, b]);
    // A new node above them moves them and hands no row another node that is still in view.
    act(() => {
      useCollectionStore.getState().addNode({ id: 'N', parentId: 'F', name: 'N', sortOrder: -1, type: 'request', method: 'GET' });
    });
    tree.rerender(<CollectionTree />);
    expect(shown().map((r) => r.id)).toEqual(['N', 'A', 'B']);
    expect([elementOf('A'), elementOf('B')]).toEqual([a, b]);
  });
});

describe('rows kept across edits', () => {
  const n = (id: string, parentId: string | null, sortOrder: number, extra: Partial<CollectionNode> = {}) =>
    ({ id, parentId, sortOrder, type: parentId === null || id.startsWith('f') ? 'folder' : 'request', name: id, workspaceId: 'w', ...extra }) as CollectionNode;
  const base = [n('root', null, 0), n('f1', 'root', 0), n('r1', 'f1', 0), n('r2', 'f1', 1)];
  const expanded = new Set(['root', 'f1']);
  const noChildRows = {};
  const ids = (rows: { node: CollectionNode }[]) => rows.map((r) => r.node.id);

  it.each([
    ['a renamed request keeps the places and shows the new node', (ns: CollectionNode[]) => ns.map((x) => (x.id === 'r1' ? { ...x, name: 'renamed' } : x))],
    ['a reordered request moves', (ns: CollectionNode[]) => ns.map((x) => (x.id === 'r1' ? { ...x, sortOrder: 5 } : x))],
    ['a request moved to another folder moves', (ns: CollectionNode[]) => ns.map((x) => (x.id === 'r2' ? { ...x, parentId: 'root', sortOrder: 9 } : x))],
    ['a removed request goes', (ns: CollectionNode[]) => ns.filter((x) => x.id !== 'r2')],
  ])('%s', (_name, edit) => {
    const { rowsOf, visibleRows } = CollectionTreeModule;
    const first = rowsOf(null, base, expanded, 'w', noChildRows);
    const nodes = edit(base);
    const next = rowsOf(first, nodes, expanded, 'w', noChildRows);
    const fresh = visibleRows(nodes, expanded, 'w');
    expect(ids(next.rows)).toEqual(ids(fresh));
    expect(next.rows.map((r) => r.node)).toEqual(fresh.map((r) => r.node));
    for (const r of next.rows) expect(nodes).toContain(r.node);
  });

  it('gives the same rows for the same nodes, and the untouched rows their old objects', () => {
    const { rowsOf } = CollectionTreeModule;
    const first = rowsOf(null, base, expanded, 'w', noChildRows);
    expect(rowsOf(first, base, expanded, 'w', noChildRows).rows).toBe(first.rows);
    const next = rowsOf(first, base.map((x) => (x.id === 'root' ? { ...x, variables: [{ key: 'a', value: '1' }] } : x)), expanded, 'w', noChildRows);
    expect(next.rows[0]).not.toBe(first.rows[0]);
    expect(next.rows.slice(1)).toEqual(first.rows.slice(1));
    expect(next.rows[1]).toBe(first.rows[1]);
  });
});

describe('draws of the tree', () => {
  const countDraws = () => {
    const draws = { n: 0 };
    render(
      <Profiler id="tree" onRender={() => draws.n++}>
        <CollectionTree />
      </Profiler>,
    );
    return draws;
  };
  const edit = (id: string, changes: Partial<CollectionNode>) => act(() => useCollectionStore.getState().updateNode(id, changes));

  it.each<[string, string, Partial<CollectionNode>, boolean]>([
    ['a key typed into a folder variable', 'F', { variables: [{ key: 'host', value: 'a' }] }, false],
    ['a description', 'F', { description: 'text' }, false],
    ['an auth', 'G', { auth: { authType: 'bearer' } }, false],
    ['settings', 'A', { settings: { http: { timeout: 5 } } }, false],
    ['a rename', 'A', { name: 'Renamed' }, true],
    ['a method', 'B', { method: 'POST' }, true],
    ['a kind', 'B', { tabKind: 'graphql' }, true],
    ['a move', 'D', { sortOrder: 9 }, true],
  ])('%s (of %s) draws the tree again: %s', (_what, id, changes, drawn) => {
    const draws = countDraws();
    const before = draws.n;
    edit(id, changes);
    expect(draws.n > before).toBe(drawn);
  });

  it('an action on a row takes the node as it is now, not as the row last drew it', () => {
    const run = vi.fn();
    registerTreeMenuEntry({ id: 'test-entry', label: 'Test entry', shows: (n) => n.type === 'folder', run });
    try {
      render(<CollectionTree />);
      edit('F', { variables: [{ key: 'host', value: 'typed' }] });
      fireEvent.contextMenu(rowOf('F'));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Test entry' }));
      expect(run.mock.calls[0][0].variables).toEqual([{ key: 'host', value: 'typed' }]);
    } finally {
      registerTreeMenuEntry({ id: 'test-entry', label: 'Test entry', shows: () => false, run: () => {} });
    }
  });
});
