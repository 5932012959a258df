import {
  buildItemFromTab,
  childrenOf,
  flushCollectionAutosaves,
  folderNodeToItem,
  itemService,
  openRequestNode,
  reloadCollectionTree,
  useCollectionStore,
  type CollectionNode,
  type ItemScript,
  type ItemVariable,
} from '@/features/collections';
import { markedSecretValues } from '@/features/history';
import {
  buildExportFile,
  collectExportItems,
  preparePostmanExport,
  importExportNodes,
  parseExportDocument,
  parsePostmanCollection,
  saveImportTree,
  upgradeV1Node,
  type ExportSelection,
} from '@/features/import-export';
import { newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';
import { paramsFromUrl } from '@/features/requests';
import { buildTab, type RequestTab } from '@/stores/requestTabs/model';
import { isRequestKind } from '@/stores/tabKinds/registry';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { invalidArgs } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, capText, toolResult } from '../host/result';
import { requestModelOf, storedItem } from './requestModel';
import {
  REQUEST_KIND_ENUM,
  authArg,
  bodyArg,
  bool,
  graphqlArg,
  grpcArg,
  headerRow,
  idArg,
  inheritedSettingsArg,
  int,
  methodArg,
  obj,
  paramRow,
  requestSettingsArg,
  scriptArg,
  str,
  workspaceIdArg,
} from './schemas';
import {
  findTreeNode,
  flushPendingSaves,
  removeTreeSubtree,
  syncOpenTab,
  upsertTreeNode,
  validateSettingsMap,
  validateSettingsOverrides,
  workspaceNodes,
} from './tree';

// Changing the collection tree through the same item commands and tree store
// as the sidebar and the request tabs: every change shows in the app at once.

type Args = Record<string, unknown>;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const activeWs = () => useWorkspaceStore.getState().activeWorkspaceId;

async function saveFolder(node: CollectionNode): Promise<void> {
  await itemService.saveItem(folderNodeToItem(node));
  upsertTreeNode(node);
}

const rowsFrom = (list: unknown): KeyValueRow[] =>
  (Array.isArray(list) ? list : []).filter(isObject).map((r) =>
    newKeyValueRow({
      key: text(r.key) ?? '',
      value: text(r.value) ?? '',
      enabled: r.enabled !== false,
      ...(text(r.description) ? { description: text(r.description) } : {}),
    }),
  );

const PLACEHOLDER_ONLY = /^\s*\{\{[^{}]+\}\}\s*$/;
/** The URL with its query written from the rows, as the URL field shows them. */
function urlWithQuery(url: string, rows: KeyValueRow[]): string {
  const q = url.indexOf('?');
  const base = q >= 0 ? url.slice(0, q) : url;
  const parts = rows
    .filter((r) => r.enabled !== false && r.key.trim() !== '')
    .map((r) => `${encodeURIComponent(r.key.trim())}=${PLACEHOLDER_ONLY.test(r.value) ? r.value : encodeURIComponent(r.value ?? '')}`);
  return parts.length ? `${base}?${parts.join('&')}` : base;
}

