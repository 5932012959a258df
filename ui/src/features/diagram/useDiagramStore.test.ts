import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DiagramLayout, SaveLayoutArgs, SchemaGraph } from '@/features/database';
import { createDiagramStore, SAVE_DELAY_MS, type DiagramDeps } from './useDiagramStore';
import type { LayoutEdge, LayoutNode } from './model/layoutModel';

const table = (oid: number, name: string) => ({ oid, schema: 'public', name, kind: 'table' as const, comment: null, columns: [{ name: 'id', dataType: 'integer', nullable: false, isPrimaryKey: true, isForeignKey: false }] });
const GRAPH: SchemaGraph = {
  tables: [table(1, 'a'), table(2, 'b')],
  foreignKeys: [{ name: 'b_a', fromTable: 2, fromColumns: ['id'], toTable: { oid: 1, schema: 'public', name: 'a' }, toColumns: ['id'], onDelete: 'NO ACTION', onUpdate: 'NO ACTION' }],
};

function fake(over: { graph?: SchemaGraph; layout?: DiagramLayout | null | Error } = {}) {
  const saves: SaveLayoutArgs[] = [];
  const runs: { nodes: LayoutNode[]; edges: LayoutEdge[] }[] = [];
  let graphAnswer: (g: SchemaGraph) => void = () => {};
  const deps: DiagramDeps = {
    api: {
      schemaGraph: vi.fn(() => (over.graph ? Promise.resolve(over.graph) : new Promise<SchemaGraph>((r) => (graphAnswer = r)))),
      layoutGet: vi.fn(async () => {
        if (over.layout instanceof Error) throw over.layout;
        return over.layout ?? null;
      }),
      layoutSave: vi.fn(async (args: SaveLayoutArgs) => {
        saves.push(args);
        return { positions: args.positions, viewport: args.viewport, hidden: args.hidden, updatedAt: 5 };
      }),
    },
    runLayout: vi.fn(async (nodes: LayoutNode[], edges: LayoutEdge[]) => {
      runs.push({ nodes, edges });
      return { positions: nodes.map((n, i) => ({ id: n.id, x: 400 * i, y: 10 })) };
    }),
  };
  return { deps, saves, runs, answerGraph: (g: SchemaGraph) => graphAnswer(g) };
}

const target = { dsId: 'ds', database: 'app', schema: 'public', accountId: 'acc' };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('diagram store: first placement', () => {
  it('waits for both the graph and the saved layout, then takes saved places before the engine', async () => {
    const f = fake({ layout: { positions: { '1': { x: -5, y: -6 } }, viewport: { x: 1, y: 2, zoom: 0.5 }, hidden: [2], updatedAt: 1 } });
    const store = createDiagramStore(target, f.deps);
    const graph = store.getState().loadGraph('s1');
    expect(store.getState().placed).toBe(false);
    await store.getState().loadLayout();
    expect(store.getState().placed).toBe(false);
    f.answerGraph(GRAPH);
    await graph;
    const s = store.getState();
    expect(s.placed).toBe(true);
    expect(s.positions).toEqual({ t1: { x: -5, y: -6 }, t2: { x: 400, y: 10 } });
    expect(s.hidden).toEqual(['t2']);
    expect(s.startViewport).toEqual({ x: 1, y: 2, zoom: 0.5 });
    expect(f.runs[0].nodes.map((n) => n.id)).toEqual(['t1', 't2']);
    expect(f.runs[0].edges).toEqual([{ id: 'fkb_a_0', sourceId: 't2', targetId: 't1' }]);
  });

  it('counts a failed layout read as none, and opens a large schema compact', async () => {
    const big: SchemaGraph = { tables: Array.from({ length: 151 }, (_, i) => table(i + 1, `t${i}`)), foreignKeys: [] };
    const f = fake({ graph: big, layout: new Error('no such data source') });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = createDiagramStore(target, f.deps);
    await store.getState().loadLayout();
    await store.getState().loadGraph('s1');
    expect(store.getState().placed).toBe(true);
    expect(store.getState().compact).toBe(true);
    expect(store.getState().startViewport).toBeNull();
    const small = createDiagramStore(target, fake({ graph: GRAPH }).deps);
    await small.getState().loadGraph('s1');
    expect(small.getState().compact).toBe(false);
  });

  it('keeps the placed nodes when the graph comes again on a new session, until a new layout', async () => {
    const f = fake({ graph: GRAPH });
    const store = createDiagramStore(target, f.deps);
    await store.getState().loadLayout();
    await store.getState().loadGraph('s1');
    store.getState().moveNode('t1', { x: 7, y: 7 });
    f.deps.api.schemaGraph = vi.fn(async () => ({ ...GRAPH, tables: [...GRAPH.tables, table(3, 'c')] }));
    await store.getState().loadGraph('s2');
    expect(store.getState().nodes.map((n) => n.id)).toEqual(['t1', 't2']);
    expect(store.getState().positions.t1).toEqual({ x: 7, y: 7 });
    await store.getState().autoLayout();
    expect(store.getState().nodes.map((n) => n.id)).toEqual(['t1', 't2', 't3']);
    expect(store.getState().positions).toEqual({ t1: { x: 0, y: 10 }, t2: { x: 400, y: 10 }, t3: { x: 800, y: 10 } });
  });

  it('shows a failed graph as its text', async () => {
    const f = fake();
    f.deps.api.schemaGraph = vi.fn(async () => Promise.reject('schema "nope" not found'));
    const store = createDiagramStore(target, f.deps);
    await store.getState().loadGraph('s1');
    expect(store.getState().graphError).toBe('schema "nope" not found');
  });
});

