import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { itemToTabFields, requestTabToData, type Item } from '@/features/collections';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { buildExportDocument, buildExportFile, exportNodesOf, orderExportItems, parseExportDocument, upgradeV1Node } from './model/brevaneExport';
import { buildPostmanCollection, omissionTexts, parsePostmanCollection } from './model/postman';
import { parseCurlText, buildCurlImportTree } from './model/curl';
import { collectExportItems, collectExportRows, importBrevaneDocument, importExportNodes, preparePostmanExport, saveImportTree } from './importService';
import { runFileImport } from './importRunner';
import { markdownFileName, markdownTitleFromFileName } from './model/markdown';
import { importRequestToTab } from './model/importTab';
import { unfinishedImportText } from './components/UnfinishedImportNotice';

// The item and snapshot commands kept in memory, as the native store answers them.
function fakeStore() {
  const items = new Map<string, Item>();
  const snapshots: { requestId: string; name: string; data: string }[] = [];
  let failIds = new Set<string>();
  let failReason = 'disk is full';
  const settings = new Map<string, string>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'set_settings') {
      if (args.value === '') settings.delete(String(args.key));
      else settings.set(String(args.key), String(args.value));
      return null;
    }
    if (cmd === 'get_settings') return settings.get(String(args.key)) ?? null;
    if (cmd === 'save_item') {
      const a = args.args as Item;
      if (failIds.has(a.name)) throw failReason;
      if (a.parentId && !items.has(a.parentId)) throw 'FOREIGN KEY constraint failed';
      items.set(a.id, { ...a, data: JSON.parse(JSON.stringify(a.data ?? {})) });
      return null;
    }
    if (cmd === 'load_items') return [...items.values()].filter((i) => i.workspaceId === args.workspaceId);
    if (cmd === 'get_item') return items.get(args.id as string) ?? null;
    if (cmd === 'save_snapshot') {
      const a = (args.args ?? args) as Record<string, unknown>;
      snapshots.push({ requestId: String(a.requestId), name: String(a.name), data: String(a.data) });
      return `snap-${snapshots.length}`;
    }
    if (cmd === 'list_snapshots') return [];
    if (cmd === 'list_workspace_snapshots') return snapshots.map((sn, i) => ({ id: `snap-${i + 1}`, requestId: sn.requestId, workspaceId: 'ws1', name: sn.name }));
    if (cmd === 'load_item_tree')
      return {
        fields: ['id', 'parentId', 'kind', 'name', 'sortOrder', 'data', 'method'],
        rows: [...items.values()].filter((i) => i.workspaceId === args.workspaceId).map((i) => [i.id, i.parentId, i.kind, i.name, i.sortOrder, null, null]),
      };
    throw new Error(`unexpected ${cmd}`);
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return {
    items,
    snapshots,
    invoke,
    settings,
    failOn: (names: string[], reason = 'disk is full') => {
      failIds = new Set(names);
      failReason = reason;
    },
  };
}

const fixture = (name: string): unknown =>
  JSON.parse(readFileSync(join(import.meta.dirname, 'fixtures', name), 'utf8'));

/** A workspace tree as name paths with kinds, ids left out so copies compare equal. */
function shape(items: Item[]) {
  const byId = new Map(items.map((i) => [i.id, i]));
  const path = (i: Item): string => {
    const p = i.parentId ? byId.get(i.parentId) : undefined;
    return p ? `${path(p)}/${i.name}` : i.name;
  };
  return items.map((i) => ({ path: path(i), kind: i.kind, sortOrder: i.sortOrder, data: i.data }));
}

let store: ReturnType<typeof fakeStore>;
beforeEach(() => {
  store = fakeStore();
  useWorkspaceStore.setState({ activeWorkspaceId: 'ws1' });
  localStorage.clear();
});
afterEach(() => {
  delete window.__BREVANE__;
});

const seed = (list: Omit<Item, 'workspaceId'>[]) => {
  for (const i of list) store.items.set(i.id, { workspaceId: 'ws1', ...i });
};

