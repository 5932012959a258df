import { childrenOf, type CollectionNode } from '@/features/collections';
import { buildCurlCommand, buildFetchSnippet } from '@/features/requests';
import { resolveRequest, type GetNode } from '@/services/send';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { invalidArgs } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, textResult, toolResult } from '../host/result';
import { loadWorkspaceEnvironments } from './environments';
import { keptRows, requestModelOf, storedItem } from './requestModel';
import { environmentIdArg, idArg, obj, str, workspaceIdArg } from './schemas';
import { SCRIPT_API_REFERENCE } from './scriptReference';
import { findTreeNode, nodePath, workspaceNodes } from './tree';

// Reading the workspaces, their trees, saved requests and folders, as the
// sidebar and the request tabs show them; secret values masked.

const masked = (v: unknown) => (typeof v === 'string' && v !== '' ? MASK : (v ?? ''));

interface TreeEntry {
  id: string;
  parentId: string | null;
  name: string;
  type: string;
  kind?: string;
  method?: string;
  sortOrder: number;
  children?: TreeEntry[];
}

const entryOf = (n: CollectionNode): TreeEntry => ({
  id: n.id,
  parentId: n.parentId ?? null,
  name: n.name,
  type: n.type,
  ...(n.type === 'request' ? { kind: n.tabKind || 'http' } : {}),
  ...(n.method ? { method: n.method } : {}),
  sortOrder: n.sortOrder,
});

export function buildTree(nodes: CollectionNode[]): TreeEntry[] {
  const seen = new Set<string>();
  const walk = (parentId: string | null): TreeEntry[] =>
    childrenOf(nodes, parentId)
      .filter((n) => !seen.has(n.id) && (seen.add(n.id), true))
      .map((n) => (n.type === 'folder' ? { ...entryOf(n), children: walk(n.id) } : entryOf(n)));
  return walk(null);
}

export async function workspaceTree(workspaceId: string) {
  return { workspaceId, tree: buildTree(await workspaceNodes(workspaceId)) };
}

/** The nearest ancestor auth that is not "inherit", with the node that supplies it. */
export function inheritedAuthOf(node: CollectionNode, nodes: CollectionNode[]): { type: string; sourceId: string | null } {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  let parentId = node.parentId;
  for (let steps = 0; parentId && steps < 1000; steps++) {
    const p = byId.get(parentId);
    if (!p) break;
    const t = p.auth?.authType;
    if (t && t !== 'inherit') return { type: t, sourceId: p.id };
    parentId = p.parentId;
  }
  return { type: 'none', sourceId: null };
}

export async function readRequest(requestId: string) {
  const node = await findTreeNode(requestId, 'request');
  const item = await storedItem(requestId);
  const tab = requestModelOf(item, node);
  const nodes = await workspaceNodes(node.workspaceId ?? resolveWorkspaceId());
  const inherited = tab.authType === 'inherit' ? inheritedAuthOf(node, nodes) : null;
  const meta = (tab.meta ?? {}) as Record<string, unknown>;
  const text = (k: string) => (typeof meta[k] === 'string' ? meta[k] : null);
  const params = (rows: typeof tab.queryParams) => keptRows(rows);
  return {
    id: requestId,
    name: item.name || node.name,
    kind: tab.kind,
    method: tab.method,
    url: tab.url,
    headers: keptRows(tab.headers),
    queryParams: params(tab.queryParams),
    pathParams: params(tab.pathParams),
    bodyType: tab.bodyType,
    rawContentType: tab.rawContentType,
    body: tab.body,
    bodyFormData: params(tab.bodyFormData),
    bodyUrlEncoded: params(tab.bodyUrlEncoded),
    authType: tab.authType,
    effectiveAuthType: inherited ? inherited.type : tab.authType,
    effectiveAuthSource: inherited ? inherited.sourceId : null,
    authBearerToken: masked(tab.authBearerToken),
    authBasicUsername: tab.authBasicUsername ?? '',
    authBasicPassword: masked(tab.authBasicPassword),
    preRequestScript: tab.preRequestScript ?? '',
    postResponseScript: tab.postResponseScript ?? '',
    settings: tab.settings && Object.keys(tab.settings).length ? tab.settings : null,
    ...(tab.kind === 'graphql' ? { graphql: text('graphqlQuery') === null && text('graphqlVariables') === null ? null : { query: text('graphqlQuery'), variables: text('graphqlVariables') } } : {}),
    ...(tab.kind === 'grpc'
      ? { grpc: { proto: text('grpcProtoContent'), service: text('grpcSelectedService'), method: text('grpcSelectedMethod'), body: text('grpcRequestBody') } }
      : {}),
    path: nodePath(node.id, nodes),
  };
}

export async function readFolder(nodeId: string) {
  const node = await findTreeNode(nodeId, 'folder');
  const nodes = await workspaceNodes(node.workspaceId ?? resolveWorkspaceId());
  const auth = node.auth
    ? { ...node.auth, bearerToken: masked(node.auth.bearerToken) || null, basicPassword: masked(node.auth.basicPassword) || null }
    : null;
  return {
    id: node.id,
    parentId: node.parentId ?? null,
    name: node.name,
    type: 'folder',
    sortOrder: node.sortOrder,
    description: node.description ?? null,
    auth,
    variables: (node.variables ?? []).map((v) => ({ ...v, value: v.secret ? masked(v.value) : (v.value ?? '') })),
    scripts: node.scripts ?? [],
    settings: node.settings && Object.keys(node.settings).length ? node.settings : null,
    children: childrenOf(nodes, node.id).map(entryOf),
    path: nodePath(node.id, nodes),
  };
}

