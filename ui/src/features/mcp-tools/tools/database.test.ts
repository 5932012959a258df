import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppAuthStore } from '@/features/accounts';
import { useDataSourceStore, type DataSource } from '@/features/database';
import { carryOut } from '../host/dispatch';
import { buildRegistration, fails, ok, setUpWorkbench } from '../testFixture';
import { HOST_KEY_UNCONFIRMED, PASSWORD_NOT_SAVED, TRUNCATED_NOTE } from './database';

afterEach(() => {
  delete window.__BREVANE__;
  useDataSourceStore.getState().reset();
});

const dataSource = (id: string, name: string, config: Record<string, unknown>): DataSource => ({
  id,
  accountId: 'acct-1',
  name,
  folder: '',
  color: null,
  config: { host: '127.0.0.1', port: 5432, database: 'shop', user: 'reader', sslMode: 'prefer', connectTimeoutSec: 10, readOnly: false, options: 'password=opt-secret-1', ...config },
  passwordMode: 'keychain',
  sshHostKeyFp: null,
  sortOrder: 0,
  createdAt: 1,
  updatedAt: 1,
  hasPassword: true,
  hasSshPassword: false,
  hasSshPassphrase: false,
  hasSshKeyInline: false,
});

const column = (name: string, dataType: string, extra: Record<string, unknown> = {}) => ({
  name,
  dataType,
  nullable: false,
  default: null,
  identity: null,
  generated: null,
  comment: null,
  isPrimaryKey: false,
  isForeignKey: false,
  ...extra,
});

const details = (columns: ReturnType<typeof column>[], extra: Record<string, unknown> = {}) => ({
  columns,
  primaryKey: null,
  uniqueConstraints: [],
  foreignKeys: [],
  indexes: [],
  triggers: [],
  checks: [],
  comment: null,
  ...extra,
});

const OBJECTS = [
  { schema: 'public', name: 'orders', kind: 'table', oid: 101, rowEstimate: 42, comment: 'All orders' },
  { schema: 'public', name: 'broken_view', kind: 'view', oid: 102, rowEstimate: null, comment: null },
  { schema: 'public', name: 'totals', kind: 'materialized_view', oid: 103, rowEstimate: null, comment: null },
  { schema: 'public', name: 'order_total', kind: 'function', oid: 104, rowEstimate: null, comment: null },
  { schema: 'public', name: 'order_seq', kind: 'sequence', oid: 105, rowEstimate: null, comment: null },
];

const ORDERS = details(
  [column('id', 'integer', { isPrimaryKey: true }), column('customer_id', 'integer', { isForeignKey: true, comment: 'who' }), column('note', 'text', { nullable: true, default: "''::text" })],
  {
    primaryKey: { name: 'orders_pkey', columns: ['id'] },
    foreignKeys: [{ name: 'orders_customer_fk', columns: ['customer_id'], refSchema: 'public', refTable: 'customers', refColumns: ['id'], onUpdate: 'NO ACTION', onDelete: 'CASCADE' }],
    indexes: [{ name: 'orders_pkey', definition: 'CREATE UNIQUE INDEX orders_pkey ON public.orders USING btree (id)', isUnique: true, isPrimary: true }],
    comment: 'Orders, from the table',
  },
);

// Rejects the way the native side does: with the command's error text.
const refuse = (text: string) => () => Promise.reject(text);

function setUp(answers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const fx = setUpWorkbench({
    db_session_open: (a) => {
      const args = a.args as Record<string, unknown>;
      return { sessionId: `mcp-${String(args.dsId)}-${String(args.database ?? 'default')}`, dsId: args.dsId, database: args.database ?? 'shop', purpose: args.purpose, state: 'ready' };
    },
    db_list_databases: () => ['postgres', 'shop'],
    db_list_schemas: () => [
      { name: 'information_schema', isSystem: true },
      { name: 'public', isSystem: false },
    ],
    db_list_objects: (a) => (a.schema === 'public' ? OBJECTS : []),
    db_object_details: (a) => {
      const ref = a.objectRef as { name: string };
      if (ref.name === 'broken_view') return Promise.reject('permission denied for view broken_view');
      if (ref.name === 'orders') return ORDERS;
      return details([column('total', 'numeric')]);
    },
    db_object_ddl: (a) => `-- DDL of ${(a.objectRef as { name: string }).name}`,
    ...answers,
  });
  useDataSourceStore.setState({
    dataSources: [
      dataSource('ds-open', 'Shop replica', { mcpAccess: true, readOnly: true }),
      dataSource('ds-closed', 'Billing', { mcpAccess: false }),
      dataSource('ds-old', 'Legacy', {}),
      dataSource('ds-ssh', 'Behind jump host', { mcpAccess: true, database: 'ledger', ssh: { enabled: true, host: 'jump', port: 22, user: 'u', auth: 'password' } }),
    ],
  });
  return fx;
}

