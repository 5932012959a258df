import { describe, expect, it } from 'vitest';
import type { Mock, MockScenario } from './api';
import { duplicateRecords, generateFromNode, mergeConfig, readConfig, readExamples, startVariables, urlToPath, type GenerationSources, type StartEnvironment, type TreeNode } from './model';

describe('mock model', () => {
  it.each([
    ['https://api.example.test/users/1?x=1', '/users/1'],
    ['https://api.example.test', '/'],
    ['{{baseUrl}}', '/'],
    ['{{baseUrl}}/users/{{id}}', '/users/{{id}}'],
    ['localhost:8080/orders', '/orders'],
    ['word', '/'],
    ['/already/here?q=1', '/already/here'],
    ['{{host}}api/v1?x=2', '/{{host}}api/v1'],
    ['', '/'],
    ['   ', '/'],
  ])('turns %j into the path %j', (url, path) => expect(urlToPath(url)).toBe(path));

  it('reads and merges the configuration and the examples leniently', () => {
    expect(readConfig('not json')).toEqual({});
    expect(readConfig('[1]')).toEqual({});
    expect(JSON.parse(mergeConfig('{"delayMs":5,"cors":true}', { delayMs: undefined, rateLimit: { rps: 2 } }))).toEqual({ cors: true, rateLimit: { rps: 2 } });
    expect(readExamples('{"a":1}')).toEqual([]);
    expect(readExamples('oops')).toEqual([]);
  });

  // A start always sends a map: an absent one would let the runner reuse the previous start's variables.
  it.each([
    ['no environment named', {}, {}],
    ['an environment that is gone', { environmentId: 'gone' }, {}],
    ['the active environment', { environmentId: 'active' }, { host: 'a.test' }],
    ['a named environment, disabled and unnamed rows left out', { environmentId: 'prod' }, { token: 's3cret' }],
  ])('resolves the start variables for %s', (_what, config, expected) => {
    const envs: StartEnvironment[] = [
      { id: 'dev', variables: { host: { key: 'host', value: 'a.test' } } },
      { id: 'prod', variables: { token: { key: 'token', value: 's3cret' }, off: { key: 'off', value: 'x', enabled: false }, blank: { key: '', value: 'y' } } },
    ];
    expect(startVariables(config, envs, 'dev')).toEqual(expected);
  });

  const tree: TreeNode[] = [
    { id: 'c', parentId: null, type: 'folder', name: 'Shop', sortOrder: 0 },
    { id: 'r1', parentId: 'c', type: 'request', name: 'List orders', method: 'GET', sortOrder: 0 },
    { id: 'f', parentId: 'c', type: 'folder', name: 'Deep', sortOrder: 1 },
    { id: 'f2', parentId: 'f', type: 'folder', name: 'Deeper', sortOrder: 0 },
    { id: 'r2', parentId: 'f2', type: 'request', name: 'Create order', method: 'POST', sortOrder: 0 },
    { id: 'r3', parentId: 'c', type: 'request', name: 'Broken', sortOrder: 2 },
  ];
  const snap = (name: string, status: number, extra: Record<string, unknown> = {}) =>
    JSON.stringify({
      request: { method: 'GET', url: '{{base}}/orders?x=1', queryParams: [{ key: ' page ', value: '2' }, { key: 'off', value: '1', enabled: false }, { key: ' ', value: 'x' }] },
      response: { status, headers: { 'Content-Type': 'application/json', Date: 'today', 'Content-Length': '5' }, body: `[${name}]` },
      ...extra,
    });
  const sources = (overrides: Partial<GenerationSources> = {}): GenerationSources => ({
    children: (id) => tree.filter((n) => n.parentId === id).sort((a, b) => a.sortOrder - b.sortOrder),
    listSnapshots: async (id) =>
      id === 'r1' ? [{ id: 'a', name: 'ok' }, { id: 'b', name: 'ok' }, { id: 'c', name: '' }] : id === 'r3' ? [{ id: 'bad', name: 'x' }] : [],
    getSnapshot: async (id) =>
      id === 'a' ? { name: 'ok', data: snap('a', 200) } : id === 'b' ? { name: 'ok', data: snap('b', 0) } : id === 'c' ? { name: '', data: snap('c', 404) } : { name: 'x', data: '{"request":{}}' },
    loadRequest: async (id) => (id === 'r2' ? { method: 'POST', url: 'https://shop.test/orders', body_schema: '{"id":1}' } : { url: 'x/y', body_schema: 'not json' }),
    ...overrides,
  });

  it('makes examples from snapshots, newest first, and placeholders for the rest', async () => {
    const { examples, script } = await generateFromNode(tree[0], sources());
    expect(examples.map((e) => [e.name, e.request.method, e.request.path, e.response.status, e.response.body])).toEqual([
      ['ok', 'GET', '/orders', 200, '[a]'],
      ['ok-2', 'GET', '/orders', 200, '[b]'],
      ['List orders', 'GET', '/orders', 404, '[c]'],
      ['Create order', 'POST', '/orders', 200, '{"id":1}'],
      ['Broken', 'GET', '/y', 200, '{}'],
    ]);
    expect(examples[0].request.query).toEqual({ page: '2' });
    expect(examples[0].response.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(script.split('\n')).toEqual([
      '// Generated from "Shop".',
      "// Every endpoint below is matched automatically against this scenario's",
      '// examples (method + path scoring; {{var}} path segments act as wildcards).',
      '// A request with several examples? Pick one with the x-mock-response-name or',
      '// x-mock-response-code header instead of relying on the default scoring.',
      '//',
      '// Endpoints:',
      '//   GET    /orders',
      "//   POST   /orders  (no snapshot captured — edit this scenario's Examples)",
      "//   GET    /y  (no snapshot captured — edit this scenario's Examples)",
      '',
      'brevane.mock.auto();',
      '',
    ]);
  });

  it('absorbs list and load failures but not a failed snapshot fetch', async () => {
    const failingList = await generateFromNode(tree[0], sources({ listSnapshots: async () => Promise.reject(new Error('no')), loadRequest: async () => Promise.reject(new Error('no')) }));
    expect(failingList.examples.map((e) => e.request.method)).toEqual(['GET', 'POST', 'GET']);
    await expect(generateFromNode(tree[0], sources({ getSnapshot: async () => Promise.reject(new Error('gone')) }))).rejects.toThrow('gone');
    const empty = await generateFromNode({ id: 'e', parentId: null, type: 'folder', name: 'Empty', sortOrder: 0 }, sources());
    expect(empty.examples).toEqual([]);
    expect(empty.script).toContain('//   (none — this collection has no requests)');
  });

  describe('a duplicate', () => {
    const mock: Mock = {
      id: 'm1',
      workspaceId: 'w1',
      name: 'Orders',
      description: 'd',
      sourceCollectionId: 'c1',
      preferredPort: 4600,
      defaultScenarioId: 's2',
      config: '{"cors":true}',
      sortOrder: 3,
      createdAt: 1,
      updatedAt: 2,
    };
    const scenario = (id: string, sortOrder: number): MockScenario => ({
      id,
      mockId: 'm1',
      workspaceId: 'w1',
      name: `n-${id}`,
      script: `// ${id}`,
      examples: '[]',
      sortOrder,
      createdAt: 1,
      updatedAt: 2,
    });
    const ids = () => {
      let n = 0;
      return () => `new-${++n}`;
    };

    it('copies the mock and each scenario under fresh ids, pointing the default at its copy', () => {
      const { mock: copy, scenarios } = duplicateRecords(mock, [scenario('s1', 0), scenario('s2', 1)], ids(), 99);
      expect(copy).toEqual({ ...mock, id: 'new-1', name: 'Orders copy', defaultScenarioId: 'new-3', createdAt: 99, updatedAt: 99 });
      expect(scenarios).toEqual([
        { ...scenario('s1', 0), id: 'new-2', mockId: 'new-1', createdAt: 99, updatedAt: 99 },
        { ...scenario('s2', 1), id: 'new-3', mockId: 'new-1', createdAt: 99, updatedAt: 99 },
      ]);
    });

    it.each([
      ['the source has no default', null, [scenario('s1', 0)]],
      ['its default is not among the scenarios', 's9', [scenario('s1', 0)]],
      ['it has no scenarios', 's2', []],
    ])('has no default scenario when %s', (_, defaultScenarioId, list) => {
      expect(duplicateRecords({ ...mock, defaultScenarioId }, list, ids(), 5).mock.defaultScenarioId).toBeNull();
    });
  });
});
