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

/** What the query rows are read from: the text after the first "?" up to a "#", null without a "?". */
function queryOf(url: string): string | null {
  const q = url.indexOf('?');
  if (q < 0) return null;
  const end = url.indexOf('#', q + 1);
  return end < 0 ? url.slice(q + 1) : url.slice(q + 1, end);
}

function queryPairs(url: string): [string, string][] {
  const query = queryOf(url);
  if (!query) return [];
  return query
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const eq = p.indexOf('=');
      return eq < 0 ? [decode(p), ''] : [decode(p.slice(0, eq)), decode(p.slice(eq + 1))];
    });
}

// The rows, the Params tab and the check of a key typed ask for the names of the URL just typed and
// of the one before it: the last two answers are kept.
let lastPathNames: { url: string; names: string[] }[] = [];

function pathNames(url: string): string[] {
  // Without a colon before a letter (nor an encoded colon) there is no name: a key typed into a
  // URL that names none parses nothing.
  if (!/:[A-Za-z_]|%3a/i.test(url)) return [];
  const known = lastPathNames.find((k) => k.url === url);
  if (known) return known.names;
  const names = parsePathNames(url);
  lastPathNames = [{ url, names }, ...lastPathNames.slice(0, 1)];
  return names;
}

/**
 * Whether the rows of `after` may differ from those `before` gave: not when
 * both have the same query text and the same path names, as after a key typed
 * into the host or the path. The rows then stay as they are, unparsed.
 */
export function paramsMayDiffer(before: string, after: string): boolean {
  if (before === '' || after === '') return before !== after;
  if (queryOf(before) !== queryOf(after)) return true;
  const was = pathNames(before);
  const now = pathNames(after);
  return was.length !== now.length || was.some((name, i) => name !== now[i]);
}

/**
 * Whether the query rows are what a reading of their URL gives (all enabled,
 * each with a key, an empty row last). Rows that are not (a disabled row, one
 * whose key was cleared) go with the next key typed into the URL, wherever it
 * falls, as a reading of the URL leaves them out.
 */
export function queryRowsFollowUrl(rows: readonly KeyValueRow[]): boolean {
  return rows.every((r, i) => r.enabled !== false && (r.key !== '' || (i === rows.length - 1 && (r.value ?? '') === '')));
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
