import { describe, expect, it } from 'vitest';
import type { CollectionNode } from './itemData';
import { folderVariables, nodeChain, overviewCompletion, overviewVariableMap, withScript } from './overview';

// The live values a folder's overview text can name, the tables they hold,
// and the completion of names in its editor.

const node = (id: string, parentId: string | null, name: string, over: Partial<CollectionNode> = {}): CollectionNode => ({
  id,
  parentId,
  name,
  sortOrder: 0,
  type: 'folder',
  ...over,
});

function valuesOf(target: CollectionNode, all: CollectionNode[]) {
  const byId = new Map(all.map((n) => [n.id, n]));
  const children = all.filter((n) => n.parentId === target.id);
  return Object.fromEntries(folderVariables(target, (id) => byId.get(id), children).map((v) => [v.name, v.value]));
}

describe('the folder values of the overview text', () => {
  const api = node('api', null, 'Orders | API', {
    auth: { authType: 'bearer' },
    variables: [
      { key: 'baseUrl', value: 'http://127.0.0.1:8080', enabled: true },
      { key: 'token', value: 'abc', secret: true, enabled: true },
      { key: 'pipe', value: 'a|b', enabled: false },
    ],
  });
  const users = node('users', 'api', '  Users  ', { variables: [{ key: 'ignored', value: 'x' }] });
  const list = node('list', 'users', 'List', { type: 'request', method: 'GET' });
  const blank = node('blank', 'users', '   ');
  const all = [api, users, list, blank];

  it('describes a collection: its name, type, children and variables as tables, its auth', () => {
    expect(valuesOf(api, all)).toEqual({
      '$collection.name': 'Orders | API',
      '$collection.path': 'Orders | API',
      '$collection.type': 'Collection',
      '$collection.isRoot': 'Yes',
      '$collection.children': ['| Name | Type | Method |', '| --- | --- | --- |', '|   Users   | Folder | — |'].join('\n'),
      '$collection.children.count': '1',
      '$collection.variables': [
        '| Key | Value | Status |',
        '| --- | --- | --- |',
        '| baseUrl | http://127.0.0.1:8080 | enabled |',
        '| token | •••••• | enabled |',
        '| pipe | a&#124;b | disabled |',
      ].join('\n'),
      '$collection.auth': 'Bearer Token',
    });
  });

  it.each([
    ['a folder with requests and folders', users, { '$collection.path': 'Orders | API / Users', '$collection.type': 'Folder', '$collection.isRoot': 'No', '$collection.children.count': '2' }],
    ['a non-root folder carrying variables', users, { '$collection.variables': 'None', '$collection.auth': 'None' }],
    ['a folder whose name is only blanks, without children', blank, { '$collection.name': 'None', '$collection.children': 'None', '$collection.children.count': '0' }],
  ])('%s', (_what, target, expected) => {
    expect(valuesOf(target, all)).toMatchObject(expected);
  });

  it('lists the children with their methods, escaping "|" in names', () => {
    const children = valuesOf(users, all)['$collection.children'];
    expect(children.split('\n').slice(2)).toEqual(['| List | Request | GET |', '|     | Folder | — |']);
    const piped = valuesOf(node('p', null, 'P'), [node('p', null, 'P'), node('c', 'p', 'a|b', { type: 'request' })]);
    expect(piped['$collection.children']).toContain('| a&#124;b | Request | — |');
  });

  it('names "None" for an empty collection name in the path, and maps each auth type', () => {
    const root = node('r', null, '');
    const sub = node('s', 'r', 'Sub');
    expect(valuesOf(sub, [root, sub])['$collection.path']).toBe('None / Sub');
    for (const [authType, shown] of [['basic', 'Basic Auth'], ['oauth2', 'OAuth 2.0'], ['inherit', 'None'], ['none', 'None'], ['apikey', 'None']])
      expect(valuesOf(node('x', null, 'X', { auth: { authType } }), [])['$collection.auth']).toBe(shown);
  });

  it('overlays the folder values on the root variables, keys trimmed and blank keys left out', () => {
    const map = overviewVariableMap(
      [{ key: ' host ', value: 'h' }, { key: '  ', value: 'lost' }, { key: '$collection.name', value: 'shadowed' }],
      [{ name: '$collection.name', description: '', value: 'Users' }],
    );
    expect(map).toEqual({ host: 'h', '$collection.name': 'Users' });
  });

  it('walks a broken parent chain only once', () => {
    const a = node('a', 'b', 'A');
    const b = node('b', 'a', 'B');
    const byId = new Map([a, b].map((n) => [n.id, n]));
    expect(nodeChain('a', (id) => byId.get(id)).map((n) => n.id)).toEqual(['b', 'a']);
  });
});

describe('completion in the overview editor', () => {
  const root = node('api', null, 'API', { variables: [{ key: 'baseUrl', value: 'u' }, { key: 'collectionId', value: '7' }, { key: ' ', value: '' }] });
  const folder = folderVariables(root, () => root, []);
  const dynamic = [
    { name: '$randomUUID', description: 'UUID' },
    { name: '$timestamp', description: 'Unix seconds' },
  ];
  const at = (text: string, caret = text.length) => overviewCompletion(text, caret, folder, root.variables!, dynamic);

  it('offers the eight folder values first for "{{$col", then the root variables holding the text', () => {
    const found = at('Intro {{$col');
    expect(found!.items.map((i) => i.name)).toEqual(folder.map((f) => f.name));
    expect(found!.from).toBe('Intro {{'.length);
    expect(at('{{col')!.items.map((i) => i.name)).toEqual([...folder.map((f) => f.name), 'collectionId']);
    expect(at('{{col')!.items.at(-1)!.description).toBe('Collection variable');
  });

  it('adds the dynamic values only for an empty or "$" prefix, twelve names at most, each once', () => {
    expect(at('{{  ')!.items.map((i) => i.name)).toEqual([...folder.map((f) => f.name), 'baseUrl', 'collectionId', '$randomUUID', '$timestamp']);
    expect(at('{{$')!.items.map((i) => i.name)).toEqual([...folder.map((f) => f.name), '$randomUUID', '$timestamp']);
    expect(at('{{base')!.items.map((i) => i.name)).toEqual(['baseUrl']);
    const many = Array.from({ length: 20 }, (_v, i) => ({ key: `v${i % 10}`, value: '' }));
    const items = overviewCompletion('{{', 2, folder, many, dynamic)!.items.map((i) => i.name);
    expect(items).toHaveLength(12);
    expect(new Set(items).size).toBe(12);
  });

  it('replaces a closing "}}" right after the caret, and offers nothing outside an open "{{"', () => {
    const text = 'See {{$collection.na}} here';
    const caret = text.indexOf('}}');
    expect(at(text, caret)).toMatchObject({ from: 6, to: caret + 2 });
    expect(at('{{$col}} and')).toBeNull();
    expect(at('no braces')).toBeNull();
    expect(at('{{zzz')).toEqual({ from: 2, to: 5, items: [] });
  });
});

describe('an edit of one script', () => {
  it('replaces the entry of its type or appends one, leaving the others', () => {
    const scripts = [
      { scriptType: 'pre_request', content: 'a' },
      { scriptType: 'post_response', content: 'b' },
    ];
    expect(withScript(scripts, 'post_response', 'c')).toEqual([scripts[0], { scriptType: 'post_response', content: 'c' }]);
    expect(withScript(scripts, 'global', 'g')).toEqual([...scripts, { scriptType: 'global', content: 'g' }]);
    expect(withScript(undefined, 'pre_request', 'x')).toEqual([{ scriptType: 'pre_request', content: 'x' }]);
  });
});
