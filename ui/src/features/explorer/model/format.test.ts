import { describe, expect, it } from 'vitest';
import { formatRowEstimate, kindWords } from './format';

describe('row estimates', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [1234, '1.2k'],
    [15000, '15k'],
    [999950, '1000k'],
    [1_000_000, '1M'],
    [2345678, '2.3M'],
  ])('%i reads %s', (n, text) => expect(formatRowEstimate(n)).toBe(text));
});

it('writes a kind with its first underscore as a blank', () => {
  expect([kindWords('materialized_view'), kindWords('table')]).toEqual(['materialized view', 'table']);
});
