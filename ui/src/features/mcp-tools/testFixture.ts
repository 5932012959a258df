import { vi } from 'vitest';
import { fakeProgram, type Answer } from '@/testing/seed';
import { folderNodeToItem, useCollectionStore, type CollectionNode, type Item } from '@/features/collections';
import { setVaultReferences } from '@/features/environments';
import { useAppAuthStore } from '@/features/accounts';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { buildRegistration, clearRegistries } from './host/registry';
import { setHydratedCheck } from './host/guards';
import { defineCatalogue } from './catalogue';
import { carryOut } from './host/dispatch';

// A small workbench for the tool tests: one signed-in account, two
// workspaces, a collection with a folder whose bearer auth comes from a
// secret variable, an environment with a secret, a vault value, and the
// item, environment, history, snapshot and cookie commands answered from
// tables the test can read back.

export const SECRETS = {
  collectionKey: 'collection-secret-value-1',
  envToken: 'environment-secret-token-2',
  vault: 'vault-secret-value-3',
  folderBasic: 'folder-basic-password-4',
  requestBearer: 'request-bearer-token-5',
};

export const API_HOST = '127.0.0.1:4010';

const tree = (workspaceId: string, items: Item[]) => ({
  fields: ['id', 'parentId', 'kind', 'name', 'sortOrder', 'data', 'method'],
  rows: items.filter((i) => i.workspaceId === workspaceId).map((i) => [i.id, i.parentId, i.kind, i.name, i.sortOrder, i.kind === 'folder' ? i.data : null, typeof i.data.method === 'string' ? i.data.method : null]),
});

const request = (id: string, parentId: string, name: string, sortOrder: number, data: Record<string, unknown>, kind = 'http', workspaceId = 'w1'): Item => ({
  id,
  workspaceId,
  parentId,
  kind,
  name,
  sortOrder,
  data,
});

export function fixtureNodes(): CollectionNode[] {
  return [
    {
      id: 'c1',
      parentId: null,
      workspaceId: 'w1',
      name: 'Shop API',
      type: 'folder',
      sortOrder: 0,
      auth: { authType: 'none' },
      variables: [
        { key: 'baseUrl', value: `http://${API_HOST}`, enabled: true, secret: false, sortOrder: 0, description: null },
        { key: 'apiKey', value: SECRETS.collectionKey, enabled: true, secret: true, sortOrder: 1, description: null },
      ],
      scripts: [],
    },
    {
      id: 'f1',
      parentId: 'c1',
      workspaceId: 'w1',
      name: 'Orders',
      type: 'folder',
      sortOrder: 0,
      auth: { authType: 'basic', basicUsername: 'shop', basicPassword: SECRETS.folderBasic },
      scripts: [],
    },
    { id: 'r1', parentId: 'f1', workspaceId: 'w1', name: 'List orders', type: 'request', method: 'GET', sortOrder: 0, tabKind: 'http' },
    { id: 'r2', parentId: 'c1', workspaceId: 'w1', name: 'Get item', type: 'request', method: 'POST', sortOrder: 1, tabKind: 'http' },
    { id: 'd1', parentId: 'c1', workspaceId: 'w1', name: 'Notes', type: 'request', sortOrder: 2, tabKind: 'markdown' },
    { id: 'ws1', parentId: 'c1', workspaceId: 'w1', name: 'Feed', type: 'request', sortOrder: 3, tabKind: 'websocket' },
  ];
}

export function fixtureItems(): Item[] {
  const folders = fixtureNodes().filter((n) => n.type === 'folder').map((n) => ({ ...folderNodeToItem(n), data: folderNodeToItem(n).data ?? {} }) as Item);
  return [
    ...folders,
    request('r1', 'f1', 'List orders', 0, { method: 'GET', url: '{{baseUrl}}/orders?page=1', auth: { authType: 'inherit' }, headers: [{ key: 'X-Env', value: '{{envToken}}', enabled: true }] }),
    request('r2', 'c1', 'Get item', 1, {
      method: 'POST',
      url: '{{baseUrl}}/items/:id',
      headers: [{ key: 'X-Vault', value: '{{vault:shopKey}}', enabled: true }],
      params: [{ paramType: 'path', key: 'id', value: '7', enabled: true }],
      bodyType: 'raw',
      rawContentType: 'json',
      body: '{"a":1}',
      auth: { authType: 'bearer', bearerToken: SECRETS.requestBearer },
      scripts: [{ scriptType: 'post_response', content: "brevane.test('ok', () => response.to.have.status(200));" }],
    }),
    request('d1', 'c1', 'Notes', 2, { content: '# Notes' }, 'markdown'),
    request('ws1', 'c1', 'Feed', 3, { url: 'ws://127.0.0.1:4010/feed' }, 'websocket'),
    { id: 'c2', workspaceId: 'w2', parentId: null, kind: 'folder', name: 'Other', sortOrder: 0, data: {} },
    request('o1', 'c2', 'Other request', 0, { method: 'GET', url: 'http://127.0.0.1:4011/' }, 'http', 'w2'),
  ];
}

export interface HttpCall {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string;
}

