import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useCollectionStore } from '@/features/collections';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { SECRETS, fails, ok, setUpWorkbench } from '../testFixture';

// Tree writes land in the item store and in the tree the sidebar draws; an
// update that would replace stored content counts as destructive.

afterEach(() => {
  delete window.__BREVANE__;
});

const node = (id: string) => useCollectionStore.getState().getNode(id);

describe('collection write tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench();
  });

  it('creates a collection, a folder and a request that show in the tree and the item store', async () => {
    const col = await ok<{ id: string; sortOrder: number }>('create_collection', { name: 'Billing' });
    expect(col.sortOrder).toBe(1);
    expect(node(col.id)).toMatchObject({ name: 'Billing', parentId: null, type: 'folder', auth: { authType: 'none' } });
    const folder = await ok<{ id: string }>('create_folder', { parentId: col.id, name: 'Invoices' });
    const req = await ok<{ id: string; method: string }>('create_request', {
      parentId: folder.id,
      name: 'Create invoice',
      url: '{{baseUrl}}/invoices/:id',
      method: 'post',
      headers: [{ key: 'X-A', value: '1' }],
      params: [{ key: 'id', value: '3', in: 'path' }, { key: 'q', value: 'x' }],
      body: { type: 'raw', raw: '{"n":1}' },
      settings: { verifySsl: false },
    });
    expect(node(req.id)).toMatchObject({ parentId: folder.id, type: 'request', tabKind: 'http', method: 'POST' });
    expect(useCollectionStore.getState().dirtyNodeIds[req.id]).toBeUndefined();
    const stored = fx.state.items.get(req.id)!;
    expect(stored).toMatchObject({ kind: 'http', parentId: folder.id, data: { url: '{{baseUrl}}/invoices/:id?q=x', bodyType: 'raw', body: '{"n":1}', settings: { verifySsl: false }, auth: { authType: 'inherit' } } });
    expect((stored.data.params as { paramType: string; key: string }[]).map((p) => [p.paramType, p.key])).toEqual([
      ['query', 'q'],
      ['path', 'id'],
    ]);
    expect(useNotificationStore.getState().notification?.message).toBe('AI created request "Create invoice"');
    expect(await fails('create_request', { parentId: folder.id, name: 'x', url: '/', settings: { bogus: 1 } })).toMatch(/^Unknown setting "http.bogus". Valid keys: /);
  });

  it('replaces what a request stores without the deletes switch, keeping what is not given', async () => {
    // Updates are ordinary writes: the switch stays off throughout.
    expect(fx.state.allowDeletes).toBe(false);
    expect(await ok('update_request', { requestId: 'r1', preRequestScript: 'console.log(1)' })).toMatchObject({ id: 'r1', kind: 'http' });
    await ok('update_request', { requestId: 'r2', headers: [{ key: 'X-Only', value: 'y' }], body: { type: 'raw', raw: 'other' }, settings: null });
    const data = fx.state.items.get('r2')!.data;
    expect((data.headers as { key: string }[]).map((h) => h.key)).toEqual(['X-Only']);
    expect(data.body).toBe('other');
    expect(data.settings).toBeUndefined();
    expect(data.auth).toMatchObject({ authType: 'bearer', bearerToken: SECRETS.requestBearer });
    expect(await fails('update_request', { requestId: 'd1', name: 'x' })).toBe('Request d1 is a "markdown" item; update_request only edits http/websocket/graphql/grpc/mqtt requests.');
  });

  it('keeps a secret variable given back masked, and refuses variables on a nested folder', async () => {
    const out = await ok('update_folder', {
      nodeId: 'c1',
      variables: [
        { key: 'apiKey', value: '***' },
        { key: 'fresh', value: 'v' },
      ],
      auth: { type: 'bearer', bearerToken: '***' },
    });
    expect(out).toMatchObject({ variableCount: 2, authType: 'bearer' });
    expect(node('c1')!.variables!.map((v) => [v.key, v.value, v.secret])).toEqual([
      ['apiKey', SECRETS.collectionKey, true],
      ['fresh', 'v', false],
    ]);
    expect((fx.state.items.get('c1')!.data.auth as { bearerToken: string }).bearerToken).toBe('***');
    expect(await fails('update_folder', { nodeId: 'f1', variables: [] })).toBe('Variables can only be set on a root collection, not a nested folder.');
    // Replacing the list drops what it leaves out.
    await ok('update_folder', { nodeId: 'c1', variables: [{ key: 'apiKey', value: '***' }] });
    expect(node('c1')!.variables!.map((v) => [v.key, v.value])).toEqual([['apiKey', SECRETS.collectionKey]]);
  });

  it('moves a node, refusing a move under itself, and deletes a folder with what is under it', async () => {
    expect(await ok('move_node', { nodeId: 'r2', newParentId: 'f1', newIndex: 0 })).toEqual({ id: 'r2', parentId: 'f1', sortOrder: 0 });
    expect(node('r1')!.sortOrder).toBe(1);
    expect(await ok('move_node', { nodeId: 'c1', newParentId: 'f1' })).toEqual({ id: 'c1', parentId: null, sortOrder: 0 });
    expect(await fails('move_node', { nodeId: 'o1', newParentId: null })).toBe('No such node: o1');
    const tab = useRequestTabsStore.getState().openTab({ kind: 'http', name: 'List orders', collectionId: 'r1' });
    fx.state.allowDeletes = true;
    expect(await ok('delete_folder', { nodeId: 'f1' })).toEqual({ id: 'f1', deleted: true, deletedCount: 3 });
    expect(node('f1')).toBeUndefined();
    expect(fx.state.items.has('r1')).toBe(false);
    expect(useRequestTabsStore.getState().tabs.find((t) => t.id === tab)).toBeUndefined();
  });

  it('exports and imports, keeping secrets out of the export', async () => {
    const brevane = await ok<{ filename: string; json: string; truncated: boolean }>('export_collection', { format: 'brevane', nodeId: 'c1' });
    expect(brevane.filename).toBe('Shop API.brevane.json');
    expect(brevane.json).not.toContain(SECRETS.collectionKey);
    const postman = await ok<{ filename: string; json: string }>('export_collection', { format: 'postman' });
    expect(JSON.parse(postman.json).info.name).toBe('Shop API');
    const imported = await ok('import_collection', {
      format: 'postman',
      json: { info: { name: 'Pets', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item: [{ name: 'List', request: { method: 'GET', url: 'http://127.0.0.1:1/pets' } }] },
    });
    expect(imported).toMatchObject({ savedFolders: 1, savedRequests: 1, errors: [] });
    expect(useCollectionStore.getState().nodes.some((n) => n.name === 'Pets')).toBe(true);
    expect(await fails('import_collection', { format: 'postman', json: {}, workspaceId: 'w2' })).toBe('import_collection only supports the active workspace right now.');
    expect(await fails('export_collection', { format: 'brevane', nodeId: 'missing' })).toBe('No data to export (empty selection)');
  });
});
