import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { useDataSourceStore, useDbSessionStore } from '@/features/database';
import { OBJECTS, catalogNative, dataSource, type Native } from './testing/catalogFixture';
import { dataSourceNode, dsNodeId, schemaNodeId, type ExplorerNode } from './model/nodes';
import { EXPANDED_PREFIX, SEARCH_PREFIX, useDbExplorerStore } from './useDbExplorerStore';
import { knownSession, refreshDatabase, refreshDataSource, refreshNode } from './explorerActions';

let native: Native;
let calls: [string, Record<string, unknown>][];

const store = () => useDbExplorerStore.getState();
const openSession = (sessionId: string, database: string, dsId = 'ds1') =>
  useDbSessionStore.setState((s) => ({ sessionsById: { ...s.sessionsById, [sessionId]: { sessionId, dsId, database, state: 'ready', purpose: { kind: 'explorer' } } } }));
const labels = (id: string) => store().childrenByNodeId[id]?.map((n) => n.label);
const commands = () => calls.map(([c]) => c);

beforeEach(() => {
  localStorage.clear();
  store().reset();
  useDbSessionStore.getState().reset();
  useDataSourceStore.setState({ dataSources: [dataSource('ds1', 'Local'), dataSource('ds2', 'Other')] });
  const fake = catalogNative();
  native = fake.native;
  calls = fake.calls;
  vi.mocked(invoke).mockImplementation(fake.handler);
});

/** Loads the data source through `sessionId` and answers its children. */
async function loadDs(sessionId = 's-app') {
  const node = dataSourceNode('ds1', 'acc', 'Local', sessionId);
  await store().loadChildren(node);
  return store().childrenByNodeId[node.id] ?? [];
}