export function setUpWorkbench(extra: Record<string, Answer> = {}) {
  registerBuiltinTabKinds();
  clearRegistries();
  defineCatalogue();
  setHydratedCheck(() => true);
  const items = new Map(fixtureItems().map((i) => [i.id, i]));
  const envRows = [
    {
      id: 'e1',
      workspace_id: 'w1',
      name: 'Local',
      is_global: false,
      variables: [
        { key: 'host', value: 'localhost', secret: false, enabled: true, sort_order: 0 },
        { key: 'envToken', value: SECRETS.envToken, secret: true, enabled: true, sort_order: 1 },
      ],
    },
    { id: 'e9', workspace_id: 'w2', name: 'Elsewhere', is_global: false, variables: [{ key: 'pw', value: 'other-secret-pw', secret: true, enabled: true, sort_order: 0 }] },
  ];
  const state = {
    items,
    envRows,
    allowDeletes: false,
    history: [
      { id: 'h1', workspace_id: 'w1', protocol: 'http', method: 'GET', url: `http://${API_HOST}/orders?key=${SECRETS.vault}`, status: 200, elapsed_ms: 5, response_size: 10, error: null, created_at: 2 },
      { id: 'h2', workspace_id: 'w1', protocol: 'http', method: 'POST', url: `http://${API_HOST}/items/7`, status: 500, elapsed_ms: 7, response_size: 3, error: null, created_at: 1 },
    ],
    snapshots: new Map<string, Record<string, unknown>>(),
    cookies: [
      { id: 'k1', domain: '.Example.com', name: 'sid', value: 'cookie-value-1', path: '/', secure: true, http_only: true, same_site: 'Lax', expires_at: null, created_at: 1 },
      { id: 'k2', domain: 'api.example.com', name: 'pref', value: '', path: '', secure: false, http_only: false, same_site: null, expires_at: null, created_at: 2 },
      { id: 'k3', domain: 'other.test', name: 'sid', value: 'cookie-value-3', path: '/', secure: false, http_only: false, same_site: null, expires_at: null, created_at: 3 },
    ],
    http: (call: HttpCall): Record<string, unknown> => ({ status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ echoed: call.headers ?? {} }), isBase64: false, elapsedMs: 2, size: 20 }),
  };
  const program = fakeProgram({
    get_item: (a) => state.items.get(String(a.id)) ?? null,
    save_item: (a) => {
      const it = a.args as Item;
      state.items.set(it.id, { ...it, data: it.data ?? {} });
      return null;
    },
    delete_item_subtree: (a) => {
      const gone = new Set([String(a.id)]);
      let grew = true;
      while (grew) {
        grew = false;
        for (const i of state.items.values())
          if (i.parentId && gone.has(i.parentId) && !gone.has(i.id)) {
            gone.add(i.id);
            grew = true;
          }
      }
      for (const id of gone) state.items.delete(id);
      return null;
    },
    load_items: (a) => [...state.items.values()].filter((i) => i.workspaceId === a.workspaceId),
    load_item_tree: (a) => tree(String(a.workspaceId), [...state.items.values()]),
    load_environments: (a) => state.envRows.filter((e) => e.workspace_id === a.workspaceId),
    save_environment: () => null,
    delete_environment: () => null,
    load_history: (a) => state.history.slice(0, typeof a.limit === 'number' ? a.limit : undefined),
    delete_history: (a) => ((state.history = state.history.filter((h) => h.id !== a.id)), null),
    clear_history: () => ((state.history = []), null),
    get_snapshot: (a) => state.snapshots.get(String(a.id)) ?? null,
    list_snapshots: (a) => [...state.snapshots.values()].filter((s) => s.requestId === a.requestId),
    save_snapshot: (a) => {
      const id = `s${state.snapshots.size + 1}`;
      state.snapshots.set(id, { ...(a.args as Record<string, unknown>), id, createdAt: 1 });
      return id;
    },
    delete_snapshot: (a) => (state.snapshots.delete(String(a.id)), null),
    get_cookies: () => state.cookies,
    delete_cookie: (a) => ((state.cookies = state.cookies.filter((c) => !(c.domain === a.domain && c.name === a.name))), null),
    http_request: (a) => state.http(a as unknown as HttpCall),
    mcp_status: () => ({ allowDeletes: state.allowDeletes }),
    add_history: () => 'h-new',
    ...extra,
  });
  useWorkspaceStore.setState({
    workspaces: [
      { id: 'w1', name: 'Main', visibility: 'personal', teamId: null },
      { id: 'w2', name: 'Side', visibility: 'team', teamId: 't1' },
    ],
    activeWorkspaceId: 'w1',
  });
  useCollectionStore.getState().loadNodes(fixtureNodes());
  useEnvironmentStore.setState({
    environments: [
      {
        id: 'e1',
        workspaceId: 'w1',
        name: 'Local',
        variables: {
          host: { key: 'host', value: 'localhost', secret: false, enabled: true },
          envToken: { key: 'envToken', value: SECRETS.envToken, secret: true, enabled: true },
        },
      },
    ],
    activeEnvironmentId: 'e1',
  });
  useAppAuthStore.setState({ accounts: [{ id: 'acct-1', email: 'u@example.com', accessToken: 'app-access-token-xyz' } as never], activeAccountId: 'acct-1' });
  setVaultReferences('w1', { 'vault:shopKey': { value: SECRETS.vault, vaultId: 'v1', vaultName: 'Shop' } });
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {} });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  return { ...program, state };
}

let counter = 0;
/** One tool call as the endpoint forwards it; resolves with the outcome the endpoint is answered with. */
export async function call(name: string, args: unknown = {}) {
  return carryOut({ callId: `c${++counter}`, kind: 'tool', name, arguments: args as Record<string, unknown> });
}

/** The structured result of a call that must succeed. */
export async function ok<T = Record<string, unknown>>(name: string, args: unknown = {}): Promise<T> {
  const out = await call(name, args);
  if (!out.ok) throw new Error(`${name} failed: ${out.error}`);
  return (out.result as { structuredContent: T }).structuredContent;
}

/** The message of a call that must fail. */
export async function fails(name: string, args: unknown = {}): Promise<string> {
  const out = await call(name, args);
  if (out.ok) throw new Error(`${name} succeeded: ${JSON.stringify(out.result).slice(0, 200)}`);
  return out.error;
}

export { buildRegistration };
