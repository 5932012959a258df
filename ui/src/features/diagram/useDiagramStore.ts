// The state of one diagram tab while it is open: the schema graph, the saved
// layout, the nodes with their places, the hidden tables, the compact form
// and the finder's text; the first placement once both answers are in, the
// layout runs, and the debounced saves of places, viewport and hidden tables.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { DiagramLayout, SchemaGraph } from '@/features/database';
import type { DiagramApi } from './api';
import { buildEdges, buildNodes, LARGE_DIAGRAM, type DiagramEdgeSpec, type DiagramNodeSpec } from './model/diagramModel';
import { layoutRecord, placeNodes, savedHidden, savedPositions, savedViewport, type Viewport, type XY } from './model/layoutModel';
import type { LayoutEdge, LayoutNode } from './model/layoutModel';
import type { LayoutRun } from './layout/runLayout';

export const SAVE_DELAY_MS = 800;

export interface DiagramTarget {
  dsId: string;
  database: string;
  schema: string;
  accountId: string;
}

export interface DiagramDeps {
  api: Pick<DiagramApi, 'schemaGraph' | 'layoutGet' | 'layoutSave'>;
  runLayout(nodes: LayoutNode[], edges: LayoutEdge[]): Promise<LayoutRun>;
}

export interface DiagramState {
  target: DiagramTarget;
  graph: SchemaGraph | null;
  graphError: string | null;
  graphLoading: boolean;
  layout: DiagramLayout | null;
  layoutLoaded: boolean;
  nodes: DiagramNodeSpec[];
  edges: DiagramEdgeSpec[];
  positions: Record<string, XY>;
  hidden: string[];
  compact: boolean;
  /** Set once the nodes have their first places. */
  placed: boolean;
  /** The viewport to start from: the saved one, or null to fit the view to the nodes. */
  startViewport: Viewport | null;
  viewport: Viewport;
  search: string;

  loadGraph(sessionId: string): Promise<void>;
  loadLayout(): Promise<void>;
  setCompact(compact: boolean): void;
  moveNode(id: string, at: XY): void;
  dragEnded(id: string, at: XY): void;
  viewportChanged(viewport: Viewport, save: boolean): void;
  hide(id: string): void;
  show(id: string): void;
  autoLayout(): Promise<void>;
  setSearch(text: string): void;
  requestSave(): void;
  /** Sends a save that is waiting, at once (the tab is closing). */
  flushSave(): Promise<void>;
}

export type DiagramStore = StoreApi<DiagramState>;

const layoutInput = (nodes: readonly DiagramNodeSpec[], edges: readonly DiagramEdgeSpec[]) => ({
  nodes: nodes.map((n) => ({ id: n.id, width: n.width, height: n.height })),
  edges: edges.map((e) => ({ id: e.id, sourceId: e.source, targetId: e.target })),
});

