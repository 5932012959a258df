import {
  descriptionText,
  isObj,
  isText,
  newUuid,
  nonBlank,
  valueToText,
  type ImportAuth,
  type ImportExample,
  type ImportFormRow,
  type ImportNode,
  type ImportRequest,
  type ImportRow,
  type ImportScript,
  type ImportTree,
  type ImportVariable,
} from './types';
import { CALCULATED_HEADER_VALUE, isDefaultHeader } from '@/stores/requestTabs/model';
import { rewritePmPrefix } from '@/features/scripts';

// Reading Postman collections (format 2.0 and 2.1) into an import tree, and
// writing a part of the item tree as a collection of format 2.1. Postman is an
// outside product: only its file format is read and written here.

type Obj = Record<string, unknown>;
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const q = (name: string) => `"${name}"`;

export const POSTMAN_SCHEMA_URL = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';
export const PLACEHOLDER_URL = 'https://example.com';

export function isPostmanEnvironment(value: unknown): boolean {
  if (!isObj(value)) return false;
  return value._postman_variable_scope === 'environment' || (Array.isArray(value.values) && !Array.isArray(value.item));
}

/** Normalised variables: trimmed keys, a repeated key replacing the earlier value in the earlier place. */
function normalizeVariables(entries: Obj[]): ImportVariable[] {
  const out: ImportVariable[] = [];
  const at = new Map<string, number>();
  for (const e of entries) {
    const key = isText(e.key) ? e.key.trim() : valueToText(e.key).trim();
    if (key === '') continue;
    const v: ImportVariable = {
      key,
      value: valueToText(e.value),
      enabled: e.enabled === undefined ? e.disabled !== true : e.enabled !== false && e.disabled !== true,
      secret: e.type === 'secret',
      description: descriptionText(e.description) ?? null,
    };
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, out.length);
      out.push(v);
    } else out[i] = v;
  }
  return out;
}

/** An auth attribute, from either a list of {key, value} or an object keyed by name. */
function authAttr(auth: Obj, type: string, name: string): unknown {
  const block = auth[type];
  if (Array.isArray(block)) return list(block).find((e) => e.key === name)?.value;
  if (isObj(block)) return block[name];
  return undefined;
}

type AuthLevel = 'request' | 'folder';

function mapAuth(auth: unknown, level: AuthLevel, label: string, warnings: string[]): ImportAuth | null {
  if (!isObj(auth) || !nonBlank(auth.type)) return level === 'request' ? { authType: 'inherit' } : null;
  const type = auth.type;
  switch (type) {
    case 'noauth':
      return { authType: 'none' };
    case 'bearer':
      return { authType: 'bearer', bearerToken: valueToText(authAttr(auth, type, 'token')) };
    case 'basic':
      return {
        authType: 'basic',
        basicUsername: valueToText(authAttr(auth, type, 'username')),
        basicPassword: valueToText(authAttr(auth, type, 'password')),
      };
    case 'oauth2': {
      const token = valueToText(authAttr(auth, type, 'accessToken'));
      // The warning says what the request is stored with: a file without a
      // saved token gives a request without auth, not a bearer token.
      if (token === '') {
        warnings.push(`${label}: OAuth2 auth had no access token saved in the file — imported without auth (grant configuration was not imported).`);
        return { authType: 'none' };
      }
      warnings.push(`${label}: OAuth2 auth converted to a static bearer token (grant configuration was not imported).`);
      return { authType: 'bearer', bearerToken: token };
    }
    case 'apikey':
      return null;
    default:
      warnings.push(`${label}: auth type ${q(type)} is not supported by Brevane and was dropped.`);
      return { authType: 'none' };
  }
}

function scriptText(script: unknown): string {
  const s = isObj(script) ? script.exec : script;
  const text = Array.isArray(s) ? s.map((l) => valueToText(l)).join('\n') : isText(s) ? s : '';
  return rewritePmPrefix(text.replace(/\r\n/g, '\n'));
}

interface Scripts {
  pre?: string;
  post?: string;
}

function readEvents(events: unknown, label: string, warnings: string[]): Scripts {
  const out: Scripts = {};
  for (const e of list(events)) {
    if (e.disabled === true) {
      warnings.push(`${label}: a disabled ${nonBlank(e.listen) ? e.listen : 'event'} script was skipped.`);
      continue;
    }
    const text = scriptText(e.script);
    if (text.trim() === '') continue;
    const slot = e.listen === 'prerequest' ? 'pre' : e.listen === 'test' ? 'post' : null;
    if (!slot) continue;
    out[slot] = out[slot] ? `${out[slot]}\n\n${text}` : text;
  }
  return out;
}

