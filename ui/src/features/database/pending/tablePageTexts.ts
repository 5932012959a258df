// What the table editor keeps beside its pending changes: the filters and
// orders typed for each table (newest first, ten at most), the page sizes,
// and the one-column ORDER BY text form.

export type RecentKind = 'filter' | 'orderBy';
export const PAGE_SIZES = [100, 500, 1000, 10000] as const;
const MAX_RECENT = 10;

const recentKey = (kind: RecentKind, dsId: string, schema: string, table: string) => `brevane-db-recent-${kind}:${dsId}:${schema}.${table}`;

export function recentTexts(dsId: string, schema: string, table: string, kind: RecentKind): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(recentKey(kind, dsId, schema, table)) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

export function rememberText(dsId: string, schema: string, table: string, kind: RecentKind, text: string): void {
  const t = text.trim();
  if (!t) return;
  const next = [t, ...recentTexts(dsId, schema, table, kind).filter((x) => x !== t)].slice(0, MAX_RECENT);
  try {
    localStorage.setItem(recentKey(kind, dsId, schema, table), JSON.stringify(next));
  } catch {
    // Full or refused storage only loses the suggestion.
  }
}

export interface OrderBy {
  column: string;
  direction: 'asc' | 'desc';
}

export function parseOrderBy(text: string): OrderBy | null {
  const m = /^\s*(?:"((?:[^"]|"")+)"|([A-Za-z_][A-Za-z0-9_]*))(?:\s+(asc|desc))?\s*$/i.exec(text);
  if (!m) return null;
  // A bare name folds to lower case as the server reads it.
  const column = m[1] !== undefined ? m[1].replace(/""/g, '"') : m[2].toLowerCase();
  return { column, direction: m[3]?.toLowerCase() === 'desc' ? 'desc' : 'asc' };
}

export function formatOrderBy(order: OrderBy | null): string {
  if (!order) return '';
  return order.direction === 'desc' ? `${order.column} DESC` : order.column;
}
