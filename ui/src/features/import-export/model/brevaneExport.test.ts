import { describe, expect, it } from 'vitest';
import type { Item } from '@/features/collections';
import { buildExportDocument } from './brevaneExport';

// An export without secrets can be handed out: no credential survives in it,
// while the references that make it work again stay as written.

const item = (id: string, data: Record<string, unknown>, kind = 'http'): Item =>
  ({ id, parentId: null, workspaceId: 'ws1', kind, name: id, sortOrder: 0, data }) as Item;

const header = (key: string, value: string) => ({ key, value, description: null, enabled: true, sortOrder: 0 });
const exported = (items: Item[], opts: Parameters<typeof buildExportDocument>[1] = {}) =>
  buildExportDocument(items, opts).nodes as { id: string; data: Record<string, unknown> }[];

describe('an export without secrets', () => {
  it.each([
    ['a bearer Authorization header', 'Authorization', 'Bearer live-token', ''],
    ['a proxy credential', 'Proxy-Authorization', 'Basic YW5uOnB3', ''],
    ['a cookie, whatever the case of its name', 'cookie', 'sid=abc123', ''],
    ['an API key header', 'X-Api-Key', 'key-123456', ''],
    ['a credential header that is only a reference', 'Authorization', 'Bearer {{vault:api/token}}', 'Bearer {{vault:api/token}}'],
    ['a reference with a literal token beside it', 'Authorization', 'Bearer abc {{x}}', ''],
    ['a plain header', 'Accept', 'application/json', 'application/json'],
    ['a plain header with a reference', 'X-Tenant', '{{tenant}}', '{{tenant}}'],
  ])('header: %s', (_name, key, value, want) => {
    const [node] = exported([item('r', { method: 'GET', url: 'http://h/', headers: [header(key, value)] })]);
    expect((node.data.headers as { key: string; value: string }[])[0]).toMatchObject({ key, value: want, enabled: true });
  });

  it.each([
    ['a literal bearer token', { authType: 'bearer', bearerToken: 'tok-123' }, { bearerToken: null }],
    ['a bearer token that is a reference', { authType: 'bearer', bearerToken: '{{token}}' }, { bearerToken: '{{token}}' }],
    ['a basic password, the user name kept', { authType: 'basic', basicUsername: 'ann', basicPassword: 'pw-123' }, { basicUsername: 'ann', basicPassword: null }],
    ['a basic password that is a reference', { authType: 'basic', basicUsername: '{{user}}', basicPassword: '{{vault:pw}}' }, { basicUsername: '{{user}}', basicPassword: '{{vault:pw}}' }],
    ['an OAuth profile, which holds its tokens elsewhere', { authType: 'oauth2', oauth2ProfileId: 'p1' }, { oauth2ProfileId: 'p1' }],
  ])('auth: %s', (_name, auth, want) => {
    const [node] = exported([item('r', { auth })]);
    expect(node.data.auth).toMatchObject({ ...auth, ...want });
  });

  it('empties secret variables, masks their values and other known secrets elsewhere, and keeps everything else', () => {
    const folder = item('c', { variables: [{ key: 'host', value: 'visible-host', secret: false }, { key: 'pw', value: 'folder-s3cret', secret: true }] }, 'folder');
    const request = item('r', {
      url: 'http://{{host}}/login?pw=folder-s3cret',
      body: '{"token":"vault-s3cret","note":"{{pw}}"}',
      headers: [header('X-Trace', 'vault-s3cret')],
      graphql: { query: '{ me }', variables: '{"k":"env-s3cret"}' },
    });
    const [c, r] = exported([folder, request], { secrets: ['vault-s3cret', 'env-s3cret', '', 'ab'] });
    expect(c.data.variables).toEqual([{ key: 'host', value: 'visible-host', secret: false }, { key: 'pw', value: '', secret: true }]);
    expect(r.data).toMatchObject({
      url: 'http://{{host}}/login?pw=[REDACTED]',
      body: '{"token":"[REDACTED]","note":"{{pw}}"}',
      headers: [{ key: 'X-Trace', value: '[REDACTED]' }],
      graphql: { query: '{ me }', variables: '{"k":"[REDACTED]"}' },
    });
  });

  it('writes everything as it is when secrets are included', () => {
    const data = { url: 'http://h/?k=vault-s3cret', headers: [header('Authorization', 'Bearer live')], auth: { authType: 'bearer', bearerToken: 'live' }, variables: [{ key: 's', value: 'x-s3cret', secret: true }] };
    const [node] = exported([item('r', data)], { includeSecrets: true, secrets: ['vault-s3cret'] });
    expect(node.data).toEqual(data);
  });
});
