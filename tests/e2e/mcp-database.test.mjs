// The assistant's database tools against the running program and a real
// PostgreSQL server: the official MCP SDK client lists the data sources a user
// opened to assistants in the data-source editor, browses one's databases,
// schemas and a table with its DDL, and runs SELECTs, capped and marked when
// cut; a query the client cancels ends on the server at once. Writes of every road (a plain INSERT, a second statement after a
// SELECT, COPY to a program, DDL) are refused and leave the table as it was;
// a data source without MCP access is refused even by id, and one whose
// password is not saved answers what to do in the app without prompting.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ACCOUNT_ID, BIN, CHROMIUM, freePort, missing, openWorkbench, pageInvoke, waitUntil } from './support.mjs';
import { PG_BIN, expectConnected, fillGeneral, newDataSource, saveDataSource, startPostgres, testConnection } from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('PostgreSQL 15', join(PG_BIN, 'initdb'));

const PASSWORD = 'scram-pass';
const TABLE_STATE = 'select count(*) || \':\' || coalesce(sum(id), 0) || \':\' || string_agg(note, \',\' order by id) from mcp_orders';

describe('MCP database tools', { skip: skip ?? false }, () => {
  let pg;
  let s;
  let client;
  let scratch;
  const ids = {};

  const invoke = (cmd, args) => pageInvoke(s.page, cmd, args);
  async function tool(name, args = {}) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, `${name}: ${r.content?.[0]?.text}`);
    return r.structuredContent;
  }
  async function toolError(name, args = {}) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, `${name} succeeded: ${JSON.stringify(r.structuredContent)?.slice(0, 300)}`);
    return r.content[0].text;
  }
  const noPassword = (what, value) => assert.ok(!JSON.stringify(value).includes(PASSWORD), `${what} carries the password`);

  // Adds a data source in the editor as a user does, MCP access as given.
  async function addDataSource({ name, password = PASSWORD, mcp }) {
    const editor = await newDataSource(s.page);
    await fillGeneral(editor, { name, port: pg.port, password });
    if (password) await expectConnected(editor, await testConnection(editor));
    await editor.getByRole('tab', { name: 'Advanced' }).click();
    const access = editor.getByLabel('Allow AI agents (MCP) read-only access to this data source');
    if (mcp) await access.check();
    await saveDataSource(editor);
  }

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), 'brevane-e2e-mcpdb-'));
    pg = await startPostgres();
    pg.psql(
      "create table mcp_orders (id integer primary key, note text not null default '', placed_at timestamp, paid boolean);" +
        "comment on table mcp_orders is 'Orders for the assistant';" +
        "insert into mcp_orders values (1, 'first', '2024-05-01 10:20:30', true), (2, 'second', null, false), (3, 'third', null, null);" +
        'create view mcp_paid as select id, note from mcp_orders where paid;',
    );
    s = await openWorkbench({ name: 'mcp-database' });
    await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
    const status = await invoke('mcp_start', {});
    assert.equal(status.status, 'running');
    const token = await invoke('mcp_get_token', {});
    client = new Client({ name: 'e2e-db-tools', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    await waitUntil('the page registered its tools', async () => (await client.listTools()).tools.some((t) => t.name === 'db_query_readonly'), 20000);

    await addDataSource({ name: 'Shop (AI)', mcp: true });
    await addDataSource({ name: 'Shop (private)', mcp: false });
    await addDataSource({ name: 'Shop (no password)', password: '', mcp: true });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await s?.close();
    await pg?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  it('lists only the data sources opened to assistants, with connection details and no secret', async () => {
    const { dataSources } = await tool('db_list_data_sources');
    assert.deepEqual(
      dataSources.map((d) => d.name),
      ['Shop (AI)', 'Shop (no password)'],
    );
    const ai = dataSources[0];
    assert.deepEqual(ai, { id: ai.id, name: 'Shop (AI)', driver: 'postgres', host: '127.0.0.1', port: Number(pg.port), database: 'brevane_test', user: 'scram_user', readOnly: false });
    noPassword('the list', dataSources);
    ids.ai = ai.id;
    ids.noPassword = dataSources[1].id;
    // The one left out is still the account's, as the native side keeps it.
    ids.private = (await invoke('db_ds_list', { accountId: ACCOUNT_ID })).find((d) => d.name === 'Shop (private)')?.id;
  });

  it('browses the databases, the schemas, a schema and a table with its DDL', async () => {
    const top = await tool('db_describe', { dataSourceId: ids.ai });
    assert.ok(top.databases.includes('brevane_test'), top.databases.join(', '));
    assert.deepEqual(top.schemas.find((x) => x.name === 'public'), { name: 'public', system: false });
    assert.equal(top.schemas.find((x) => x.name === 'pg_catalog').system, true);

    const schema = await tool('db_describe', { dataSourceId: ids.ai, schema: 'public' });
    const orders = schema.tables.find((t) => t.name === 'mcp_orders');
    assert.deepEqual([orders.kind, orders.comment], ['table', 'Orders for the assistant']);
    assert.deepEqual(
      orders.columns.map((c) => [c.name, c.type, c.nullable, c.primaryKey]),
      [
        ['id', 'integer', false, true],
        ['note', 'text', false, false],
        ['placed_at', 'timestamp without time zone', true, false],
        ['paid', 'boolean', true, false],
      ],
    );
    assert.deepEqual(schema.tables.find((t) => t.name === 'mcp_paid').columns.map((c) => c.name), ['id', 'note']);

    const table = await tool('db_describe', { dataSourceId: ids.ai, schema: 'public', table: 'mcp_orders' });
    assert.deepEqual(table.primaryKey.columns, ['id']);
    assert.equal(table.columns.find((c) => c.name === 'note').default, "''::text");
    assert.ok(table.indexes.some((i) => i.isPrimary));
    assert.match(table.ddl, /^CREATE TABLE "public"\."mcp_orders" \(/);
    assert.match(await toolError('db_describe', { dataSourceId: ids.ai, schema: 'public', table: 'no_such' }), /^No object named "no_such" in schema "public" of data source "Shop \(AI\)"\.$/);
  });

  it('runs a SELECT with cell texts, and says when rows were cut at the cap', async () => {
    const out = await tool('db_query_readonly', { dataSourceId: ids.ai, sql: 'select id, note, placed_at, paid from mcp_orders order by id;' });
    assert.deepEqual(out.columns, [
      { name: 'id', type: 'int4' },
      { name: 'note', type: 'text' },
      { name: 'placed_at', type: 'timestamp' },
      { name: 'paid', type: 'bool' },
    ]);
    assert.deepEqual(out.rows[0], { id: '1', note: 'first', placed_at: '2024-05-01 10:20:30', paid: 'true' });
    assert.deepEqual(out.rows[2], { id: '3', note: 'third', placed_at: 'NULL', paid: 'NULL' });
    assert.deepEqual([out.rowCount, out.truncated, 'note' in out], [3, false, false]);

    const cut = await tool('db_query_readonly', { dataSourceId: ids.ai, sql: 'select g from generate_series(1, 500) g', maxRows: 50 });
    assert.deepEqual([cut.rowCount, cut.truncated, cut.rows.at(-1).g], [50, true, '50']);
    assert.match(cut.note, /^More rows existed than the cap allowed/);
    const capped = await tool('db_query_readonly', { dataSourceId: ids.ai, sql: 'select g from generate_series(1, 500) g', maxRows: 200 });
    assert.deepEqual([capped.rowCount, capped.truncated], [200, true]);
  });

  it('ends a query the client cancels on the server at once, and the shared session answers the next call', async () => {
    const sleep = 'select pg_sleep(60) as given_up';
    const onServer = () => pg.psql(`select count(*) from pg_stat_activity where state = 'active' and query = '${sleep}'`);
    const controller = new AbortController();
    const call = client.callTool({ name: 'db_query_readonly', arguments: { dataSourceId: ids.ai, sql: sleep } }, undefined, { signal: controller.signal });
    await waitUntil('the statement runs on the server', () => onServer() === '1', 15000);
    const cancelledAt = Date.now();
    controller.abort();
    await assert.rejects(call, /abort/i);
    await waitUntil('the statement is gone from the server', () => onServer() === '0', 20000);
    // The statement time-out (15 s) would end it as well, but only much later.
    const took = Date.now() - cancelledAt;
    assert.ok(took < 10000, `the statement ran on for ${took} ms after the cancel`);
    assert.equal((await tool('db_query_readonly', { dataSourceId: ids.ai, sql: 'select 1 as n' })).rows[0].n, '1');
  });

  it('refuses every write and leaves the table as it was', async () => {
    const before = pg.psql(TABLE_STATE);
    const marker = join(scratch, 'copied');
    const refusals = [
      ["insert into mcp_orders values (4, 'fourth')", /^Failed to connect: .*read-only transaction/],
      ['select 1; drop table mcp_orders', /^Failed to connect: only a single SQL statement is allowed$/],
      [`copy mcp_orders to program 'touch ${marker}'`, /^Failed to connect: COPY is not supported$/],
      ['with gone as (delete from mcp_orders returning id) select count(*) from gone', /^Failed to connect: .*read-only transaction/],
      ['drop table mcp_orders', /^Failed to connect: .*read-only transaction/],
    ];
    for (const [sql, message] of refusals) assert.match(await toolError('db_query_readonly', { dataSourceId: ids.ai, sql }), message, sql);
    assert.equal(pg.psql(TABLE_STATE), before);
    assert.equal(existsSync(marker), false);
    // The shared session is left usable after the refusals.
    assert.equal((await tool('db_query_readonly', { dataSourceId: ids.ai, sql: 'select count(*) as n from mcp_orders' })).rows[0].n, '3');
  });

  it('refuses a data source without MCP access, and answers a missing password without prompting', async () => {
    assert.ok(ids.private, 'the private data source has an id');
    const off = 'Data source "Shop (private)" does not have MCP access enabled (Advanced tab of its connection settings).';
    assert.equal(await toolError('db_describe', { dataSourceId: ids.private }), off);
    assert.equal(await toolError('db_query_readonly', { dataSourceId: ids.private, sql: 'select 1' }), off);

    const needs = "This data source needs a password that isn't saved. Open it in Brevane and connect once (or save the password), then retry.";
    assert.equal(await toolError('db_describe', { dataSourceId: ids.noPassword }), needs);
    assert.equal(await toolError('db_query_readonly', { dataSourceId: ids.noPassword, sql: 'select 1' }), needs);
    assert.equal(await s.page.getByRole('dialog').count(), 0);
    assert.deepEqual(s.page.errors, []);
  });
});
