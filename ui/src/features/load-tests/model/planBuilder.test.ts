import { describe, expect, it } from 'vitest';
import { buildPlanFromNode, SCRIPT_HEADER, type SavedRequest, type TreeNode } from './planBuilder';

const tree: Record<string, TreeNode[]> = {
  c: [
    { id: 'r1', name: 'List', type: 'request' },
    { id: 'f', name: 'Users', type: 'folder' },
  ],
  f: [
    { id: 'r2', name: 'One', type: 'request' },
    { id: 'r3', name: 'Gone', type: 'request' },
  ],
};
const requests: Record<string, SavedRequest> = {
  r1: {
    name: 'List',
    method: 'GET',
    url: 'http://api.test/items?x=1',
    params: [{ param_type: 'query', key: 'x', value: '1', enabled: true }],
    headers: [
      { key: 'Host', value: '<calculated when request is sent>', enabled: true, is_default: true },
      { key: 'Accept', value: 'application/json', enabled: true, is_default: true },
      { key: 'X-Off', value: '1', enabled: false },
    ],
    auth: { auth_type: 'oauth2' },
  },
  r2: {
    method: 'POST',
    url: 'http://api.test/users/:id?y=2',
    params: [{ param_type: 'path', key: 'id', value: '7', enabled: true }],
    body_type: 'form-data',
    body_params: [
      { param_type: 'form-data', key: 'a', value: '1', enabled: true },
      { param_type: 'form-data', key: 'f', field_type: 'file', enabled: true },
    ],
    auth: { auth_type: 'inherit' },
    scripts: [{ script_type: 'pre_request', content: 'pm.x()' }],
  },
};
const src = {
  children: (id: string) => tree[id] ?? [],
  request: async (id: string) => requests[id] ?? null,
  inheritedAuth: () => ({ authType: 'bearer', bearerToken: 'tok' }),
};

describe('plan from the workspace tree', () => {
  it('turns a collection into requests and folders as transactions, with what it could not carry as warnings', async () => {
    const { plan, warnings } = await buildPlanFromNode({ id: 'c', name: 'Shop', type: 'folder' }, src);
    expect(plan.name).toBe('Shop');
    const [list, folder] = plan.groups[0].steps;
    // A default row the user changed is theirs; the editor's own ones and switched-off rows stay behind.
    expect(list.http).toEqual({ method: 'GET', url: 'http://api.test/items', headers: [{ name: 'Accept', value: 'application/json' }], query: [{ name: 'x', value: '1' }] });
    expect(folder.type).toBe('transaction');
    const one = folder.steps![0];
    expect(one.http).toMatchObject({ method: 'POST', url: 'http://api.test/users/7', body: { type: 'form', fields: [{ name: 'a', value: '1' }] }, auth: { type: 'bearer', token: 'tok' } });
    expect(one.preScript).toBe(`${SCRIPT_HEADER}\npm.x()`);
    expect(SCRIPT_HEADER.split('\n').slice(0, 5).every((l) => l.startsWith('// '))).toBe(true);
    expect(folder.steps).toHaveLength(1);
    expect(warnings.map((w) => w.nodeId)).toEqual(['r1', 'r2', 'r2', 'r3']);
    expect(warnings[3].message).toBe('Request "Gone" could not be loaded — skipped.');
  });

  it.each([
    ['{"id":7}', { id: 7 }, 0],
    ['  ', undefined, 0],
    ['[1]', undefined, 1],
    ['{id:', undefined, 1],
  ])('takes GraphQL variables %j only as a JSON object, and warns when it leaves them out', async (variables, expected, warned) => {
    const { plan, warnings } = await buildPlanFromNode(
      { id: 'q', name: 'Q', type: 'request', tabKind: 'graphql' },
      { ...src, request: async () => ({ method: 'GET', url: 'http://api.test/gql', graphql: { query: 'query { a }', variables } }) },
    );
    expect(plan.groups[0].steps[0].http).toEqual({ method: 'POST', url: 'http://api.test/gql', body: { type: 'graphql', query: 'query { a }', ...(expected ? { variables: expected } : {}) } });
    expect(warnings).toHaveLength(warned);
  });
});
