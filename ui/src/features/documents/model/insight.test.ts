import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '@/stores/useHistoryStore';
import { insightOf } from './insight';

let n = 0;
const entry = (method: string, url: string, status: number, ms: number): HistoryEntry => ({
  id: `e${++n}`,
  timestamp: 1_700_000_000_000 + n,
  request: { method, url, headers: {} },
  response: { status, headers: {}, body: '', elapsed_ms: ms, size: 0 },
});

describe('insight of the request history', () => {
  it('has nothing to show without entries', () => expect(insightOf([])).toBeNull());
  it('counts one failed request as an error of its own', () => {
    const d = insightOf([entry('GET', 'http://a/', 0, 120)])!;
    expect([d.total, d.avg, d.min, d.max]).toEqual([1, 120, 120, 120]);
    expect(d.groups.map((g) => [g.label, g.count])).toEqual([['Error (0)', 1]]);
    expect(d.recentErrors).toHaveLength(1);
  });
  it('groups endpoints and methods, ties in the order first met', () => {
    const d = insightOf([
      entry('POST', 'http://a/x', 201, 10),
      entry('GET', 'http://a/y', 404, 30),
      entry('GET', 'http://a/y', 500, 50),
      entry('PUT', 'http://a/z', 150, 7),
      entry('DELETE', 'http://a/z', 302, 1),
    ])!;
    expect(d.topEndpoints[0]).toEqual({ endpoint: 'GET http://a/y', count: 2 });
    expect(d.topEndpoints.slice(1).map((e) => e.endpoint)).toEqual(['POST http://a/x', 'PUT http://a/z', 'DELETE http://a/z']);
    expect(d.byMethod.map((m) => [m.method, m.count, m.avg])).toEqual([['GET', 2, 40], ['POST', 1, 10], ['PUT', 1, 7], ['DELETE', 1, 1]]);
    // A status below 200 falls in no group.
    expect(d.groups.reduce((a, g) => a + g.count, 0)).toBe(4);
    expect(d.recentErrors.map((e) => e.response.status)).toEqual([404, 500]);
  });
});
