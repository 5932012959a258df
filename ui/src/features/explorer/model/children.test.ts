import { describe, expect, it } from 'vitest';
import { ORDERS, OBJECTS, dataSource } from '../testing/catalogFixture';
import { groupNodes, leafGroupNodes, leafItemNodes, objectNodes, schemaLevel, visibilityOf, visibleDatabaseNames } from './children';
import { SEP, schemaNodeId, type ExplorerNode } from './nodes';

const vis = (config: Record<string, unknown>) => visibilityOf(dataSource('ds1', 'Local', config));
const SERVER = ['app', 'other', 'postgres'];

describe('visible databases', () => {
  it.each([
    ['the configured one when none is chosen', { visibleDatabases: null }, 'other', ['other']],
    ['the first when the configured one is not on the server', { visibleDatabases: null }, 'gone', ['app']],
    ['every one with "*"', { visibleDatabases: ['*'] }, 'app', SERVER],
    ['the chosen ones that exist, in server order', { visibleDatabases: ['postgres', 'missing', 'app'] }, 'app', ['app', 'postgres']],
    ['none when the choice is empty', { visibleDatabases: [] }, 'app', []],
  ])('shows %s', (_what, config, configured, expected) => {
    expect(visibleDatabaseNames(SERVER, vis(config), configured)).toEqual(expected);
  });

  it('reads a data source without settings as nothing chosen', () => {
    expect(visibilityOf(undefined)).toEqual({ visibleDatabases: null, visibleSchemas: {}, showSystemSchemas: false });
  });
});

describe('schema level', () => {
  const schemas = [
    { name: 'information_schema', isSystem: true },
    { name: 'app', isSystem: false },
    { name: 'pg_catalog', isSystem: true },
    { name: 'zeta', isSystem: false },
  ];
  const base = { dsId: 'ds1', accountId: 'acc', database: 'app', sessionId: 's1' };
  const labels = (nodes: ExplorerNode[]) => nodes.map((n) => n.label);

  it('leaves system schemas out unless shown, puts them after the user ones, and ends with the extensions group', () => {
    expect(labels(schemaLevel(base, schemas, vis({})))).toEqual(['app', 'zeta', 'Extensions']);
    const shown = schemaLevel(base, schemas, vis({ showSystemSchemas: true }));
    expect(labels(shown)).toEqual(['app', 'zeta', 'information_schema', 'pg_catalog', 'Extensions']);
    expect(shown[0]).toMatchObject({ id: ['ds', 'ds1', 'db', 'app', 'schema', 'app'].join(SEP), type: 'schema', schema: 'app', sessionId: 's1', isSystem: false });
    expect(shown.at(-1)).toMatchObject({ id: ['ds', 'ds1', 'db', 'app', 'group', 'extension'].join(SEP), type: 'group', kind: 'extension' });
    expect(shown.at(-1)?.schema).toBeUndefined();
  });

  it('keeps only the schemas chosen for this database', () => {
    expect(labels(schemaLevel(base, schemas, vis({ visibleSchemas: { app: ['zeta'], other: ['app'] } })))).toEqual(['zeta', 'Extensions']);
    expect(labels(schemaLevel(base, schemas, vis({ visibleSchemas: { app: null } })))).toEqual(['app', 'zeta', 'Extensions']);
  });
});

describe('groups and objects', () => {
  const schema: ExplorerNode = { id: schemaNodeId('ds1', 'app', 'public'), label: 'public', type: 'schema', dsId: 'ds1', accountId: 'acc', database: 'app', schema: 'public', sessionId: 's1', hasChildren: true };
  const publicObjects = OBJECTS.filter((o) => o.schema === 'public');

  it('gives one group per kind with objects, in the fixed order, with its count', () => {
    const groups = groupNodes(schema, [...publicObjects].reverse());
    expect(groups.map((g) => [g.label, g.count])).toEqual([
      ['Tables', 2],
      ['Views', 1],
      ['Functions', 1],
    ]);
    expect(groupNodes(schema, [])).toEqual([]);
  });

  it('lists a group’s objects with their reference; only relations open', () => {
    const [tables, views, functions] = groupNodes(schema, publicObjects);
    const orders = objectNodes(tables, publicObjects)[1];
    expect(orders).toMatchObject({ label: 'orders', objectRef: { schema: 'public', name: 'orders', kind: 'table', oid: 102 }, rowEstimate: 15000, comment: 'Placed orders', hasChildren: true });
    expect(orders.id).toBe([schema.id, 'group', 'table', 'obj', 'orders'].join(SEP));
    expect(objectNodes(views, publicObjects)[0].hasChildren).toBe(true);
    expect(objectNodes(functions, publicObjects)[0].hasChildren).toBe(false);
  });
});

describe('structure groups', () => {
  const table = (kind: 'table' | 'view' | 'materialized_view'): ExplorerNode => ({ id: 'o', label: 'orders', type: 'object', kind, dsId: 'ds1', accountId: 'acc', hasChildren: true });

  it('gives a table all seven groups with counts, empty ones included, and fewer to views', () => {
    expect(leafGroupNodes(table('table'), ORDERS).map((g) => g.label)).toEqual([
      'Columns (4)',
      'Primary key (1)',
      'Unique constraints (0)',
      'Foreign keys (1)',
      'Indexes (2)',
      'Triggers (0)',
      'Checks (1)',
    ]);
    expect(leafGroupNodes(table('view'), ORDERS).map((g) => g.leaf)).toEqual(['columns']);
    expect(leafGroupNodes(table('materialized_view'), ORDERS).map((g) => g.leaf)).toEqual(['columns', 'indexes']);
    expect(leafGroupNodes(table('table'), { ...ORDERS, primaryKey: null })[1]).toMatchObject({ label: 'Primary key (0)', hasChildren: false });
  });

  it('lists the entries of a group with their details', () => {
    const groups = leafGroupNodes(table('table'), ORDERS);
    const items = (leaf: string) => leafItemNodes(groups.find((g) => g.leaf === leaf)!, ORDERS).map((i) => [i.label, i.detail]);
    expect(items('columns')).toEqual([
      ['id', 'bigint NOT NULL'],
      ['customer_id', 'integer NOT NULL'],
      ['total', 'numeric(10,2)'],
      ['total_cents', 'bigint'],
    ]);
    expect(items('foreignKeys')).toEqual([['orders_customer_fk', '(customer_id) → public.customers (id)']]);
    expect(items('checks')).toEqual([['orders_total_check', 'CHECK ((total >= (0)::numeric))']]);
    const withUnique = { ...ORDERS, uniqueConstraints: [{ name: 'orders_ref_key', columns: ['a', 'b'] }] };
    expect(leafItemNodes(leafGroupNodes(table('table'), withUnique)[2], withUnique).map((i) => i.detail)).toEqual(['(a, b)']);
    const columns = leafItemNodes(groups[0], ORDERS);
    expect([columns[0].isPrimaryKey, columns[1].isForeignKey]).toEqual([true, true]);
  });
});