/** The request model from the arguments; for an update the stored model gives every default. */
export function modelFromArgs(args: Args, kind: string, stored: RequestTab | null, id: string, name: string): RequestTab {
  const base = stored ?? buildTab({ kind, name, collectionId: id, authType: 'inherit' });
  const next: Partial<RequestTab> & Record<string, unknown> = { ...base, kind, name, collectionId: id };
  next.method = text(args.method) ?? base.method ?? 'GET';
  next.url = text(args.url) ?? base.url ?? '';
  if (Array.isArray(args.headers)) next.headers = [...rowsFrom(args.headers), newKeyValueRow()];
  if (Array.isArray(args.params)) {
    const rows = (args.params as unknown[]).filter(isObject);
    next.queryParams = rowsFrom(rows.filter((r) => r.in !== 'path'));
    next.pathParams = rowsFrom(rows.filter((r) => r.in === 'path'));
    next.url = urlWithQuery(next.url, next.queryParams);
  } else if (typeof args.url === 'string') {
    // The URL field and the query rows are one thing in the editor: the rows follow the URL.
    next.queryParams = paramsFromUrl(args.url, next.pathParams ?? []).queryParams;
  }
  const body = isObject(args.body) ? args.body : null;
  if (body) {
    next.bodyType = text(body.type) ?? base.bodyType ?? 'none';
    next.rawContentType = text(body.rawContentType) ?? base.rawContentType ?? 'json';
    next.body = text(body.raw) ?? base.body ?? '';
    if (Array.isArray(body.formData)) next.bodyFormData = rowsFrom(body.formData);
    if (Array.isArray(body.urlEncoded)) next.bodyUrlEncoded = rowsFrom(body.urlEncoded);
  }
  const auth = isObject(args.auth) ? args.auth : null;
  if (auth) {
    next.authType = text(auth.type) ?? base.authType ?? 'inherit';
    next.authBearerToken = text(auth.bearerToken) ?? base.authBearerToken ?? '';
    next.authBasicUsername = text(auth.basicUsername) ?? base.authBasicUsername ?? '';
    next.authBasicPassword = text(auth.basicPassword) ?? base.authBasicPassword ?? '';
  }
  if (typeof args.preRequestScript === 'string') next.preRequestScript = args.preRequestScript;
  if (typeof args.postResponseScript === 'string') next.postResponseScript = args.postResponseScript;
  if (args.settings === null) delete next.settings;
  else if (isObject(args.settings)) {
    const checked = validateSettingsOverrides(kind, args.settings);
    if (checked) next.settings = checked;
    else delete next.settings;
  }
  const meta: Record<string, unknown> = { ...((base.meta as Record<string, unknown>) ?? {}) };
  if (kind === 'graphql') {
    const g = isObject(args.graphql) ? args.graphql : {};
    const query = text(g.query) ?? (body ? text(body.raw) : undefined);
    if (query !== undefined) meta.graphqlQuery = query;
    if (text(g.variables) !== undefined) meta.graphqlVariables = g.variables;
  }
  if (kind === 'grpc' && isObject(args.grpc)) {
    const g = args.grpc;
    if (text(g.proto) !== undefined) {
      meta.grpcProtoContent = g.proto;
      delete meta.grpcServices;
    }
    if (text(g.service) !== undefined) meta.grpcSelectedService = g.service;
    if (text(g.method) !== undefined) meta.grpcSelectedMethod = g.method;
    if (text(g.body) !== undefined) meta.grpcRequestBody = g.body;
  }
  next.meta = meta;
  next.requestTabIndex = 0;
  next.scriptsTabIndex = 0;
  next.docsViewMode = 'preview';
  return next as RequestTab;
}


async function createFolderNode(args: Args, parentId: string | null, workspaceId: string, authType: string) {
  await flushPendingSaves();
  const nodes = await workspaceNodes(workspaceId);
  const node: CollectionNode = {
    id: crypto.randomUUID(),
    parentId,
    workspaceId,
    name: String(args.name),
    type: 'folder',
    sortOrder: childrenOf(nodes, parentId).length,
    ...(typeof args.description === 'string' ? { description: args.description } : {}),
    auth: { authType },
  };
  await saveFolder(node);
  return node;
}

function mergedVariables(stored: Partial<ItemVariable>[], given: unknown[]): Partial<ItemVariable>[] {
  return given.filter(isObject).map((v, i) => {
    const key = String(v.key ?? '');
    const old = stored.find((s) => (s.key ?? '') === key);
    const value = v.value === MASK && old ? (old.value ?? '') : String(v.value ?? '');
    return {
      ...(old?.id ? { id: old.id } : {}),
      key,
      value,
      enabled: v.enabled !== false,
      secret: typeof v.secret === 'boolean' ? v.secret : (old?.secret ?? false),
      description: typeof v.description === 'string' ? v.description : (old?.description ?? null),
      sortOrder: i,
    };
  });
}

async function exportCollection(args: Args) {
  const format = args.format;
  if (format !== 'postman' && format !== 'brevane') throw invalidArgs('format must be "postman" or "brevane"');
  const selection: ExportSelection = typeof args.nodeId === 'string' ? { mode: 'subtree', rootId: args.nodeId } : { mode: 'full_workspace' };
  if (format === 'brevane') {
    const items = await collectExportItems(selection);
    if (items.length === 0) throw invalidArgs('No data to export (empty selection)');
    const file = buildExportFile(items, selection, { secrets: markedSecretValues() });
    const capped = capText(file.body);
    return { filename: file.filename, json: capped.text, truncated: capped.truncated };
  }
  const empty = 'No data to export (empty selection)';
  const prepared = await preparePostmanExport(selection).catch((err: unknown) => {
    throw err instanceof Error && err.message === empty ? invalidArgs(empty) : err;
  });
  const capped = capText(JSON.stringify(prepared.doc, null, 2));
  // What a Postman file cannot carry, so the caller knows what the file lacks.
  return { filename: `${prepared.name}.postman_collection.json`, json: capped.text, truncated: capped.truncated, leftOut: prepared.omissions };
}

