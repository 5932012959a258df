import { describe, expect, it } from 'vitest';
import { durationText, readDuration } from './duration';

describe('durations', () => {
  it.each([
    [30_000, '30s'],
    [90_000, '1m30s'],
    [3_600_000, '1h'],
    [3_601_500, '1h1.5s'],
    [250, '0.25s'],
    [0, '0s'],
    [-1500, '-1.5s'],
  ])('%d ms is written %s and reads back', (ms, text) => {
    expect(durationText(ms)).toBe(text);
    expect(readDuration(text)).toBe(ms);
  });
  it.each([['1m30s', 90_000], ['90s', 90_000], [90000, 90_000], ['0', 0], ['', 0], ['1h30m', 5_400_000], ['.5s', 500], ['250ms', 250]])(
    'reads %j',
    (v, ms) => expect(readDuration(v)).toBe(ms),
  );
  it.each(['1x', '5', 'ms', true])('refuses %j', (v) => expect(() => readDuration(v)).toThrow());
  it('refuses a number that is not finite', () => expect(() => durationText(Infinity)).toThrow(/not a finite number/));
});
