import { describe, expect, it } from 'vitest';
import { findInText, layoutText, rowText } from './bodyLayout';
import { jsonTokens } from './jsonTokens';

const rowsOf = (text: string, rowBytes: number) => {
  const { layout } = layoutText(text, rowBytes);
  return Array.from({ length: layout.rows }, (_, r) => [layout.lineOf[r], rowText(layout, r)]);
};

describe('laying out a large body', () => {
  it.each([
    ['lines', 'a\nbb\n\nccc', 10, [[1, 'a'], [2, 'bb'], [3, ''], [4, 'ccc']]],
    ['a trailing line break gives an empty last row', 'a\n', 10, [[1, 'a'], [2, '']]],
    ['CRLF shows without the CR', 'a\r\nb', 10, [[1, 'a'], [2, 'b']]],
    ['a long line in pieces of the row size', 'abcdefg\nh', 3, [[1, 'abc'], [1, 'def'], [1, 'g'], [2, 'h']]],
    // Pieces never cut a character: é is two bytes, 😀 four (two UTF-16 units).
    ['multi-byte characters stay whole', 'aé😀b😀', 4, [[1, 'aé'], [1, '😀'], [1, 'b'], [1, '😀']]],
    ['non-ASCII lines', 'é\nü', 4, [[1, 'é'], [2, 'ü']]],
    ['empty text is one empty row', '', 10, [[1, '']]],
  ])('%s', (_name, text, rowBytes, rows) => {
    expect(rowsOf(text, rowBytes)).toEqual(rows);
  });

  it.each([
    // text, row size, row starts in UTF-16 units (and the end), widest row in bytes
    ['ascii lines and a cut line', 'ab\ncdefg\n', 3, [0, 3, 6, 9, 9], 3],
    ['non-ASCII: units and bytes part', 'é\nab😀c', 4, [0, 2, 4, 6, 7], 4],
    ['a body over many rows keeps every start', 'x\n'.repeat(3000), 10, Array.from({ length: 3002 }, (_, i) => Math.min(2 * i, 6000)), 1],
  ])('row starts for search and the widest row: %s', (_name, text, rowBytes, starts, widest) => {
    const { layout, charStarts } = layoutText(text, rowBytes);
    expect(Array.from(charStarts)).toEqual(starts);
    expect(layout.rows).toBe(starts.length - 1);
    expect(layout.starts[layout.rows]).toBe(layout.bytes.length);
    expect(layout.widest).toBe(widest);
  });

  it('finds text without regard to case, from an offset on, wrapping to the start', () => {
    const text = 'alpha\nBeta beta\n' + 'x'.repeat(10) + 'BETA';
    const { charStarts } = layoutText(text, 6);
    const first = findInText(text, charStarts, 'beta', 0);
    expect(first).toMatchObject({ row: 1, column: 0, length: 4 });
    const second = findInText(text, charStarts, 'beta', first!.offset + 1);
    expect(second).toMatchObject({ row: 1, column: 5 });
    // The third sits in the second piece of the long last line.
    const third = findInText(text, charStarts, 'beta', second!.offset + 1);
    expect(third).toMatchObject({ row: 4, column: 4 });
    expect(findInText(text, charStarts, 'beta', third!.offset + 1)).toMatchObject({ row: 1, column: 0 });
    expect(findInText(text, charStarts, 'a.b', 0)).toBeNull();
    expect(findInText(text, charStarts, '', 0)).toBeNull();
  });

  it('colours keys, strings, numbers and words of a JSON row, and a string cut by the row end', () => {
    expect(jsonTokens('  "id": -1.5e3, "ok": true, "s": "a\\"b"')).toEqual([
      { kind: 'plain', text: '  ' },
      { kind: 'key', text: '"id"' },
      { kind: 'plain', text: ': ' },
      { kind: 'number', text: '-1.5e3' },
      { kind: 'plain', text: ', ' },
      { kind: 'key', text: '"ok"' },
      { kind: 'plain', text: ': ' },
      { kind: 'keyword', text: 'true' },
      { kind: 'plain', text: ', ' },
      { kind: 'key', text: '"s"' },
      { kind: 'plain', text: ': ' },
      { kind: 'string', text: '"a\\"b"' },
    ]);
    expect(jsonTokens('"open str')).toEqual([{ kind: 'string', text: '"open str' }]);
  });
});