async function importCollection(args: Args) {
  const workspaceId = resolveWorkspaceId(args.workspaceId);
  if (workspaceId !== activeWs()) throw invalidArgs('import_collection only supports the active workspace right now.');
  if (args.format === 'postman') {
    const tree = parsePostmanCollection(args.json);
    const result = await saveImportTree(tree.nodes, tree.requests, tree.variables, { warnings: tree.warnings ?? [] });
    await reloadCollectionTree();
    showNotification(`AI imported a Postman collection (${result.savedFolders} folders, ${result.savedRequests} requests)`);
    return result;
  }
  if (args.format === 'brevane') {
    const doc = parseExportDocument(args.json);
    const nodes = doc.brevaneExportVersion === 1 ? doc.nodes.map(upgradeV1Node) : (doc.nodes as never);
    const result = await importExportNodes(nodes);
    await reloadCollectionTree();
    showNotification(`AI imported a Brevane export (${result.savedFolders} folders, ${result.savedRequests} requests)`);
    return { savedFolders: result.savedFolders, savedRequests: result.savedRequests, errors: result.errors };
  }
  throw invalidArgs('format must be "postman" or "brevane"');
}

const requestInputs = {
  name: str(undefined, { minLength: 1 }),
  method: methodArg,
  url: str('May contain {{variables}} and :pathParams.'),
  headers: { type: 'array', items: headerRow },
  params: { type: 'array', items: paramRow },
  body: bodyArg,
  graphql: graphqlArg,
  grpc: grpcArg,
  auth: authArg,
  preRequestScript: scriptArg,
  postResponseScript: scriptArg,
};

