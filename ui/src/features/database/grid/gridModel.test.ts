import { describe, expect, it } from 'vitest';
import type { CellValue } from '../formats/cellText';
import { autoWidth, storedWidths, storeWidths } from './columnWidths';
import { hexDump, moveFocus, nextSort, numericSummary, selectionData, sortRows } from './gridModel';

describe('sorting', () => {
  it('cycles a column through ascending, descending and unsorted', () => {
    let s = nextSort(null, 'a');
    expect(s).toEqual({ column: 'a', direction: 'asc' });
    s = nextSort(s, 'a');
    expect(s).toEqual({ column: 'a', direction: 'desc' });
    expect(nextSort(s, 'a')).toBeNull();
    expect(nextSort(s, 'b')).toEqual({ column: 'b', direction: 'asc' });
  });

  it('puts nulls first ascending and last descending, keeping equal rows in order', () => {
    const rows: CellValue[][] = [[2, 'x'], [null, 'n'], [1, 'first'], [1, 'second'], [true, 't']];
    expect(sortRows(rows, 0, 'asc').map((r) => r[1])).toEqual(['n', 'first', 'second', 'x', 't']);
    expect(sortRows(rows, 0, 'desc').map((r) => r[1])).toEqual(['t', 'x', 'first', 'second', 'n']);
    expect(sortRows([[false], [true], [false]], 0, 'asc')).toEqual([[false], [false], [true]]);
  });
});

describe('selection', () => {
  const rows: CellValue[][] = [
    [1, 'a', '1'],
    [2, 'b', '2.5'],
    [3, 'c', 'x'],
  ];
  // Column 1 hidden: the visible columns are 0 and 2.
  const visible = ['n', 'v'];
  const indexes = [0, 2];

  it('copies the range of visible columns and only loaded rows', () => {
    const range = { anchor: { row: 1, col: 1 }, focus: { row: 5, col: 0 } };
    expect(selectionData(visible, indexes, [...rows, [], []], 3, range)).toEqual({ columns: ['n', 'v'], rows: [[2, '2.5'], [3, 'x']] });
    expect(selectionData(visible, indexes, rows, 3, null).rows).toHaveLength(3);
  });

  it('sums numbers and numeric texts of a range larger than one cell', () => {
    expect(numericSummary(rows, indexes, 3, { anchor: { row: 0, col: 1 }, focus: { row: 0, col: 1 } })).toBeNull();
    expect(numericSummary(rows, indexes, 3, { anchor: { row: 0, col: 1 }, focus: { row: 1, col: 1 } })).toBe('count: 2 sum: 3.5 avg: 1.75');
    expect(numericSummary(rows, indexes, 3, { anchor: { row: 2, col: 1 }, focus: { row: 2, col: 0 } })).toBeNull();
  });

  it.each([
    [{ row: 0, col: 2 }, 'Tab', false, false, { row: 1, col: 0 }],
    [{ row: 1, col: 0 }, 'Tab', true, false, { row: 0, col: 2 }],
    [{ row: 0, col: 0 }, 'ArrowUp', false, false, { row: 0, col: 0 }],
    [{ row: 5, col: 1 }, 'PageDown', false, false, { row: 25, col: 1 }],
    [{ row: 20, col: 1 }, 'PageDown', false, false, { row: 29, col: 1 }],
    [{ row: 5, col: 1 }, 'End', false, true, { row: 29, col: 2 }],
    [{ row: 5, col: 1 }, 'Home', false, false, { row: 5, col: 0 }],
  ])('from %j, %s (shift %s, ctrl %s) goes to %j', (from, key, shift, ctrl, to) => {
    expect(moveFocus(from, key, { shift, ctrl }, 30, 3)).toEqual(to);
  });
});

describe('widths and bytes', () => {
  it('fits a column to its name, type and first rows within the limits', () => {
    const measure = (t: string) => t.length * 10;
    expect(autoWidth({ name: 'id', typeName: 'int4' }, 0, [[1]], measure)).toBe(Math.max(70 + 20, 14) + 18);
    expect(autoWidth({ name: 'x', typeName: 'text' }, 0, [['y'.repeat(100)]], measure)).toBe(480);
    expect(autoWidth({ name: 'x', typeName: 'a' }, 0, [], () => 1)).toBe(64);
  });

  it('keeps only finite widths per scope', () => {
    localStorage.clear();
    storeWidths('console:1', { a: 200 });
    expect(storedWidths('console:1')).toEqual({ a: 200 });
    localStorage.setItem('brevane-db-grid-widths-v2-t', '{"a":"wide","b":90}');
    expect(storedWidths('t')).toEqual({ b: 90 });
    expect(storedWidths(null)).toEqual({});
  });

  it('dumps bytes sixteen to a line with their printable characters', () => {
    const hex = Buffer.from('Hello, world!\n\u0001ABCDEFG').toString('hex');
    const lines = hexDump(hex).split('\n');
    expect(lines[0]).toBe('00000000  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 0a 01 41  Hello, world!..A');
    expect(lines[1]).toBe(`00000010  ${'42 43 44 45 46 47'.padEnd(47)}  BCDEFG`);
  });
});
