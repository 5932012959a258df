import { describe, expect, it } from 'vitest';
import { firstRowAt, scrollTopFor } from './LargeBodyView';

// When the whole layout of a body follows its first rows, the view keeps the
// row at its top: the scroll position for a row must give that row back,
// also where the rows are too many to scroll one pixel row by row.
describe('the scroll position of a row', () => {
  it.each([
    ['rows that scroll as they are', 20_000],
    ['rows that scroll in proportion', 1_750_000],
  ])('%s gives the row back', (_name, rows) => {
    for (const row of [0, 1, 17, 5_000, rows - 30]) {
      expect(firstRowAt(scrollTopFor(row, rows, 400), rows, 400).row).toBe(row);
    }
  });
});
