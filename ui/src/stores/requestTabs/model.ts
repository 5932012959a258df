import { newId, newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';
import { getTabKind, isRequestKind, normalizeTabKind } from '@/stores/tabKinds/registry';
import type { RequestTab } from './tab';

export type { RequestTab } from './tab';

// One open tab of the main area with its full editable state, how a tab is
// built from partial input, and the comparable form that decides whether it
// has unsaved changes.

export type TabSnapshot = Record<string, unknown>;

/** The value shown for a header that is only known when the request is sent. */
export const CALCULATED_HEADER_VALUE = '<calculated when request is sent>';

export const DEFAULT_HEADERS: [string, string][] = [
  ['User-Agent', 'Brevane/1.0'],
  ['Host', CALCULATED_HEADER_VALUE],
  ['Accept', '*/*'],
  ['Accept-Encoding', 'gzip, deflate, br'],
  ['Connection', 'keep-alive'],
  ['Content-Length', CALCULATED_HEADER_VALUE],
];

/**
 * Meta a restart does not keep: the schema a GraphQL server answered (got
 * again with "Introspect schema"), which can run to megabytes and then leaves
 * the whole tabs state too big for local storage, so nothing typed after it
 * survives a restart; and the mark of an introspection that a restart ends.
 */
export const UNSTORED_META_KEYS = ['graphqlSchema', 'graphqlSchemaLoading'];

/** A tab as it is stored. */
export function storedTab(tab: RequestTab): RequestTab {
  const meta = tab.meta;
  if (!meta || !UNSTORED_META_KEYS.some((k) => k in meta)) return tab;
  const kept = { ...meta };
  for (const k of UNSTORED_META_KEYS) delete kept[k];
  return { ...tab, meta: kept };
}

export const TRANSIENT_META_KEYS = [
  'graphqlSubTabIndex',
  'graphqlSchema',
  'graphqlSchemaLoading',
  'grpcSubTabIndex',
  'grpcServices',
  'grpcImportError',
];
const VIEW_FIELDS = [
  'id',
  'headersShowDefault',
  'bodySchemaPanelOpen',
  'requestTabIndex',
  'docsViewMode',
  'scriptsTabIndex',
  'wsRequestTabIndex',
];
const ROW_LISTS = ['queryParams', 'pathParams', 'headers', 'bodyFormData', 'bodyUrlEncoded'] as const;

const defaultHeaderRow = (name: string, value: string) =>
  newKeyValueRow({ key: name, value, enabled: true, isDefault: true });

const sameName = (key: string | undefined, name: string) => (key ?? '').trim().toLowerCase() === name.toLowerCase();

/** Whether a header is one of the editor's own rows as it makes them: a default name with its default value. */
export function isDefaultHeader(key: string | undefined, value: string | undefined): boolean {
  return DEFAULT_HEADERS.some(([name, v]) => sameName(key, name) && (value ?? '').trim() === v);
}

const editorDefault = (r: KeyValueRow) => r.isDefault === true && isDefaultHeader(r.key, r.value);

/**
 * The default rows first, then the given ones. Only the editor's own default rows take a
 * default's place. Any other row of a default's name is the user's (an import's "Accept:
 * application/json", a default the user edited): it is kept as it stands, and that default is
 * left out, so that it can neither replace the user's row nor be sent beside it.
 */
export function normalizeHeaders(rows: KeyValueRow[]): KeyValueRow[] {
  const given = rows.filter((r) => (r.key ?? '').trim() !== '');
  const out: KeyValueRow[] = [];
  for (const [name, value] of DEFAULT_HEADERS) {
    const named = given.filter((r) => sameName(r.key, name));
    if (named.some((r) => !editorDefault(r))) continue;
    out.push(named.length > 0 ? named[0] : defaultHeaderRow(name, value));
  }
  for (const r of given) if (!editorDefault(r)) out.push(r);
  return out;
}

const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const rowsOr = (v: unknown): KeyValueRow[] | null => (Array.isArray(v) && v.length > 0 ? (v as KeyValueRow[]) : null);

export function buildTab(input: Partial<RequestTab> & Record<string, unknown> = {}): RequestTab {
  const kind = normalizeTabKind(input.kind ?? input.protocol);
  const protocol = isRequestKind(input.protocol) ? String(input.protocol).trim() : isRequestKind(kind) ? kind : 'http';
  const name = typeof input.name === 'string' && input.name.trim() ? input.name.trim() : getTabKind(kind).defaultName;
  const headers = rowsOr(input.headers);
  return {
    method: 'GET',
    url: '',
    bodyType: 'none',
    body: '',
    preRequestScript: '',
    postResponseScript: '',
    headersShowDefault: false,
    requestTabIndex: 0,
    scriptsTabIndex: 0,
    wsRequestTabIndex: 0,
    docsViewMode: 'preview',
    ...input,
    id: newId(),
    kind,
    protocol,
    name,
    queryParams: rowsOr(input.queryParams) ?? [newKeyValueRow()],
    pathParams: rowsOr(input.pathParams) ?? [newKeyValueRow()],
    bodyFormData: rowsOr(input.bodyFormData) ?? [newKeyValueRow()],
    bodyUrlEncoded: rowsOr(input.bodyUrlEncoded) ?? [newKeyValueRow()],
    headers: headers
      ? normalizeHeaders(headers)
      : [...DEFAULT_HEADERS.map(([n, v]) => defaultHeaderRow(n, v)), newKeyValueRow()],
    authType: textOr(input.authType, 'inherit'),
    authBearerToken: textOr(input.authBearerToken, ''),
    authBasicUsername: textOr(input.authBasicUsername, ''),
    authBasicPassword: textOr(input.authBasicPassword, ''),
    authOAuth2ProfileId: typeof input.authOAuth2ProfileId === 'string' ? input.authOAuth2ProfileId : null,
    rawContentType: textOr(input.rawContentType, 'json'),
  } as RequestTab;
}

const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';

// A list's comparable form, kept for as long as the list itself: an edit of
// one field of a tab makes a new snapshot, and the lists it did not touch are
// not copied again (nor compared deeply when the saved state holds the same).
const rowSnapshots = new WeakMap<object, unknown[]>();

function snapshotRows(rows: unknown): unknown[] {
  if (!Array.isArray(rows)) return [];
  let snap = rowSnapshots.get(rows);
  if (!snap) {
    snap = rowsSnapshot(rows as KeyValueRow[]);
    rowSnapshots.set(rows, snap);
  }
  return snap;
}

function rowsSnapshot(rows: KeyValueRow[]): unknown[] {
  return rows
    .filter(
      (r) =>
        !blank(r.key) ||
        !blank(r.value) ||
        !blank(r.description) ||
        !blank(r.filePath) ||
        r.type !== undefined ||
        r.isDefault ||
        r.enabled === false,
    )
    .map((r) => {
      const copy: Record<string, unknown> = { ...r };
      delete copy.id;
      return copy;
    });
}

export function tabSnapshot(tab: RequestTab): TabSnapshot {
  const snap: Record<string, unknown> = { ...tab };
  for (const f of VIEW_FIELDS) delete snap[f];
  for (const list of ROW_LISTS) snap[list] = snapshotRows(tab[list]);
  if (!tab.settings || Object.keys(tab.settings).length === 0) delete snap.settings;
  if (tab.meta) {
    const meta = { ...tab.meta };
    for (const k of TRANSIENT_META_KEYS) delete meta[k];
    if (Object.keys(meta).length === 0) delete snap.meta;
    else snap.meta = meta;
  } else delete snap.meta;
  return snap;
}

const NOT_IN_SNAPSHOT = new Set<string>(VIEW_FIELDS);
const SNAPSHOT_ROWS = new Set<string>(ROW_LISTS);

/**
 * Whether one of `keys` of `tab` surely differs from `snap`, a snapshot: a
 * field of the snapshot that differs makes the whole differ, so a key typed
 * into a changed field needs no new snapshot of the tab to stay marked. False
 * says nothing; the whole snapshot decides then.
 */
export function differsFromSnapshotIn(tab: RequestTab, keys: readonly string[], snap: TabSnapshot): boolean {
  const fields = tab as unknown as Record<string, unknown>;
  for (const k of keys) {
    if (NOT_IN_SNAPSHOT.has(k) || k === 'settings' || k === 'meta') continue;
    const v = SNAPSHOT_ROWS.has(k) ? snapshotRows(fields[k]) : fields[k];
    if (!valuesEqual(v, snap[k])) return true;
  }
  return false;
}

const isEmptyish = (v: unknown) => v === undefined || v === null || v === '';
const isPlain = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === 'object' && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

/** Equality of the dirty check: missing, null, "" and [] are alike; lists and plain objects compare deeply. */
export function valuesEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  const aEmpty = isEmptyish(a) || (Array.isArray(a) && a.length === 0);
  const bEmpty = isEmptyish(b) || (Array.isArray(b) && b.length === 0);
  if (isEmptyish(a) && isEmptyish(b)) return true;
  if ((Array.isArray(a) && a.length === 0 && bEmpty) || (Array.isArray(b) && b.length === 0 && aEmpty)) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => valuesEqual(x, b[i]));
  if (isPlain(a) && isPlain(b)) {
    const ka = Object.keys(a);
    return ka.length === Object.keys(b).length && ka.every((k) => k in b && valuesEqual(a[k], b[k]));
  }
  return false;
}
