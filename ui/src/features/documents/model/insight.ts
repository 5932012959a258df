import type { HistoryEntry } from '@/stores/useHistoryStore';

// Statistics of the request history for the Insight tab.

export interface StatusGroup {
  label: string;
  colour: string;
  count: number;
}

const mean = (xs: number[]) => Math.round(xs.reduce((a, b) => a + b, 0) / xs.length);

function countInOrder<T>(entries: HistoryEntry[], key: (e: HistoryEntry) => string, extra?: (e: HistoryEntry) => T) {
  const map = new Map<string, { count: number; items: T[] }>();
  for (const e of entries) {
    const k = key(e);
    const row = map.get(k) ?? { count: 0, items: [] };
    row.count++;
    if (extra) row.items.push(extra(e));
    map.set(k, row);
  }
  // A stable sort keeps first-occurrence order (newest first) among equal counts.
  return [...map.entries()].sort((a, b) => b[1].count - a[1].count);
}

export function insightOf(entries: HistoryEntry[]) {
  if (entries.length === 0) return null;
  const times = entries.map((e) => e.response.elapsed_ms);
  const groups: StatusGroup[] = [
    { label: '2xx Success', colour: 'var(--color-status-success)', count: 0 },
    { label: '3xx Redirect', colour: 'var(--color-status-warning)', count: 0 },
    { label: '4xx Client Error', colour: 'var(--color-status-error)', count: 0 },
    { label: '5xx Server Error', colour: 'var(--color-status-error)', count: 0 },
    { label: 'Error (0)', colour: 'var(--color-text-muted)', count: 0 },
  ];
  for (const e of entries) {
    const s = e.response.status;
    const i = s === 0 ? 4 : s >= 500 ? 3 : s >= 400 ? 2 : s >= 300 ? 1 : s >= 200 ? 0 : -1;
    if (i >= 0) groups[i].count++;
  }
  return {
    total: entries.length,
    avg: mean(times),
    min: Math.min(...times),
    max: Math.max(...times),
    groups: groups.filter((g) => g.count > 0),
    byMethod: countInOrder(entries, (e) => e.request.method, (e) => e.response.elapsed_ms).map(([method, r]) => ({
      method,
      count: r.count,
      avg: mean(r.items),
    })),
    topEndpoints: countInOrder(entries, (e) => `${e.request.method} ${e.request.url}`)
      .slice(0, 10)
      .map(([endpoint, r]) => ({ endpoint, count: r.count })),
    recentErrors: entries.filter((e) => e.response.status === 0 || e.response.status >= 400).slice(0, 10),
  };
}