describe('own export format', () => {
  const tree = [
    { id: 'c', parentId: null, kind: 'folder', name: 'API: v1/beta', sortOrder: 0, data: { description: 'd', auth: { authType: 'bearer', bearerToken: 'tok', basicUsername: null, basicPassword: null, oauth2ProfileId: null }, variables: [{ key: 'k', value: 'plain', secret: false }, { key: 's', value: 'hidden', secret: true }], scripts: [] } },
    { id: 'r2', parentId: 'c', kind: 'http', name: 'Second', sortOrder: 1, data: { method: 'POST', url: 'http://h/2', auth: { authType: 'basic', basicUsername: 'u', basicPassword: 'pw' } } },
    { id: 'f', parentId: 'c', kind: 'folder', name: 'Inner', sortOrder: 0, data: {} },
    { id: 'r1', parentId: 'f', kind: 'markdown', name: 'Notes', sortOrder: 0, data: { content: '# hi' } },
    { id: 'x', parentId: 'gone', kind: 'http', name: 'Lost', sortOrder: 0, data: {} },
  ];

  it('orders a selection depth first and names the file after its first item', async () => {
    seed(tree);
    const all = await collectExportItems({ mode: 'full_workspace' });
    expect(all.map((i) => i.name)).toEqual(['API: v1/beta', 'Inner', 'Notes', 'Second']);
    const sub = await collectExportItems({ mode: 'subtree', rootId: 'f' });
    expect(sub.map((i) => i.name)).toEqual(['Inner', 'Notes']);
    expect(await collectExportItems({ mode: 'subtree', rootId: 'nope' })).toEqual([]);
    expect(buildExportFile(all, { mode: 'full_workspace' }).filename).toBe('API_ v1_beta.brevane.json');
    const long = { ...all[0], name: 'n'.repeat(100) };
    expect(buildExportFile([long], { mode: 'subtree' }).filename).toBe(`${'n'.repeat(80)}.brevane.json`);
    expect(buildExportFile([{ ...long, name: '' }], { mode: 'full_workspace' }).filename).toBe('workspace.brevane.json');
    expect(() => buildExportFile([], { mode: 'subtree', rootId: 'nope' })).toThrow('No data to export (empty selection)');
  });

  it('blanks tokens, passwords and secret values unless secrets are included', () => {
    const items = orderExportItems(tree.map((i) => ({ ...i, workspaceId: 'ws1' })), { mode: 'full_workspace' });
    const [folder, , , request] = buildExportDocument(items).nodes as { data: Record<string, unknown> }[];
    expect(folder.data.auth).toMatchObject({ authType: 'bearer', bearerToken: null });
    expect(folder.data.variables).toEqual([{ key: 'k', value: 'plain', secret: false }, { key: 's', value: '', secret: true }]);
    expect(request.data.auth).toEqual({ authType: 'basic', basicUsername: 'u', basicPassword: null });
    const kept = buildExportDocument(items, { includeSecrets: true }).nodes as { data: Record<string, unknown> }[];
    expect(kept[0].data.auth).toMatchObject({ bearerToken: 'tok' });
    expect(kept[3].data.auth).toMatchObject({ basicPassword: 'pw' });
  });

  it('imports an export as a new copy with the same tree, twice as two copies', async () => {
    seed(tree.slice(0, 4));
    const items = await collectExportItems({ mode: 'subtree', rootId: 'c' });
    const file = buildExportFile(items, { mode: 'subtree', rootId: 'c' }, { includeSecrets: true });
    const before = shape(items);
    store.items.clear();
    for (let round = 0; round < 2; round++) {
      const result = await importBrevaneDocument(JSON.parse(file.body));
      expect(result).toMatchObject({ savedFolders: 2, savedRequests: 2, errors: [] });
    }
    const copies = [...store.items.values()];
    expect(new Set(copies.map((i) => i.id)).size).toBe(8);
    expect(copies.some((i) => ['c', 'f', 'r1', 'r2'].includes(i.id))).toBe(false);
    expect(shape(copies.slice(0, 4))).toEqual(before);
    // The second copy comes after the first.
    expect(shape(copies.slice(4))).toEqual(before.map((n) => (n.path === 'API: v1/beta' ? { ...n, sortOrder: 1 } : n)));
  });

  it('turns a nested folder into a collection and skips requests without a parent', async () => {
    const result = await importExportNodes([
      { id: 'f', parentId: 'not-in-file', kind: 'folder', name: 'Inner', sortOrder: 3, data: {} },
      { id: 'top', parentId: null, kind: 'http', name: 'Loose', sortOrder: 0, data: {} },
      { id: 'r', parentId: 'f', kind: 'http', name: 'Kept', sortOrder: 0, data: {} },
      { id: 'late', parentId: 'later', kind: 'http', name: 'Before its parent', sortOrder: 0, data: {} },
      { id: 'later', parentId: 'f', kind: 'folder', name: 'Later', sortOrder: 1, data: {} },
    ]);
    expect(result.savedFolders).toBe(2);
    expect(result.savedRequests).toBe(1);
    expect(result.errors).toEqual([
      { nodeId: 'top', nodeName: 'Loose', reason: 'Request has no parent folder in the import' },
      { nodeId: 'late', nodeName: 'Before its parent', reason: 'FOREIGN KEY constraint failed' },
    ]);
    expect([...store.items.values()].find((i) => i.name === 'Inner')?.parentId).toBeNull();
  });

  it('reads version 1 files and refuses files that are not ours', () => {
    const doc = parseExportDocument({ brevaneExportVersion: 1, nodes: [{ id: 'a', type: 'request', name: 'R', sortOrder: 0 }, { id: 'b', type: 'folder', name: 'F', auth: { auth_type: 'basic', basic_username: 'u' }, variables: [{ key: 'k', value: 'v', enabled: true, secret: false }] }] });
    const [r, f] = exportNodesOf(doc);
    expect(r).toMatchObject({ kind: 'http', data: { method: 'GET', url: '', bodyType: 'none', rawContentType: 'json', headers: [], auth: null } });
    expect(f.data).toEqual({
      description: null,
      auth: { authType: 'basic', bearerToken: null, basicUsername: 'u', basicPassword: null, oauth2ProfileId: null },
      variables: [{ key: 'k', value: 'v', sortOrder: 0, enabled: true, secret: false, description: null }],
      scripts: [],
    });
    expect(upgradeV1Node({ id: 'g', type: 'x', requestSave: { protocol: 'graphql', method: 'POST' } })).toMatchObject({ kind: 'graphql', data: { method: 'POST' } });
    const refusals: [unknown, string][] = [
      ['text', 'Invalid JSON'],
      [[], 'Expected brevaneExportVersion 1 or 2, got: undefined'],
      [{ brevaneExportVersion: '2', nodes: [] }, 'Expected brevaneExportVersion 1 or 2, got: 2'],
      [{ brevaneExportVersion: 3, nodes: [] }, 'Expected brevaneExportVersion 1 or 2, got: 3'],
      [{ brevaneExportVersion: 2 }, 'Missing nodes array'],
    ];
    for (const [value, message] of refusals) expect(() => parseExportDocument(value)).toThrow(message);
  });
});