export const collectionWriteTools: ToolDefinition[] = [
  {
    name: 'create_collection',
    description: 'Creates a new root collection in a workspace (defaults to the active one).',
    inputSchema: obj({ workspaceId: workspaceIdArg, name: str(undefined, { minLength: 1 }), description: str("Markdown shown on the collection's Overview tab.") }, ['name']),
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const node = await createFolderNode(args, null, workspaceId, 'none');
      showNotification(`AI created collection "${node.name}"`);
      return toolResult({ id: node.id, workspaceId, name: node.name, type: 'folder', sortOrder: node.sortOrder });
    },
  },
  {
    name: 'create_folder',
    description: 'Creates a new folder inside an existing folder or collection.',
    inputSchema: obj(
      { parentId: idArg('Id of the parent folder or collection.'), name: str(undefined, { minLength: 1 }), description: str("Markdown shown on the folder's Overview tab.") },
      ['parentId', 'name'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      const parent = await findTreeNode(String(args.parentId), 'folder');
      const workspaceId = parent.workspaceId ?? resolveWorkspaceId();
      const node = await createFolderNode(args, parent.id, workspaceId, 'inherit');
      showNotification(`AI created folder "${node.name}"`);
      return toolResult({ id: node.id, parentId: parent.id, workspaceId, name: node.name, type: 'folder', sortOrder: node.sortOrder });
    },
  },
  {
    name: 'update_folder',
    description:
      'Updates a folder/collection: name, description, default auth for requests under it, scripts, inherited request settings, and (collections only) collection variables. Only the given fields change. `variables` and `settings` REPLACE the whole list/map at this level.',
    inputSchema: obj(
      {
        nodeId: idArg('Id of the folder or collection.'),
        name: str(undefined, { minLength: 1 }),
        description: str(),
        auth: authArg,
        variables: {
          type: 'array',
          description: 'Collection variables (root collections only). REPLACES the list; secrets are masked as "***" in get_folder.',
          items: obj(
            {
              key: str(undefined, { minLength: 1 }),
              value: str('Pass "***" to keep an existing secret value unchanged.'),
              enabled: bool('Defaults to true.'),
              secret: bool('Defaults to false (or the existing value).'),
              description: str(),
            },
            ['key', 'value'],
          ),
        },
        scripts: obj({ preRequest: scriptArg, postResponse: scriptArg }, [], 'Scripts run for every request under this folder/collection. Only the given ones change.'),
        settings: inheritedSettingsArg(),
      },
      ['nodeId'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const node = await findTreeNode(String(args.nodeId), 'folder');
      if (args.variables !== undefined && node.parentId) throw invalidArgs('Variables can only be set on a root collection, not a nested folder.');
      const next: CollectionNode = { ...node };
      if (args.settings === null) next.settings = undefined;
      else if (isObject(args.settings)) next.settings = validateSettingsMap(args.settings);
      if (typeof args.name === 'string') next.name = args.name;
      if (typeof args.description === 'string') next.description = args.description;
      if (isObject(args.auth)) {
        const a = args.auth;
        const old = node.auth ?? {};
        next.auth = {
          ...old,
          authType: text(a.type) ?? old.authType ?? 'inherit',
          bearerToken: text(a.bearerToken) ?? old.bearerToken ?? null,
          basicUsername: text(a.basicUsername) ?? old.basicUsername ?? null,
          basicPassword: text(a.basicPassword) ?? old.basicPassword ?? null,
        };
      }
      if (Array.isArray(args.variables)) {
        next.variables = mergedVariables(node.variables ?? [], args.variables);
      }
      if (isObject(args.scripts)) {
        let scripts: ItemScript[] = [...(node.scripts ?? [])];
        for (const [arg, type] of [
          ['preRequest', 'pre_request'],
          ['postResponse', 'post_response'],
        ] as const) {
          const given = text(args.scripts[arg]);
          if (given === undefined) continue;
          scripts = scripts.filter((s) => s.scriptType !== type);
          if (given.trim()) scripts.push({ scriptType: type, content: given });
        }
        next.scripts = scripts;
      }
      await saveFolder(next);
      showNotification(`AI updated folder "${next.name}"`);
      return toolResult({
        id: next.id,
        name: next.name,
        type: 'folder',
        description: next.description ?? null,
        authType: next.auth?.authType ?? null,
        variableCount: (next.variables ?? []).length,
        scriptTypes: (next.scripts ?? []).map((s) => s.scriptType),
        settings: next.settings ?? null,
      });
    },
  },
  {
    name: 'create_request',
    description:
      'Creates a new request inside a folder/collection — kind http/websocket/graphql/grpc/mqtt (default "http"). `params[].in` selects "query" (default) or "path". `auth.type` defaults to "inherit" (use the parent folder\'s auth). Set `openInUi: true` to also open it as a tab.',
    inputSchema: obj(
      {
        parentId: idArg('Id of the parent folder or collection.'),
        ...requestInputs,
        kind: str('Request kind. Defaults to "http". For websocket/mqtt, `body` is the message to send. For graphql use `graphql` (a `body.raw` is also accepted as the query); for grpc use `grpc`.', {
          enum: REQUEST_KIND_ENUM,
        }),
        method: str(`${methodArg.description} Defaults to GET; ignored by websocket/mqtt.`),
        settings: requestSettingsArg(),
        openInUi: bool('Also open the new request as a tab. Defaults to false.'),
      },
      ['parentId', 'name', 'url'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const parent = await findTreeNode(String(args.parentId), 'folder');
      const workspaceId = parent.workspaceId ?? resolveWorkspaceId();
      const sortOrder = childrenOf(await workspaceNodes(workspaceId), parent.id).length;
      const kind = text(args.kind) ?? 'http';
      const id = crypto.randomUUID();
      const tab = modelFromArgs(args, kind, null, id, String(args.name));
      const item = buildItemFromTab(tab, parent.id, id, workspaceId, sortOrder);
      await itemService.saveItem(item);
      const node: CollectionNode = { id, parentId: parent.id, workspaceId, name: item.name, type: 'request', method: (tab.method || 'GET').toUpperCase(), sortOrder, tabKind: kind };
      upsertTreeNode(node);
      showNotification(`AI created request "${item.name}"`);
      if (args.openInUi === true) await openRequestNode(node).catch(() => undefined);
      return toolResult({ id, parentId: parent.id, workspaceId, name: item.name, type: 'request', kind, method: node.method, url: tab.url });
    },
  },
  {
    name: 'update_request',
    description:
      'Updates an existing request. Only the given fields change; omitted `headers`/`params`/`body`/`auth` are left as-is. When given, `headers`/`params` REPLACE the request\'s full list (not a merge-by-key upsert). Only request-family kinds (http, websocket, graphql, grpc, mqtt) can be edited; the item\'s kind is preserved.',
    inputSchema: obj({ requestId: idArg('Id of the request.'), ...requestInputs, settings: requestSettingsArg(' null clears every override.') }, ['requestId']),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const id = String(args.requestId);
      const node = await findTreeNode(id, 'request');
      const item = await storedItem(id);
      const kind = (item.kind ?? '').trim() || 'http';
      if (!isRequestKind(kind)) throw invalidArgs(`Request ${id} is a "${kind}" item; update_request only edits http/websocket/graphql/grpc/mqtt requests.`);
      const stored = requestModelOf(item, node);
      const name = typeof args.name === 'string' ? args.name : item.name;
      const tab = modelFromArgs(args, kind, stored, id, name);
      const saved = buildItemFromTab(tab, item.parentId, id, item.workspaceId, item.sortOrder);
      await itemService.saveItem(saved);
      const method = (tab.method || 'GET').toUpperCase();
      upsertTreeNode({ ...node, name: saved.name, method });
      await syncOpenTab(id, 'updated');
      showNotification(`AI updated request "${saved.name}"`);
      return toolResult({ id, name: saved.name, type: 'request', kind, method, url: tab.url });
    },
  },
  {
    name: 'move_node',
    description:
      "Moves/reorders a folder or request under a new parent at an optional index (defaults to end). `newParentId: null` makes the node a root collection. Active workspace only.",
    inputSchema: obj(
      { nodeId: idArg('Id of the folder or request to move.'), newParentId: { type: ['string', 'null'], description: 'New parent folder/collection id, or null for a root collection.' }, newIndex: int('Position among the new siblings.', 0) },
      ['nodeId', 'newParentId'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const node = await findTreeNode(String(args.nodeId));
      if (!useCollectionStore.getState().getNode(node.id)) throw invalidArgs("move_node only supports the active workspace's tree.");
      const parentId = typeof args.newParentId === 'string' ? args.newParentId : null;
      const store = useCollectionStore.getState();
      const index = typeof args.newIndex === 'number' ? args.newIndex : store.getChildren(parentId).length;
      store.moveNode(node.id, parentId, index);
      await flushCollectionAutosaves();
      const now = useCollectionStore.getState().getNode(node.id);
      showNotification(`AI moved "${node.name}"`);
      return toolResult({ id: node.id, parentId: now?.parentId ?? null, sortOrder: now?.sortOrder ?? node.sortOrder });
    },
  },
  {
    name: 'import_collection',
    description: 'Imports a Postman v2.1 collection export or a Brevane .brevane.json export into a workspace. Currently only supports importing into the active workspace.',
    inputSchema: obj(
      { format: str(undefined, { enum: ['postman', 'brevane'] }), json: { type: 'object', description: 'The parsed export document.' }, workspaceId: str('Must be the active workspace (the default).') },
      ['format', 'json'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      return toolResult(await importCollection(args));
    },
  },
  {
    name: 'export_collection',
    description:
      'Exports a subtree (nodeId given) or the whole active workspace (nodeId omitted) as Postman v2.1 or Brevane JSON. Large exports are truncated in the returned text — the export is still complete server-side, only the tool result is capped.',
    inputSchema: obj({ format: str(undefined, { enum: ['postman', 'brevane'] }), nodeId: str('Folder/collection to export. Omit for the whole active workspace.') }, ['format']),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      return toolResult(await exportCollection(args));
    },
  },
];

export const collectionDeleteTools: ToolDefinition[] = [
  {
    name: 'delete_request',
    description: 'Deletes a single request (any kind: http, graphql, markdown, loadtest, …).',
    inputSchema: obj({ requestId: idArg('Id of the request.') }, ['requestId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const node = await findTreeNode(String(args.requestId), 'request');
      await itemService.deleteItemSubtree(node.id);
      await removeTreeSubtree(node.id, node.workspaceId);
      showNotification(`AI deleted request "${node.name}"`);
      return toolResult({ id: node.id, deleted: true });
    },
  },
  {
    name: 'delete_folder',
    description: 'Deletes a folder or collection and everything under it (requests, subfolders).',
    inputSchema: obj({ nodeId: idArg('Id of the folder or collection.') }, ['nodeId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const node = await findTreeNode(String(args.nodeId), 'folder');
      await itemService.deleteItemSubtree(node.id);
      const count = await removeTreeSubtree(node.id, node.workspaceId);
      showNotification(`AI deleted folder "${node.name}"`);
      return toolResult({ id: node.id, deleted: true, deletedCount: count });
    },
  },
];

