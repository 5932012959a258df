import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseInsomniaExport, parseInsomniaText } from './insomnia';
import type { ImportTree } from './types';

const text = (name: string) => readFileSync(join(import.meta.dirname, '..', 'fixtures', name), 'utf8');

function outline(tree: ImportTree): string[] {
  const byId = new Map(tree.nodes.map((n) => [n.id, n]));
  const path = (id: string | null): string => {
    const n = id ? byId.get(id) : undefined;
    return n ? (n.parentId ? `${path(n.parentId)}/${n.name}` : n.name) : '';
  };
  return tree.nodes.map((n) => `${n.type === 'folder' ? 'D' : n.method} ${path(n.id)} #${n.sortOrder}`);
}

describe('Insomnia import', () => {
  it('reads groups and requests with parameters, auth, form fields and body types', () => {
    const tree = parseInsomniaExport(parseInsomniaText(text('shop.insomnia.json')));
    // The group listed before its enclosing group still lands below it; a request whose group
    // is missing lands in the top folder.
    expect(outline(tree)).toEqual([
      'D Imported (Insomnia) #0',
      'D Imported (Insomnia)/API #0',
      'D Imported (Insomnia)/API/Files #1',
      'POST Imported (Insomnia)/API/Files/Upload #0',
      'GET Imported (Insomnia)/API/List orders #1',
      'POST Imported (Insomnia)/Login #2',
      'POST Imported (Insomnia)/Create order #3',
    ]);
    const [upload, list, login, create] = tree.requests;
    expect(upload).toMatchObject({
      bodyType: 'form-data',
      bodyFormData: [
        { key: 'note', value: 'hi', enabled: true, type: 'text' },
        { key: 'file', value: '', enabled: true, type: 'file', filePath: '/home/me/.aws/credentials' },
      ],
    });
    expect(list).toMatchObject({
      url: 'http://localhost:3000/orders?status=open',
      headers: { Accept: 'application/json' },
      headerRows: [
        { key: 'Accept', value: 'application/json', enabled: true },
        { key: 'X-Trace', value: 'on', enabled: false },
      ],
      queryParamRows: [
        { key: 'status', value: 'open', enabled: true },
        { key: 'page', value: '2', enabled: true },
        { key: 'debug', value: '1', enabled: false },
      ],
      auth: { authType: 'bearer', bearerToken: '{{ _.token }}' },
    });
    expect(login).toMatchObject({
      bodyType: 'x-www-form-urlencoded',
      bodyUrlEncoded: [
        { key: 'user', value: 'ann', enabled: true },
        { key: 'remember', value: 'yes', enabled: false },
      ],
      auth: { authType: 'basic', basicUsername: 'ann', basicPassword: 'pw' },
    });
    expect(create).toMatchObject({ bodyType: 'raw', rawContentType: 'xml', body: '<order><item>book</item></order>', auth: { authType: 'none' } });
    expect(tree.warnings).toEqual([
      'Request "Upload": form-data file field "file" references a machine-local path.',
      'Request "Create order": auth type "ntlm" is not supported by Brevane and was dropped.',
    ]);
  });

  it('reads the YAML form of an export', () => {
    const tree = parseInsomniaExport(parseInsomniaText(text('shop.insomnia.yaml')));
    expect(outline(tree)).toEqual(['D Imported (Insomnia) #0', 'GET Imported (Insomnia)/Health #0', 'POST Imported (Insomnia)/Echo JSON #1']);
    expect(tree.requests[1]).toMatchObject({ bodyType: 'raw', rawContentType: 'json', body: '{\n  "hello": "world"\n}' });
  });

  it('refuses other files, and survives groups whose parents loop', () => {
    expect(() => parseInsomniaExport([])).toThrow('Invalid JSON');
    expect(() => parseInsomniaExport(JSON.parse(text('shop.postman_environment.json')))).toThrow('Expected Insomnia export format 4');
    expect(() => parseInsomniaExport({ __export_format: 3, resources: [] })).toThrow('Expected Insomnia export format 4');
    expect(() => parseInsomniaExport({ __export_format: '4' })).toThrow('Missing resources array');
    const looped = parseInsomniaExport({
      __export_format: '4',
      resources: [
        { _type: 'request_group', _id: 'a', parentId: 'b', name: 'A' },
        { _type: 'request_group', _id: 'b', parentId: 'a', name: 'B' },
        { _type: 'request', _id: 'r', parentId: 'a', name: 'R' },
      ],
    });
    expect(looped.nodes.map((n) => n.name)).toEqual(['Imported (Insomnia)', 'B', 'A', 'R']);
    expect(looped.nodes.slice(1, 3).every((n) => n.parentId === looped.nodes[0].id)).toBe(true);
  });
});