describe('diagram store: saves', () => {
  it('saves once, 800 ms after the last change, with every place, the viewport and the hidden tables of that moment', async () => {
    const f = fake({ graph: GRAPH });
    const store = createDiagramStore(target, f.deps);
    await store.getState().loadLayout();
    await store.getState().loadGraph('s1');
    store.getState().dragEnded('t1', { x: 11, y: 12 });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    store.getState().viewportChanged({ x: 3, y: 4, zoom: 1.5 }, true);
    store.getState().hide('t2');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(f.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.saves).toEqual([{ ...target, positions: { '1': { x: 11, y: 12 }, '2': { x: 400, y: 10 } }, viewport: { x: 3, y: 4, zoom: 1.5 }, hidden: [2] }]);
  });

  it('takes the hidden list of the saved answer, and only logs a failed save', async () => {
    const f = fake({ graph: GRAPH });
    const store = createDiagramStore(target, f.deps);
    await store.getState().loadLayout();
    await store.getState().loadGraph('s1');
    store.getState().hide('t1');
    store.getState().show('t1');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(f.saves[0].hidden).toEqual([]);
    expect(store.getState().layout?.updatedAt).toBe(5);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    f.deps.api.layoutSave = vi.fn(async () => Promise.reject(new Error('disk full')));
    store.getState().hide('t2');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(warn).toHaveBeenCalledWith('Failed to save diagram layout:', expect.any(Error));
    expect(store.getState().hidden).toEqual(['t2']);
  });

  it('sends a waiting save at once when the tab closes, and a viewport from a fit is not saved', async () => {
    const f = fake({ graph: GRAPH });
    const store = createDiagramStore(target, f.deps);
    await store.getState().loadLayout();
    await store.getState().loadGraph('s1');
    store.getState().viewportChanged({ x: 0, y: 0, zoom: 0.7 }, false);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(f.saves).toHaveLength(0);
    store.getState().hide('t1');
    await store.getState().flushSave();
    expect(f.saves).toHaveLength(1);
    expect(f.saves[0].viewport).toEqual({ x: 0, y: 0, zoom: 0.7 });
  });

  it('recomputes heights in compact form and keeps the places', async () => {
    const wide: SchemaGraph = { tables: [{ ...table(1, 'a'), columns: [...table(1, 'a').columns, { name: 'x', dataType: 'text', nullable: true, isPrimaryKey: false, isForeignKey: false }] }], foreignKeys: [] };
    const store = createDiagramStore(target, fake({ graph: wide }).deps);
    await store.getState().loadLayout();
    await store.getState().loadGraph('s1');
    const before = store.getState().positions;
    expect(store.getState().nodes[0].height).toBe(30 + 2 * 22 + 8);
    store.getState().setCompact(true);
    expect(store.getState().nodes[0].height).toBe(30 + 22 + 8);
    expect(store.getState().positions).toBe(before);
  });
});
