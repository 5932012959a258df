// What goes to the layout engine and what comes back, and the saved layout:
// reading its positions, viewport and hidden tables, placing nodes from it,
// and the record a save sends.
import type { ElkNode } from 'elkjs/lib/elk-api';
import type { DiagramLayout } from '@/features/database';
import { FALLBACK_SIZE, nodeId } from './diagramModel';

export interface LayoutNode {
  id: string;
  width?: number;
  height?: number;
}
export interface LayoutEdge {
  id: string;
  sourceId: string;
  targetId: string;
}
export interface LayoutRequest {
  requestId: string;
  nodes: LayoutNode[];
  edges: LayoutEdge[];
}
export interface LayoutPosition {
  id: string;
  x: number;
  y: number;
}
export interface LayoutAnswer {
  requestId: string;
  positions: LayoutPosition[];
  error?: string;
}

/** The engine's settings: layers left to right, network-simplex placement, orthogonal edges, input order breaking ties. */
export const LAYOUT_OPTIONS: Record<string, string> = {
  'elk.algorithm': 'layered',
  'elk.direction': 'RIGHT',
  'elk.layered.spacing.nodeNodeBetweenLayers': '96',
  'elk.spacing.nodeNode': '48',
  'elk.layered.nodePlacement.strategy': 'NETWORK_SIMPLEX',
  'elk.edgeRouting': 'ORTHOGONAL',
  'elk.layered.considerModelOrder.strategy': 'NODES_AND_EDGES',
};

/**
 * Above this many nodes the input order no longer breaks ties: keeping it
 * makes the engine's crossing minimisation several times slower (200 tables
 * took about 2.5 s with it and 0.4 s without), and the engine's fixed seed
 * keeps the layout of the same schema the same anyway.
 */
export const MODEL_ORDER_LIMIT = 100;

/** The graph the engine lays out; an edge to a node not in the request is left out. */
export function layoutGraph(nodes: readonly LayoutNode[], edges: readonly LayoutEdge[]): ElkNode {
  const ids = new Set(nodes.map((n) => n.id));
  const options = { ...LAYOUT_OPTIONS };
  if (nodes.length > MODEL_ORDER_LIMIT) options['elk.layered.considerModelOrder.strategy'] = 'NONE';
  return {
    id: 'root',
    layoutOptions: options,
    children: nodes.map((n) => ({ id: n.id, width: n.width ?? FALLBACK_SIZE.width, height: n.height ?? FALLBACK_SIZE.height })),
    edges: edges.filter((e) => ids.has(e.sourceId) && ids.has(e.targetId)).map((e) => ({ id: e.id, sources: [e.sourceId], targets: [e.targetId] })),
  };
}

/** The children's places (a missing coordinate counts as 0). */
export function layoutPositions(out: ElkNode): LayoutPosition[] {
  return (out.children ?? []).map((c) => ({ id: c.id, x: c.x ?? 0, y: c.y ?? 0 }));
}

interface Engine {
  layout(graph: ElkNode): Promise<ElkNode>;
}

/** One request through the engine; a failure answers no positions and the error text. */
export async function answerLayout(engine: Engine, request: LayoutRequest): Promise<LayoutAnswer> {
  try {
    const out = await engine.layout(layoutGraph(request.nodes, request.edges));
    return { requestId: request.requestId, positions: layoutPositions(out) };
  } catch (err) {
    return { requestId: request.requestId, positions: [], error: err instanceof Error ? err.message : String(err) };
  }
}

export interface XY {
  x: number;
  y: number;
}
export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Saved positions by node id; keys that are no finite number and places that are no {x, y} are ignored. */
export function savedPositions(layout: DiagramLayout | null): Map<string, XY> {
  const out = new Map<string, XY>();
  if (!layout || !isObject(layout.positions)) return out;
  for (const [key, value] of Object.entries(layout.positions)) {
    const oid = key.trim() === '' ? NaN : Number(key);
    if (!Number.isFinite(oid) || !isObject(value) || !finite(value.x) || !finite(value.y)) continue;
    out.set(nodeId(oid), { x: value.x, y: value.y });
  }
  return out;
}

export function savedViewport(layout: DiagramLayout | null): Viewport | null {
  const v = layout?.viewport;
  return isObject(v) && finite(v.x) && finite(v.y) && finite(v.zoom) && v.zoom > 0 ? { x: v.x, y: v.y, zoom: v.zoom } : null;
}

/** The hidden node ids of a saved layout. */
export function savedHidden(layout: DiagramLayout | null): Set<string> {
  const out = new Set<string>();
  if (!layout || !Array.isArray(layout.hidden)) return out;
  for (const h of layout.hidden) {
    const oid = typeof h === 'number' ? h : typeof h === 'string' && h.trim() !== '' ? Number(h) : NaN;
    if (Number.isFinite(oid)) out.add(nodeId(oid));
  }
  return out;
}

/** Each node's place: the saved one, else the engine's, else the origin. */
export function placeNodes(ids: readonly string[], saved: ReadonlyMap<string, XY>, engine: readonly LayoutPosition[]): Map<string, XY> {
  const fromEngine = new Map(engine.map((p) => [p.id, { x: p.x, y: p.y }]));
  const out = new Map<string, XY>();
  for (const id of ids) out.set(id, saved.get(id) ?? fromEngine.get(id) ?? { x: 0, y: 0 });
  return out;
}

/** The saved record's three values: every node's place keyed by its oid as text, the viewport, the hidden oids. */
export function layoutRecord(positions: ReadonlyMap<string, XY>, viewport: Viewport, hidden: ReadonlySet<string>) {
  const byOid: Record<string, XY> = {};
  for (const [id, p] of positions) byOid[id.slice(1)] = { x: p.x, y: p.y };
  return { positions: byOid, viewport: { x: viewport.x, y: viewport.y, zoom: viewport.zoom }, hidden: [...hidden].map((id) => Number(id.slice(1))) };
}
