import { describe, expect, it } from 'vitest';
import { requestRecord } from './testRecord';
import { badgeColour, computeStats, defaultStatus, formatBytes, formatUptime, parseLocalTarget, percentile, validateSubdomain } from './model';

describe('local targets as typed', () => {
  it.each([
    ['3000', { host: 'localhost', port: 3000 }],
    [':8080', { host: 'localhost', port: 8080 }],
    ['http://127.0.0.1:5173/app?x=1', { host: '127.0.0.1', port: 5173 }],
    ['[::1]:3000', { host: '[::1]', port: 3000 }],
    [' api.local:80 ', { host: 'api.local', port: 80 }],
  ])('%s is a target', (typed, value) => expect(parseLocalTarget(typed)).toEqual({ ok: true, value }));

  it.each([
    ['', 'target is empty'],
    ['[::1]', 'missing port in target: [::1]'],
    ['[::1', 'unterminated IPv6 literal: [::1'],
    ['[]:80', 'empty IPv6 literal: []:80'],
    ['api.local', 'missing port in target: api.local'],
    ['localhost:0', 'port out of range: 0'],
    ['localhost:70000', 'port out of range: 70000'],
    ['localhost:80a', 'invalid port: 80a'],
    [':', 'invalid port: '],
  ])('%s is refused', (typed, error) => expect(parseLocalTarget(typed)).toEqual({ ok: false, error }));
});

describe('requested subdomains', () => {
  it.each([
    ['My-App', 'my-app'],
    ['https://demo.team/path', 'demo.team'],
    ['a.b.c', 'a.b.c'],
  ])('%s is accepted as %s', (typed, value) => expect(validateSubdomain(typed)).toEqual({ ok: true, value }));
  it.each(['-app', 'app-', 'a..b', 'my_app'])('%s is refused', (typed) =>
    expect(validateSubdomain(typed)).toEqual({ ok: false, error: `invalid subdomain: ${typed}` }),
  );
});

const rec = requestRecord;

describe('statistics of a request list', () => {
  it('leaves replays out of the rates and percentiles but counts them by status class', () => {
    const now = 100_000;
    const list = [
      rec({ startedAt: now - 2000, durationMs: 5, status: 200 }),
      rec({ startedAt: now - 3000, durationMs: 50, status: 404 }),
      rec({ startedAt: now - 4000, durationMs: 500, status: 503 }),
      rec({ startedAt: now - 1000, durationMs: 9999, status: 302, replayed: true }),
      rec({ startedAt: now - 20_000, durationMs: 1, status: 0, error: 'cancelled' }),
    ];
    const st = computeStats(list, undefined, now);
    expect(st.reqPerSec).toBe(0.3);
    expect(st.p50).toBe(5);
    expect(st.p95).toBe(500);
    expect(st.classes).toEqual([1, 1, 1, 1]);
    expect(st.counts.reduce((a, b) => a + b, 0)).toBe(4);
  });

  it('freezes the uptime at the moment the UI marked the owner stopped', () => {
    const status = { ...defaultStatus(), onlineSince: 1000, stoppedAt: 62_000 };
    expect(formatUptime(computeStats([], status, 999_999).uptimeMs)).toBe('1m 1s');
    expect(formatUptime(3_725_000)).toBe('1h 2m');
    expect(formatUptime(0)).toBe('0s');
  });

  it('formats sizes and ranks', () => {
    expect([formatBytes(1023), formatBytes(1536), formatBytes(3 * 1024 * 1024)]).toEqual(['1023 B', '1.5 KB', '3.0 MB']);
    expect(percentile([], 50)).toBe(0);
    expect(percentile([1, 2, 3, 4], 50)).toBe(2);
  });

  it('colours a failed 404 as a warning in the list and as an error in the details', () => {
    const r = { status: 404, error: 'upstream request failed' };
    expect(badgeColour(r)).toContain('warning');
    expect(badgeColour(r, true)).toContain('error');
  });
});