function folderScripts(events: unknown, label: string, warnings: string[]): ImportScript[] | undefined {
  const s = readEvents(events, label, warnings);
  const out: ImportScript[] = [];
  if (s.pre) out.push({ scriptType: 'pre_request', content: s.pre });
  if (s.post) out.push({ scriptType: 'post_response', content: s.post });
  return out.length ? out : undefined;
}

const BOOLEAN_SETTINGS: [string, string, boolean][] = [
  ['followRedirects', 'followRedirects', false],
  ['followOriginalHttpMethod', 'followOriginalMethod', false],
  ['followAuthorizationHeader', 'followAuthHeader', false],
  ['removeRefererHeaderOnRedirect', 'removeRefererOnRedirect', false],
  ['strictSSL', 'verifySsl', false],
  ['disableUrlEncoding', 'encodeUrl', true],
  ['disableCookies', 'disableCookieJar', false],
];
const UNSUPPORTED_DESCRIPTIONS: Record<string, string> = {
  insecureHTTPParser: 'the lenient HTTP parser',
  tlsCipherSelection: 'TLS cipher selection',
  tlsPreferServerCiphers: 'server cipher-suite order',
  disableBodyPruning: 'sending a body with GET/HEAD',
};
const TLS = ['TLSv1.2', 'TLSv1.3'];

export function mapPostmanSettings(value: unknown, warnings: string[], label: string): Record<string, unknown> | undefined {
  if (!isObj(value)) return undefined;
  const out: Record<string, unknown> = {};
  const known = new Set(BOOLEAN_SETTINGS.map(([k]) => k));
  for (const [from, to, invert] of BOOLEAN_SETTINGS)
    if (typeof value[from] === 'boolean') out[to] = invert ? !value[from] : value[from];
  for (const [key, v] of Object.entries(value)) {
    if (known.has(key)) continue;
    if (key === 'maxRedirects') {
      if (typeof v === 'number' && Number.isFinite(v) && v >= 0) out.maxRedirects = Math.min(Math.trunc(v), 100);
    } else if (key === 'protocolVersion') {
      if (v === 'auto' || v === 'http1' || v === 'http2') out.httpVersion = v;
      else warnings.push(`${label}: HTTP protocol version ${JSON.stringify(v)} is not supported — left at Auto.`);
    } else if (key === 'tlsDisabledProtocols') {
      if (!Array.isArray(v)) continue;
      const texts = v.filter(isText);
      const other = texts.filter((t) => !TLS.includes(t));
      const supported = [...new Set(texts.filter((t) => TLS.includes(t)))];
      if (other.length) warnings.push(`${label}: disabling ${other.join(', ')} has no effect — Brevane only negotiates TLS 1.2 and 1.3.`);
      if (supported.length === 2) warnings.push(`${label}: both TLS 1.2 and 1.3 were disabled — that setting was dropped.`);
      else if (supported.length === 1) out.tlsDisabledProtocols = supported;
    } else {
      const d = UNSUPPORTED_DESCRIPTIONS[key];
      warnings.push(`${label}: request setting ${q(key)}${d ? ` (${d})` : ''} is not supported by Brevane and was dropped.`);
    }
  }
  return Object.keys(out).length ? out : undefined;
}

export function toPostmanSettings(settings: unknown): Record<string, unknown> | undefined {
  if (!isObj(settings)) return undefined;
  const out: Record<string, unknown> = {};
  for (const [postman, ours, invert] of BOOLEAN_SETTINGS)
    if (typeof settings[ours] === 'boolean') out[postman] = invert ? !settings[ours] : settings[ours];
  if (typeof settings.maxRedirects === 'number') out.maxRedirects = settings.maxRedirects;
  if (isText(settings.httpVersion)) out.protocolVersion = settings.httpVersion;
  if (Array.isArray(settings.tlsDisabledProtocols) && settings.tlsDisabledProtocols.length)
    out.tlsDisabledProtocols = settings.tlsDisabledProtocols;
  return Object.keys(out).length ? out : undefined;
}

