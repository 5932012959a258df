import { parse as parseYaml } from 'yaml';
import {
  isObj,
  isText,
  newUuid,
  nonBlank,
  valueToText,
  type ImportAuth,
  type ImportFormRow,
  type ImportNode,
  type ImportRequest,
  type ImportRow,
  type ImportTree,
} from './types';

// Reading Insomnia exports of format 4 (JSON or YAML) into an import tree.
// Insomnia is an outside product: only its file format is read here.

type Obj = Record<string, unknown>;
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const q = (name: string) => `"${name}"`;

export const INSOMNIA_ROOT_NAME = 'Imported (Insomnia)';

/** The file's text as a value: JSON when it is JSON, else YAML (Insomnia writes both). */
export function parseInsomniaText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (jsonError) {
    try {
      return parseYaml(text);
    } catch {
      throw jsonError;
    }
  }
}

const rowsOf = (entries: unknown): ImportRow[] =>
  list(entries)
    .filter((e) => nonBlank(e.name))
    .map((e) => {
      const row: ImportRow = { key: String(e.name), value: valueToText(e.value), enabled: e.disabled !== true };
      if (nonBlank(e.description)) row.description = e.description;
      return row;
    });

const RAW_TYPES: [RegExp, string][] = [
  [/json|graphql/i, 'json'],
  [/xml/i, 'xml'],
  [/html/i, 'html'],
  [/yaml|text|edn/i, 'text'],
];

function readBody(body: unknown, req: ImportRequest, label: string, warnings: string[]) {
  const b = isObj(body) ? body : {};
  const text = isText(b.text) ? b.text : '';
  req.body = text;
  const mime = isText(b.mimeType) ? b.mimeType.split(';')[0].trim() : '';
  if (mime === 'application/x-www-form-urlencoded') {
    req.bodyType = 'x-www-form-urlencoded';
    req.bodyUrlEncoded = rowsOf(b.params);
    req.body = '';
  } else if (mime === 'multipart/form-data') {
    req.bodyType = 'form-data';
    req.body = '';
    req.bodyFormData = list(b.params)
      .filter((p) => nonBlank(p.name))
      .map((p): ImportFormRow => {
        const base = { key: String(p.name), enabled: p.disabled !== true };
        if (p.type !== 'file') return { ...base, value: valueToText(p.value), type: 'text' };
        warnings.push(`${label}: form-data file field ${q(base.key)} references a machine-local path.`);
        return { ...base, value: '', type: 'file', filePath: valueToText(p.fileName) };
      });
  } else if (mime === 'application/octet-stream' || (mime === '' && nonBlank(b.fileName))) {
    req.bodyType = 'binary';
    req.body = valueToText(b.fileName);
    if (req.body !== '') warnings.push(`${label}: binary file body references a machine-local path and cannot be re-sent as-is.`);
  } else if (mime !== '') {
    req.bodyType = 'raw';
    req.rawContentType = RAW_TYPES.find(([re]) => re.test(mime))?.[1] ?? 'text';
    if (/graphql/i.test(mime)) warnings.push(`${label}: GraphQL body converted to a raw JSON body.`);
  }
}

function readAuth(auth: unknown, req: ImportRequest, label: string, warnings: string[]): void {
  if (!isObj(auth) || !nonBlank(auth.type)) return;
  if (auth.disabled === true) {
    req.auth = { authType: 'none' };
    return;
  }
  const t = auth.type;
  let out: ImportAuth;
  if (t === 'basic') out = { authType: 'basic', basicUsername: valueToText(auth.username), basicPassword: valueToText(auth.password) };
  else if (t === 'bearer') {
    out = { authType: 'bearer', bearerToken: valueToText(auth.token) };
    if (nonBlank(auth.prefix) && auth.prefix.trim() !== 'Bearer')
      warnings.push(`${label}: bearer prefix ${q(auth.prefix.trim())} was replaced by "Bearer".`);
  } else if (t === 'none') out = { authType: 'none' };
  else if (t === 'apikey') {
    const row: ImportRow = { key: valueToText(auth.key), value: valueToText(auth.value), enabled: true, description: 'Imported from Insomnia API Key auth' };
    const toQuery = auth.addTo === 'queryParams';
    if (toQuery) req.queryParamRows = [...(req.queryParamRows ?? []), row];
    else {
      req.headerRows = [...(req.headerRows ?? []), row];
      if (row.key) req.headers[row.key] = row.value;
    }
    out = { authType: 'none' };
    warnings.push(`${label}: API Key auth converted to a ${toQuery ? 'query param' : 'header'} row.`);
  } else if (t === 'oauth2') {
    const token = valueToText(auth.accessToken);
    out = token ? { authType: 'bearer', bearerToken: token } : { authType: 'none' };
    warnings.push(`${label}: OAuth2 auth converted to a static bearer token (grant configuration was not imported).`);
  } else {
    out = { authType: 'none' };
    warnings.push(`${label}: auth type ${q(t)} is not supported by Brevane and was dropped.`);
  }
  req.auth = out;
}

