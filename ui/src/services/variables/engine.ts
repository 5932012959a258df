// The variable engine: {{name}} references, their values from the scopes of
// a request, dynamic values, and the URL, body and table helpers that the
// sender and the documentation view share. Pure functions only.

export type VariableMap = Record<string, unknown>;

export const MAX_VARIABLE_DEPTH = 10;
const REFERENCE = /\{\{([^}]+)\}\}/g;

export const DYNAMIC_VARIABLES: { name: string; description: string }[] = [
  { name: '$randomUUID', description: 'UUID v4 ($guid, $uuid are aliases)' },
  { name: '$timestamp', description: 'Unix seconds' },
  { name: '$isoTimestamp', description: 'ISO 8601 date' },
  { name: '$randomInt', description: '0–1000 or $randomInt:min:max' },
  { name: '$randomAlphaNumeric', description: 'Random string, default length 10 or :length' },
  { name: '$randomBoolean', description: 'true or false' },
];
const DYNAMIC_EXACT = new Set([...DYNAMIC_VARIABLES.map((d) => d.name.toLowerCase()), '$guid', '$uuid']);

export function isDynamicVariable(name: string): boolean {
  const n = name.trim().toLowerCase();
  return DYNAMIC_EXACT.has(n) || n.startsWith('$randomint') || n.startsWith('$randomalphanumeric');
}

const ALNUM = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

function randomUuid(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // fall through to the pattern
  }
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

/** Reads a decimal integer as parseInt does: leading blanks and a sign, up to the first non-digit. */
const readInt = (s: string | undefined) => (s === undefined ? NaN : parseInt(s, 10));

export function dynamicVariableValue(name: string): string | undefined {
  const n = name.trim().toLowerCase();
  if (n === '$randomuuid' || n === '$guid' || n === '$uuid') return randomUuid();
  if (n === '$timestamp') return String(Math.floor(Date.now() / 1000));
  if (n === '$isotimestamp') return new Date().toISOString();
  if (n.startsWith('$randomint')) {
    const parts = n.split(':');
    const min = readInt(parts[1]);
    const max = readInt(parts[2]);
    if (parts.length >= 3 && !Number.isNaN(min) && !Number.isNaN(max))
      return String(Math.floor(Math.random() * (max - min + 1)) + min);
    return String(Math.floor(Math.random() * 1001));
  }
  if (n.startsWith('$randomalphanumeric')) {
    const parts = n.split(':');
    let len = parts.length > 1 ? readInt(parts[1]) : 10;
    if (Number.isNaN(len) || len < 1) len = 10;
    if (len > 64) len = 64;
    let out = '';
    for (let i = 0; i < len; i++) out += ALNUM[Math.floor(Math.random() * ALNUM.length)];
    return out;
  }
  if (n === '$randomboolean') return Math.random() >= 0.5 ? 'true' : 'false';
  return undefined;
}

const own = (map: VariableMap, name: string) => Object.prototype.hasOwnProperty.call(map, name);

function resolveWith(text: string, map: VariableMap, dynamic: boolean, stack: string[]): string {
  return text.replace(REFERENCE, (whole, inner: string) => {
    const name = inner.trim();
    if (dynamic && name.startsWith('$')) {
      const v = dynamicVariableValue(name);
      if (v !== undefined) return v;
    }
    if (!own(map, name) || map[name] === null || map[name] === undefined || stack.includes(name)) return whole;
    const value = map[name];
    if (typeof value !== 'string') return String(value);
    if (!value.includes('{{')) return value;
    if (stack.length >= MAX_VARIABLE_DEPTH) return whole;
    return resolveWith(value, map, dynamic, [...stack, name]);
  });
}

export function resolveVariables<T>(text: T, map: VariableMap): T {
  if (typeof text !== 'string' || text === '') return text;
  return resolveWith(text, map, true, []) as T;
}

export function previewVariables<T>(text: T, map: VariableMap, skip: string[] = []): T {
  if (typeof text !== 'string' || text === '') return text;
  return resolveWith(text, map, false, [...skip]) as T;
}

/** The names referenced in a text, trimmed, in order of appearance (repeats kept). */
export function referencedNames(text: string): { name: string; start: number; end: number }[] {
  const out: { name: string; start: number; end: number }[] = [];
  for (const m of text.matchAll(REFERENCE))
    out.push({ name: m[1].trim(), start: m.index ?? 0, end: (m.index ?? 0) + m[0].length });
  return out;
}