export function createDiagramStore(target: DiagramTarget, deps: DiagramDeps): DiagramStore {
  let graphSeq = 0;
  let placing = false;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;

  return createStore<DiagramState>()((set, get) => {
    const acceptLayout = (layout: DiagramLayout | null) => set({ layout, hidden: [...savedHidden(layout)] });

    /** The graph's nodes and edges, every node placed: at its saved place, else where the engine puts it. */
    const laidOut = async (graph: SchemaGraph, compact: boolean, saved: ReadonlyMap<string, XY>) => {
      const nodes = buildNodes(graph, compact);
      const edges = buildEdges(graph, nodes);
      const { nodes: ln, edges: le } = layoutInput(nodes, edges);
      const run = await deps.runLayout(ln, le);
      if (run.error) console.warn('Diagram layout failed:', run.error);
      const at = placeNodes(
        nodes.map((n) => n.id),
        saved,
        run.positions,
      );
      return { nodes, edges, positions: Object.fromEntries(at) };
    };

    const place = async () => {
      const { graph, layoutLoaded, placed, compact, layout } = get();
      if (!graph || !layoutLoaded || placed || placing) return;
      placing = true;
      try {
        set({ ...(await laidOut(graph, compact, savedPositions(layout))), placed: true, startViewport: savedViewport(layout) });
      } finally {
        placing = false;
      }
    };

    const save = async () => {
      saveTimer = null;
      const { target: t, positions, viewport, hidden } = get();
      try {
        const record = layoutRecord(new Map(Object.entries(positions)), viewport, new Set(hidden));
        const answer = await deps.api.layoutSave({ accountId: t.accountId, dsId: t.dsId, database: t.database, schema: t.schema, ...record });
        acceptLayout(answer);
      } catch (err) {
        console.warn('Failed to save diagram layout:', err);
      }
    };

    return {
      target,
      graph: null,
      graphError: null,
      graphLoading: false,
      layout: null,
      layoutLoaded: false,
      nodes: [],
      edges: [],
      positions: {},
      hidden: [],
      compact: false,
      placed: false,
      startViewport: null,
      viewport: { x: 0, y: 0, zoom: 1 },
      search: '',

      loadGraph: async (sessionId) => {
        const seq = ++graphSeq;
        const t = get().target;
        set({ graphLoading: true, graphError: null });
        try {
          const graph = await deps.api.schemaGraph(sessionId, t.accountId, t.schema);
          if (seq !== graphSeq) return;
          // Once placed, the nodes stay as they are until the user asks for a new layout.
          if (get().placed) set({ graph, graphLoading: false });
          else set({ graph, graphLoading: false, compact: graph.tables.length > LARGE_DIAGRAM });
          await place();
        } catch (err) {
          if (seq !== graphSeq) return;
          set({ graphLoading: false, graphError: err instanceof Error ? err.message : String(err) });
        }
      },

      loadLayout: async () => {
        const t = get().target;
        let layout: DiagramLayout | null = null;
        try {
          layout = await deps.api.layoutGet(t.accountId, t.dsId, t.database, t.schema);
        } catch (err) {
          console.warn('Failed to read the diagram layout:', err);
        }
        acceptLayout(layout);
        set({ layoutLoaded: true });
        await place();
      },

      setCompact: (compact) => {
        const { graph, placed } = get();
        set({ compact });
        if (!graph || !placed) return;
        const old = new Map(get().nodes.map((n) => [n.id, n]));
        // The graph's own nodes, and any that a former graph placed, keep their places.
        const nodes = buildNodes(graph, compact).filter((n) => old.has(n.id));
        set({ nodes, edges: buildEdges(graph, nodes) });
      },

      moveNode: (id, at) => set({ positions: { ...get().positions, [id]: at } }),
      dragEnded: (id, at) => {
        get().moveNode(id, at);
        get().requestSave();
      },
      viewportChanged: (viewport, saveIt) => {
        set({ viewport });
        if (saveIt) get().requestSave();
      },
      hide: (id) => {
        if (get().hidden.includes(id)) return;
        set({ hidden: [...get().hidden, id] });
        get().requestSave();
      },
      show: (id) => {
        set({ hidden: get().hidden.filter((h) => h !== id) });
        get().requestSave();
      },

      autoLayout: async () => {
        const { graph, compact } = get();
        if (!graph) return;
        // Saved places are set aside; tables the graph gained since the first placement join here.
        set(await laidOut(graph, compact, new Map()));
        get().requestSave();
      },

      setSearch: (search) => set({ search }),

      requestSave: () => {
        if (saveTimer) clearTimeout(saveTimer);
        saveTimer = setTimeout(() => void save(), SAVE_DELAY_MS);
      },
      flushSave: async () => {
        if (!saveTimer) return;
        clearTimeout(saveTimer);
        await save();
      },
    };
  });
}

export function useDiagramStore<T>(store: DiagramStore, selector: (s: DiagramState) => T): T {
  return useStore(store, selector);
}
