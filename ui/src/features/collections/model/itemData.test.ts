import { beforeAll, describe, expect, it } from 'vitest';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { buildTab } from '@/stores/requestTabs/model';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { TREE_LIST_FIELDS, buildItemFromTab, folderNodeToItem, itemToTabFields, requestTabToData, treeItemsFromList, type Item } from './itemData';

beforeAll(() => registerBuiltinTabKinds());

const item = (kind: string, data: Record<string, unknown>): Item => ({
  id: 'i', workspaceId: 'w', parentId: 'p', kind, name: 'N', sortOrder: 0, data,
});

describe('request tab to data', () => {
  it('drops blank rows, keeps untrimmed values and marks default headers', () => {
    const tab = buildTab({
      queryParams: [newKeyValueRow({ key: '', value: ' x ' }), newKeyValueRow({ key: ' ', value: '' })],
      pathParams: [newKeyValueRow({ key: 'id', value: '7' })],
      bodyFormData: [newKeyValueRow({ key: 'f', type: 'file', filePath: '/tmp/a' })],
      bodyUrlEncoded: [newKeyValueRow({ key: 'u', value: '1' })],
      authType: 'inherit',
    });
    const d = requestTabToData(tab);
    expect(d.params).toEqual([
      { paramType: 'query', key: '', value: ' x ', description: null, enabled: true, sortOrder: 0 },
      { paramType: 'path', key: 'id', value: '7', description: null, enabled: true, sortOrder: 0 },
    ]);
    expect(d.bodyParams).toEqual([
      { paramType: 'form-data', key: 'f', value: '', description: null, fieldType: 'file', filePath: '/tmp/a', enabled: true, sortOrder: 0 },
      { paramType: 'x-www-form-urlencoded', key: 'u', value: '1', description: null, fieldType: 'text', filePath: null, enabled: true, sortOrder: 0 },
    ]);
    const headers = d.headers as { isDefault: boolean }[];
    expect(headers).toHaveLength(6);
    expect(headers.every((h) => h.isDefault)).toBe(true);
    expect(d.auth).toEqual({ authType: 'inherit', bearerToken: null, basicUsername: null, basicPassword: null, oauth2ProfileId: null });
    expect(Object.keys(d)).toEqual(['method', 'url', 'bodyType', 'rawContentType', 'body', 'bodySchema', 'headers', 'params', 'bodyParams', 'auth', 'scripts', 'savedMessages']);
  });

  it('writes the protocol blocks only for their own kind and only with text members', () => {
    const meta = { graphqlQuery: '{a}', grpcProtoContent: 'p', grpcSelectedMethod: 3 };
    expect(requestTabToData(buildTab({ kind: 'graphql', meta })).graphql).toEqual({ query: '{a}' });
    expect(requestTabToData(buildTab({ kind: 'graphql', meta: {} }))).not.toHaveProperty('graphql');
    expect(requestTabToData(buildTab({ kind: 'grpc', meta })).grpc).toEqual({ proto: 'p' });
    const http = requestTabToData(buildTab({ kind: 'http', meta }));
    expect(http).not.toHaveProperty('graphql');
    expect(http).not.toHaveProperty('grpc');
  });

  it('builds save arguments for requests and documents', () => {
    const md = buildItemFromTab({ ...buildTab({ kind: 'markdown', meta: { markdownContent: '# hi' } }), name: '' }, 'p', 'id', null);
    expect(md).toEqual({ id: 'id', workspaceId: '', parentId: 'p', kind: 'markdown', name: 'Untitled', sortOrder: 0, data: { content: '# hi' } });
  });
});

