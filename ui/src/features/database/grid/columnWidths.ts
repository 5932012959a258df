// Column widths of the result grid: fitted to the first rows' texts when the
// user has not set one, and remembered per scope (a console result, a table)
// once the user drags or auto-fits a column.
import { displayTypeName, gridCellText, type CellValue } from '../formats/cellText';

export const ROW_HEIGHT = 24;
export const HEADER_HEIGHT = 34;
export const ROW_NUMBER_WIDTH = 52;
export const DEFAULT_COLUMN_WIDTH = 140;
export const MIN_COLUMN_WIDTH = 64;
export const MAX_COLUMN_WIDTH = 480;
export const FIT_ROWS = 100;
const WIDTHS_PREFIX = 'brevane-db-grid-widths-v2-';

export const clampWidth = (w: number) => Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(w)));

export type Measure = (text: string) => number;

let canvas: HTMLCanvasElement | null = null;
const PLAIN = /^[\x20-\x7e]*$/;

/** Text width in the grid's monospace font; 7.2 pixels a character where no canvas can measure. */
export function canvasMeasure(): Measure {
  try {
    canvas ??= document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d context');
    const root = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const family = getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim() || 'ui-monospace, Consolas, monospace';
    ctx.font = `${0.75 * root}px ${family}`;
    // The grid's font is monospace: printable ASCII is as wide as its length,
    // so only other text (wide or combining characters) is measured.
    const glyph = ctx.measureText('0').width;
    return (text) => (PLAIN.test(text) ? text.length * glyph : ctx.measureText(text).width);
  } catch {
    return (text) => text.length * 7.2;
  }
}

/** The width a column's name, type and first rows need. */
export function autoWidth(column: { name: string; typeName: string }, index: number, rows: readonly (readonly CellValue[])[], measure: Measure): number {
  let w = Math.max(measure(column.name), measure(displayTypeName(column.typeName))) + 20;
  for (const row of rows.slice(0, FIT_ROWS)) w = Math.max(w, measure(gridCellText(row[index])) + 4);
  return clampWidth(w + 18);
}

export function storedWidths(scopeKey: string | null | undefined): Record<string, number> {
  if (!scopeKey) return {};
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(WIDTHS_PREFIX + scopeKey) ?? '{}');
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
    const out: Record<string, number> = {};
    for (const [k, v] of Object.entries(parsed)) if (typeof v === 'number' && Number.isFinite(v)) out[k] = v;
    return out;
  } catch {
    return {};
  }
}

export function storeWidths(scopeKey: string | null | undefined, widths: Record<string, number>): void {
  if (!scopeKey) return;
  try {
    localStorage.setItem(WIDTHS_PREFIX + scopeKey, JSON.stringify(widths));
  } catch {
    // Full storage only loses the remembered widths.
  }
}
