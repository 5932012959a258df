import { valuesEqual } from '@/stores/requestTabs/model';
import { isRequestKind } from '@/stores/tabKinds/registry';
import { mergeListAnswer } from '@/stores/listAnswer';
import { filterFolderSettings, filterSettings, type CollectionNode, type Item, type TreeItem } from './itemData';

// The read views of items in the older row shape (what the tree loader and
// the exporters read) and the pure tree rules of the collection store:
// children, roots, moves and dirty tracking.

type Row = Record<string, unknown>;
const isText = (v: unknown): v is string => typeof v === 'string';
const isObj = (v: unknown): v is Row => !!v && typeof v === 'object' && !Array.isArray(v);
const list = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isObj) : []);
const nn = (v: unknown) => (v === undefined ? null : v);
const nonBlank = (v: unknown): v is string => isText(v) && v.trim() !== '';

// Each row is one object literal with every key in it: a row spread from a
// base object and then given one more key (method) falls into V8's slow
// dictionary mode, which made opening a workspace of 10,000 items take
// hundreds of milliseconds.
export function collectionRow(item: Item | TreeItem): Row {
  const data = isObj(item.data) ? item.data : {};
  if (item.kind === 'folder') {
    const auth = isObj(data.auth) ? data.auth : null;
    return {
      id: item.id,
      workspace_id: item.workspaceId,
      parent_id: item.parentId ?? null,
      name: item.name,
      sort_order: item.sortOrder,
      created_at: 'createdAt' in item ? item.createdAt : undefined,
      updated_at: 'updatedAt' in item ? item.updatedAt : undefined,
      deleted_at: null,
      type: 'folder',
      description: isText(data.description) ? data.description : null,
      auth: auth
        ? {
            auth_type: nn(auth.authType),
            bearer_token: nn(auth.bearerToken),
            basic_username: nn(auth.basicUsername),
            basic_password: nn(auth.basicPassword),
            oauth2_profile_id: nn(auth.oauth2ProfileId),
          }
        : null,
      variables: list(data.variables).map((v) => ({
        id: null,
        key: v.key,
        value: v.value,
        sort_order: v.sortOrder,
        enabled: v.enabled,
        secret: v.secret,
        description: nn(v.description),
      })),
      scripts: list(data.scripts).map((s) => ({ script_type: s.scriptType, content: s.content })),
      settings: filterFolderSettings(data.settings),
    };
  }
  const row: Row = {
    id: item.id,
    workspace_id: item.workspaceId,
    parent_id: item.parentId ?? null,
    name: item.name,
    sort_order: item.sortOrder,
    created_at: 'createdAt' in item ? item.createdAt : undefined,
    updated_at: 'updatedAt' in item ? item.updatedAt : undefined,
    deleted_at: null,
    type: 'request',
    protocol: item.kind,
    description: null,
    auth: null,
    variables: [],
    scripts: [],
  };
  if (nonBlank(data.method)) row.method = data.method.trim().toUpperCase();
  return row;
}

export function collectionRowsFromItems(items: (Item | TreeItem)[]): Row[] {
  return items.map(collectionRow);
}

const EMPTY_REQUEST = (): Row => ({
  method: 'GET',
  url: '',
  bodyType: 'none',
  rawContentType: null,
  body: null,
  bodySchema: null,
  headers: [],
  params: [],
  bodyParams: [],
  auth: null,
  scripts: [],
  savedMessages: [],
});

