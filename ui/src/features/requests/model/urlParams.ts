import { newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';

// The parameter rows of an HTTP tab follow its URL as typed, and editing the
// query rows writes the URL back.

const decode = (s: string) => {
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '));
  } catch {
    return s;
  }
};

function queryPairs(url: string): [string, string][] {
  const q = url.indexOf('?');
  if (q < 0) return [];
  const query = url.slice(q + 1).split('#')[0];
  if (!query) return [];
  return query
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const eq = p.indexOf('=');
      return eq < 0 ? [decode(p), ''] : [decode(p.slice(0, eq)), decode(p.slice(eq + 1))];
    });
}

// Both the rows and the Params tab ask for the names of the URL just typed: the last answer is kept.
let lastPathNames: { url: string; names: string[] } = { url: '', names: [] };

function pathNames(url: string): string[] {
  // Without a colon before a letter (nor an encoded colon) there is no name: a key typed into a
  // URL that names none parses nothing.
  if (!/:[A-Za-z_]|%3a/i.test(url)) return [];
  if (lastPathNames.url === url) return lastPathNames.names;
  const names = parsePathNames(url);
  lastPathNames = { url, names };
  return names;
}

function parsePathNames(url: string): string[] {
  let path: string;
  try {
    const parsed = new URL(/^https?:\/\//i.test(url) ? url : `https://dummy.invalid/${url.replace(/^\/+/, '')}`);
    path = decodeURIComponent(parsed.pathname);
  } catch {
    path = url.split('?')[0];
  }
  const names: string[] = [];
  for (const m of path.matchAll(/:([A-Za-z_][A-Za-z0-9_]*)/g)) if (!names.includes(m[1])) names.push(m[1]);
  return names;
}

/**
 * The parameter rows for a URL. Given the rows shown before, each row keeps
 * its identity where it still stands for the same thing (a query pair at the
 * same place, a path name, the empty last row), so that a key typed into the
 * URL redraws only the rows it changed.
 */
export function paramsFromUrl(
  url: string,
  pathRows: KeyValueRow[],
  queryRows: KeyValueRow[] = [],
): { queryParams: KeyValueRow[]; pathParams: KeyValueRow[] } {
  const blankOf = (rows: KeyValueRow[]) => {
    const last = rows[rows.length - 1];
    return last && last.key === '' && (last.value ?? '') === '' && !last.isDefault ? last : newKeyValueRow();
  };
  if (url === '') return { queryParams: [blankOf(queryRows)], pathParams: [blankOf(pathRows)] };
  const queryParams = queryPairs(url).map(([key, value], i) => {
    const was = queryRows[i];
    if (!was || (was.key === '' && (was.value ?? '') === '' && i === queryRows.length - 1)) return newKeyValueRow({ key, value, enabled: true });
    return was.key === key && was.value === value && was.enabled !== false ? was : { ...was, key, value, enabled: true };
  });
  const pathParams = pathNames(url).map((name) => pathRows.find((r) => r.key === name) ?? newKeyValueRow({ key: name, enabled: true }));
  return { queryParams: [...queryParams, blankOf(queryRows)], pathParams: [...pathParams, blankOf(pathRows)] };
}

const wholePlaceholder = /^\s*\{\{[^{}]+\}\}\s*$/;

export function urlWithQuery(url: string, rows: KeyValueRow[]): string {
  const q = url.indexOf('?');
  const base = q >= 0 ? url.slice(0, q) : url;
  const parts = rows
    .filter((r) => r.enabled !== false && r.key.trim() !== '')
    .map((r) => `${encodeURIComponent(r.key.trim())}=${wholePlaceholder.test(r.value) ? r.value : encodeURIComponent(r.value ?? '')}`);
  return parts.length ? `${base}?${parts.join('&')}` : base;
}

export const urlHasPathParams = (url: string) => pathNames(url).length > 0;
