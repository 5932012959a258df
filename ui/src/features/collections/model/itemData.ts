import { newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';
import { DEFAULT_HEADERS, type RequestTab } from '@/stores/requestTabs/model';
import { getTabKind, isItemDataSupported, isRequestKind, normalizeTabKind } from '@/stores/tabKinds/registry';

// What an item of the tree holds in its `data`, per kind, and the two roads
// between an editor tab and that data. Every reader and writer of items (tree,
// saving, imports, export) goes through these functions so the shape stays one.

export type ItemData = Record<string, unknown>;

export interface Item {
  id: string;
  workspaceId: string;
  parentId: string | null;
  kind: string;
  name: string;
  sortOrder: number;
  data: ItemData;
  createdAt?: number;
  updatedAt?: number;
}

/**
 * An item as the tree's list gives it (`load_item_tree`): no times, a
 * folder's whole content, and of other kinds only the content's `method`
 * when it is a text. Its tree node is the one of the whole item.
 */
export type TreeItem = Omit<Item, 'createdAt' | 'updatedAt'>;

/** The fields of a row of the tree's list, in the order of the native answer. */
export const TREE_LIST_FIELDS = ['id', 'parentId', 'kind', 'name', 'sortOrder', 'data', 'method'] as const;

/**
 * The tree's list as `load_item_tree` answers it: the fields named once, and
 * one array of them per item of the asked workspace.
 */
export interface TreeList {
  fields: string[];
  rows: unknown[][];
}

/** The items of a tree list of the workspace `workspaceId`; a list not of this form fails with what is wrong. */
export function treeItemsFromList(workspaceId: string, list: unknown): TreeItem[] {
  const l = list as Partial<TreeList> | null;
  if (!l || typeof l !== 'object' || !Array.isArray(l.fields) || !Array.isArray(l.rows))
    throw new Error('The tree list has no fields and rows');
  const at = TREE_LIST_FIELDS.map((f) => l.fields!.indexOf(f));
  const missing = TREE_LIST_FIELDS.filter((_, i) => at[i] < 0);
  if (missing.length) throw new Error(`The tree list lacks the fields ${missing.join(', ')}`);
  const [id, parentId, kind, name, sortOrder, data, method] = at;
  return l.rows.map((r, i) => {
    if (!Array.isArray(r) || typeof r[id] !== 'string' || typeof r[kind] !== 'string' || typeof r[name] !== 'string' || typeof r[sortOrder] !== 'number')
      throw new Error(`Row ${i} of the tree list is not an item`);
    const content = r[data];
    const m = r[method];
    return {
      id: r[id] as string,
      workspaceId,
      parentId: typeof r[parentId] === 'string' ? (r[parentId] as string) : null,
      kind: r[kind] as string,
      name: r[name] as string,
      sortOrder: r[sortOrder] as number,
      data: content != null && typeof content === 'object' ? (content as ItemData) : typeof m === 'string' ? { method: m } : {},
    };
  });
}

export interface SaveItemArgs {
  id: string;
  workspaceId: string;
  parentId: string | null;
  kind: string;
  name: string;
  sortOrder: number;
  data?: ItemData;
}

export interface ItemAuth {
  authType: string;
  bearerToken: string | null;
  basicUsername: string | null;
  basicPassword: string | null;
  oauth2ProfileId: string | null;
}

export interface ItemVariable {
  id?: string | null;
  key: string;
  value: string;
  sortOrder: number;
  enabled: boolean;
  secret: boolean;
  description: string | null;
}

export interface ItemScript {
  scriptType: 'global' | 'pre_request' | 'post_response' | string;
  content: string;
}

/** One node of the tree of the active workspace as the sidebar and overview see it. */
export interface CollectionNode {
  id: string;
  parentId: string | null;
  workspaceId?: string | null;
  name: string;
  sortOrder: number;
  type: 'folder' | 'request';
  method?: string;
  tabKind?: string;
  description?: string | null;
  auth?: Partial<ItemAuth> | null;
  variables?: Partial<ItemVariable>[];
  scripts?: ItemScript[];
  settings?: Record<string, Record<string, unknown>>;
}

export const SAVABLE_KINDS = ['folder', 'http', 'graphql', 'grpc', 'websocket', 'mqtt', 'markdown', 'code', 'loadtest'];

export const savableToCollection = (kind: unknown) =>
  typeof kind === 'string' && SAVABLE_KINDS.includes(kind.trim()) && kind.trim() !== 'folder';

const isText = (v: unknown): v is string => typeof v === 'string';
const blank = (v: unknown) => !isText(v) || v.trim() === '';
const orNull = (v: unknown): string | null => (isText(v) && v !== '' ? v : null);
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObj) : []);

