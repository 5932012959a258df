// The rows the explorer draws: each data source, the loaded children of every
// expanded node, level by level, and the data source's consoles.
import type { DataSource, DbConsole } from '@/features/database';
import { consoleRowId, consolesGroupId, dsNodeId, type ExplorerNode } from './nodes';

export type TreeRow =
  | { type: 'dataSource'; id: string; depth: 0; label: string; ds: DataSource; expanded: boolean }
  | { type: 'node'; id: string; depth: number; label: string; ds: DataSource; node: ExplorerNode; expanded: boolean }
  | { type: 'consoles'; id: string; depth: 1; label: string; ds: DataSource; expanded: boolean }
  | { type: 'console'; id: string; depth: 2; label: string; ds: DataSource; console: DbConsole };

export interface FlattenInput {
  dataSources: DataSource[];
  consoles: DbConsole[];
  childrenByNodeId: Record<string, ExplorerNode[]>;
  expandedIds: ReadonlySet<string>;
  filter: string;
}

export const isExpandable = (row: TreeRow) => row.type === 'dataSource' || row.type === 'consoles' || (row.type === 'node' && row.node.hasChildren);

export function flattenTree({ dataSources, consoles, childrenByNodeId, expandedIds, filter }: FlattenInput): TreeRow[] {
  const needle = filter.trim().toLowerCase();
  const passes = (label: string) => needle === '' || label.toLowerCase().includes(needle);
  const rows: TreeRow[] = [];
  const walk = (ds: DataSource, parentId: string, depth: number) => {
    for (const node of childrenByNodeId[parentId] ?? []) {
      if (!passes(node.label)) continue;
      const expanded = expandedIds.has(node.id);
      rows.push({ type: 'node', id: node.id, depth, label: node.label, ds, node, expanded });
      if (expanded) walk(ds, node.id, depth + 1);
    }
  };
  for (const ds of dataSources) {
    if (!passes(ds.name)) continue;
    const id = dsNodeId(ds.id);
    const expanded = expandedIds.has(id);
    rows.push({ type: 'dataSource', id, depth: 0, label: ds.name, ds, expanded });
    if (!expanded) continue;
    walk(ds, id, 1);
    const groupId = consolesGroupId(ds.id);
    const open = expandedIds.has(groupId);
    rows.push({ type: 'consoles', id: groupId, depth: 1, label: 'Consoles', ds, expanded: open });
    if (!open) continue;
    const own = consoles.filter((c) => c.dsId === ds.id).sort((a, b) => a.name.localeCompare(b.name));
    for (const c of own) rows.push({ type: 'console', id: consoleRowId(ds.id, c.id), depth: 2, label: c.name, ds, console: c });
  }
  return rows;
}