export interface VariableRow {
  key?: string | null;
  value?: string | null;
  enabled?: boolean | null;
  secret?: boolean | null;
}

export function collectionVariableMap(rows: VariableRow[] | null | undefined): VariableMap {
  const map: VariableMap = {};
  for (const r of rows ?? []) {
    if (r.enabled === false) continue;
    const key = (r.key ?? '').trim();
    if (!key) continue;
    map[key] = r.value ?? '';
  }
  return map;
}

export function layerScopes(collection: VariableMap, environment: VariableMap, vault: VariableMap): VariableMap {
  return Object.assign(Object.create(null) as VariableMap, collection, environment, vault);
}

export type VariableClass = 'vault' | 'dynamic' | 'resolved' | 'unresolved';

export function classifyVariable(name: string, map: VariableMap): VariableClass {
  const n = name.trim();
  if (n.startsWith('vault:')) return 'vault';
  if (isDynamicVariable(n)) return 'dynamic';
  return own(map, n) ? 'resolved' : 'unresolved';
}

export function isPureVariableReference(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const t = text.trim();
  return t.startsWith('{{') && t.endsWith('}}') && t.length >= 4 && !/[\r\n]/.test(t);
}

export interface UrlRow {
  key?: string;
  value?: string;
  enabled?: boolean;
  description?: string;
  type?: string;
}

const enabledWithKey = (r: UrlRow) => r.enabled !== false && (r.key ?? '').trim() !== '';

