import type { Item, ItemData } from '@/features/collections';
import { isSecretHeaderName } from '@/services/redact';
import { isReferenceOnly, secretMasker } from '@/services/secretMask';
import { isObj, isText } from './types';

// The program's own exchange file: a subtree or a whole workspace as a flat
// list of nodes in tree order. Version 2 is written; version 1 is still read.

export const EXPORT_VERSION = 2;
export const EXPORT_SUFFIX = '.brevane.json';

export interface ExportSelection {
  mode: 'full_workspace' | 'subtree';
  rootId?: string;
}

export interface ExportNode {
  id: string;
  parentId: string | null;
  kind: string;
  name: string;
  sortOrder: number;
  data: ItemData;
}

export interface ExportDocument {
  brevaneExportVersion: number;
  exportedAt: string;
  nodes: unknown[];
}

export interface ExportOptions {
  /** Keep auth tokens, passwords, credential headers and secret variable values; off by default, like the environment export. */
  includeSecrets?: boolean;
  /** Without secrets: values known to be secret elsewhere (vaults, environments, OAuth), masked wherever they stand. */
  secrets?: readonly (string | null | undefined)[];
  now?: Date;
}

/** The items of a selection in tree order: each item followed by its children, siblings by sort order. */
export function orderExportItems(items: Item[], selection: ExportSelection): Item[] {
  const byParent = new Map<string | null, Item[]>();
  for (const item of items) {
    const key = item.parentId ?? null;
    const group = byParent.get(key);
    if (group) group.push(item);
    else byParent.set(key, [item]);
  }
  // A stable sort keeps the store's order among equal sort orders.
  for (const group of byParent.values()) group.sort((a, b) => a.sortOrder - b.sortOrder);
  const out: Item[] = [];
  const seen = new Set<string>();
  const walk = (item: Item) => {
    if (seen.has(item.id)) return;
    seen.add(item.id);
    out.push(item);
    for (const child of byParent.get(item.id) ?? []) walk(child);
  };
  if (selection.mode === 'subtree') {
    const root = items.find((i) => i.id === selection.rootId);
    if (root) walk(root);
  } else {
    for (const top of byParent.get(null) ?? []) walk(top);
  }
  return out;
}

const SECRET_AUTH_FIELDS = ['bearerToken', 'basicPassword'];

// A value made only of `{{...}}` references names a variable and holds no
// secret itself: it stays, so the file still works once the variables are there.
const blankUnlessReference = (v: unknown, blank: unknown) => (isReferenceOnly(v) ? v : blank);

/**
 * The data with auth tokens and passwords blanked, credential headers
 * (Authorization, Cookie, X-Api-Key and the like) emptied and secret
 * variables emptied; `{{...}}` references are kept.
 */
export function withoutSecrets(data: ItemData): ItemData {
  const out: ItemData = { ...data };
  if (isObj(data.auth)) {
    const auth = { ...data.auth };
    for (const f of SECRET_AUTH_FIELDS) if (auth[f] !== undefined && auth[f] !== null) auth[f] = blankUnlessReference(auth[f], null);
    out.auth = auth;
  }
  if (Array.isArray(data.headers))
    out.headers = data.headers.map((h) =>
      isObj(h) && isText(h.key) && isSecretHeaderName(h.key) && isText(h.value) ? { ...h, value: blankUnlessReference(h.value, '') } : h,
    );
  if (Array.isArray(data.variables))
    out.variables = data.variables.map((v) => (isObj(v) && v.secret === true ? { ...v, value: '' } : v));
  return out;
}

/** The values of the secret variables among the items: masked wherever else they stand. */
function secretVariableValues(items: Item[]): string[] {
  const out: string[] = [];
  for (const item of items) {
    const vars = isObj(item.data) && Array.isArray(item.data.variables) ? item.data.variables : [];
    for (const v of vars) if (isObj(v) && v.secret === true && isText(v.value)) out.push(v.value);
  }
  return out;
}

export function buildExportDocument(items: Item[], opts: ExportOptions = {}): ExportDocument {
  const masker = secretMasker(opts.includeSecrets ? [] : [...(opts.secrets ?? []), ...secretVariableValues(items)]);
  return {
    brevaneExportVersion: EXPORT_VERSION,
    exportedAt: (opts.now ?? new Date()).toISOString(),
    nodes: items.map((item) => {
      const data = isObj(item.data) ? item.data : {};
      return {
        id: item.id,
        parentId: item.parentId ?? null,
        kind: item.kind,
        name: item.name,
        sortOrder: item.sortOrder,
        data: opts.includeSecrets ? data : masker.deep(withoutSecrets(data)),
      };
    }),
  };
}