const rowOf = (e: Obj): ImportRow => {
  const row: ImportRow = { key: valueToText(e.key).trim(), value: isText(e.value) ? e.value : valueToText(e.value), enabled: e.disabled !== true };
  const d = descriptionText(e.description);
  if (d) row.description = d;
  return row;
};

/** Header entries; format 2.0 also allows them as one text of "Name: value" lines. */
function headerEntries(v: unknown): Obj[] {
  if (!isText(v)) return list(v);
  return v
    .split(/\r?\n/)
    .map((line): Obj | null => {
      const i = line.indexOf(':');
      return i > 0 ? { key: line.slice(0, i).trim(), value: line.slice(i + 1).trim() } : null;
    })
    .filter((e): e is Obj => e !== null);
}

function urlText(url: unknown): string {
  if (isText(url)) return url.trim();
  if (!isObj(url)) return '';
  if (nonBlank(url.raw)) {
    const raw = url.raw;
    const i = raw.indexOf('?');
    return i < 0 ? raw : raw.slice(0, i);
  }
  const host = Array.isArray(url.host) ? url.host.map(valueToText).join('.') : valueToText(url.host);
  let out = '';
  if (nonBlank(url.protocol) && !host.trimStart().startsWith('{{')) out += `${url.protocol}://`;
  out += host;
  if (url.port !== undefined && url.port !== null && url.port !== '') out += `:${valueToText(url.port)}`;
  const segments = (Array.isArray(url.path) ? url.path : isText(url.path) ? [url.path] : [])
    .map((s) => (isObj(s) ? valueToText(s.value) : valueToText(s)))
    .filter((s) => s !== '');
  if (segments.length) out += `/${segments.join('/')}`;
  if (nonBlank(url.hash)) out += `#${url.hash}`;
  return out;
}

function rawContentType(language: unknown, body: string, label: string, warnings: string[]): string {
  if (language === 'json' || language === 'xml' || language === 'html' || language === 'text') return language;
  if (language === 'javascript') {
    warnings.push(`${label}: raw body language "javascript" is not supported — imported as plain text.`);
    return 'text';
  }
  if (body.trim() === '') return 'json';
  try {
    JSON.parse(body);
    return 'json';
  } catch {
    return 'text';
  }
}

function readBody(body: unknown, req: ImportRequest, label: string, warnings: string[]): void {
  if (!isObj(body) || !isText(body.mode)) {
    req.bodyType = 'none';
    req.body = '';
    return;
  }
  const disabled = body.disabled === true;
  switch (body.mode) {
    case 'raw': {
      const raw = isText(body.raw) ? body.raw : valueToText(body.raw);
      req.bodyType = 'raw';
      req.body = raw;
      const options = isObj(body.options) && isObj(body.options.raw) ? body.options.raw : {};
      req.rawContentType = rawContentType(options.language, raw, label, warnings);
      break;
    }
    case 'urlencoded':
      req.bodyType = 'x-www-form-urlencoded';
      req.bodyUrlEncoded = list(body.urlencoded).filter((e) => valueToText(e.key).trim() !== '').map(rowOf);
      req.body = '';
      break;
    case 'formdata':
      req.bodyType = 'form-data';
      req.body = '';
      req.bodyFormData = list(body.formdata)
        .filter((e) => valueToText(e.key).trim() !== '')
        .map((e): ImportFormRow => {
          const base = rowOf(e);
          if (e.type !== 'file') return { ...base, type: 'text' };
          const src = e.src;
          if (Array.isArray(src) && src.length > 1)
            warnings.push(`${label}: form-data field ${q(base.key)} had multiple files — only the first was imported.`);
          const path = Array.isArray(src) ? valueToText(src[0]) : valueToText(src);
          warnings.push(`${label}: form-data file field ${q(base.key)} references a machine-local path.`);
          return { ...base, value: '', type: 'file', filePath: path };
        });
      break;
    case 'file':
      req.bodyType = 'binary';
      req.body = isObj(body.file) ? valueToText(body.file.src) : '';
      warnings.push(`${label}: binary file body references a machine-local path and cannot be re-sent as-is.`);
      break;
    case 'graphql': {
      const g = isObj(body.graphql) ? body.graphql : {};
      const payload: Obj = { query: isText(g.query) ? g.query : '' };
      if (nonBlank(g.variables)) {
        try {
          payload.variables = JSON.parse(g.variables);
        } catch {
          payload.variables = g.variables;
        }
      }
      req.bodyType = 'raw';
      req.rawContentType = 'json';
      req.body = JSON.stringify(payload, null, 2);
      warnings.push(`${label}: GraphQL body converted to a raw JSON body.`);
      break;
    }
    default:
      req.bodyType = 'none';
      req.body = '';
  }
  if (disabled) req.bodyType = 'none';
}