/** The full request row of one item: the older shape the exporters and generators read. */
export function requestRowFromItem(item: Item): Row {
  const data = isObj(item.data) ? item.data : {};
  let r = EMPTY_REQUEST();
  if (isRequestKind(item.kind)) r = { ...r, ...data };
  else if (item.kind === 'markdown' || item.kind === 'code') r.body = isText(data.content) ? data.content : '';
  else if (item.kind === 'loadtest') {
    if (nonBlank(data.method) || (isText(data.method) && data.method !== '')) r.method = data.method;
    if (isText(data.url)) r.url = data.url;
    const rest = { ...data };
    delete rest.method;
    delete rest.url;
    r.body = JSON.stringify(rest);
  }
  const id = item.id;
  const auth = isObj(r.auth) ? r.auth : null;
  return {
    id,
    name: item.name,
    created_at: item.createdAt,
    updated_at: item.updatedAt,
    collection_id: item.parentId ?? null,
    protocol: item.kind,
    method: isText(r.method) && r.method !== '' ? r.method : 'GET',
    url: isText(r.url) ? r.url : '',
    body_type: isText(r.bodyType) && r.bodyType !== '' ? r.bodyType : 'none',
    raw_content_type: nn(r.rawContentType),
    body: nn(r.body),
    body_schema: nn(r.bodySchema),
    headers: list(r.headers).map((h, i) => ({
      id: `${id}:h:${i}`,
      request_id: id,
      key: h.key,
      value: h.value,
      description: nn(h.description),
      enabled: h.enabled,
      is_default: h.isDefault,
      sort_order: h.sortOrder,
    })),
    params: list(r.params).map((p, i) => ({
      id: `${id}:p:${i}`,
      request_id: id,
      param_type: p.paramType,
      key: p.key,
      value: p.value,
      description: nn(p.description),
      enabled: p.enabled,
      sort_order: p.sortOrder,
    })),
    body_params: list(r.bodyParams).map((p, i) => ({
      id: `${id}:bp:${i}`,
      request_id: id,
      param_type: p.paramType,
      key: p.key,
      value: p.value,
      description: nn(p.description),
      field_type: p.fieldType,
      file_path: nn(p.filePath),
      enabled: p.enabled,
      sort_order: p.sortOrder,
    })),
    auth: auth
      ? {
          id: `${id}:auth`,
          request_id: id,
          auth_type: nn(auth.authType),
          bearer_token: nn(auth.bearerToken),
          basic_username: nn(auth.basicUsername),
          basic_password: nn(auth.basicPassword),
          oauth2_profile_id: nn(auth.oauth2ProfileId),
        }
      : null,
    scripts: list(r.scripts).map((s, i) => ({
      id: `${id}:s:${i}`,
      request_id: id,
      script_type: s.scriptType,
      content: s.content,
    })),
    saved_messages: list(r.savedMessages).map((m, i) => ({
      id: `${id}:m:${i}`,
      request_id: id,
      name: m.name,
      content: m.content,
      sort_order: m.sortOrder,
    })),
    settings: filterSettings(r.settings),
  };
}

/** Tree nodes from collection rows, one per row, members that are missing left out. */
export function nodesFromRows(rows: Row[]): CollectionNode[] {
  return rows.map((row) => {
    const node: CollectionNode = {
      id: row.id as string,
      parentId: (row.parent_id as string | null) ?? null,
      workspaceId: row.workspace_id as string,
      name: (row.name as string) ?? '',
      sortOrder: typeof row.sort_order === 'number' ? row.sort_order : 0,
      type: row.type === 'folder' ? 'folder' : 'request',
    };
    if (node.type === 'request') {
      if (nonBlank(row.method)) node.method = row.method.trim().toUpperCase();
      if (nonBlank(row.protocol)) node.tabKind = row.protocol.trim().toLowerCase();
      return node;
    }
    if (isText(row.description)) node.description = row.description;
    if (isObj(row.auth)) {
      const a = row.auth;
      const auth: Row = {};
      const put = (to: string, v: unknown) => {
        if (v !== undefined && v !== null) auth[to] = v;
      };
      put('authType', a.auth_type);
      put('bearerToken', a.bearer_token);
      put('basicUsername', a.basic_username);
      put('basicPassword', a.basic_password);
      put('oauth2ProfileId', a.oauth2_profile_id);
      node.auth = auth as CollectionNode['auth'];
    }
    const vars = list(row.variables);
    if (vars.length > 0)
      node.variables = vars.map((v) => ({
        id: (v.id as string | null) ?? undefined,
        key: v.key as string,
        value: v.value as string,
        sortOrder: v.sort_order as number,
        enabled: v.enabled as boolean,
        secret: v.secret as boolean,
        description: (v.description as string | null) ?? undefined,
      }));
    const scripts = list(row.scripts);
    if (scripts.length > 0)
      node.scripts = scripts.map((s) => ({ scriptType: s.script_type as string, content: s.content as string }));
    if (isObj(row.settings)) node.settings = row.settings as CollectionNode['settings'];
    return node;
  });
}

/** The tree nodes of items: the collection rows turned into nodes. */
export const nodesFromItems = (items: TreeItem[]): CollectionNode[] => nodesFromRows(collectionRowsFromItems(items));

export type NodeSnapshot = Record<string, unknown>;