export function buildUrlFromQueryParams(url: string, rows: UrlRow[]): string {
  const base = (url ?? '').split('?')[0];
  const query = rows
    .filter(enabledWithKey)
    .map((r) => {
      const v = r.value ?? '';
      return `${encodeURIComponent((r.key ?? '').trim())}=${isPureVariableReference(v) ? v.trim() : encodeURIComponent(v)}`;
    })
    .join('&');
  return query ? `${base}?${query}` : base;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export function buildRequestUrl(
  url: string,
  pathRows: UrlRow[],
  queryRows: UrlRow[],
  encode: (s: string) => string = encodeURIComponent,
): string {
  let out = url ?? '';
  for (const r of pathRows) {
    if (r.enabled === false || !r.key) continue;
    const value = encode(r.value ?? '');
    out = out.replace(new RegExp(`:${escapeRegExp(r.key)}(?![A-Za-z0-9_])`, 'g'), () => value);
  }
  const query = queryRows
    .filter((r) => r.enabled !== false && !!r.key)
    .map((r) => `${encode(r.key!)}=${encode(r.value ?? '')}`)
    .join('&');
  if (query) out += (out.includes('?') ? '&' : '?') + query;
  return out;
}

export function buildFormBodyText(
  bodyType: string,
  raw: string | null | undefined,
  formRows: UrlRow[],
  urlEncodedRows: UrlRow[],
): string | undefined {
  if (bodyType === 'raw') return raw ? raw : undefined;
  const rows = bodyType === 'form-data' ? formRows : bodyType === 'x-www-form-urlencoded' ? urlEncodedRows : null;
  if (!rows) return undefined;
  return rows
    .filter((r) => r.enabled !== false && !!r.key)
    .map((r) => `${encodeURIComponent(r.key!)}=${encodeURIComponent(r.value ?? '')}`)
    .join('&');
}

const cell = (s: string) => s.replace(/\|/g, '&#124;').replace(/\r\n|\r|\n/g, ' ');

export function markdownKeyValueTable(
  rows: UrlRow[],
  resolve: (s: string) => string,
  options: { extraColumns?: { name: string; get: (r: UrlRow) => string }[]; includeDescription?: boolean } = {},
): string {
  const kept = rows.filter(enabledWithKey);
  if (kept.length === 0) return 'None';
  const withDesc = options.includeDescription !== false;
  const extra = options.extraColumns ?? [];
  const line = (cells: string[]) => `| ${cells.map(cell).join(' | ')} |`;
  const header = ['Key', 'Value', ...(withDesc ? ['Description'] : []), ...extra.map((c) => c.name)];
  const lines = [line(header), line(header.map(() => '---'))];
  for (const r of kept)
    lines.push(
      line([
        resolve((r.key ?? '').trim()),
        resolve((r.value ?? '').trim()),
        ...(withDesc ? [resolve((r.description ?? '').trim())] : []),
        ...extra.map((c) => c.get(r)),
      ]),
    );
  return lines.join('\n');
}

export function parseLooseUrl(text: string | null | undefined): URL | undefined {
  const t = (text ?? '').trim();
  if (!t) return undefined;
  try {
    return new URL(t.startsWith('http') ? t : `https://${t}`);
  } catch {
    return undefined;
  }
}

export function bodyTypeLabel(type: string, rawContentType?: string | null): string {
  switch (type) {
    case 'none':
      return 'None';
    case 'raw':
      return `Raw (${(rawContentType || 'json').toUpperCase()})`;
    case 'form-data':
      return 'Form Data';
    case 'x-www-form-urlencoded':
      return 'x-www-form-urlencoded';
    case 'binary':
      return 'Binary';
    default:
      return type;
  }
}

const AUTH_LABELS: Record<string, string> = {
  none: 'None',
  inherit: 'Inherited',
  bearer: 'Bearer Token',
  basic: 'Basic Auth',
  oauth2: 'OAuth 2.0',
};
export const authTypeLabel = (type: string) => AUTH_LABELS[type] ?? type;

export const REQUEST_CONTEXT_VARIABLES: { name: string; description: string }[] = [
  ['$request.name', 'Request name'],
  ['$request.method', 'HTTP method'],
  ['$request.protocol', 'Protocol (http, graphql, grpc, websocket, mqtt)'],
  ['$request.kind', 'Tab kind'],
  ['$request.url', 'URL template with :path placeholders'],
  ['$request.urlFull', 'Full URL (path and query substituted)'],
  ['$request.url.origin', 'Origin (scheme + host)'],
  ['$request.url.host', 'Host (hostname:port)'],
  ['$request.url.hostname', 'Hostname'],
  ['$request.url.path', 'Path with :param placeholders'],
  ['$request.url.pathFull', 'Path with path params substituted'],
  ['$request.url.queryString', 'Query string (?key=value…)'],
  ['$request.url.protocol', 'Scheme (https, http)'],
  ['$request.params', 'Query params (table)'],
  ['$request.params.count', 'Query param count'],
  ['$request.pathParams', 'Path params (table)'],
  ['$request.pathParams.count', 'Path param count'],
  ['$request.headers', 'Headers (table)'],
  ['$request.headers.count', 'Header count'],
  ['$request.body.type', 'Request body type'],
  ['$request.body.content', 'Request body (table or text)'],
  ['$request.body.rawContentType', 'Raw type (JSON, XML, …) or None'],
  ['$request.body.isEmpty', 'Body empty (Yes/No)'],
  ['$request.auth', 'Auth type'],
  ['$request.auth.type', 'Auth type (same)'],
].map(([name, description]) => ({ name, description }));

export interface RequestContextTab {
  name?: string;
  method?: string;
  protocol?: string;
  kind?: string;
  url?: string;
  queryParams?: UrlRow[];
  pathParams?: UrlRow[];
  headers?: UrlRow[];
  bodyType?: string;
  rawContentType?: string;
  body?: string;
  bodyFormData?: UrlRow[];
  bodyUrlEncoded?: UrlRow[];
  authType?: string;
}

export function requestContextValues(tab: RequestContextTab, map: VariableMap): Record<string, string> {
  const r = (x: string) => resolveVariables(x, map);
  const resolveRows = (rows: UrlRow[] | undefined) => (rows ?? []).map((row) => ({ ...row, value: r(row.value ?? '') }));
  const base = r((tab.url ?? '').trim()).split('?')[0];
  const full = buildRequestUrl(base, resolveRows(tab.pathParams), resolveRows(tab.queryParams));
  const baseUrl = parseLooseUrl(base);
  const fullUrl = parseLooseUrl(full);
  const or = (s: string | undefined | null) => (s ? s : 'None');
  const count = (rows: UrlRow[] | undefined) => String((rows ?? []).filter(enabledWithKey).length);
  const bodyType = tab.bodyType || 'none';
  let content = 'None';
  let isEmpty = 'Yes';
  const anyFilled = (rows: UrlRow[] | undefined) =>
    (rows ?? []).some((x) => x.enabled !== false && ((x.key ?? '').trim() !== '' || (x.value ?? '').trim() !== ''));
  if (bodyType === 'raw') {
    content = or(r(tab.body ?? ''));
    isEmpty = (tab.body ?? '').trim() === '' ? 'Yes' : 'No';
  } else if (bodyType === 'form-data') {
    if ((tab.bodyFormData ?? []).length > 0)
      content = markdownKeyValueTable(tab.bodyFormData ?? [], r, {
        extraColumns: [{ name: 'Type', get: (x) => (x.type === 'file' ? 'File' : 'Text') }],
      });
    isEmpty = anyFilled(tab.bodyFormData) ? 'No' : 'Yes';
  } else if (bodyType === 'x-www-form-urlencoded') {
    if ((tab.bodyUrlEncoded ?? []).length > 0) content = markdownKeyValueTable(tab.bodyUrlEncoded ?? [], r);
    isEmpty = anyFilled(tab.bodyUrlEncoded) ? 'No' : 'Yes';
  }
  const auth = authTypeLabel(tab.authType ?? '');
  return {
    '$request.name': or((tab.name ?? '').trim()),
    '$request.method': (tab.method ?? '').trim() || 'GET',
    '$request.protocol': (tab.protocol ?? '').trim() || 'http',
    '$request.kind': tab.kind || 'http',
    '$request.url': or(base),
    '$request.urlFull': or(full),
    '$request.url.origin': or(baseUrl?.origin),
    '$request.url.host': or(baseUrl?.host),
    '$request.url.hostname': or(baseUrl?.hostname),
    '$request.url.path': baseUrl ? baseUrl.pathname || '/' : 'None',
    '$request.url.protocol': or(baseUrl?.protocol.replace(/:$/, '')),
    '$request.url.pathFull': fullUrl ? fullUrl.pathname || '/' : 'None',
    '$request.url.queryString': or(fullUrl?.search.trim()),
    '$request.params': markdownKeyValueTable(tab.queryParams ?? [], r),
    '$request.params.count': count(tab.queryParams),
    '$request.pathParams': markdownKeyValueTable(tab.pathParams ?? [], r),
    '$request.pathParams.count': count(tab.pathParams),
    '$request.headers': markdownKeyValueTable(tab.headers ?? [], r),
    '$request.headers.count': count(tab.headers),
    '$request.body.type': bodyTypeLabel(bodyType, tab.rawContentType),
    '$request.body.content': content,
    '$request.body.rawContentType': bodyType === 'raw' ? (tab.rawContentType || 'json').toUpperCase() : 'None',
    '$request.body.isEmpty': isEmpty,
    '$request.auth': auth,
    '$request.auth.type': auth,
  };
}

export function resolveDocsText(text: string, tab: RequestContextTab, map: VariableMap): string {
  return resolveVariables(text, { ...map, ...requestContextValues(tab, map) });
}

export interface VariableSegment {
  type: 'text' | 'variable' | 'vault' | 'path';
  value: string;
  start: number;
  end: number;
}

/** The text cut into plain runs, {{references}} and :path placeholders, covering it whole and in order. */
export function tokenizeVariables(text: string): VariableSegment[] {
  if (!text) return [];
  const found: VariableSegment[] = [];
  for (const m of text.matchAll(/\{\{[^}]+\}\}/g)) {
    const start = m.index ?? 0;
    const inner = m[0].slice(2, -2).trim();
    found.push({ type: inner.startsWith('vault:') ? 'vault' : 'variable', value: m[0], start, end: start + m[0].length });
  }
  for (const m of text.matchAll(/:[A-Za-z_][A-Za-z0-9_]*/g)) {
    const start = m.index ?? 0;
    found.push({ type: 'path', value: m[0], start, end: start + m[0].length });
  }
  found.sort((a, b) => a.start - b.start);
  const kept: VariableSegment[] = [];
  for (const t of found) {
    const last = kept[kept.length - 1];
    if (last && t.start < last.end) continue;
    kept.push(t);
  }
  const out: VariableSegment[] = [];
  let at = 0;
  for (const t of kept) {
    if (t.start > at) out.push({ type: 'text', value: text.slice(at, t.start), start: at, end: t.start });
    out.push(t);
    at = t.end;
  }
  if (at < text.length) out.push({ type: 'text', value: text.slice(at), start: at, end: text.length });
  return out;
}