describe('db_list_data_sources', () => {
  it('lists only the data sources opened to assistants, with connection details and nothing about secrets', async () => {
    setUp();
    const out = await ok<{ dataSources: Record<string, unknown>[] }>('db_list_data_sources');
    expect(out.dataSources).toEqual([
      { id: 'ds-open', name: 'Shop replica', driver: 'postgres', host: '127.0.0.1', port: 5432, database: 'shop', user: 'reader', readOnly: true },
      { id: 'ds-ssh', name: 'Behind jump host', driver: 'postgres', host: '127.0.0.1', port: 5432, database: 'ledger', user: 'reader', readOnly: false },
    ]);
    expect(JSON.stringify(out)).not.toMatch(/has[A-Z]|password|opt-secret/i);
  });

  it('needs a signed-in account', async () => {
    setUp();
    useAppAuthStore.setState({ activeAccountId: null });
    expect(await fails('db_list_data_sources')).toMatch(/^Not signed in to Brevane/);
  });
});

describe('db_describe', () => {
  it('refuses a data source without MCP access even when its id is known, and an unknown id', async () => {
    const fx = setUp();
    for (const id of ['ds-closed', 'ds-old'])
      expect(await fails('db_describe', { dataSourceId: id })).toMatch(/^Data source "(Billing|Legacy)" does not have MCP access enabled \(Advanced tab of its connection settings\)\.$/);
    expect(await fails('db_query_readonly', { dataSourceId: 'ds-closed', sql: 'select 1' })).toBe(
      'Data source "Billing" does not have MCP access enabled (Advanced tab of its connection settings).',
    );
    expect(await fails('db_describe', { dataSourceId: 'nope' })).toBe('No such data source: nope');
    expect(await fails('db_describe', { dataSourceId: 'ds-open', table: 'orders' })).toBe('`table` requires `schema` to also be given.');
    expect(fx.calls('db_session_open')).toEqual([]);
    expect(fx.calls('db_mcp_query_readonly')).toEqual([]);
  });

  it('lists databases and schemas on the shared assistant session of the database asked for', async () => {
    const fx = setUp();
    expect(await ok('db_describe', { dataSourceId: 'ds-open' })).toEqual({
      dataSourceId: 'ds-open',
      databases: ['postgres', 'shop'],
      schemas: [
        { name: 'information_schema', system: true },
        { name: 'public', system: false },
      ],
    });
    await ok('db_describe', { dataSourceId: 'ds-open', database: 'postgres' });
    expect(fx.calls('db_session_open').map((a) => a?.args)).toEqual([
      { accountId: 'acct-1', dsId: 'ds-open', database: null, purpose: { kind: 'mcp' }, promptSecrets: null, trustedHostKeyFp: null },
      { accountId: 'acct-1', dsId: 'ds-open', database: 'postgres', purpose: { kind: 'mcp' }, promptSecrets: null, trustedHostKeyFp: null },
    ]);
    expect(fx.calls('db_list_schemas')).toEqual([
      { sessionId: 'mcp-ds-open-default', accountId: 'acct-1' },
      { sessionId: 'mcp-ds-open-postgres', accountId: 'acct-1' },
    ]);
    expect(fx.calls('db_session_close')).toEqual([]);
  });

  it("lists a schema's relations with their columns, a failing view with columns null, and the other objects", async () => {
    const fx = setUp();
    const out = await ok<{ tables: Record<string, unknown>[]; other: unknown[] }>('db_describe', { dataSourceId: 'ds-open', schema: 'public' });
    expect(out.tables.map((t) => [t.name, t.kind, Array.isArray(t.columns) ? (t.columns as { name: string }[]).map((c) => c.name) : t.columns])).toEqual([
      ['orders', 'table', ['id', 'customer_id', 'note']],
      ['broken_view', 'view', null],
      ['totals', 'materialized_view', ['total']],
    ]);
    expect(out.tables[0]).toMatchObject({ schema: 'public', rowEstimate: 42, comment: 'All orders' });
    expect((out.tables[0].columns as unknown[])[1]).toEqual({ name: 'customer_id', type: 'integer', nullable: false, default: null, primaryKey: false, foreignKey: true, comment: 'who' });
    expect(out.other).toEqual([
      { schema: 'public', name: 'order_total', kind: 'function', rowEstimate: null, comment: null },
      { schema: 'public', name: 'order_seq', kind: 'sequence', rowEstimate: null, comment: null },
    ]);
    expect(fx.calls('db_list_objects')[0]).toMatchObject({ schema: 'public', kinds: [] });
    expect(fx.calls('db_object_details').map((a) => a?.objectRef)).toEqual([
      { schema: 'public', name: 'orders', kind: 'table', oid: 101 },
      { schema: 'public', name: 'broken_view', kind: 'view', oid: 102 },
      { schema: 'public', name: 'totals', kind: 'materialized_view', oid: 103 },
    ]);
  });

  it('describes a table in full with its DDL, a function by its DDL alone, and names a missing object', async () => {
    const fx = setUp();
    const table = await ok('db_describe', { dataSourceId: 'ds-open', schema: 'public', table: 'orders' });
    expect(table).toMatchObject({
      dataSourceId: 'ds-open',
      schema: 'public',
      name: 'orders',
      kind: 'table',
      rowEstimate: 42,
      comment: 'Orders, from the table',
      primaryKey: { name: 'orders_pkey', columns: ['id'] },
      foreignKeys: [{ refTable: 'customers', onDelete: 'CASCADE' }],
      indexes: [{ name: 'orders_pkey', isPrimary: true }],
      uniqueConstraints: [],
      triggers: [],
      checks: [],
      ddl: '-- DDL of orders',
    });
    expect((table.columns as { name: string; primaryKey: boolean }[]).map((c) => [c.name, c.primaryKey])).toEqual([
      ['id', true],
      ['customer_id', false],
      ['note', false],
    ]);

    const fn = await ok('db_describe', { dataSourceId: 'ds-open', schema: 'public', table: 'order_total' });
    expect(fn).toEqual({ dataSourceId: 'ds-open', schema: 'public', name: 'order_total', kind: 'function', rowEstimate: null, comment: null, ddl: '-- DDL of order_total' });
    expect(fx.calls('db_object_details').map((a) => (a?.objectRef as { name: string }).name)).toEqual(['orders']);

    expect(await fails('db_describe', { dataSourceId: 'ds-open', schema: 'public', table: 'ghost' })).toBe('No object named "ghost" in schema "public" of data source "Shop replica".');
  });

  it.each([
    ['DB_PASSWORD_REQUIRED', PASSWORD_NOT_SAVED],
    ['SSH_HOST_KEY_UNKNOWN:SHA256:abc', HOST_KEY_UNCONFIRMED],
    ['SSH_HOST_KEY_MISMATCH:expected SHA256:abc', HOST_KEY_UNCONFIRMED],
    ['could not connect to postgres://reader:hunter22@db.example:5432/shop', 'Failed to connect: could not connect to postgres://reader:[REDACTED]@db.example:5432/shop'],
  ])('a session that does not open with %j answers %j without asking the user', async (native, message) => {
    const fx = setUp({ db_session_open: refuse(native) });
    expect(await fails('db_describe', { dataSourceId: 'ds-ssh' })).toBe(message);
    expect(fx.calls('db_list_databases')).toEqual([]);
  });

  it('passes a listing failure on unchanged', async () => {
    setUp({ db_list_objects: refuse('permission denied for schema hidden') });
    expect(await fails('db_describe', { dataSourceId: 'ds-open', schema: 'hidden' })).toBe('permission denied for schema hidden');
  });
});