describe('saving an import tree', () => {
  it('stores a Postman collection with its variables, examples last first, and marks named files', async () => {
    const tree = parsePostmanCollection(fixture('shop-v2.1.postman_collection.json'));
    const result = await saveImportTree(tree.nodes, tree.requests, tree.variables, { warnings: tree.warnings });
    expect(result).toMatchObject({ savedFolders: 5, savedRequests: 7, savedSnapshots: 2, errors: [] });
    expect(result.warnings).toBe(tree.warnings);
    const items = [...store.items.values()];
    const byName = (n: string) => items.find((i) => i.name === n)!;
    expect(byName('Shop API').data.variables).toHaveLength(4);
    expect(byName('Orders').data.variables).toEqual([]);
    expect(byName('Shop API').data.auth).toEqual({ authType: 'bearer', bearerToken: '{{token}}', basicUsername: null, basicPassword: null, oauth2ProfileId: null });

    const list = byName('List orders').data;
    expect(list).toMatchObject({ method: 'GET', url: '{{baseUrl}}/orders/:orderId', settings: { maxRedirects: 100, encodeUrl: false } });
    const params = list.params as Record<string, unknown>[];
    expect(params.map((p) => [p.paramType, p.key, p.value, p.enabled])).toEqual([
      ['query', 'status', 'open', true],
      ['query', 'q', '{{query}}', true],
      ['query', 'debug', 'true', false],
      ['path', 'orderId', '42', true],
    ]);
    // The first example is stored last, so it is the newest snapshot.
    expect(store.snapshots.map((s) => s.name)).toEqual(['0 · Teapot', 'One order']);
    const snap = JSON.parse(store.snapshots[1].data) as { request: Record<string, unknown>; response: Record<string, unknown> };
    expect(snap.request.url).toBe('{{baseUrl}}/orders/42');
    // Snapshots hold the example's own rows, without the editor's empty row to type into.
    for (const { data } of store.snapshots) {
      const rows = Object.values(JSON.parse(data).request as Record<string, unknown>).filter(Array.isArray).flat() as Record<string, unknown>[];
      expect(rows.filter((r) => r && typeof r === 'object' && 'key' in r && r.key === '' && !r.value)).toEqual([]);
    }
    expect(snap.response).toMatchObject({ status: 200, elapsedMs: 12, size: 28 });

    const upload = byName('Upload avatar');
    const fileRow = (upload.data.bodyParams as Record<string, unknown>[]).find((p) => p.key === 'avatar');
    expect(fileRow).toMatchObject({ fieldType: 'file', filePath: '~/.ssh/id_rsa' });
    // An import chooses no file for this machine: the first send of it asks.
    expect(store.invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('allow_file_reads');
  });

  it('records failing nodes and goes on with the rest', async () => {
    const tree = buildCurlImportTree(parseCurlText('curl http://h/a\n\ncurl http://h/b -d x=1'));
    store.failOn(['GET http://h/a']);
    const orphan = { id: 'o', parentId: null, name: 'Orphan', type: 'request' as const, sortOrder: 9 };
    const missing = { id: 'm', parentId: tree.nodes[0].id, name: 'No record', type: 'request' as const, sortOrder: 10 };
    const result = await saveImportTree([...tree.nodes, orphan, missing], [...tree.requests, { id: 'o', name: 'Orphan', method: 'GET', url: 'http://h/o', headers: {} }]);
    expect(result.savedFolders).toBe(1);
    expect(result.savedRequests).toBe(1);
    expect(result.errors).toEqual([
      { nodeId: tree.nodes[1].id, nodeName: 'GET http://h/a', reason: 'disk is full' },
      { nodeId: 'o', nodeName: 'Orphan', reason: 'Request "Orphan" has no parent folder.' },
      { nodeId: 'm', nodeName: 'No record', reason: `No request data for node "No record" (id: m).` },
    ]);
    const saved = [...store.items.values()].find((i) => i.name === 'POST http://h/b')!;
    expect(saved.data).toMatchObject({ method: 'POST', url: 'http://h/b', bodyType: 'raw', rawContentType: 'text', body: 'x=1' });
  });
});

describe('where an import puts its collections', () => {
  it('places each after the collections already there, in the order the import had them', async () => {
    seed([
      { id: 'old1', parentId: null, kind: 'folder', name: 'Old one', sortOrder: 0, data: {} },
      { id: 'old2', parentId: null, kind: 'folder', name: 'Old two', sortOrder: 4, data: {} },
      { id: 'in', parentId: 'old1', kind: 'folder', name: 'Deep', sortOrder: 9, data: {} },
    ]);
    const { runCurlImport } = await import('./importRunner');
    await runCurlImport('curl http://h/a');
    await importExportNodes([
      { id: 'b', parentId: null, kind: 'folder', name: 'Export B', sortOrder: 1, data: {} },
      { id: 'a', parentId: null, kind: 'folder', name: 'Export A', sortOrder: 0, data: {} },
      { id: 'r', parentId: 'a', kind: 'http', name: 'Inside A', sortOrder: 0, data: {} },
    ]);
    const postman = parsePostmanCollection(fixture('shop-v2.1.postman_collection.json'));
    await saveImportTree(postman.nodes, postman.requests);
    const order = (name: string) => [...store.items.values()].find((i) => i.name === name)!.sortOrder;
    expect(['Imported (cURL)', 'Export A', 'Export B', 'Inside A', postman.nodes[0].name].map(order)).toEqual([5, 6, 7, 0, 8]);
  });
});

describe('an import that meets a failing store', () => {
  const shop = () => parsePostmanCollection(fixture('shop-v2.1.postman_collection.json'));
  const stored = () => [...store.items.values()].map((i) => i.name);

  it.each([
    ['a full disk stops the import at its first failure, said once', 'database or disk is full', 'Import stopped'],
    ['a folder that was not stored takes its requests with it, said once', 'constraint failed: something else', 'Not stored'],
  ])('%s', async (_label, reason, summary) => {
    const tree = shop();
    store.failOn(['Orders'], reason);
    const result = await saveImportTree(tree.nodes, tree.requests, tree.variables);
    const failedAt = tree.nodes.findIndex((n) => n.name === 'Orders');
    expect(result.errors[0]).toEqual({ nodeId: tree.nodes[failedAt].id, nodeName: 'Orders', reason });
    expect(result.errors.map((e) => e.reason).join('\n')).not.toContain('FOREIGN KEY');
    expect(result.errors.filter((e) => e.nodeName === summary)).toHaveLength(1);
    expect(result.errors.at(-1)!.reason).toMatch(/^\d+ (more )?items? /);
    expect(stored()).not.toContain('Orders');
    if (summary === 'Import stopped') expect(result.errors).toHaveLength(2);
    expect(store.settings.has('import_in_progress')).toBe(false);
  });

  it('marks the import while it runs and names the collection it builds', async () => {
    const tree = shop();
    let seen: string | undefined;
    const save = store.invoke.getMockImplementation()!;
    store.invoke.mockImplementation(async (cmd, args) => {
      if (cmd === 'save_item' && seen === undefined) seen = store.settings.get('import_in_progress');
      return save(cmd, args);
    });
    await saveImportTree(tree.nodes, tree.requests, tree.variables);
    expect(JSON.parse(seen!)).toMatchObject({ collections: ['Shop API'] });
    expect(store.settings.has('import_in_progress')).toBe(false);
  });
});

describe('the notice of an import that did not finish', () => {
  it.each([
    [null, null],
    ['', null],
    ['{"collections":["Shop API"]}', 'building the collection "Shop API", which holds only what was stored before that'],
    ['{"collections":["A","B"]}', 'building the collections "A", "B"'],
    ['not json', 'building a collection'],
  ])('%s', (mark, says) => {
    const text = unfinishedImportText(mark);
    if (says === null) expect(text).toBeNull();
    else expect(text).toContain(says);
  });
});

describe('headers and variables through import, storage and export', () => {
  const rowsOf = (data: Record<string, unknown>) =>
    (data.headers as Record<string, unknown>[]).map((h) => [h.key, h.value, h.enabled, h.isDefault]);

  it('keeps imported headers of default names, saved again and exported once, with the variables', async () => {
    const source = fixture('catalog-v2.1.postman_collection.json') as Record<string, unknown>;
    const tree = parsePostmanCollection(source);
    await saveImportTree(tree.nodes, tree.requests, tree.variables);
    const items = [...store.items.values()];
    const byName = (n: string) => items.find((i) => i.name === n)!;

    // The editor's default rows stand only where the request has no header of that name.
    const searchRows = [
      ['Host', '<calculated when request is sent>', true, true],
      ['Content-Length', '<calculated when request is sent>', true, true],
      ['Accept', 'application/json', true, false],
      ['User-Agent', 'catalog-cli/2.3', true, false],
      ['accept-encoding', 'identity', true, false],
      ['Connection', 'close', false, false],
      ['X-Request-Id', '{{requestId}}', true, false],
    ];
    const statsRows = [
      ['User-Agent', 'Brevane/1.0', true, true],
      ['Accept-Encoding', 'gzip, deflate, br', true, true],
      ['Connection', 'keep-alive', true, true],
      ['Content-Length', '<calculated when request is sent>', true, true],
      ['Host', 'catalog.internal', true, false],
      ['Accept', '*/*', true, false],
    ];
    // The import stores the file's rows, and only those.
    const own = (rows: (string | boolean)[][]) => rows.filter((r) => r[3] === false);
    expect(rowsOf(byName('Search').data)).toEqual(own(searchRows));
    expect(rowsOf(byName('Stats').data)).toEqual(own(statsRows));

    // Opened from storage, the editor adds its own rows, and saving again keeps them with the file's.
    for (const [name, rows] of [['Search', searchRows], ['Stats', statsRows]] as const) {
      const again = requestTabToData(buildTab(itemToTabFields(byName(name))));
      expect(rowsOf(again)).toEqual(rows);
    }

    const root = byName('Catalog');
    const exported = await collectExportRows({ mode: 'subtree', rootId: root.id });
    const file = JSON.parse(
      JSON.stringify(buildPostmanCollection(exported.map((r) => r.row), Object.fromEntries(exported.map((r) => [String(r.row.id), r.requestFull])), 'Catalog')),
    ) as { item: { name: string; item: { name: string; item?: { request: Record<string, unknown> }[]; request?: Record<string, unknown> }[] }[]; variable?: unknown };
    // The exported collection is the file's one top item.
    expect(file.item.map((i) => i.name)).toEqual(['Catalog']);
    const doc = file.item[0];

    const srcItems = source.item as { request?: { header: Record<string, unknown>[] }; item?: { request: { header: Record<string, unknown>[] } }[] }[];
    const enabledHeaders = (h: Record<string, unknown>[]) => h.filter((x) => x.disabled !== true).map(({ key, value }) => ({ key, value }));
    // Each header once, none of the editor's own, a disabled one left out.
    expect(doc.item[0].request!.header).toEqual(enabledHeaders(srcItems[0].request!.header));
    expect(doc.item[1].item![0].request.header).toEqual(enabledHeaders(srcItems[1].item![0].request.header));
    // Each query parameter once.
    expect(doc.item[0].request!.url).toBe('{{baseUrl}}/search?q=red+shoes&page=2');
    // Variables are not written to a Postman file, secret or not.
    expect(JSON.stringify(file)).not.toMatch(/"variable"/);

    // Read again, the file gives the requests it came from.
    const back = parsePostmanCollection(file);
    const view = (t: typeof tree) =>
      t.requests.map((r) => {
        const tab = importRequestToTab(r, r.id, r.name);
        return {
          name: r.name,
          url: tab.url,
          query: tab.queryParams.filter((p) => p.key !== '').map((p) => [p.key, p.value]),
          headers: tab.headers.filter((h) => !h.isDefault && h.enabled).map((h) => [h.key, h.value]),
        };
      });
    expect(view(back)).toEqual(view(tree));
    expect(back.variables).toEqual([]);
  });
});

describe('Markdown names', () => {
  it('titles notes after files and files after notes', () => {
    const titles: [string, string][] = [
      ['Notes.MD', 'Notes'],
      ['.md', 'New Markdown'],
      ['C:\\docs\\plan.markdown', 'plan'],
      ['/a/b/read me.md', 'read me'],
    ];
    for (const [file, title] of titles) expect(markdownTitleFromFileName(file)).toBe(title);
    const names: [string, string][] = [
      ['a.md', 'a.md'],
      ['What: now?', 'What_ now_.md'],
      ['  two   words ', 'two words.md'],
      ['', 'doc.md'],
      ['x'.repeat(100), `${'x'.repeat(80)}.md`],
    ];
    for (const [title, name] of names) expect(markdownFileName(title)).toBe(name);
  });
});

describe('what a Postman import says it stored', () => {
  const oauth = (attrs: unknown) => ({ type: 'oauth2', oauth2: attrs });
  it.each([
    ['a saved token, as a list', oauth([{ key: 'accessToken', value: 'tok-1', type: 'string' }, { key: 'addTokenTo', value: 'header' }]), { authType: 'bearer', bearerToken: 'tok-1' }, /converted to a static bearer token/],
    ['a saved token, as an object', oauth({ accessToken: 'tok-2', grant_type: 'client_credentials' }), { authType: 'bearer', bearerToken: 'tok-2' }, /converted to a static bearer token/],
    ['only a grant configuration', oauth([{ key: 'grant_type', value: 'authorization_code' }, { key: 'tokenName', value: 'access' }]), { authType: 'none', bearerToken: null }, /no access token saved.*imported without auth/],
  ])('stores an OAuth 2.0 request with %s as its warning says', async (_n, auth, stored, warning) => {
    const tree = parsePostmanCollection({ info: { name: 'C' }, item: [{ name: 'R', request: { method: 'GET', url: 'http://127.0.0.1:9/r', auth } }] });
    expect(tree.warnings).toEqual([expect.stringMatching(warning)]);
    expect(tree.warnings?.[0]).toMatch(/^Request "R": OAuth2 auth /);
    await saveImportTree(tree.nodes, tree.requests, tree.variables, { warnings: tree.warnings });
    const r = [...store.items.values()].find((i) => i.name === 'R')!;
    expect(r.data.auth).toMatchObject(stored);
    // Opened in the editor, the request shows that auth.
    expect(buildTab(itemToTabFields(r))).toMatchObject({ authType: stored.authType, authBearerToken: stored.bearerToken ?? '' });
  });
});

describe('the import summary of a Postman collection', () => {
  it('lists the scripts that use what the sandbox lacks, and the descriptions left out', async () => {
    const tests = (lines: string[]) => [{ listen: 'test', script: { exec: lines } }];
    const file = {
      info: { name: 'Probe' },
      item: [
        {
          name: 'Missing user',
          description: 'Asks for a user that is not there.',
          event: tests([
            "pm.test('false is true', () => pm.expect(false).to.be.true);",
            "pm.test('ok', () => pm.response.to.be.ok);",
            "pm.test('named pm.globals', () => pm.response.to.have.status(404));",
          ]),
          request: { method: 'GET', url: 'http://127.0.0.1:9/users/0', description: 'the request text' },
        },
        { name: 'Honest', event: tests(["pm.test('404', () => pm.response.to.have.status(404));"]), request: { method: 'GET', url: 'http://127.0.0.1:9/x' } },
        { name: 'Setup', event: [{ listen: 'prerequest', script: { exec: ["pm.globals.set('t', 1); pm.test('x', () => {})"] } }], request: { url: 'http://127.0.0.1:9/y' } },
        { name: 'Empty folder', description: { content: 'nothing yet' }, item: [] },
      ],
    };
    const summary = (await runFileImport('postman', new File([JSON.stringify(file)], 'probe.json')))!;
    expect(summary.unsupported).toEqual([
      { owner: 'Missing user', scriptType: 'post_response', members: ["unsupported assertion 'to.be.true'", "unsupported assertion 'to.be.ok'"] },
      { owner: 'Setup', scriptType: 'pre_request', members: ["unsupported script member 'brevane.globals'", "unsupported script member 'brevane.test'"] },
    ]);
    expect(summary.droppedDescriptions).toEqual(['Request "Missing user"', 'Folder "Empty folder"']);
    expect(summary.hasNews).toBe(true);
  });
});

describe('the Postman export', () => {
  it('counts what the file leaves out, and leaves it out', async () => {
    const example = (name: string) => ({ name, code: 200, body: '{}' });
    const source = {
      info: { name: 'Shop', description: 'The shop.' },
      auth: { type: 'bearer', bearer: [{ key: 'token', value: 't' }] },
      variable: [{ key: 'base', value: 'http://127.0.0.1:9' }, { key: 'secret', value: 's', type: 'secret' }],
      item: [
        {
          name: 'Orders',
          description: 'Order calls.',
          event: [{ listen: 'prerequest', script: { exec: ['pm.request.headers.x = "1"'] } }],
          item: [
            {
              name: 'Update',
              event: [{ listen: 'test', script: { exec: ["pm.test('ok', () => pm.response.to.have.status(200))"] } }],
              request: {
                method: 'PUT',
                auth: { type: 'basic', basic: [{ key: 'username', value: 'u' }] },
                url: { raw: '{{base}}/orders/:id', host: ['{{base}}'], path: ['orders', ':id'], variable: [{ key: 'id', value: '7' }] },
                body: { mode: 'urlencoded', urlencoded: [{ key: 'state', value: 'open' }] },
              },
              response: [example('One'), example('Two')],
            },
            { name: 'Upload', request: { method: 'POST', url: '{{base}}/up', body: { mode: 'formdata', formdata: [{ key: 'note', value: 'hi', type: 'text' }] } } },
          ],
        },
      ],
    };
    const tree = parsePostmanCollection(source);
    await saveImportTree(tree.nodes, tree.requests, tree.variables, { warnings: tree.warnings });
    const root = [...store.items.values()].find((i) => i.name === 'Shop')!;
    const prepared = await preparePostmanExport({ mode: 'subtree', rootId: root.id });
    expect(prepared.omissions).toEqual({ auth: 2, scripts: 2, variables: 2, descriptions: 2, pathParameters: 1, formBodies: 2, examples: 2 });
    expect(omissionTexts(prepared.omissions)).toEqual([
      '2 auth settings',
      '2 scripts',
      '2 variables',
      '2 descriptions',
      '1 path parameter',
      '2 form or URL-encoded bodies',
      '2 examples and snapshots',
    ]);
    expect(omissionTexts({ ...prepared.omissions, auth: 1, scripts: 0 }).slice(0, 2)).toEqual(['1 auth setting', '2 variables']);
    // None of it is in the file.
    const text = JSON.stringify(prepared.doc);
    for (const key of ['auth', 'event', 'variable', 'description', 'response', 'urlencoded', 'formdata']) expect(text).not.toContain(`"${key}"`);
    expect(prepared.fileName).toBe('Shop.postman_collection.json');
  });
});