function readRequest(value: unknown, label: string, warnings: string[]): Omit<ImportRequest, 'id' | 'name'> {
  if (isText(value)) return { method: 'GET', url: value, headers: {}, auth: { authType: 'inherit' } };
  const r = isObj(value) ? value : {};
  const req: Omit<ImportRequest, 'id' | 'name'> = {
    method: nonBlank(r.method) ? r.method.toUpperCase() : 'GET',
    url: urlText(r.url),
    headers: {},
  };
  if (isObj(r.url)) {
    const query = list(r.url.query).filter((e) => valueToText(e.key).trim() !== '').map(rowOf);
    if (query.length) req.queryParamRows = query;
    const vars = list(r.url.variable).filter((e) => valueToText(e.key).trim() !== '');
    if (vars.length) {
      req.pathParamRows = vars.map((e) => ({ ...rowOf(e), value: valueToText(e.value) }));
      req.pathParamValues = {};
      for (const e of vars) if (e.disabled !== true) req.pathParamValues[valueToText(e.key).trim()] = valueToText(e.value);
    }
  }
  const headerRows: ImportRow[] = [];
  for (const h of headerEntries(r.header)) {
    if (!nonBlank(h.key)) continue;
    const row = { ...rowOf(h), key: h.key };
    headerRows.push(row);
    req.headers[h.key] = row.value;
  }
  if (headerRows.length) req.headerRows = headerRows;
  readBody(r.body, req as ImportRequest, label, warnings);
  const auth = isObj(r.auth) ? r.auth : null;
  if (auth && auth.type === 'apikey') {
    const row: ImportRow = {
      key: valueToText(authAttr(auth, 'apikey', 'key')),
      value: valueToText(authAttr(auth, 'apikey', 'value')),
      enabled: true,
      description: 'Imported from Postman API Key auth',
    };
    const toQuery = authAttr(auth, 'apikey', 'in') === 'query';
    if (toQuery) req.queryParamRows = [...(req.queryParamRows ?? []), row];
    else {
      req.headerRows = [...(req.headerRows ?? []), row];
      if (row.key) req.headers[row.key] = row.value;
    }
    req.auth = { authType: 'none' };
    warnings.push(`${label}: API Key auth converted to a ${toQuery ? 'query param' : 'header'} row.`);
  } else req.auth = mapAuth(auth, 'request', label, warnings) ?? { authType: 'inherit' };
  return req;
}

function readExamples(responses: unknown, label: string, warnings: string[]): ImportExample[] {
  return list(responses).map((r) => {
    const headers: Record<string, string> = {};
    const setCookies: string[] = [];
    for (const h of headerEntries(r.header)) {
      if (!nonBlank(h.key)) continue;
      const value = valueToText(h.value);
      headers[h.key] = headers[h.key] !== undefined ? `${headers[h.key]}, ${value}` : value;
      if (h.key.toLowerCase() === 'set-cookie' && value !== '') setCookies.push(value);
    }
    for (const c of list(r.cookie)) {
      if (!nonBlank(c.name)) continue;
      let text = `${c.name}=${valueToText(c.value)}`;
      if (nonBlank(c.domain)) text += `; Domain=${c.domain}`;
      if (nonBlank(c.path)) text += `; Path=${c.path}`;
      setCookies.push(text);
    }
    const statusText = isText(r.status) ? r.status : '';
    let status = 0;
    const rawName = isText(r.name) ? r.name.trim() : '';
    if (typeof r.code === 'number' && !Number.isNaN(r.code)) status = r.code;
    else {
      const shown = rawName !== '' ? rawName : `0 · ${statusText}`.trim();
      warnings.push(`${label}: example ${q(shown)} had no valid status code — defaulted to 0.`);
    }
    const name = rawName !== '' ? rawName : `${status} · ${statusText}`.trim();
    const ex: ImportExample = { name, status, headers, body: isText(r.body) ? r.body : '' };
    if (setCookies.length) ex.setCookieHeaders = setCookies;
    if (typeof r.responseTime === 'number') ex.responseTimeMs = r.responseTime;
    else if (nonBlank(r.responseTime) && Number(r.responseTime)) ex.responseTimeMs = Number(r.responseTime);
    if (r.originalRequest !== undefined && r.originalRequest !== null)
      ex.originalRequest = readRequest(r.originalRequest, `${label} / originalRequest`, warnings);
    return ex;
  });
}

