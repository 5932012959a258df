// The diagram's boxes and arrows from a schema graph: one node per relation,
// a ghost node per table of another schema that a key references, one edge
// per foreign key between the column rows it joins; their sizes, the compact
// form, the schema's colour and the finder's matches.
import type { DiagramColumn, DiagramEdge, DiagramTable, DiagramTableKind, SchemaGraph } from '@/features/database';

export const NODE_WIDTH = 240;
export const HEADER_HEIGHT = 30;
export const ROW_HEIGHT = 22;
export const NODE_PADDING = 8;
/** The size of a node the layout or the view knows nothing of. */
export const FALLBACK_SIZE = { width: 240, height: 80 };
/** More tables than this open compact; more nodes than this draw only what is in view. */
export const LARGE_DIAGRAM = 150;

export interface TableNodeData {
  [key: string]: unknown;
  ghost: false;
  oid: number;
  schema: string;
  name: string;
  kind: DiagramTableKind;
  columns: DiagramColumn[];
  comment: string | null;
  compact: boolean;
}

export interface GhostNodeData {
  [key: string]: unknown;
  ghost: true;
  oid: number;
  schema: string;
  name: string;
  targetColumns: string[];
}

export type DiagramNodeData = TableNodeData | GhostNodeData;

export interface DiagramNodeSpec {
  id: string;
  data: DiagramNodeData;
  width: number;
  height: number;
}

export interface DiagramEdgeSpec {
  id: string;
  source: string;
  target: string;
  sourceHandle: string | null;
  targetHandle: string | null;
  label: string;
  /** The key's own record, for the tooltip. */
  key: DiagramEdge;
}

export const nodeId = (oid: number) => `t${oid}`;
export const oidOfNodeId = (id: string) => Number(id.slice(1));
export const sourceHandle = (column: string) => `col:${column}:right`;
export const targetHandle = (column: string) => `col:${column}:left`;

/** The columns a table node shows: every one, or in compact form only the key columns. */
export function shownColumns(columns: readonly DiagramColumn[], compact: boolean): DiagramColumn[] {
  return compact ? columns.filter((c) => c.isPrimaryKey || c.isForeignKey) : [...columns];
}

/** The height of a node with this many rows (at least one). */
export const nodeHeight = (rows: number) => HEADER_HEIGHT + Math.max(1, rows) * ROW_HEIGHT + NODE_PADDING;

export function nodeSize(data: DiagramNodeData): { width: number; height: number } {
  if (data.ghost) return { width: NODE_WIDTH, height: nodeHeight(data.targetColumns.length) };
  return { width: NODE_WIDTH, height: nodeHeight(shownColumns(data.columns, data.compact).length) };
}

/** The compact form's footer: "+n more column(s)", or null when nothing is left out. */
export function moreColumnsText(data: TableNodeData): string | null {
  if (!data.compact) return null;
  const n = data.columns.length - shownColumns(data.columns, true).length;
  return n > 0 ? `+${n} more column${n === 1 ? '' : 's'}` : null;
}

/** Table nodes in the order of the graph, then a ghost for each referenced table of another schema, in the order first met. */
export function buildNodes(graph: SchemaGraph, compact: boolean): DiagramNodeSpec[] {
  const own = new Set(graph.tables.map((t) => t.oid));
  const out: DiagramNodeSpec[] = graph.tables.map((t: DiagramTable) => {
    const data: TableNodeData = { ghost: false, oid: t.oid, schema: t.schema, name: t.name, kind: t.kind, columns: t.columns, comment: t.comment, compact };
    return { id: nodeId(t.oid), data, ...nodeSize(data) };
  });
  const ghosts = new Map<number, GhostNodeData>();
  for (const fk of graph.foreignKeys) {
    if (own.has(fk.toTable.oid)) continue;
    let g = ghosts.get(fk.toTable.oid);
    if (!g) {
      g = { ghost: true, oid: fk.toTable.oid, schema: fk.toTable.schema, name: fk.toTable.name, targetColumns: [] };
      ghosts.set(g.oid, g);
    }
    for (const c of fk.toColumns) if (!g.targetColumns.includes(c)) g.targetColumns.push(c);
  }
  for (const g of ghosts.values()) out.push({ id: nodeId(g.oid), data: g, ...nodeSize(g) });
  return out;
}

/** The label of a key's arrow: its name, and the number of columns when there are several. */
export function edgeLabel(fk: DiagramEdge): string {
  return fk.fromColumns.length > 1 ? `${fk.name} (${fk.fromColumns.length} cols)` : fk.name;
}

/** The column rows each node shows, by node id (a ghost shows its target columns). */
export function shownColumnNames(nodes: readonly DiagramNodeSpec[]): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  for (const n of nodes) out.set(n.id, new Set(n.data.ghost ? n.data.targetColumns : shownColumns(n.data.columns, n.data.compact).map((c) => c.name)));
  return out;
}

/**
 * One edge per foreign key, joined at the rows of its first columns. A key
 * whose referencing relation is not drawn (it appeared after the listing) is
 * left out; a row the node does not show leaves the edge at the node's first handle.
 */
export function buildEdges(graph: SchemaGraph, nodes: readonly DiagramNodeSpec[]): DiagramEdgeSpec[] {
  const shown = shownColumnNames(nodes);
  const out: DiagramEdgeSpec[] = [];
  graph.foreignKeys.forEach((fk, i) => {
    const source = nodeId(fk.fromTable);
    const target = nodeId(fk.toTable.oid);
    if (!shown.has(source) || !shown.has(target)) return;
    const from = fk.fromColumns[0];
    const to = fk.toColumns[0];
    out.push({
      id: `fk${fk.name}_${i}`,
      source,
      target,
      sourceHandle: from !== undefined && shown.get(source)!.has(from) ? sourceHandle(from) : null,
      targetHandle: to !== undefined && shown.get(target)!.has(to) ? targetHandle(to) : null,
      label: edgeLabel(fk),
      key: fk,
    });
  });
  return out;
}

/** The chart colour of a schema's headers: n = h mod 8 + 1 over a 31-multiplier hash of its UTF-16 units. */
export function schemaColourIndex(schema: string): number {
  let h = 0;
  for (let i = 0; i < schema.length; i++) h = (Math.imul(h, 31) + schema.charCodeAt(i)) >>> 0;
  return (h % 8) + 1;
}

export const schemaColour = (schema: string) => `var(--color-chart-${schemaColourIndex(schema)})`;

/** The object kind a table node opens as. */
export function objectKindOf(kind: DiagramTableKind): 'table' | 'view' | 'materialized_view' {
  if (kind === 'view') return 'view';
  if (kind === 'matview') return 'materialized_view';
  return 'table';
}

export interface FindEntry {
  id: string;
  schema: string;
  name: string;
}

/** Up to 20 visible nodes whose name holds the trimmed text, case-insensitively. */
export function findMatches(entries: readonly FindEntry[], text: string, hidden: ReadonlySet<string>, limit = 20): FindEntry[] {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  const out: FindEntry[] = [];
  for (const e of entries) {
    if (hidden.has(e.id) || !e.name.toLowerCase().includes(q)) continue;
    out.push(e);
    if (out.length >= limit) break;
  }
  return out;
}