describe('loading the tree', () => {
  it('hangs the schema level under the data source when it shows one database, else lists the databases', async () => {
    openSession('s-app', 'app');
    const level = await loadDs();
    expect(level.map((n) => n.label)).toEqual(['public', 'sales', 'Extensions']);
    expect(level[0]).toMatchObject({ database: 'app', sessionId: 's-app', id: schemaNodeId('ds1', 'app', 'public') });
    expect(commands()).toEqual(['db_list_databases', 'db_list_schemas']);

    useDataSourceStore.setState({ dataSources: [dataSource('ds1', 'Local', { visibleDatabases: ['*'] })] });
    const dbs = await loadDs();
    expect(dbs.map((n) => [n.type, n.label])).toEqual([
      ['database', 'app'],
      ['database', 'other'],
      ['database', 'postgres'],
    ]);
    // A database reads through its own session, opened once and remembered.
    await store().loadChildren(dbs[1]);
    await store().loadChildren(dbs[1]);
    expect(labels(dbs[1].id)).toEqual(['public', 'sales', 'Extensions']);
    expect(calls.filter(([c]) => c === 'db_session_open').map(([, a]) => (a.args as { database: string }).database)).toEqual(['other']);
    expect(store().getExplorerSession('ds1', 'other')).toBe('s-other');
  });

  it('opens a session on the one shown database when the data source’s session is on another', async () => {
    useDataSourceStore.setState({ dataSources: [dataSource('ds1', 'Local', { database: '' })] });
    openSession('s-postgres', 'postgres');
    const level = await loadDs('s-postgres');
    expect(level[0]).toMatchObject({ database: 'app', sessionId: 's-app' });
    expect(calls.find(([c]) => c === 'db_list_schemas')?.[1]).toEqual({ sessionId: 's-app', accountId: 'acc' });
  });

  it('reads a schema’s objects once for all its groups, the extensions from the database, and an object’s details', async () => {
    openSession('s-app', 'app');
    const [publicSchema, , extensions] = await loadDs();
    await store().loadChildren(publicSchema);
    const groups = store().childrenByNodeId[publicSchema.id];
    expect(groups.map((g) => `${g.label} ${g.count}`)).toEqual(['Tables 2', 'Views 1', 'Functions 1']);
    expect(calls.at(-1)).toEqual(['db_list_objects', { sessionId: 's-app', accountId: 'acc', schema: 'public', kinds: ['table', 'view', 'materialized_view', 'function', 'procedure', 'sequence', 'type'] }]);
    const before = calls.length;
    await store().loadChildren(groups[0]);
    expect(calls.length).toBe(before);
    const [customers, orders] = store().childrenByNodeId[groups[0].id];
    expect([customers.label, customers.rowEstimate, orders.label]).toEqual(['customers', 999, 'orders']);

    await store().loadChildren(orders);
    expect(calls.at(-1)).toEqual(['db_object_details', { sessionId: 's-app', accountId: 'acc', objectRef: { schema: 'public', name: 'orders', kind: 'table', oid: 102 } }]);
    expect(store().detailsByObjectNodeId[orders.id].primaryKey?.name).toBe('orders_pkey');
    expect(labels(orders.id)?.[0]).toBe('Columns (4)');
    const columns = store().childrenByNodeId[orders.id][0];
    await store().loadChildren(columns);
    expect(labels(columns.id)).toEqual(['id', 'customer_id', 'total', 'total_cents']);

    // Without the schema's list, a group reads its own kind only.
    store().invalidate(publicSchema.id);
    await store().loadChildren(groups[2]);
    expect(calls.at(-1)?.[1]).toMatchObject({ schema: 'public', kinds: ['function'] });
    const fn = store().childrenByNodeId[groups[2].id][0];
    await store().loadChildren(fn);
    expect(store().childrenByNodeId[fn.id]).toEqual([]);
    expect(calls.at(-1)?.[0]).toBe('db_list_objects');

    await store().loadChildren(extensions);
    expect(store().childrenByNodeId[extensions.id].map((e) => [e.label, e.schema, e.comment, e.objectRef?.oid])).toEqual([['pgcrypto', 'public', 'v1.3', 900]]);
  });

  it('keeps what a node had when a load fails, with the error, and clears the error on the next load', async () => {
    openSession('s-app', 'app');
    const [publicSchema] = await loadDs();
    await store().loadChildren(publicSchema);
    native.db_list_objects = () => {
      throw 'permission denied for schema public';
    };
    await store().loadChildren(publicSchema);
    expect(store().errorByNodeId[publicSchema.id]).toBe('permission denied for schema public');
    expect(labels(publicSchema.id)).toEqual(['Tables', 'Views', 'Functions']);
    expect(store().loadingByNodeId[publicSchema.id]).toBeUndefined();
    native.db_list_objects = () => [];
    await store().loadChildren(publicSchema);
    expect(store().errorByNodeId[publicSchema.id]).toBeUndefined();
    expect(labels(publicSchema.id)).toEqual([]);
  });

  it.each([
    [{ type: 'dataSource' }, 'no session for this data source'],
    [{ type: 'schema', database: 'app', sessionId: 's' }, 'incomplete schema node'],
    [{ type: 'group', database: 'app', sessionId: 's' }, 'incomplete group node'],
    [{ type: 'object', kind: 'table', sessionId: 's' }, 'incomplete object node'],
  ])('refuses a node that lacks what it needs: %o', async (fields, message) => {
    const node = { id: 'n', label: 'n', dsId: 'ds1', accountId: 'acc', hasChildren: true, ...fields } as ExplorerNode;
    await store().loadChildren(node);
    expect(store().errorByNodeId.n).toBe(message);
    expect(calls).toEqual([]);
  });

  it('drops an answer that arrives after its node was invalidated', async () => {
    openSession('s-app', 'app');
    const [publicSchema] = await loadDs();
    let answer!: (v: unknown) => void;
    native.db_list_objects = () => new Promise((r) => (answer = r));
    const load = store().loadChildren(publicSchema);
    await vi.waitFor(() => expect(store().loadingByNodeId[publicSchema.id]).toBe(true));
    store().invalidateDataSource('ds1');
    expect(store().loadingByNodeId[publicSchema.id]).toBeUndefined();
    answer([]);
    await load;
    expect(store().childrenByNodeId[publicSchema.id]).toBeUndefined();
  });

  it('reads through a new session when the native side closed the one a node was loaded with', async () => {
    openSession('s-app', 'app');
    const [publicSchema] = await loadDs();
    useDbSessionStore.getState().applyStatus({ sessionId: 's-app', dsId: 'ds1', database: 'app', state: 'closed' });
    store().forgetClosedSessions();
    native.db_session_open = () => ({ sessionId: 's-app-2', dsId: 'ds1', database: 'app', purpose: { kind: 'explorer' }, state: 'ready' });
    await store().loadChildren(publicSchema);
    expect(calls.at(-1)?.[1]).toMatchObject({ sessionId: 's-app-2' });
    expect(store().getExplorerSession('ds1', 'app')).toBe('s-app-2');
  });
});