export function parsePostmanCollection(value: unknown): ImportTree {
  if (!isObj(value) || !Array.isArray(value.item)) {
    if (isPostmanEnvironment(value)) throw new Error('This is a Postman environment file, not a collection.');
    throw new Error("Doesn't look like a Postman collection (no item[] array).");
  }
  const warnings: string[] = [];
  const nodes: ImportNode[] = [];
  const requests: ImportRequest[] = [];
  const variableEntries: Obj[] = [...list(value.variable)];
  const info = isObj(value.info) ? value.info : {};
  const name = nonBlank(info.name) ? info.name : 'Imported';
  const label = `Collection ${q(name)}`;
  if (isObj(value.auth) && value.auth.type === 'apikey')
    warnings.push(`${label}: API Key auth has no collection-level equivalent in Brevane and was dropped.`);
  const root: ImportNode = {
    id: newUuid(),
    parentId: null,
    name,
    type: 'folder',
    sortOrder: 0,
    description: descriptionText(info.description) ?? null,
  };
  if (value.auth !== undefined) root.auth = mapAuth(value.auth, 'folder', label, warnings);
  const rootScripts = folderScripts(value.event, label, warnings);
  if (rootScripts) root.scripts = rootScripts;
  const rootSettings = mapPostmanSettings(value.protocolProfileBehavior, warnings, label);
  if (rootSettings) root.settings = { http: rootSettings };
  nodes.push(root);

  const dropped: string[] = [];
  const readItem = (item: Obj, parentId: string, sortOrder: number) => {
    const hasRequest = item.request !== undefined && item.request !== null;
    const name = nonBlank(item.name) ? item.name : hasRequest ? 'Request' : 'Folder';
    variableEntries.push(...list(item.variable));
    const children = Array.isArray(item.item) ? item.item : null;
    if (hasRequest && children && children.length > 0)
      warnings.push(`${q(name)}: has both a request body and child items — imported as a folder, request body dropped.`);
    if (children && children.length > 0) {
      const label = `Folder ${q(name)}`;
      if (isObj(item.auth) && item.auth.type === 'apikey')
        warnings.push(`${label}: API Key auth has no folder-level equivalent in Brevane and was dropped.`);
      const node: ImportNode = {
        id: newUuid(),
        parentId,
        name,
        type: 'folder',
        sortOrder,
        description: descriptionText(item.description) ?? null,
      };
      if (item.auth !== undefined) node.auth = mapAuth(item.auth, 'folder', label, warnings);
      const scripts = folderScripts(item.event, label, warnings);
      if (scripts) node.scripts = scripts;
      const settings = mapPostmanSettings(item.protocolProfileBehavior, warnings, label);
      if (settings) node.settings = { http: settings };
      nodes.push(node);
      children.forEach((c, i) => {
        if (isObj(c)) readItem(c, node.id, i);
      });
      return;
    }
    if (hasRequest) {
      const label = `Request ${q(name)}`;
      if (descriptionText(item.description) || (isObj(item.request) && descriptionText(item.request.description))) dropped.push(label);
      const id = newUuid();
      const req: ImportRequest = { id, name, ...readRequest(item.request, label, warnings) };
      const scripts = readEvents(item.event, label, warnings);
      if (scripts.pre) req.preRequestScript = scripts.pre;
      if (scripts.post) req.postResponseScript = scripts.post;
      const settings = mapPostmanSettings(item.protocolProfileBehavior, warnings, label);
      if (settings) req.settings = settings;
      const examples = readExamples(item.response, label, warnings);
      if (examples.length) req.examples = examples;
      requests.push(req);
      nodes.push({ id, parentId, name, type: 'request', sortOrder, method: req.method });
      return;
    }
    if (children) {
      if (descriptionText(item.description)) dropped.push(`Folder ${q(name)}`);
      nodes.push({ id: newUuid(), parentId, name, type: 'folder', sortOrder });
      return;
    }
    if (list(item.response).length > 0) warnings.push(`${q(name)}: has response examples but no request — skipped.`);
  };
  value.item.forEach((c, i) => {
    if (isObj(c)) readItem(c, root.id, i);
  });

  return { nodes, requests, variables: normalizeVariables(variableEntries), rootId: root.id, warnings, droppedDescriptions: dropped };
}

