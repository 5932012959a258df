// What the structure view of an object tab lists, from the object's details.
import type { ColumnDetail, TableDetails } from '@/features/database';

export type SectionKey = 'columns' | 'keys' | 'foreignKeys' | 'indexes' | 'checks' | 'triggers';

export interface StructureSection {
  key: SectionKey;
  label: string;
  count: number;
}

/** The sections in their order; all but "Columns" only when they have entries. */
export function structureSections(d: TableDetails): StructureSection[] {
  const all: StructureSection[] = [
    { key: 'columns', label: 'Columns', count: d.columns.length },
    { key: 'keys', label: 'Keys', count: (d.primaryKey ? 1 : 0) + d.uniqueConstraints.length },
    { key: 'foreignKeys', label: 'Foreign keys', count: d.foreignKeys.length },
    { key: 'indexes', label: 'Indexes', count: d.indexes.length },
    { key: 'checks', label: 'Checks', count: d.checks.length },
    { key: 'triggers', label: 'Triggers', count: d.triggers.length },
  ];
  return all.filter((s) => s.key === 'columns' || s.count > 0);
}

/** The Default cell: a generated column's expression, an identity's kind, else the default expression. */
export function columnDefault(c: ColumnDetail): string {
  if (c.generated) return `GENERATED (${c.generated})`;
  if (c.identity) return `IDENTITY (${c.identity})`;
  return c.default ?? '';
}

export interface KeyRow {
  kind: 'Primary' | 'Unique';
  name: string;
  columns: string;
}

export function keyRows(d: TableDetails): KeyRow[] {
  const rows: KeyRow[] = d.primaryKey ? [{ kind: 'Primary', name: d.primaryKey.name, columns: d.primaryKey.columns.join(', ') }] : [];
  return [...rows, ...d.uniqueConstraints.map((u): KeyRow => ({ kind: 'Unique', name: u.name, columns: u.columns.join(', ') }))];
}

export type ObjectView = 'Data' | 'Structure' | 'DDL';

/** The views of an object tab, the first shown when it opens; "Data" only where a data editor is there to show it. */
export function objectViews(kind: string, hasDataView: boolean): ObjectView[] {
  if (kind !== 'table' && kind !== 'view' && kind !== 'materialized_view') return ['DDL'];
  return hasDataView ? ['Data', 'Structure', 'DDL'] : ['Structure', 'DDL'];
}