export const vaultReferenceDescription = (name: string): string | undefined =>
  name.startsWith('vault:') ? `Vault secret ${name.slice('vault:'.length)}` : undefined;

export interface VariableSuggestion {
  name: string;
  description?: string;
}

/**
 * What to offer while the caret stands after an open "{{": the names of the
 * map holding the typed part, then the dynamic variables when the part is
 * empty or starts with "$"; ten at most. Null when nothing is being typed.
 * Given as a function, the map is asked for only then: most keys typed into
 * a field are not within a reference, and building it costs more than the key.
 */
export function variableSuggestions(
  textBeforeCaret: string,
  variables: VariableMap | (() => VariableMap),
): { open: number; items: VariableSuggestion[] } | null {
  const open = textBeforeCaret.lastIndexOf('{{');
  if (open < 0) return null;
  const prefix = textBeforeCaret.slice(open + 2).replace(/^\s+/, '');
  if (prefix.includes('}}')) return null;
  const map = typeof variables === 'function' ? variables() : variables;
  const needle = prefix.toLowerCase();
  const items: VariableSuggestion[] = [];
  if (!prefix.startsWith('$'))
    for (const name of Object.keys(map))
      if (name.toLowerCase().includes(needle)) items.push({ name, description: vaultReferenceDescription(name) });
  if (prefix === '' || prefix.startsWith('$'))
    for (const d of DYNAMIC_VARIABLES) if (d.name.toLowerCase().includes(needle)) items.push({ name: d.name, description: d.description });
  const list = items.slice(0, 10);
  return list.length ? { open, items: list } : null;
}