// ---- writing -------------------------------------------------------------

export type PostmanRow = Record<string, unknown>;

/**
 * Query encoding as a form would do it, except that {{variables}} stay as typed:
 * encoding them would break the variable for every reader of the file.
 */
export function encodeQueryPart(text: string): string {
  return text
    .split(/(\{\{[^{}]*\}\})/)
    .map((part, i) => (i % 2 === 1 ? part : encodeURIComponent(part).replace(/%20/g, '+')))
    .join('');
}

/**
 * The URL as it is sent: the query rows replace whatever query the URL text holds (the editor
 * keeps the text in step with the rows, so appending them would write each parameter twice).
 * A URL without query rows keeps its own query.
 */
function exportUrl(req: PostmanRow): string {
  let url = isText(req.url) ? req.url.trim() : '';
  const rows = list(req.params).filter((p) => (p.param_type ?? 'query') === 'query' && nonBlank(p.key));
  if (rows.length) {
    const q = url.indexOf('?');
    if (q >= 0) url = url.slice(0, q);
    const query = rows
      .filter((p) => p.enabled !== false)
      .map((p) => `${encodeQueryPart(String(p.key))}=${encodeQueryPart(valueToText(p.value))}`)
      .join('&');
    if (query) url += `?${query}`;
  }
  return url === '' ? PLACEHOLDER_URL : url;
}

/** The user's enabled headers: the editor's default rows and values it calculates at send time are not the user's. */
function exportHeaders(rows: unknown): Obj[] {
  return list(rows)
    .filter((h) => h.enabled !== false && nonBlank(h.key))
    .filter((h) => valueToText(h.value).trim() !== CALCULATED_HEADER_VALUE)
    .filter((h) => !(h.is_default === true && isDefaultHeader(valueToText(h.key), valueToText(h.value))))
    .map((h) => ({ key: valueToText(h.key), value: valueToText(h.value) }));
}

/** A folder's variables as Postman writes them; a secret's value stays out of the file. */
export function buildPostmanCollection(
  rows: PostmanRow[],
  requestsById: Record<string, PostmanRow | null | undefined>,
  name: string,
): Record<string, unknown> {
  const ids = new Set(rows.map((r) => r.id));
  const byParent = new Map<unknown, PostmanRow[]>();
  for (const r of rows) {
    const parent = ids.has(r.parent_id) ? r.parent_id : null;
    const group = byParent.get(parent);
    if (group) group.push(r);
    else byParent.set(parent, [r]);
  }
  const sorted = (parent: unknown) =>
    [...(byParent.get(parent) ?? [])].sort((a, b) => Number(a.sort_order ?? 0) - Number(b.sort_order ?? 0));
  const seen = new Set<unknown>();
  const itemOf = (row: PostmanRow): Obj => {
    seen.add(row.id);
    if (row.type === 'folder') {
      const out: Obj = { name: nonBlank(row.name) ? row.name : 'Folder', item: sorted(row.id).filter((c) => !seen.has(c.id)).map(itemOf) };
      const settings = isObj(row.settings) ? toPostmanSettings(row.settings.http) : undefined;
      if (settings) out.protocolProfileBehavior = settings;
      return out;
    }
    const full = requestsById[String(row.id)];
    if (!full) return { name: row.name, request: { method: 'GET', header: [], url: PLACEHOLDER_URL } };
    const request: Obj = {
      method: nonBlank(full.method) ? full.method.toUpperCase() : 'GET',
      header: exportHeaders(full.headers),
    };
    if (nonBlank(full.body)) request.body = { mode: 'raw', raw: full.body };
    request.url = exportUrl(full);
    const out: Obj = { name: nonBlank(row.name) ? row.name : 'Request', request };
    const protocol = full.protocol;
    if (protocol === 'http' || protocol === '' || protocol === undefined || protocol === null) {
      const settings = toPostmanSettings(full.settings);
      if (settings) out.protocolProfileBehavior = settings;
    }
    return out;
  };
  return { info: { name, schema: POSTMAN_SCHEMA_URL, _postman_id: newUuid() }, item: sorted(null).map(itemOf) };
}

