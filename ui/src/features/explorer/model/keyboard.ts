// Moving through the tree's rows with the arrow keys and by typing the start
// of a label.
import { isExpandable, type TreeRow } from './flatten';

export type KeyMove = { kind: 'focus'; index: number } | { kind: 'toggle'; index: number } | null;

/** What an arrow key does with the row at `at` (-1: no row focused). */
export function arrowMove(rows: TreeRow[], at: number, key: string): KeyMove {
  if (rows.length === 0) return null;
  if (at < 0 || at >= rows.length) return key === 'ArrowDown' || key === 'ArrowUp' ? { kind: 'focus', index: 0 } : null;
  const row = rows[at];
  const expanded = 'expanded' in row && row.expanded;
  switch (key) {
    case 'ArrowDown':
      return { kind: 'focus', index: Math.min(at + 1, rows.length - 1) };
    case 'ArrowUp':
      return { kind: 'focus', index: Math.max(at - 1, 0) };
    case 'ArrowRight':
      if (!isExpandable(row)) return null;
      if (!expanded) return { kind: 'toggle', index: at };
      return at + 1 < rows.length && rows[at + 1].depth > row.depth ? { kind: 'focus', index: at + 1 } : null;
    case 'ArrowLeft': {
      if (isExpandable(row) && expanded) return { kind: 'toggle', index: at };
      for (let i = at - 1; i >= 0; i--) if (rows[i].depth < row.depth) return { kind: 'focus', index: i };
      return null;
    }
    default:
      return null;
  }
}

/** The first row after `at`, wrapping round, whose label starts with `text`; -1 when none does. */
export function typeAheadMatch(rows: TreeRow[], at: number, text: string): number {
  const needle = text.toLowerCase();
  for (let k = 1; k <= rows.length; k++) {
    const i = (Math.max(at, -1) + k) % rows.length;
    if (rows[i].label.toLowerCase().startsWith(needle)) return i;
  }
  return -1;
}