describe('item to tab fields', () => {
  it('round-trips a request through its data', () => {
    const tab = buildTab({
      method: 'POST', url: 'https://{{host}}/x', bodyType: 'raw', body: '{}',
      headers: [newKeyValueRow({ key: 'X-A', value: '1' })],
      queryParams: [newKeyValueRow({ key: 'q', value: '1', enabled: false })],
      preRequestScript: 'a()', authType: 'bearer', authBearerToken: 't', settings: { verifySsl: false },
    });
    const back = buildTab(itemToTabFields(item('http', requestTabToData(tab)), { id: 'node' }));
    expect(back).toMatchObject({ method: 'POST', url: 'https://{{host}}/x', bodyType: 'raw', body: '{}', preRequestScript: 'a()',
      authType: 'bearer', authBearerToken: 't', settings: { verifySsl: false }, collectionId: 'node', name: 'N' });
    expect(back.queryParams.map((r) => [r.key, r.enabled])).toEqual([['q', false]]);
    expect(back.headers.some((h) => h.key === 'X-A')).toBe(true);
  });

  it('reads defaults: empty headers give the default set, null auth is none', () => {
    const f = itemToTabFields(item('http', { headers: [], auth: null }), null);
    expect(f.headers!.map((h) => h.key)).toEqual(['User-Agent', 'Host', 'Accept', 'Accept-Encoding', 'Connection', 'Content-Length', '']);
    expect(f.authType).toBe('none');
  });

  it('filters settings and sorts saved messages', () => {
    const f = itemToTabFields(
      item('websocket', {
        settings: { autoReconnect: true, bad: {}, list: ['a'], mixed: ['a', 1] },
        savedMessages: [{ name: 'two', sortOrder: 2 }, { name: 'none' }, { name: 'one', sortOrder: 1 }],
      }),
      null,
    );
    expect(f.settings).toEqual({ autoReconnect: true, list: ['a'] });
    expect(f.savedMessages!.map((m) => m.name)).toEqual(['none', 'one', 'two']);
  });

  it.each([
    [2, true],
    ['2', false],
    [undefined, false],
  ])('schemaVersion %s opens read-only: %s', (v, readOnly) => {
    const f = itemToTabFields(item('http', v === undefined ? {} : { schemaVersion: v }), null);
    expect(f.meta?.unsupportedDataVersion === true).toBe(readOnly);
  });
});

describe('folder node to item', () => {
  it('writes defaults for variables, drops blank scripts and empty settings', () => {
    const a = folderNodeToItem({
      id: 'f', parentId: null, name: 'F', sortOrder: 2, type: 'folder',
      auth: { authType: '' },
      variables: [{ key: 'k', value: 'v' }],
      scripts: [{ scriptType: 'global', content: '  ' }, { scriptType: 'pre_request', content: ' x ' }],
      settings: { http: { verifySsl: false, junk: {} }, ws: { junk: {} } },
    });
    expect(a).toEqual({
      id: 'f', workspaceId: '', parentId: null, kind: 'folder', name: 'F', sortOrder: 2,
      data: {
        description: null, auth: null,
        variables: [{ key: 'k', value: 'v', sortOrder: 0, enabled: true, secret: false, description: null }],
        scripts: [{ scriptType: 'pre_request', content: ' x ' }],
        settings: { http: { verifySsl: false } },
      },
    });
    const none = folderNodeToItem({ id: 'g', parentId: 'f', name: 'G', sortOrder: 0, type: 'folder', settings: { ws: {} } });
    expect(none.data).not.toHaveProperty('settings');
  });
});

describe('the tree list', () => {
  it('reads each row by the fields the list names, into items of the asked workspace', () => {
    const list = {
      // Another order than the native one: the names decide.
      fields: ['name', 'id', 'parentId', 'kind', 'sortOrder', 'method', 'data'],
      rows: [
        ['C', 'c', null, 'folder', 0, null, { auth: { authType: 'none' } }],
        ['R', 'r', 'c', 'http', 1, 'post', null],
        ['G', 'g', 'c', 'graphql', 2, null, null],
      ],
    };
    expect(treeItemsFromList('w', list)).toEqual([
      { id: 'c', workspaceId: 'w', parentId: null, kind: 'folder', name: 'C', sortOrder: 0, data: { auth: { authType: 'none' } } },
      { id: 'r', workspaceId: 'w', parentId: 'c', kind: 'http', name: 'R', sortOrder: 1, data: { method: 'post' } },
      { id: 'g', workspaceId: 'w', parentId: 'c', kind: 'graphql', name: 'G', sortOrder: 2, data: {} },
    ]);
    expect(treeItemsFromList('w', { fields: [...TREE_LIST_FIELDS], rows: [] })).toEqual([]);
  });

  it.each([
    ['an answer of the older form', [{ id: 'a' }], 'no fields and rows'],
    ['no answer', null, 'no fields and rows'],
    ['a list without a field', { fields: ['id', 'parentId', 'kind', 'name', 'data'], rows: [] }, 'lacks the fields sortOrder, method'],
    ['a row that is not an array', { fields: [...TREE_LIST_FIELDS], rows: [{ id: 'a' }] }, 'Row 0 of the tree list is not an item'],
    ['a row without an id', { fields: [...TREE_LIST_FIELDS], rows: [['a', null, 'http', 'A', 0, null, null], [null, null, 'http', 'B', 1, null, null]] }, 'Row 1'],
    ['a sort order that is not a number', { fields: [...TREE_LIST_FIELDS], rows: [['a', null, 'http', 'A', '0', null, null]] }, 'Row 0'],
  ])('fails on %s, naming what is wrong', (_, list, text) => {
    expect(() => treeItemsFromList('w', list)).toThrow(text);
  });
});