describe('refreshing', () => {
  const codes = { schema: 'public', name: 'codes', kind: 'table' as const, oid: 105, rowEstimate: null, comment: null };
  /** The tree down to public's Tables, loaded; then a table is made behind its back. */
  async function loadedTables() {
    openSession('s-app', 'app');
    const [publicSchema] = await loadDs();
    await store().loadChildren(publicSchema);
    const tables = store().childrenByNodeId[publicSchema.id][0];
    await store().loadChildren(tables);
    native.db_list_objects = ({ schema, kinds }) => [...OBJECTS, codes].filter((o) => o.schema === schema && (kinds as string[]).includes(o.kind));
    return { publicSchema, tables };
  }
  const tablesCount = (schemaId: string) => store().childrenByNodeId[schemaId]?.find((g) => g.label === 'Tables')?.count;

  it('shows a table made elsewhere after a refresh of its group, with the group’s count', async () => {
    const { publicSchema, tables } = await loadedTables();
    await refreshNode(tables);
    expect(labels(tables.id)).toEqual(['customers', 'orders', 'codes']);
    expect(tablesCount(publicSchema.id)).toBe(3);
  });

  it('forgets what is under a refreshed schema or data source, so each level below reads again', async () => {
    const { publicSchema, tables } = await loadedTables();
    await refreshNode(publicSchema);
    expect(tablesCount(publicSchema.id)).toBe(3);
    // The group's old list is gone with it; read again (the tree does so for an open group) it has the new table.
    expect(labels(tables.id)).toBeUndefined();
    await store().loadChildren(tables);
    expect(labels(tables.id)).toEqual(['customers', 'orders', 'codes']);

    await store().loadChildren(store().childrenByNodeId[tables.id][1]);
    await refreshDataSource(useDataSourceStore.getState().dataSources[0]);
    expect(Object.keys(store().childrenByNodeId)).toEqual([dsNodeId('ds1')]);
    expect(store().detailsByObjectNodeId).toEqual({});
    expect(store().objectsBySchemaId).toEqual({});
  });

  it('reads the tree again after DDL of a console, on the database it ran in', async () => {
    const { publicSchema, tables } = await loadedTables();
    await refreshDatabase('ds1', '');
    expect(labels(tables.id)).toBeUndefined();
    await store().loadChildren(publicSchema);
    expect(tablesCount(publicSchema.id)).toBe(3);

    // With several databases listed, only the one the DDL ran in is read again.
    useDataSourceStore.setState({ dataSources: [dataSource('ds1', 'Local', { visibleDatabases: ['*'] })] });
    const dbs = await loadDs();
    await store().loadChildren(dbs[0]);
    await store().loadChildren(dbs[1]);
    const before = calls.length;
    await refreshDatabase('ds1', 'other');
    expect(calls.slice(before).map(([c, a]) => [c, a.sessionId])).toEqual([['db_list_schemas', 's-other']]);
    expect(labels(dbs[0].id)).toEqual(['public', 'sales', 'Extensions']);
  });
});

describe('the sessions the tree uses', () => {
  it('never takes a session the data-source editor opened on settings not saved', () => {
    const ds = dataSource('ds-e', 'Edited');
    const entry = (sessionId: string, purpose: { kind: 'console'; consoleId: string }) => ({ sessionId, dsId: ds.id, database: 'app', state: 'ready' as const, purpose });
    useDbSessionStore.setState({ sessionsById: { e1: entry('e1', { kind: 'console', consoleId: 'schemas-editor:ds-e:app' }) } });
    expect(knownSession(ds)).toBeUndefined();
    useDbSessionStore.setState((s) => ({ sessionsById: { ...s.sessionsById, c1: entry('c1', { kind: 'console', consoleId: 'c1' }) } }));
    expect(knownSession(ds)).toBe('c1');
  });
});

describe('remembered state', () => {
  it('keeps the expanded ids per account, and the filter text only for a signed-in account', () => {
    localStorage.setItem(EXPANDED_PREFIX + 'acc', JSON.stringify(['a', 3, 'b']));
    localStorage.setItem(SEARCH_PREFIX + 'acc', JSON.stringify('ord'));
    store().loadForAccount('acc');
    expect([...store().expandedIds]).toEqual(['a', 'b']);
    expect(store().searchQuery).toBe('ord');
    store().toggleExpanded('acc', 'c');
    store().toggleExpanded('acc', 'a');
    expect(JSON.parse(localStorage.getItem(EXPANDED_PREFIX + 'acc')!)).toEqual(['b', 'c']);
    store().setSearchQuery('cust');
    expect(localStorage.getItem(SEARCH_PREFIX + 'acc')).toBe('"cust"');

    localStorage.setItem(EXPANDED_PREFIX, '{not json');
    store().loadForAccount('');
    expect([...store().expandedIds]).toEqual([]);
    store().setSearchQuery('x');
    store().toggleExpanded('', 'd');
    expect(localStorage.getItem(SEARCH_PREFIX)).toBeNull();
    expect(localStorage.getItem(EXPANDED_PREFIX)).toBe('["d"]');
    store().collapseAll('');
    expect(localStorage.getItem(EXPANDED_PREFIX)).toBe('[]');
  });

  it('forgets one data source’s caches and sessions, leaving the others', async () => {
    openSession('s-app', 'app');
    await loadDs();
    store().setExplorerSession('ds2', 'app', 'x');
    store().setExplorerSession('ds1', 'app', 's-app');
    store().invalidateDataSource('ds1');
    expect(store().childrenByNodeId[dsNodeId('ds1')]).toBeUndefined();
    expect(store().explorerSessionByDs).toEqual({ ds2: { app: 'x' } });
  });
});