/** How many of each kind of content a Postman file leaves out of the exported rows. */
export interface PostmanOmissions {
  auth: number;
  scripts: number;
  variables: number;
  descriptions: number;
  pathParameters: number;
  formBodies: number;
  examples: number;
}

const hasAuth = (a: unknown) => isObj(a) && nonBlank(a.auth_type) && a.auth_type !== 'none' && a.auth_type !== 'inherit';
const scriptCount = (v: unknown) => list(v).filter((x) => isObj(x) && nonBlank(x.content)).length;

/**
 * Counts what `buildPostmanCollection` does not write for these rows: auth,
 * scripts, variables, descriptions, path parameters, form and URL-encoded
 * bodies, and the examples (snapshots) of the requests, `snapshotsOf`
 * answering how many a request has.
 */
export function countPostmanOmissions(
  rows: PostmanRow[],
  requestsById: Record<string, PostmanRow | null | undefined>,
  snapshotsOf: (requestId: string) => number,
): PostmanOmissions {
  const out: PostmanOmissions = { auth: 0, scripts: 0, variables: 0, descriptions: 0, pathParameters: 0, formBodies: 0, examples: 0 };
  for (const row of rows) {
    if (row.type === 'folder') {
      if (hasAuth(row.auth)) out.auth++;
      out.scripts += scriptCount(row.scripts);
      out.variables += list(row.variables).filter((v) => isObj(v) && nonBlank(v.key)).length;
      if (nonBlank(row.description)) out.descriptions++;
      continue;
    }
    out.examples += snapshotsOf(String(row.id));
    const full = requestsById[String(row.id)];
    if (!full) continue;
    if (hasAuth(full.auth)) out.auth++;
    out.scripts += scriptCount(full.scripts);
    if (nonBlank(full.description)) out.descriptions++;
    out.pathParameters += list(full.params).filter((p) => isObj(p) && p.param_type === 'path' && nonBlank(p.key)).length;
    const bodyType = full.body_type;
    if (bodyType === 'form-data' || bodyType === 'x-www-form-urlencoded') out.formBodies++;
  }
  return out;
}

const OMISSION_WORDS: [keyof PostmanOmissions, string, string][] = [
  ['auth', 'auth setting', 'auth settings'],
  ['scripts', 'script', 'scripts'],
  ['variables', 'variable', 'variables'],
  ['descriptions', 'description', 'descriptions'],
  ['pathParameters', 'path parameter', 'path parameters'],
  ['formBodies', 'form or URL-encoded body', 'form or URL-encoded bodies'],
  ['examples', 'example or snapshot', 'examples and snapshots'],
];

/** The omissions as short texts ("2 scripts"), only the kinds that occur. */
export function omissionTexts(o: PostmanOmissions): string[] {
  return OMISSION_WORDS.filter(([k]) => o[k] > 0).map(([k, one, many]) => `${o[k]} ${o[k] === 1 ? one : many}`);
}

// ---- environments ----------------------------------------------------------

export interface EnvironmentImport {
  name: string;
  variables: Record<string, { key: string; value: string; secret: boolean; enabled: boolean }>;
}

export function parsePostmanEnvironment(value: unknown): EnvironmentImport {
  const env = isObj(value) ? value : {};
  const out: EnvironmentImport = { name: nonBlank(env.name) ? env.name : 'Imported Environment', variables: {} };
  for (const e of list(env.values)) {
    const key = valueToText(e.key).trim();
    if (key === '') continue;
    out.variables[key] = { key, value: valueToText(e.value), secret: e.type === 'secret', enabled: e.enabled !== false };
  }
  return out;
}

/** The alert shown after a Postman import with variables. */
export function variablesSummary(
  prefix: string,
  vars: { enabled: boolean; secret: boolean }[],
): string {
  const parts = [prefix];
  const disabled = vars.filter((v) => !v.enabled).length;
  const secret = vars.filter((v) => v.secret).length;
  if (disabled) parts.push(`${disabled} imported as disabled.`);
  if (secret) parts.push(`${secret} marked as secret.`);
  parts.push("Note: Postman only exports the Initial Value — Current Value never appears in Postman's export format.");
  return parts.join(' ');
}