const UNSAFE_NAME = /[/\\?%*:|"<>]/g;

export function exportFileName(items: Item[], selection: ExportSelection): string {
  const first = items[0]?.name ?? '';
  let base = first !== '' ? first : selection.mode === 'subtree' ? 'export' : 'workspace';
  base = base.replace(UNSAFE_NAME, '_').slice(0, 80);
  if (base === '') base = 'export';
  return base + EXPORT_SUFFIX;
}

export function buildExportFile(items: Item[], selection: ExportSelection, opts: ExportOptions = {}) {
  if (items.length === 0) throw new Error('No data to export (empty selection)');
  return {
    filename: exportFileName(items, selection),
    body: JSON.stringify(buildExportDocument(items, opts), null, 2),
  };
}

/** The document of a parsed file, refused with the reason when it is not one of ours. */
export function parseExportDocument(value: unknown): ExportDocument {
  if (!value || typeof value !== 'object') throw new Error('Invalid JSON');
  const doc = value as Record<string, unknown>;
  const version = Array.isArray(value) ? undefined : doc.brevaneExportVersion;
  if (version !== 1 && version !== 2)
    throw new Error(`Expected brevaneExportVersion 1 or 2, got: ${version === undefined ? 'undefined' : isText(version) ? version : JSON.stringify(version)}`);
  if (!Array.isArray(doc.nodes)) throw new Error('Missing nodes array');
  return { brevaneExportVersion: version, exportedAt: isText(doc.exportedAt) ? doc.exportedAt : '', nodes: doc.nodes };
}

const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObj) : []);
const orNull = (v: unknown) => (v === undefined ? null : v);

export function upgradeV1Node(raw: unknown): ExportNode {
  const node = isObj(raw) ? raw : {};
  const base = {
    id: String(node.id ?? ''),
    parentId: isText(node.parentId) ? node.parentId : null,
    name: isText(node.name) ? node.name : '',
    sortOrder: typeof node.sortOrder === 'number' ? node.sortOrder : 0,
  };
  if (node.type === 'folder') {
    const a = isObj(node.auth) ? node.auth : null;
    return {
      ...base,
      kind: 'folder',
      data: {
        description: orNull(node.description),
        auth: a
          ? {
              authType: orNull(a.auth_type),
              bearerToken: orNull(a.bearer_token),
              basicUsername: orNull(a.basic_username),
              basicPassword: orNull(a.basic_password),
              oauth2ProfileId: orNull(a.oauth2_profile_id),
            }
          : null,
        variables: list(node.variables).map((v, i) => ({
          key: v.key,
          value: v.value,
          sortOrder: typeof v.sort_order === 'number' ? v.sort_order : i,
          enabled: v.enabled,
          secret: v.secret,
          description: orNull(v.description),
        })),
        scripts: list(node.scripts).map((s) => ({ scriptType: s.script_type, content: s.content })),
      },
    };
  }
  const r = isObj(node.requestSave) ? node.requestSave : {};
  const or = (v: unknown, d: unknown) => (v === undefined || v === null ? d : v);
  return {
    ...base,
    kind: isText(r.protocol) && r.protocol !== '' ? r.protocol : 'http',
    data: {
      method: or(r.method, 'GET'),
      url: or(r.url, ''),
      bodyType: or(r.bodyType, 'none'),
      rawContentType: or(r.rawContentType, 'json'),
      body: or(r.body, null),
      bodySchema: or(r.bodySchema, null),
      headers: or(r.headers, []),
      params: or(r.params, []),
      bodyParams: or(r.bodyParams, []),
      auth: or(r.auth, null),
      scripts: or(r.scripts, []),
      savedMessages: or(r.savedMessages, []),
    },
  };
}

/** The nodes of a parsed document in version 2 form. */
export function exportNodesOf(doc: ExportDocument): ExportNode[] {
  if (doc.brevaneExportVersion === 1) return doc.nodes.map(upgradeV1Node);
  return doc.nodes.filter(isObj).map((n) => ({
    id: String(n.id ?? ''),
    parentId: isText(n.parentId) ? n.parentId : null,
    kind: isText(n.kind) ? n.kind : 'http',
    name: isText(n.name) ? n.name : '',
    sortOrder: typeof n.sortOrder === 'number' ? n.sortOrder : 0,
    data: isObj(n.data) ? n.data : {},
  }));
}