async function generateCode(args: Record<string, unknown>) {
  const target = args.target;
  if (target !== 'curl' && target !== 'fetch') throw invalidArgs('target must be "curl" or "fetch"');
  const requestId = String(args.requestId);
  const node = await findTreeNode(requestId, 'request');
  const item = await storedItem(requestId);
  const tab = requestModelOf(item, node);
  const ws = node.workspaceId ?? resolveWorkspaceId();
  const nodes = await workspaceNodes(ws);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  let root: CollectionNode | undefined = node;
  for (let i = 0; root?.parentId && i < 1000; i++) root = byId.get(root.parentId);
  const vars: Record<string, string> = {};
  for (const v of root?.variables ?? [])
    if (v.enabled !== false && (v.key ?? '').trim()) vars[(v.key ?? '').trim()] = v.secret ? MASK : (v.value ?? '');
  const envId = typeof args.environmentId === 'string' ? args.environmentId : ws === useWorkspaceStore.getState().activeWorkspaceId ? useEnvironmentStore.getState().activeEnvironmentId : null;
  if (envId) {
    const envs = ws === useWorkspaceStore.getState().activeWorkspaceId ? useEnvironmentStore.getState().environments : await loadWorkspaceEnvironments(ws);
    const env = envs.find((e) => e.id === envId);
    for (const v of Object.values(env?.variables ?? {})) if (v.enabled !== false) vars[v.key] = v.secret ? MASK : (v.value ?? '');
  }
  // The request as it would be sent, as "Copy as cURL" builds it: the editor's
  // placeholder rows (Host, Content-Length) become real values or go, path and
  // query rows fill the URL. Only the request's own auth shows, masked.
  const resolved = await resolveRequest({
    tab: { ...tab, authType: 'none' },
    baseVars: vars,
    activeWorkspaceId: ws,
    getNode: (id) => (byId.get(id) as ReturnType<GetNode>) ?? null,
    onScriptLog: () => {},
    preview: true,
  });
  const headers = { ...resolved.headers };
  const auth =
    tab.authType === 'bearer' && (tab.authBearerToken ?? '').trim() ? `Bearer ${MASK}` : tab.authType === 'basic' && (tab.authBasicUsername || tab.authBasicPassword) ? `Basic ${MASK}` : null;
  if (auth) {
    for (const k of Object.keys(headers)) if (k.toLowerCase() === 'authorization') delete headers[k];
    headers.Authorization = auth;
  }
  const request = { method: resolved.method, url: resolved.url, headers, body: resolved.body, formData: resolved.formData };
  const code = target === 'curl' ? buildCurlCommand(request) : buildFetchSnippet(request);
  return { requestId, target, code };
}

export const workspaceReadTools: ToolDefinition[] = [
  {
    name: 'list_workspaces',
    description: 'Lists every workspace visible to the signed-in account, and which one is active.',
    inputSchema: obj({}),
    readOnly: true,
    concurrency: 'shared',
    handler: () => {
      requireWorkspaceContext();
      const s = useWorkspaceStore.getState();
      return toolResult({
        activeWorkspaceId: s.activeWorkspaceId,
        workspaces: s.workspaces.map((w) => ({
          id: w.id,
          name: w.name,
          visibility: w.visibility ?? 'personal',
          teamId: w.teamId ?? null,
          isActive: w.id === s.activeWorkspaceId,
        })),
      });
    },
  },
  {
    name: 'get_workspace_tree',
    description:
      'Returns the full collection/folder/request tree for a workspace (defaults to the active one). Root nodes are collections. Each node has `type` ("folder" | "request"); requests also carry `kind` (http, graphql, websocket, grpc, mqtt, markdown, loadtest, code, …) and, for request-family kinds, `method`.',
    inputSchema: obj({ workspaceId: workspaceIdArg }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await workspaceTree(resolveWorkspaceId(args.workspaceId)));
    },
  },
  {
    name: 'get_request',
    description:
      'Reads a saved request by id (kind, headers, params, body, auth, scripts, settings; plus `graphql`/`grpc` content for those kinds). Secret auth values are masked. Non-request kinds (markdown, loadtest, code) return their name/kind with empty request fields.',
    inputSchema: obj({ requestId: idArg('Id of the request.') }, ['requestId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await readRequest(String(args.requestId)));
    },
  },
  {
    name: 'get_folder',
    description:
      'Reads a folder or collection node: its metadata, default auth, variables (collections only), scripts, inherited request-settings defaults, and immediate children.',
    inputSchema: obj({ nodeId: idArg('Id of the folder or collection.') }, ['nodeId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await readFolder(String(args.nodeId)));
    },
  },
  {
    name: 'generate_code',
    description:
      'Generates a curl command or fetch() snippet for a saved request, with variables substituted (collection + the given/active environment; secrets are NOT resolved and appear masked).',
    inputSchema: obj(
      { requestId: idArg('Id of the request.'), target: str(undefined, { enum: ['curl', 'fetch'] }), environmentId: environmentIdArg },
      ['requestId', 'target'],
    ),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await generateCode(args));
    },
  },
  {
    name: 'get_script_api_reference',
    description: "Returns the reference documentation for Brevane's current pre-request/post-response/global scripting API.",
    inputSchema: obj({}),
    readOnly: true,
    concurrency: 'shared',
    handler: () => textResult(SCRIPT_API_REFERENCE),
  },
];
