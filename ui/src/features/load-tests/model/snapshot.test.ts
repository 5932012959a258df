import { describe, expect, it } from 'vitest';
import { statusColour, thresholdsOutcome, totalsOf } from './snapshot';

describe('run totals', () => {
  it.each([
    [undefined, undefined],
    [{ summary: 'Held 10 users; 950 req/s, 100.0% success, p95 3 ms' }, undefined],
    [{ summary: 'breaking point at 40 users: error rate failed the SLO' }, undefined],
    [{ summary: 'a; thresholds passed (2)' }, true],
    [{ summary: 'a; thresholds FAILED (1 of 2)' }, false],
    [{ summary: 'x', fields: { 'Threshold p95': 'passed (3 ms)', 'Threshold errors': 'FAILED (4%)' } }, false],
    [{ summary: 'x', fields: { 'Threshold p95': 'passed (3 ms)' } }, true],
  ])('thresholds of %j: %s', (verdict, passed) => {
    expect(thresholdsOutcome(verdict)).toBe(passed);
  });
  it('keeps only what the run had', () => {
    expect(totalsOf(undefined, undefined, 'load')).toEqual({ scenario: 'load' });
    expect(totalsOf({ rps: 10, successRate: 0.75, total: 4, latency: { p95: 2 } }, { summary: 'ok' }, undefined)).toEqual({
      rps: 10,
      p95: 2,
      successRate: 0.75,
      errorRate: 0.25,
      total: 4,
      verdictSummary: 'ok',
    });
  });
  it.each([
    ['200', 'var(--color-status-success)'],
    ['302', 'var(--color-status-warning)'],
    ['404', 'var(--color-status-error)'],
    ['0', 'var(--color-text-muted)'],
    ['timeout', 'var(--color-text-muted)'],
  ])('status %s takes %s', (code, colour) => expect(statusColour(code)).toBe(colour));
});