describe('db_query_readonly', () => {
  const answer = (extra: Record<string, unknown>) => () => ({ columns: [], rows: [], truncated: false, commandTag: null, ...extra });

  it('answers rows as objects of display texts keyed by column name', async () => {
    const fx = setUp({
      db_mcp_query_readonly: answer({
        columns: [
          { name: 'id', typeName: 'int8' },
          { name: 'note', typeName: 'text' },
          { name: 'at', typeName: 'timestamp' },
          { name: 'paid', typeName: 'bool' },
          { name: 'blob', typeName: 'bytea' },
          { name: '', typeName: 'float8' },
          { name: 'id', typeName: 'int4' },
          { name: 'tags', typeName: 'jsonb' },
        ],
        rows: [['9007199254740993', null, '2024-05-01T10:20:30', true, { $b: 'deadbeef', len: 4 }, 1.5, 7, { a: [1] }]],
      }),
    });
    const out = await ok('db_query_readonly', { dataSourceId: 'ds-open', sql: 'select …' });
    expect(out).toEqual({
      dataSourceId: 'ds-open',
      columns: [
        { name: 'id', type: 'int8' },
        { name: 'note', type: 'text' },
        { name: 'at', type: 'timestamp' },
        { name: 'paid', type: 'bool' },
        { name: 'blob', type: 'bytea' },
        { name: 'col5', type: 'float8' },
        { name: 'id', type: 'int4' },
        { name: 'tags', type: 'jsonb' },
      ],
      rows: [{ id: '7', note: 'NULL', at: '2024-05-01 10:20:30', paid: 'true', blob: '\\xdeadbeef (4 bytes)', col5: '1.5', tags: '{"a":[1]}' }],
      rowCount: 1,
      truncated: false,
    });
    expect(fx.calls('db_mcp_query_readonly')).toEqual([{ args: { accountId: 'acct-1', dsId: 'ds-open', database: null, sql: 'select …', maxRows: null, callKey: expect.any(String) } }]);
    expect(fx.calls('db_mcp_cancel')).toEqual([]);
  });

  it('cancels its own statement by its call key when the call is given up, and only that one', async () => {
    // The native query ends once its key is cancelled, as the server's statement does.
    const running = new Map<string, () => void>();
    const fx = setUp({
      db_mcp_query_readonly: (a) =>
        new Promise((_resolve, reject) => running.set(String((a.args as { callKey: string }).callKey), () => reject('canceling statement due to user request'))),
      db_mcp_cancel: (a) => (running.get(String(a.callKey))?.(), null),
    });
    const given = new AbortController();
    const kept = new AbortController();
    const first = carryOut({ callId: 'q1', kind: 'tool', name: 'db_query_readonly', arguments: { dataSourceId: 'ds-open', sql: 'select pg_sleep(60)' } }, given.signal);
    const second = carryOut({ callId: 'q2', kind: 'tool', name: 'db_query_readonly', arguments: { dataSourceId: 'ds-open', sql: 'select pg_sleep(60)' } }, kept.signal);
    await vi.waitFor(() => expect(running.size).toBe(2));
    const [firstKey, secondKey] = fx.calls('db_mcp_query_readonly').map((a) => (a?.args as { callKey: string }).callKey);
    expect(firstKey).not.toBe(secondKey);
    given.abort();
    await first;
    expect(fx.calls('db_mcp_cancel')).toEqual([{ accountId: 'acct-1', callKey: firstKey }]);
    // The other call's statement still runs until its own cancel.
    kept.abort();
    await second;
    expect(fx.calls('db_mcp_cancel')).toEqual([
      { accountId: 'acct-1', callKey: firstKey },
      { accountId: 'acct-1', callKey: secondKey },
    ]);
  });

  it('sends no query for a call given up before it started, and no cancel after its query ended', async () => {
    const fx = setUp({ db_mcp_query_readonly: answer({ commandTag: 'SELECT 0' }) });
    const before = new AbortController();
    before.abort();
    await carryOut({ callId: 'q3', kind: 'tool', name: 'db_query_readonly', arguments: { dataSourceId: 'ds-open', sql: 'select 1' } }, before.signal);
    expect(fx.calls('db_mcp_query_readonly')).toEqual([]);

    const after = new AbortController();
    expect((await carryOut({ callId: 'q4', kind: 'tool', name: 'db_query_readonly', arguments: { dataSourceId: 'ds-open', sql: 'select 1' } }, after.signal)).ok).toBe(true);
    after.abort();
    expect(fx.calls('db_mcp_cancel')).toEqual([]);
  });

  it('says when rows were cut at the cap, and keeps to the cap whatever the command sends', async () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => [i]);
    const fx = setUp({
      db_mcp_query_readonly: (a) => {
        const cap = ((a.args as { maxRows: number | null }).maxRows ?? 100) as number;
        return { columns: [{ name: 'n', typeName: 'int4' }], rows: many(Math.min(cap, 200) + 3), truncated: false, commandTag: null };
      },
    });
    const cut = await ok<{ rows: unknown[]; rowCount: number; truncated: boolean; note?: string }>('db_query_readonly', { dataSourceId: 'ds-open', database: 'shop', sql: 'select n', maxRows: 50 });
    expect([cut.rows.length, cut.rowCount, cut.truncated, cut.note]).toEqual([50, 50, true, TRUNCATED_NOTE]);
    const raised = await ok<{ rows: unknown[] }>('db_query_readonly', { dataSourceId: 'ds-open', sql: 'select n', maxRows: 5000 });
    expect(raised.rows).toHaveLength(200);
    const unset = await ok<{ rows: unknown[] }>('db_query_readonly', { dataSourceId: 'ds-open', sql: 'select n' });
    expect(unset.rows).toHaveLength(100);
    expect(fx.calls('db_mcp_query_readonly').map((a) => [(a?.args as Record<string, unknown>).database, (a?.args as Record<string, unknown>).maxRows])).toEqual([
      ['shop', 50],
      [null, 200],
      [null, null],
    ]);
  });

  it('passes the truncated flag of the command on with its note', async () => {
    setUp({ db_mcp_query_readonly: answer({ columns: [{ name: 'n', typeName: 'int4' }], rows: [[1]], truncated: true }) });
    expect(await ok('db_query_readonly', { dataSourceId: 'ds-open', sql: 'select n', maxRows: 1 })).toMatchObject({ rowCount: 1, truncated: true, note: TRUNCATED_NOTE });
  });

  it('answers a statement without rows by its command tag', async () => {
    setUp({ db_mcp_query_readonly: answer({ commandTag: 'SET' }) });
    expect(await ok('db_query_readonly', { dataSourceId: 'ds-open', sql: "set local work_mem = '8MB'" })).toEqual({ dataSourceId: 'ds-open', commandTag: 'SET', columns: [], rows: [], truncated: false });
  });

  it.each([
    ['only a single SQL statement is allowed', 'Failed to connect: only a single SQL statement is allowed'],
    ['cannot execute INSERT in a read-only transaction', 'Failed to connect: cannot execute INSERT in a read-only transaction'],
    ['this data source does not have MCP access enabled', 'Failed to connect: this data source does not have MCP access enabled'],
    ['DB_PASSWORD_REQUIRED', PASSWORD_NOT_SAVED],
    ['SSH_HOST_KEY_UNKNOWN:SHA256:abc', HOST_KEY_UNCONFIRMED],
  ])('a refusal %j answers %j', async (native, message) => {
    setUp({ db_mcp_query_readonly: refuse(native) });
    expect(await fails('db_query_readonly', { dataSourceId: 'ds-open', sql: 'insert into t values (1)' })).toBe(message);
  });

  it('keeps a secret the app holds out of a failure text', async () => {
    setUp({ db_mcp_query_readonly: refuse('syntax error at or near "app-access-token-xyz"') });
    expect(await fails('db_query_readonly', { dataSourceId: 'ds-open', sql: 'select app-access-token-xyz' })).toBe('Failed to connect: syntax error at or near "[REDACTED]"');
  });
});

describe('the database tools as registered', () => {
  beforeEach(() => setUp());

  it('are read-only with the time limits of their kind', () => {
    const byName = Object.fromEntries(buildRegistration().tools.map((t) => [t.name, t]));
    expect(byName.db_list_data_sources).toMatchObject({ readOnly: true, destructive: false });
    expect('timeoutMs' in byName.db_list_data_sources).toBe(false);
    expect(byName.db_describe).toMatchObject({ readOnly: true, timeoutMs: 30000 });
    expect(byName.db_query_readonly).toMatchObject({ readOnly: true, timeoutMs: 20000, inputSchema: { required: ['dataSourceId', 'sql'] } });
  });
});
