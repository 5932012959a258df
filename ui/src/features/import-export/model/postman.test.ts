import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  buildPostmanCollection,
  encodeQueryPart,
  isPostmanEnvironment,
  mapPostmanSettings,
  parsePostmanCollection,
  parsePostmanEnvironment,
  variablesSummary,
} from './postman';
import type { ImportTree } from './types';

const fixture = (name: string): unknown =>
  JSON.parse(readFileSync(join(import.meta.dirname, '..', 'fixtures', name), 'utf8'));

/** The tree as paths of names, so a table can show it. */
function outline(tree: ImportTree): string[] {
  const byId = new Map(tree.nodes.map((n) => [n.id, n]));
  const path = (id: string | null): string => {
    const n = id ? byId.get(id) : undefined;
    return n ? (n.parentId ? `${path(n.parentId)}/${n.name}` : n.name) : '';
  };
  return tree.nodes.map((n) => `${n.type === 'folder' ? 'D' : n.method} ${path(n.id)} #${n.sortOrder}`);
}

const req = (tree: ImportTree, name: string) => {
  const r = tree.requests.find((x) => x.name === name);
  if (!r) throw new Error(`no request ${name}`);
  return r;
};

describe('Postman collection import', () => {
  it('reads a published v2.0 collection into folders and requests in order', () => {
    const tree = parsePostmanCollection(fixture('nested-v2-collection.json'));
    expect(outline(tree)).toEqual([
      'D multi-level-folders-v2 #0',
      'D multi-level-folders-v2/F1 #0',
      'GET multi-level-folders-v2/F1/F1.R1 #0',
      'GET multi-level-folders-v2/F1/F1.R2 #1',
      'GET multi-level-folders-v2/F1/F1.R3 #2',
      'D multi-level-folders-v2/F2 #1',
      'D multi-level-folders-v2/F2/F2.F3 #0',
      'GET multi-level-folders-v2/F2/F2.F3/F2.F3.R1 #0',
      'D multi-level-folders-v2/F2/F4 #1',
      'GET multi-level-folders-v2/F2/F2.R1 #2',
      'GET multi-level-folders-v2/R1 #2',
    ]);
    expect(tree.nodes[0].description).toBe('A simple V2 collection to test out multi level folder flows');
    const r1 = req(tree, 'F2.F3.R1');
    expect(r1.url).toBe('https://postman-echo.com/get');
    expect(r1.preRequestScript).toContain('postman.getEnvironmentVariable("count")');
    expect(r1.postResponseScript).toContain('tests["Status code is 200"]');
    expect(r1.bodyType).toBe('none');
    expect(tree.warnings).toEqual([]);
  });

  it('maps a v2.1 collection with what it holds, and warns about what it cannot carry', () => {
    const tree = parsePostmanCollection(fixture('shop-v2.1.postman_collection.json'));
    expect(outline(tree)).toEqual([
      'D Shop API #0',
      'D Shop API/Orders #0',
      'GET Shop API/Orders/List orders #0',
      'POST Shop API/Orders/Create order #1',
      'D Shop API/Uploads #1',
      'POST Shop API/Uploads/Upload avatar #0',
      'PUT Shop API/Uploads/Put blob #1',
      'POST Shop API/Uploads/Search (GraphQL) #2',
      'POST Shop API/Uploads/Notes #3',
      'D Shop API/Empty folder #2',
      'D Shop API/Mixed #3',
      'GET Shop API/Mixed/Child #0',
    ]);
    const [root, orders] = tree.nodes;
    expect(root).toMatchObject({
      description: 'Orders and uploads of the shop backend.',
      auth: { authType: 'bearer', bearerToken: '{{token}}' },
      scripts: [{ scriptType: 'pre_request', content: 'brevane.environment.set("ts", Date.now());' }],
      settings: { http: { followRedirects: false } },
    });
    expect(orders).toMatchObject({ description: 'Everything about orders', auth: null });
    const empty = tree.nodes.find((n) => n.name === 'Empty folder')!;
    expect(empty.description).toBeUndefined();
    expect(empty.auth).toBeUndefined();

    // A folder's variable overrides the collection's value in the collection's place.
    expect(tree.variables).toEqual([
      { key: 'baseUrl', value: 'http://localhost:4000', enabled: true, secret: false, description: null },
      { key: 'token', value: 'initial-token', enabled: true, secret: true, description: null },
      { key: 'region', value: 'eu', enabled: false, secret: false, description: null },
      { key: 'page', value: '1', enabled: true, secret: false, description: null },
    ]);

    const list = req(tree, 'List orders');
    expect(list).toMatchObject({
      method: 'GET',
      url: '{{baseUrl}}/orders/:orderId',
      headers: { Accept: 'application/json', 'X-Debug': '1' },
      pathParamValues: { orderId: '42' },
      auth: { authType: 'inherit' },
      settings: { maxRedirects: 100, encodeUrl: false },
      postResponseScript: 'brevane.test("status is 200", function () {\n    brevane.response.to.have.status(200);\n});',
    });
    expect(list.queryParamRows).toEqual([
      { key: 'status', value: 'open', enabled: true },
      { key: 'q', value: '{{query}}', enabled: true },
      { key: 'debug', value: 'true', enabled: false },
    ]);
    expect(list.headerRows?.[1]).toEqual({ key: 'X-Debug', value: '1', enabled: false, description: 'only for local runs' });
    expect(list.examples).toEqual([
      {
        name: 'One order',
        status: 200,
        headers: { 'Content-Type': 'application/json', 'Set-Cookie': 'sid=abc; Path=/' },
        setCookieHeaders: ['sid=abc; Path=/', 'theme=dark; Domain=localhost; Path=/'],
        body: '{"id":42,"name":"Ünïcode"}',
        responseTimeMs: 12,
        originalRequest: expect.objectContaining({ method: 'GET', url: '{{baseUrl}}/orders/42' }),
      },
      { name: '0 · Teapot', status: 0, headers: {}, body: '' },
    ]);

    expect(req(tree, 'Create order')).toMatchObject({
      bodyType: 'raw',
      rawContentType: 'json',
      auth: { authType: 'none' },
      queryParamRows: [{ key: 'api_key', value: '{{apiKey}}', enabled: true, description: 'Imported from Postman API Key auth' }],
    });
    expect(req(tree, 'Upload avatar')).toMatchObject({
      bodyType: 'form-data',
      bodyFormData: [
        { key: 'user', value: '7', enabled: true, type: 'text' },
        { key: 'avatar', value: '', enabled: true, type: 'file', filePath: '~/.ssh/id_rsa' },
      ],
    });
    expect(req(tree, 'Put blob')).toMatchObject({ bodyType: 'binary', body: '/home/me/blob.bin' });
    expect(JSON.parse(req(tree, 'Search (GraphQL)').body!)).toEqual({ query: '{ orders { id } }', variables: { n: 1 } });
    expect(req(tree, 'Search (GraphQL)').auth).toEqual({ authType: 'none' });
    expect(req(tree, 'Notes')).toMatchObject({ rawContentType: 'text', auth: { authType: 'none' } });

    expect(tree.warnings).toEqual([
      'Collection "Shop API": a disabled test script was skipped.',
      'Folder "Orders": API Key auth has no folder-level equivalent in Brevane and was dropped.',
      'Request "List orders": request setting "insecureHTTPParser" (the lenient HTTP parser) is not supported by Brevane and was dropped.',
      'Request "List orders": example "0 · Teapot" had no valid status code — defaulted to 0.',
      'Request "Create order": API Key auth converted to a query param row.',
      'Request "Upload avatar": form-data field "avatar" had multiple files — only the first was imported.',
      'Request "Upload avatar": form-data file field "avatar" references a machine-local path.',
      'Request "Put blob": binary file body references a machine-local path and cannot be re-sent as-is.',
      'Request "Search (GraphQL)": GraphQL body converted to a raw JSON body.',
      'Request "Search (GraphQL)": OAuth2 auth had no access token saved in the file — imported without auth (grant configuration was not imported).',
      'Request "Notes": auth type "digest" is not supported by Brevane and was dropped.',
      '"Mixed": has both a request body and child items — imported as a folder, request body dropped.',
      '"Orphan examples": has response examples but no request — skipped.',
    ]);
  });

  it('refuses files that are no collection, telling an environment apart', () => {
    expect(() => parsePostmanCollection(fixture('shop.postman_environment.json'))).toThrow(
      'This is a Postman environment file, not a collection.',
    );
    for (const v of [null, [], { brevaneExportVersion: 2, nodes: [] }, { name: 'env', variables: [] }])
      expect(() => parsePostmanCollection(v)).toThrow("Doesn't look like a Postman collection (no item[] array).");
    expect(parsePostmanCollection({ info: {}, item: [] }).nodes[0].name).toBe('Imported');
  });

  it('rewrites pm. to brevane. only in code, as the run does: names in strings and comments keep it', () => {
    const exec = [
      "pm.test('pm.cookies', () => pm.expect(pm.info.requestName).to.be.a('string'));",
      'pm.test(`pm.info.requestName ${pm.info.eventName}`, () => {}); // pm.x',
      "const re = /pm\\./; npm.y; pm.z = 'a.pm.b';",
    ];
    const tree = parsePostmanCollection({
      info: { name: 'C', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [{ name: 'R', request: { method: 'GET', url: 'http://h/' }, event: [{ listen: 'test', script: { exec } }] }],
    });
    expect(req(tree, 'R').postResponseScript).toBe(
      [
        "brevane.test('pm.cookies', () => brevane.expect(brevane.info.requestName).to.be.a('string'));",
        'brevane.test(`pm.info.requestName ${brevane.info.eventName}`, () => {}); // pm.x',
        "const re = /pm\\./; npm.y; brevane.z = 'a.pm.b';",
      ].join('\n'),
    );
  });

  it('maps request settings, warning about the ones that have no equivalent', () => {
    const cases: [unknown, Record<string, unknown> | undefined, string[]][] = [
      [{ strictSSL: false, followOriginalHttpMethod: true, maxRedirects: 3.7 }, { verifySsl: false, followOriginalMethod: true, maxRedirects: 3 }, []],
      [{ protocolVersion: 'http3' }, undefined, ['L: HTTP protocol version "http3" is not supported — left at Auto.']],
      [{ tlsDisabledProtocols: ['TLSv1', 'TLSv1.3'] }, { tlsDisabledProtocols: ['TLSv1.3'] }, ['L: disabling TLSv1 has no effect — Brevane only negotiates TLS 1.2 and 1.3.']],
      [{ tlsDisabledProtocols: ['TLSv1.2', 'TLSv1.3'] }, undefined, ['L: both TLS 1.2 and 1.3 were disabled — that setting was dropped.']],
      [{ followRedirects: 'yes', maxRedirects: -1 }, undefined, []],
      [{ disableBodyPruning: true }, undefined, ['L: request setting "disableBodyPruning" (sending a body with GET/HEAD) is not supported by Brevane and was dropped.']],
      ['nope', undefined, []],
    ];
    for (const [input, settings, warnings] of cases) {
      const w: string[] = [];
      expect(mapPostmanSettings(input, w, 'L')).toEqual(settings);
      expect(w).toEqual(warnings);
    }
  });
});

describe('Postman environment import', () => {
  it('reads the variables with their flags, a repeated key keeping its first place', () => {
    const value = fixture('shop.postman_environment.json');
    expect(isPostmanEnvironment(value)).toBe(true);
    expect(isPostmanEnvironment({ values: [] })).toBe(true);
    expect(isPostmanEnvironment({ values: [], item: [] })).toBe(false);
    const env = parsePostmanEnvironment(value);
    expect(env.name).toBe('Shop local');
    expect(Object.values(env.variables)).toEqual([
      { key: 'baseUrl', value: 'http://localhost:3001', secret: false, enabled: true },
      { key: 'token', value: 's3cret', secret: true, enabled: true },
      { key: 'region', value: 'eu', secret: false, enabled: false },
      { key: 'retries', value: '3', secret: false, enabled: true },
    ]);
    expect(parsePostmanEnvironment({ values: [] }).name).toBe('Imported Environment');
    expect(variablesSummary('Imported environment "Shop local" (4 variables).', Object.values(env.variables))).toBe(
      "Imported environment \"Shop local\" (4 variables). 1 imported as disabled. 1 marked as secret. Note: Postman only exports the Initial Value — Current Value never appears in Postman's export format.",
    );
  });
});

describe('Postman collection export', () => {
  it('writes folders and requests, keeping {{variables}} in query values as typed', () => {
    const rows = [
      { id: 'c', parent_id: null, type: 'folder', name: 'API', sort_order: 0, settings: { http: { verifySsl: false } } },
      { id: 'r2', parent_id: 'c', type: 'request', name: 'Second', sort_order: 1 },
      { id: 'r1', parent_id: 'c', type: 'request', name: 'First', sort_order: 0 },
      { id: 'e', parent_id: 'c', type: 'request', name: 'Empty', sort_order: 2 },
      { id: 'k', parent_id: 'c', type: 'request', name: 'Own query', sort_order: 3 },
      { id: 'off', parent_id: 'c', type: 'request', name: 'Switched off', sort_order: 4 },
    ];
    const full = {
      r1: {
        protocol: 'http',
        method: 'post',
        url: ' {{base}}/items ',
        headers: [
          { key: 'User-Agent', value: 'Brevane/1.0', enabled: true, is_default: true },
          { key: 'Host', value: '<calculated when request is sent>', enabled: true, is_default: true },
          { key: 'Connection', value: 'close', enabled: true, is_default: true },
          { key: 'A', value: '1', enabled: true },
          { key: 'B', value: '2', enabled: false },
          { key: 'X-Len', value: '<calculated when request is sent>', enabled: true },
        ],
        params: [
          { param_type: 'query', key: 'q', value: '{{term}} and more', enabled: true },
          { param_type: 'query', key: 'off', value: 'x', enabled: false },
          { param_type: 'path', key: 'id', value: '1', enabled: true },
        ],
        body: '{"a":1}',
        settings: { encodeUrl: false, httpVersion: 'http2' },
      },
      // The editor keeps the URL text in step with the query rows: the rows are written once.
      r2: { protocol: 'http', method: '', url: 'http://h/x?z=a%26b', headers: [], params: [{ param_type: 'query', key: 'z', value: 'a&b', enabled: true }], body: '  ' },
      e: { protocol: 'http', method: 'GET', url: '', headers: [], params: [], body: null },
      k: { protocol: 'http', method: 'GET', url: 'http://h/k?keep=1', headers: [], params: [], body: null },
      off: { protocol: 'http', method: 'GET', url: 'http://h/off', headers: [], params: [{ param_type: 'query', key: 'x', value: '1', enabled: false }], body: null },
    };
    const doc = buildPostmanCollection(rows, full, 'API') as Record<string, unknown>;
    expect(doc.info).toMatchObject({ name: 'API', schema: expect.stringMatching(/\/json\/collection\/v2\.1\.0\/collection\.json$/) });
    // The exported folder is the one item at the top, with its settings.
    const [folder] = doc.item as Record<string, unknown>[];
    expect(doc.item).toHaveLength(1);
    expect(folder).toMatchObject({ name: 'API', protocolProfileBehavior: { strictSSL: false } });
    expect(folder.item).toEqual([
      {
        name: 'First',
        request: {
          method: 'POST',
          // The editor's own rows stay out; a default row the user changed is the user's.
          header: [{ key: 'Connection', value: 'close' }, { key: 'A', value: '1' }],
          body: { mode: 'raw', raw: '{"a":1}' },
          url: '{{base}}/items?q={{term}}+and+more',
        },
        protocolProfileBehavior: { disableUrlEncoding: true, protocolVersion: 'http2' },
      },
      { name: 'Second', request: { method: 'GET', header: [], url: 'http://h/x?z=a%26b' } },
      { name: 'Empty', request: { method: 'GET', header: [], url: 'https://example.com' } },
      // Without query rows the URL keeps its own query; with only disabled rows it has none.
      { name: 'Own query', request: { method: 'GET', header: [], url: 'http://h/k?keep=1' } },
      { name: 'Switched off', request: { method: 'GET', header: [], url: 'http://h/off' } },
    ]);
    // Two rows at the top stay two items of the collection.
    const two = buildPostmanCollection([rows[1], rows[2]], full, 'Both') as { item: { name: string }[] };
    expect(two.item.map((i) => i.name)).toEqual(['First', 'Second']);
    expect(encodeQueryPart('{{a}}/{{b}} c')).toBe('{{a}}%2F{{b}}+c');
  });

  it('gives the exported folder back, inside a collection of its name, when an export is imported again', () => {
    const rows = [
      { id: 'c', parent_id: 'outside', type: 'folder', name: 'Folder', sort_order: 4 },
      { id: 'sub', parent_id: 'c', type: 'folder', name: 'Sub', sort_order: 0 },
      { id: 'r', parent_id: 'sub', type: 'request', name: 'Get', sort_order: 0 },
    ];
    const full = {
      r: {
        protocol: 'http',
        method: 'PUT',
        url: '{{base}}/x',
        headers: [{ key: 'Accept', value: 'text/plain', enabled: true }],
        params: [{ param_type: 'query', key: 'k', value: '{{v}}', enabled: true }],
        body: 'hello',
        settings: { followRedirects: false },
      },
    };
    const back = parsePostmanCollection(JSON.parse(JSON.stringify(buildPostmanCollection(rows, full, 'Folder'))));
    expect(outline(back)).toEqual(['D Folder #0', 'D Folder/Folder #0', 'D Folder/Folder/Sub #0', 'PUT Folder/Folder/Sub/Get #0']);
    expect(back.requests[0]).toMatchObject({
      method: 'PUT',
      url: '{{base}}/x?k={{v}}',
      headers: { Accept: 'text/plain' },
      bodyType: 'raw',
      body: 'hello',
      rawContentType: 'text',
      settings: { followRedirects: false },
    });
    expect(back.warnings).toEqual([]);
  });
});