/** The text after choosing a suggestion: "{{name}}" in place of the typed part, the caret after it. */
export function insertSuggestion(text: string, open: number, caret: number, name: string): { text: string; caret: number } {
  const inserted = `{{${name}}}`;
  return { text: text.slice(0, open) + inserted + text.slice(caret), caret: open + inserted.length };
}

/** A reference in one line of a code editor; `start` is the 1-based column of its first "{", `end` the column after its last "}". */
export interface LineVariableToken {
  name: string;
  start: number;
  end: number;
}

export function findVariableTokens(line: string): LineVariableToken[] {
  const out: LineVariableToken[] = [];
  const re = /\{\{([^{}]+)\}\}/g;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    const name = m[1].trim();
    if (name) out.push({ name, start: m.index + 1, end: m.index + m[0].length + 1 });
  }
  return out;
}

/**
 * Where a completion after "{{" applies in a code editor: `before` is the
 * line up to the caret, `after` the rest of it. The replaced stretch runs
 * from just after "{{" to the caret, and on over a partial name's closing
 * "}}" (`extend` characters past the caret), so that choosing a name leaves
 * one pair of braces. Null when the caret is not in an open reference or the
 * typed part cannot be a name.
 */
export function editorCompletionSpot(before: string, after: string): { prefix: string; from: number; extend: number } | null {
  const open = before.lastIndexOf('{{');
  if (open < 0) return null;
  const typed = before.slice(open + 2);
  if (typed.includes('}}')) return null;
  const prefix = typed.replace(/^\s+/, '');
  if (/[\s{}"]/.test(prefix)) return null;
  const closing = /^[^\s{}"]*\}\}/.exec(after);
  return { prefix, from: open + 2, extend: closing ? closing[0].length : 0 };
}

/**
 * What the documentation editor offers after "{{": request-context names,
 * then the map's names, then (for an empty or "$" prefix) the dynamic
 * variables; each name once, twelve at most. `from` and `to` are the offsets
 * the choice replaces; `closes` says the stretch takes in the closing braces
 * after the caret, so the inserted name gets them back.
 */
export function docsCompletion(
  text: string,
  caret: number,
  map: VariableMap,
): { from: number; to: number; closes: boolean; items: VariableSuggestion[] } | null {
  const before = text.slice(0, caret);
  const open = before.lastIndexOf('{{');
  if (open < 0) return null;
  const typed = before.slice(open + 2);
  if (typed.includes('}}')) return null;
  const prefix = typed.replace(/^\s+/, '');
  const closes = caret !== open + 2 && text.slice(caret, caret + 2) === '}}';
  const needle = prefix.toLowerCase();
  const seen = new Set<string>();
  const items: VariableSuggestion[] = [];
  const offer = (name: string, description: string) => {
    if (items.length >= 12 || seen.has(name) || !name.toLowerCase().includes(needle)) return;
    seen.add(name);
    items.push({ name, description });
  };
  for (const v of REQUEST_CONTEXT_VARIABLES) offer(v.name, v.description);
  for (const name of Object.keys(map)) offer(name, 'Environment variable');
  if (prefix === '' || prefix.startsWith('$')) for (const d of DYNAMIC_VARIABLES) offer(d.name, d.description);
  return { from: open + 2, to: closes ? caret + 2 : caret, closes, items };
}