/** Keeps the members whose value a setting can have; an object left empty counts as absent. */
export function filterSettings(v: unknown): Record<string, unknown> | undefined {
  if (!isObj(v)) return undefined;
  const out: Record<string, unknown> = {};
  for (const [k, val] of Object.entries(v)) {
    if (
      typeof val === 'boolean' ||
      typeof val === 'number' ||
      typeof val === 'string' ||
      (Array.isArray(val) && val.every((x) => typeof x === 'string'))
    )
      out[k] = val;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

/** Folder settings are keyed by request kind; each kind's object is filtered, empty ones dropped. */
export function filterFolderSettings(v: unknown): Record<string, Record<string, unknown>> | undefined {
  if (!isObj(v)) return undefined;
  const out: Record<string, Record<string, unknown>> = {};
  for (const [kind, val] of Object.entries(v)) {
    const f = filterSettings(val);
    if (f) out[kind] = f;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function authToData(a: Partial<ItemAuth> | null | undefined): ItemAuth | null {
  if (!a || blank(a.authType)) return null;
  return {
    authType: a.authType as string,
    bearerToken: orNull(a.bearerToken),
    basicUsername: orNull(a.basicUsername),
    basicPassword: orNull(a.basicPassword),
    oauth2ProfileId: orNull(a.oauth2ProfileId),
  };
}

const keptRows = (rows: KeyValueRow[] | undefined) => (rows ?? []).filter((r) => !blank(r.key) || !blank(r.value));
const descOf = (r: KeyValueRow) => (isText(r.description) && r.description !== '' ? r.description : null);

export function requestTabToData(tab: RequestTab): ItemData {
  const headers = keptRows(tab.headers).map((r, i) => ({
    key: r.key ?? '',
    value: r.value ?? '',
    description: descOf(r),
    enabled: r.enabled !== false,
    isDefault: r.isDefault === true,
    sortOrder: i,
  }));
  const param = (paramType: string) => (r: KeyValueRow, i: number) => ({
    paramType,
    key: r.key ?? '',
    value: r.value ?? '',
    description: descOf(r),
    enabled: r.enabled !== false,
    sortOrder: i,
  });
  const params = [...keptRows(tab.queryParams).map(param('query')), ...keptRows(tab.pathParams).map(param('path'))];
  const bodyParams = [
    ...keptRows(tab.bodyFormData).map((r, i) => ({
      ...param('form-data')(r, i),
      fieldType: r.type ?? 'text',
      filePath: orNull(r.filePath),
    })),
    ...keptRows(tab.bodyUrlEncoded).map((r, i) => ({
      ...param('x-www-form-urlencoded')(r, i),
      fieldType: 'text',
      filePath: null,
    })),
  ].map(({ paramType, key, value, description, fieldType, filePath, enabled, sortOrder }) => ({
    paramType,
    key,
    value,
    description,
    fieldType,
    filePath,
    enabled,
    sortOrder,
  }));
  const scripts: ItemScript[] = [];
  if (!blank(tab.preRequestScript)) scripts.push({ scriptType: 'pre_request', content: tab.preRequestScript });
  if (!blank(tab.postResponseScript)) scripts.push({ scriptType: 'post_response', content: tab.postResponseScript });
  const data: ItemData = {
    method: tab.method,
    url: tab.url ?? '',
    bodyType: tab.bodyType || 'none',
    rawContentType: tab.rawContentType || 'json',
    body: tab.body ?? null,
    bodySchema: tab.bodySchema ?? null,
    headers,
    params,
    bodyParams,
    auth: blank(tab.authType)
      ? null
      : authToData({
          authType: tab.authType,
          bearerToken: tab.authBearerToken,
          basicUsername: tab.authBasicUsername,
          basicPassword: tab.authBasicPassword,
          oauth2ProfileId: tab.authOAuth2ProfileId,
        }),
    scripts,
    savedMessages: (tab.savedMessages ?? []).map((m, i) => ({ name: m.name, content: m.content, sortOrder: i })),
  };
  if (tab.settings && Object.keys(tab.settings).length > 0) data.settings = tab.settings;
  const meta = tab.meta ?? {};
  const block = (pairs: [string, string][]) => {
    const out: Record<string, string> = {};
    for (const [to, from] of pairs) if (isText(meta[from])) out[to] = meta[from] as string;
    return Object.keys(out).length > 0 ? out : null;
  };
  const kind = normalizeTabKind(tab.kind);
  if (kind === 'graphql') {
    const g = block([
      ['query', 'graphqlQuery'],
      ['variables', 'graphqlVariables'],
    ]);
    if (g) data.graphql = g;
  } else if (kind === 'grpc') {
    const g = block([
      ['proto', 'grpcProtoContent'],
      ['service', 'grpcSelectedService'],
      ['method', 'grpcSelectedMethod'],
      ['body', 'grpcRequestBody'],
    ]);
    if (g) data.grpc = g;
  }
  return data;
}

export function buildItemFromTab(
  tab: RequestTab,
  parentId: string | null,
  itemId: string,
  workspaceId: string | null | undefined,
  sortOrder?: number,
): SaveItemArgs {
  const kind = normalizeTabKind(tab.kind);
  const data = isRequestKind(kind) ? requestTabToData(tab) : (getTabKind(kind).toItemData?.(tab) ?? {});
  return {
    id: itemId,
    workspaceId: workspaceId ?? '',
    parentId,
    kind,
    name: isText(tab.name) && tab.name !== '' ? tab.name : 'Untitled',
    sortOrder: sortOrder ?? 0,
    data,
  };
}

export function folderNodeToItem(node: CollectionNode): SaveItemArgs {
  const variables = (node.variables ?? []).map((v, i) => ({
    key: v.key ?? '',
    value: v.value ?? '',
    sortOrder: typeof v.sortOrder === 'number' ? v.sortOrder : i,
    enabled: v.enabled !== false,
    secret: v.secret === true,
    description: isText(v.description) ? v.description : null,
  }));
  const data: ItemData = {
    description: isText(node.description) ? node.description : null,
    auth: authToData(node.auth),
    variables,
    scripts: (node.scripts ?? []).filter((s) => !blank(s.content)),
  };
  const settings = filterFolderSettings(node.settings);
  if (settings) data.settings = settings;
  return {
    id: node.id,
    workspaceId: node.workspaceId ?? '',
    parentId: node.parentId,
    kind: 'folder',
    name: node.name,
    sortOrder: node.sortOrder,
    data,
  };
}

const rowFrom = (r: Record<string, unknown>, extra: Partial<KeyValueRow> = {}): KeyValueRow =>
  newKeyValueRow({
    key: isText(r.key) ? r.key : '',
    value: isText(r.value) ? r.value : '',
    enabled: r.enabled !== false,
    ...(isText(r.description) ? { description: r.description } : {}),
    ...extra,
  });

export function defaultHeaderRows(): KeyValueRow[] {
  return [...DEFAULT_HEADERS.map(([key, value]) => newKeyValueRow({ key, value, isDefault: true })), newKeyValueRow()];
}

/** The fields of an editor tab for a saved item; the tab builder adds the editor's defaults. */
export function itemToTabFields(
  item: Partial<Item> | null | undefined,
  node?: Partial<CollectionNode> | null,
): Partial<RequestTab> & Record<string, unknown> {
  const kind = !blank(item?.kind) ? (item!.kind as string).trim() : normalizeTabKind(node?.tabKind);
  const data: ItemData = isObj(item?.data) ? item!.data : {};
  const req = isRequestKind(kind);
  const fields: Partial<RequestTab> & Record<string, unknown> = { kind };

  if (req) {
    const headers = list(data.headers);
    fields.headers =
      headers.length > 0
        ? [...headers.map((h) => rowFrom(h, { isDefault: h.isDefault === true })), newKeyValueRow()]
        : defaultHeaderRows();
    const auth = isObj(data.auth) ? data.auth : null;
    fields.authType = auth && !blank(auth.authType) ? (auth.authType as string) : 'none';
    fields.authBearerToken = isText(auth?.bearerToken) ? auth!.bearerToken : '';
    fields.authBasicUsername = isText(auth?.basicUsername) ? auth!.basicUsername : '';
    fields.authBasicPassword = isText(auth?.basicPassword) ? auth!.basicPassword : '';
    fields.authOAuth2ProfileId = isText(auth?.oauth2ProfileId) ? auth!.oauth2ProfileId : null;
    const params = list(data.params);
    const bodyParams = list(data.bodyParams);
    const setRows = (key: keyof RequestTab, rows: KeyValueRow[]) => {
      if (rows.length > 0) (fields as Record<string, unknown>)[key] = rows;
    };
    setRows('queryParams', params.filter((p) => p.paramType === 'query').map((p) => rowFrom(p)));
    setRows('pathParams', params.filter((p) => p.paramType === 'path').map((p) => rowFrom(p)));
    const fileRow = (p: Record<string, unknown>) =>
      rowFrom(p, {
        type: p.fieldType === 'file' ? 'file' : 'text',
        ...(isText(p.filePath) ? { filePath: p.filePath } : {}),
      });
    setRows('bodyFormData', bodyParams.filter((p) => p.paramType === 'form-data').map(fileRow));
    setRows(
      'bodyUrlEncoded',
      bodyParams.filter((p) => p.paramType === 'x-www-form-urlencoded').map((p) => rowFrom(p, { type: 'text' })),
    );
    const scripts = list(data.scripts);
    const script = (t: string) => scripts.find((s) => s.scriptType === t)?.content;
    const pre = script('pre_request');
    const post = script('post_response');
    if (isText(pre) && pre !== '') fields.preRequestScript = pre;
    if (isText(post) && post !== '') fields.postResponseScript = post;
    const messages = list(data.savedMessages);
    if (messages.length > 0) {
      fields.savedMessages = messages
        .map((m, i) => ({ m, i, order: typeof m.sortOrder === 'number' ? m.sortOrder : 0 }))
        .sort((a, b) => a.order - b.order || a.i - b.i)
        .map(({ m }) => ({
          id: newKeyValueRow().id,
          name: isText(m.name) ? m.name : '',
          content: isText(m.content) ? m.content : '',
        }));
    }
  }

  const meta: Record<string, unknown> = {};
  if (isText(node?.description) && node!.description !== '') meta.docsContent = node!.description;
  const conv = getTabKind(kind).fromItemData;
  if (conv) Object.assign(meta, conv(kind, data, node).meta);
  const copyBlock = (block: unknown, pairs: [string, string][]) => {
    if (!isObj(block)) return;
    for (const [from, to] of pairs) if (isText(block[from])) meta[to] = block[from];
  };
  if (kind === 'graphql')
    copyBlock(data.graphql, [
      ['query', 'graphqlQuery'],
      ['variables', 'graphqlVariables'],
    ]);
  if (kind === 'grpc')
    copyBlock(data.grpc, [
      ['proto', 'grpcProtoContent'],
      ['service', 'grpcSelectedService'],
      ['method', 'grpcSelectedMethod'],
      ['body', 'grpcRequestBody'],
    ]);
  if (!isItemDataSupported(kind, data)) meta.unsupportedDataVersion = true;
  if (Object.keys(meta).length > 0) fields.meta = meta;

  fields.method = isText(data.method) && data.method !== '' ? data.method : 'GET';
  fields.url = isText(data.url) ? data.url : '';
  if (req) {
    fields.body = isText(data.body) ? data.body : '';
    fields.bodyType = isText(data.bodyType) && data.bodyType !== '' ? data.bodyType : 'none';
    fields.rawContentType = isText(data.rawContentType) && data.rawContentType !== '' ? data.rawContentType : 'json';
    if (isText(data.bodySchema)) fields.bodySchema = data.bodySchema;
    const settings = filterSettings(data.settings);
    if (settings) fields.settings = settings;
  }
  fields.name = !blank(item?.name) ? (item!.name as string) : (node?.name ?? '');
  if (node?.id) fields.collectionId = node.id;
  return fields;
}