const TRACKED = ['name', 'description', 'auth', 'variables', 'scripts', 'settings', 'parentId', 'sortOrder'] as const;

// A snapshot holds what JSON would keep of each field: objects and lists are
// copied through JSON, texts and numbers taken as they are (a request node,
// most of a large tree, has nothing to copy).
const jsonCopy = (v: unknown): unknown => {
  if (v === undefined || v === null) return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'object') return typeof v === 'function' || typeof v === 'symbol' ? null : v;
  const text = JSON.stringify(v);
  return text === undefined ? null : JSON.parse(text);
};

export function nodeSnapshot(node: CollectionNode): NodeSnapshot {
  const snap: NodeSnapshot = {};
  const n = node as unknown as Row;
  for (const k of TRACKED) snap[k] = jsonCopy(n[k]);
  return snap;
}

export const snapshotsEqual = (a: NodeSnapshot, b: NodeSnapshot) => valuesEqual(a, b);

// What JSON makes of a value that is not an object: nothing (in an object)
// or null (elsewhere) for undefined, functions and symbols; null for a number
// it cannot write.
const dropped = (v: unknown) => v === undefined || typeof v === 'function' || typeof v === 'symbol';
const leaf = (v: unknown) => (dropped(v) || (typeof v === 'number' && !Number.isFinite(v)) ? null : v);

/** `valuesEqual(jsonCopy(live), snap)`, walked over `live` as it is: no copy of a node's 200 variables on every key. */
function liveEqual(live: unknown, snap: unknown): boolean {
  if (live === null || typeof live !== 'object') return valuesEqual(leaf(live), snap);
  const o = live as Row;
  // A value that writes itself (a date) or that JSON cannot write is compared as a copy, as before.
  if (typeof o.toJSON === 'function') return valuesEqual(jsonCopy(live), snap);
  if (Array.isArray(live)) {
    if (live.length === 0) return valuesEqual([], snap);
    return Array.isArray(snap) && snap.length === live.length && live.every((x, i) => liveEqual(x, snap[i]));
  }
  if (!snap || typeof snap !== 'object' || Array.isArray(snap) || Object.getPrototypeOf(snap) !== Object.prototype) return false;
  const s = snap as Row;
  let count = 0;
  for (const k of Object.keys(o)) {
    const v = o[k];
    if (dropped(v)) continue;
    count++;
    if (!(k in s) || !liveEqual(v, s[k])) return false;
  }
  return count === Object.keys(s).length;
}

/** Whether a node holds what a snapshot of it holds: `snapshotsEqual(nodeSnapshot(node), snap)` without making the snapshot. */
export function matchesSnapshot(node: CollectionNode, snap: NodeSnapshot): boolean {
  if (!isObj(snap) || Object.getPrototypeOf(snap) !== Object.prototype || Object.keys(snap).length !== TRACKED.length) return false;
  const n = node as unknown as Row;
  return TRACKED.every((k) => k in snap && liveEqual(n[k], snap[k]));
}

/**
 * Whether two lists of nodes hold, place by place, the same node or one alike
 * in `keys`: a key typed replaces one node in place, and a reader of a few of
 * its fields finds the list unchanged without a map of the whole tree.
 */
export function nodesAlikeIn(a: CollectionNode[], b: CollectionNode[], keys: readonly (keyof CollectionNode)[]): boolean {
  return a.length === b.length && a.every((n, i) => n === b[i] || keys.every((k) => n[k] === b[i][k]));
}

/** Children of a parent (null: the collections) sorted by sort order, ties in store order. */
export function childrenOf(nodes: CollectionNode[], parentId: string | null): CollectionNode[] {
  const ids = new Set(nodes.map((n) => n.id));
  return nodes
    .map((n, i) => ({ n, i }))
    .filter(({ n }) => (n.parentId ?? null) === parentId && (parentId === null || ids.has(parentId)))
    .sort((a, b) => a.n.sortOrder - b.n.sortOrder || a.i - b.i)
    .map(({ n }) => n);
}

/** The collection holding a node, or null when the node or an ancestor is not loaded (or the chain loops). */
export function rootIdOf(byId: Map<string, CollectionNode>, id: string): string | null {
  let node = byId.get(id);
  const seen = new Set<string>();
  while (node) {
    if (node.parentId == null) return node.id;
    if (seen.has(node.id)) return null;
    seen.add(node.id);
    node = byId.get(node.parentId);
  }
  return null;
}

