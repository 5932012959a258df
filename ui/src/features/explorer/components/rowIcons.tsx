// The icon of each kind of explorer row, coloured by object kind.
import type { LucideIcon } from 'lucide-react';
import {
  Columns3,
  Database,
  Eye,
  Fingerprint,
  Hash,
  KeyRound,
  Layers,
  Link,
  ListTree,
  Puzzle,
  ShieldCheck,
  SquareFunction,
  SquareTerminal,
  Table,
  Terminal,
  Type,
  Zap,
} from 'lucide-react';
import type { ObjectKind } from '@/features/database';
import type { TreeRow } from '../model/flatten';
import type { LeafKind } from '../model/nodes';

const KIND_ICONS: Record<ObjectKind, LucideIcon> = {
  table: Table,
  view: Eye,
  materialized_view: Eye,
  function: SquareFunction,
  procedure: SquareFunction,
  sequence: Hash,
  type: Type,
  extension: Puzzle,
};

const chart = (n: number) => `var(--color-chart-${n})`;
export const KIND_COLOURS: Record<ObjectKind, string> = {
  table: chart(2),
  view: chart(7),
  materialized_view: chart(7),
  function: chart(5),
  procedure: chart(5),
  sequence: chart(4),
  type: chart(6),
  extension: 'var(--color-text-secondary)',
};

const LEAF_ICONS: Record<LeafKind, LucideIcon> = {
  columns: Columns3,
  primaryKey: KeyRound,
  uniqueConstraints: Fingerprint,
  foreignKeys: Link,
  indexes: ListTree,
  triggers: Zap,
  checks: ShieldCheck,
};

const MUTED = 'var(--color-text-muted)';

export function rowIcon(row: TreeRow): { Icon: LucideIcon; colour: string } | null {
  switch (row.type) {
    case 'dataSource':
      return null;
    case 'consoles':
      return { Icon: Terminal, colour: MUTED };
    case 'console':
      return { Icon: SquareTerminal, colour: MUTED };
  }
  const n = row.node;
  switch (n.type) {
    case 'database':
      return { Icon: Database, colour: 'var(--color-text-secondary)' };
    case 'schema':
      return { Icon: Layers, colour: 'var(--color-text-secondary)' };
    case 'group':
    case 'object':
      return n.kind ? { Icon: KIND_ICONS[n.kind], colour: KIND_COLOURS[n.kind] } : null;
    case 'leafGroup':
      return n.leaf ? { Icon: LEAF_ICONS[n.leaf], colour: n.leaf === 'primaryKey' ? 'var(--color-status-warning)' : MUTED } : null;
    case 'leafItem':
      if (n.isPrimaryKey) return { Icon: KeyRound, colour: 'var(--color-status-warning)' };
      if (n.isForeignKey) return { Icon: Link, colour: MUTED };
      return n.leaf ? { Icon: LEAF_ICONS[n.leaf], colour: MUTED } : null;
    default:
      return null;
  }
}