export function parseInsomniaExport(value: unknown): ImportTree {
  if (!isObj(value)) throw new Error('Invalid JSON');
  const format = value.__export_format;
  if (format !== 4 && format !== '4') throw new Error('Expected Insomnia export format 4');
  if (!Array.isArray(value.resources)) throw new Error('Missing resources array');
  const resources = value.resources.filter(isObj);
  const workspaces = new Set(resources.filter((r) => r._type === 'workspace').map((r) => r._id));
  const groups = resources.filter((r) => r._type === 'request_group' && nonBlank(r._id));
  const reqs = resources.filter((r) => r._type === 'request' && nonBlank(r._id));
  const groupById = new Map(groups.map((g) => [g._id as string, g]));
  const newIds = new Map(groups.map((g) => [g._id as string, newUuid()]));
  const warnings: string[] = [];

  const root: ImportNode = { id: newUuid(), parentId: null, name: INSOMNIA_ROOT_NAME, type: 'folder', sortOrder: 0 };
  const parentOf = (r: Obj) => {
    const p = r.parentId;
    if (!isText(p) || workspaces.has(p)) return root.id;
    return newIds.get(p) ?? root.id;
  };

  // Enclosing groups first; a loop in the parent links ends at the first group seen twice.
  const ordered: Obj[] = [];
  const placed = new Set<string>();
  for (const g of groups) {
    const chain: Obj[] = [];
    const onChain = new Set<string>();
    let cur: Obj | undefined = g;
    while (cur && !placed.has(cur._id as string) && !onChain.has(cur._id as string)) {
      chain.unshift(cur);
      onChain.add(cur._id as string);
      const p: unknown = cur.parentId;
      cur = isText(p) && !workspaces.has(p) ? groupById.get(p) : undefined;
    }
    for (const c of chain) {
      placed.add(c._id as string);
      ordered.push(c);
    }
  }
  const inLoop = (g: Obj): boolean => {
    const seen = new Set<string>();
    let cur: Obj | undefined = g;
    while (cur) {
      if (seen.has(cur._id as string)) return true;
      seen.add(cur._id as string);
      const p: unknown = cur.parentId;
      cur = isText(p) && !workspaces.has(p) ? groupById.get(p) : undefined;
    }
    return false;
  };
  const folders: ImportNode[] = ordered.map((g, i) => ({
    id: newIds.get(g._id as string)!,
    // A group whose parent links loop is put at the top so it stays reachable.
    parentId: inLoop(g) ? root.id : parentOf(g),
    name: nonBlank(g.name) ? g.name : 'Folder',
    type: 'folder',
    sortOrder: i,
  }));

  const byParent = new Map<string, Obj[]>();
  for (const r of reqs) {
    const p = parentOf(r);
    const group = byParent.get(p);
    if (group) group.push(r);
    else byParent.set(p, [r]);
  }
  const requests: ImportRequest[] = [];
  const requestNodes: ImportNode[] = [];
  let counter = 0;
  for (const [parentId, group] of byParent)
    for (const r of group) {
      const name = nonBlank(r.name) ? r.name : 'Request';
      const label = `Request ${q(name)}`;
      const req: ImportRequest = {
        id: newUuid(),
        name,
        method: nonBlank(r.method) ? r.method.toUpperCase() : 'GET',
        url: isText(r.url) ? r.url : '',
        headers: {},
      };
      const headerRows = rowsOf(r.headers);
      for (const h of headerRows) if (h.enabled) req.headers[h.key] = h.value;
      if (headerRows.length) req.headerRows = headerRows;
      const params = rowsOf(r.parameters);
      if (params.length) {
        // The URL's own query comes first, as Insomnia sends it.
        const i = req.url.indexOf('?');
        const inUrl = i < 0 ? [] : new URLSearchParams(req.url.slice(i + 1));
        const urlRows: ImportRow[] = [...inUrl].map(([key, value]) => ({ key, value, enabled: true }));
        req.queryParamRows = [...urlRows, ...params];
      }
      readBody(r.body, req, label, warnings);
      readAuth(r.authentication, req, label, warnings);
      requests.push(req);
      requestNodes.push({ id: req.id, parentId, name, type: 'request', sortOrder: counter++, method: req.method });
    }
  return { nodes: [root, ...folders, ...requestNodes], requests, rootId: root.id, warnings };
}