/** The node and every node below it. */
export function subtreeIds(nodes: CollectionNode[], id: string): Set<string> {
  const out = new Set([id]);
  let added = true;
  while (added) {
    added = false;
    for (const n of nodes)
      if (n.parentId != null && out.has(n.parentId) && !out.has(n.id)) {
        out.add(n.id);
        added = true;
      }
  }
  return out;
}

/** Whether `target` is `id` itself or lies below it, so a move there would make a cycle. */
export function isSelfOrDescendant(nodes: CollectionNode[], id: string, target: string | null): boolean {
  return target !== null && subtreeIds(nodes, id).has(target);
}

/**
 * The node list after moving `id` under `newParent` at `position` (a place in the new parent's
 * list without the moved node; beyond the end appends). Both child lists are renumbered from 0.
 * Answers the same list when the move is not allowed.
 */
export function moveInTree(
  nodes: CollectionNode[],
  id: string,
  newParent: string | null,
  position: number,
): CollectionNode[] {
  const node = nodes.find((n) => n.id === id);
  if (!node || isSelfOrDescendant(nodes, id, newParent)) return nodes;
  const oldParent = node.parentId ?? null;
  const changes = new Map<string, Partial<CollectionNode>>();
  const siblings = nodes
    .map((n, i) => ({ n, i }))
    .filter(({ n }) => n.id !== id && (n.parentId ?? null) === newParent)
    .sort((a, b) => a.n.sortOrder - b.n.sortOrder || a.i - b.i)
    .map(({ n }) => n);
  const at = Math.max(0, Math.min(position, siblings.length));
  const ordered = [...siblings.slice(0, at), node, ...siblings.slice(at)];
  ordered.forEach((n, i) => changes.set(n.id, { sortOrder: i }));
  changes.set(id, { parentId: newParent, sortOrder: at });
  if (oldParent !== newParent) {
    nodes
      .map((n, i) => ({ n, i }))
      .filter(({ n }) => n.id !== id && (n.parentId ?? null) === oldParent)
      .sort((a, b) => a.n.sortOrder - b.n.sortOrder || a.i - b.i)
      .forEach(({ n }, i) => changes.set(n.id, { sortOrder: i }));
  }
  return nodes.map((n) => {
    const c = changes.get(n.id);
    if (!c) return n;
    if (c.sortOrder === n.sortOrder && (c.parentId === undefined || c.parentId === n.parentId)) return n;
    return { ...n, ...c };
  });
}

export interface DropPlace {
  parentId: string | null;
  position: number;
}

/**
 * The drop place for a drag over a row, from where the pointer is inside it (0 top, 1 bottom):
 * the upper 40 % of a folder is before it, the rest inside at its end; a request splits at half.
 * Over the dragged row itself there is none; a move into the dragged node's own subtree is left
 * for the move to refuse.
 */
export function dropPlaceFor(
  nodes: CollectionNode[],
  dragId: string,
  overId: string,
  fraction: number,
): DropPlace | null {
  if (dragId === overId) return null;
  const over = nodes.find((n) => n.id === overId);
  if (!over) return null;
  const siblings = childrenOf(nodes, over.parentId ?? null).filter((n) => n.id !== dragId);
  const index = siblings.findIndex((n) => n.id === overId);
  if (over.type === 'folder') {
    if (fraction < 0.4) return { parentId: over.parentId ?? null, position: index };
    return { parentId: over.id, position: childrenOf(nodes, over.id).filter((n) => n.id !== dragId).length };
  }
  return { parentId: over.parentId ?? null, position: fraction < 0.5 ? index : index + 1 };
}

/**
 * The nodes after an answer of the item store asked for when the tree was
 * `asked` came back to a tree that is now `current`. A node changed or added
 * here since the ask, or one not saved yet (`dirty`), stays as it is here; a
 * node removed here since the ask stays removed; everything else is the
 * answer's, so a node the answer no longer has is gone unless it is new here.
 * The answer's order comes first, then what is only here.
 */
export function mergeAnswer(
  answer: readonly CollectionNode[],
  asked: readonly CollectionNode[],
  current: readonly CollectionNode[],
  dirty: Readonly<Record<string, true>>,
): CollectionNode[] {
  return mergeListAnswer(answer, asked, current, (id) => dirty[id] === true);
}
