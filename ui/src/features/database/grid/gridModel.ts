// The result grid's logic apart from its view: local sorting, the cell range
// and what it copies, keyboard movement, the numeric summary and the hex dump
// of the value viewer.
import type { CellValue } from '../formats/cellText';

export type SortDirection = 'asc' | 'desc';
export interface GridSort {
  column: string;
  direction: SortDirection;
}

/** Not sorted, then ascending, then descending, then not sorted again. */
export function nextSort(current: GridSort | null | undefined, column: string): GridSort | null {
  if (!current || current.column !== column) return { column, direction: 'asc' };
  return current.direction === 'asc' ? { column, direction: 'desc' } : null;
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

/** Nulls first; numbers by value, booleans false first, anything else by text. */
export function compareCells(a: CellValue, b: CellValue): number {
  const an = a === null || a === undefined;
  const bn = b === null || b === undefined;
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (typeof a === 'boolean' && typeof b === 'boolean') return a === b ? 0 : a ? 1 : -1;
  const x = textOf(a);
  const y = textOf(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

/** A stable sort of the rows by one column (descending reverses the comparison, so nulls come last). */
export function sortRows<R extends readonly CellValue[]>(rows: readonly R[], columnIndex: number, direction: SortDirection): R[] {
  const sign = direction === 'asc' ? 1 : -1;
  return rows
    .map((row, i) => ({ row, i }))
    .sort((p, q) => sign * compareCells(p.row[columnIndex], q.row[columnIndex]) || p.i - q.i)
    .map((e) => e.row);
}

export interface CellPos {
  row: number;
  col: number;
}
export interface CellRange {
  anchor: CellPos;
  focus: CellPos;
}

export function rangeBounds(r: CellRange): { top: number; bottom: number; left: number; right: number } {
  return {
    top: Math.min(r.anchor.row, r.focus.row),
    bottom: Math.max(r.anchor.row, r.focus.row),
    left: Math.min(r.anchor.col, r.focus.col),
    right: Math.max(r.anchor.col, r.focus.col),
  };
}

export const inRange = (r: CellRange | null, row: number, col: number) => {
  if (!r) return false;
  const b = rangeBounds(r);
  return row >= b.top && row <= b.bottom && col >= b.left && col <= b.right;
};

/**
 * What a copy or export takes: the range's visible columns and its loaded rows
 * (never pending new rows), or everything loaded without a range.
 */
export function selectionData<C>(
  visibleColumns: readonly C[],
  columnIndexes: readonly number[],
  displayedRows: readonly (readonly CellValue[])[],
  loadedCount: number,
  range: CellRange | null,
): { columns: C[]; rows: CellValue[][] } {
  if (!range) return { columns: [...visibleColumns], rows: displayedRows.slice(0, loadedCount).map((r) => columnIndexes.map((i) => r[i])) };
  const b = rangeBounds(range);
  const cols = visibleColumns.slice(b.left, b.right + 1);
  const idx = columnIndexes.slice(b.left, b.right + 1);
  const rows = displayedRows.slice(b.top, Math.min(b.bottom + 1, loadedCount)).map((r) => idx.map((i) => r[i]));
  return { columns: [...cols], rows };
}

export const PAGE_ROWS = 20;

/** The cell a navigation key moves to, or null for a key the grid does not move on. */
export function moveFocus(pos: CellPos, key: string, opts: { shift: boolean; ctrl: boolean }, rows: number, cols: number): CellPos | null {
  if (rows === 0 || cols === 0) return null;
  const clamp = (p: CellPos): CellPos => ({ row: Math.min(rows - 1, Math.max(0, p.row)), col: Math.min(cols - 1, Math.max(0, p.col)) });
  switch (key) {
    case 'ArrowUp':
      return clamp({ ...pos, row: pos.row - 1 });
    case 'ArrowDown':
      return clamp({ ...pos, row: pos.row + 1 });
    case 'ArrowLeft':
      return clamp({ ...pos, col: pos.col - 1 });
    case 'ArrowRight':
      return clamp({ ...pos, col: pos.col + 1 });
    case 'PageUp':
      return clamp({ ...pos, row: pos.row - PAGE_ROWS });
    case 'PageDown':
      return clamp({ ...pos, row: pos.row + PAGE_ROWS });
    case 'Home':
      return opts.ctrl ? { row: 0, col: 0 } : { ...pos, col: 0 };
    case 'End':
      return opts.ctrl ? { row: rows - 1, col: cols - 1 } : { ...pos, col: cols - 1 };
    case 'Tab': {
      if (opts.shift) return pos.col > 0 ? { ...pos, col: pos.col - 1 } : pos.row > 0 ? { row: pos.row - 1, col: cols - 1 } : pos;
      return pos.col < cols - 1 ? { ...pos, col: pos.col + 1 } : pos.row < rows - 1 ? { row: pos.row + 1, col: 0 } : pos;
    }
    default:
      return null;
  }
}

const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const fraction = new Intl.NumberFormat(undefined, { maximumFractionDigits: 4 });
const fmt = (n: number) => (Number.isInteger(n) ? grouping.format(n) : fraction.format(n));

/** "count: n sum: s avg: a" over the range's numeric cells, or null under two rows and columns or two numbers. */
export function numericSummary(displayedRows: readonly (readonly CellValue[])[], columnIndexes: readonly number[], loadedCount: number, range: CellRange | null): string | null {
  if (!range) return null;
  const b = rangeBounds(range);
  if (b.bottom === b.top && b.right === b.left) return null;
  let count = 0;
  let sum = 0;
  for (let r = b.top; r <= Math.min(b.bottom, loadedCount - 1); r++) {
    for (let c = b.left; c <= b.right; c++) {
      const v = displayedRows[r]?.[columnIndexes[c]];
      const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
      if (Number.isFinite(n)) {
        count++;
        sum += n;
      }
    }
  }
  if (count < 2) return null;
  return `count: ${count} sum: ${fmt(sum)} avg: ${fmt(sum / count)}`;
}

/** The value viewer's hex dump: offset, sixteen bytes, and the bytes as characters. */
export function hexDump(hex: string): string {
  const lines: string[] = [];
  const bytes = hex.length >> 1;
  for (let off = 0; off < bytes; off += 16) {
    const chunk: number[] = [];
    for (let i = off; i < Math.min(off + 16, bytes); i++) chunk.push(parseInt(hex.slice(i * 2, i * 2 + 2), 16));
    const hexPart = chunk.map((b) => b.toString(16).padStart(2, '0')).join(' ').padEnd(47, ' ');
    const chars = chunk.map((b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : '.')).join('');
    lines.push(`${off.toString(16).padStart(8, '0')}  ${hexPart}  ${chars}`);
  }
  return lines.join('\n');
}

/** The footer's note while the grid sorts by itself: the sort covers what was loaded, not the whole result. */
export const localSortNote = (loaded: number) => `sorted: the ${loaded.toLocaleString()} loaded ${loaded === 1 ? 'row' : 'rows'} only`;
