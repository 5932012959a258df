// The assistant's mock-server, tunnel and load-test tools against the running
// program, through the official MCP SDK client over loopback. Each family is
// called once and checked against what its screen shows: a mock made, started,
// called and read back from its log, then stopped; a tunnel to a local server
// that goes public only once the user says yes in the page, reached through
// the share relay stand-in, its traffic read and the tunnel stopped; a load
// test of a local server run by the real brevane-meter and found in the load
// test's run history. The publish question is shot in both themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { BIN, CHROMIUM, freePort, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const CREDENTIAL = 'Bearer e2e-credential-5c1f9a';

describe('MCP mock-server, tunnel and load-test tools', { skip: skip ?? false }, () => {
  let s;
  let page;
  let relay;
  let local;
  let localBase;
  let client;
  const hits = [];

  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  async function invoke(cmd, args) {
    const r = await page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })), [cmd, args]);
    assert.equal(r.ok, true, `${cmd}: ${r.e}`);
    return r.v;
  }
  async function tool(name, args = {}) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, `${name}: ${r.content?.[0]?.text}`);
    return r.structuredContent;
  }
  async function toolError(name, args = {}) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, `${name} succeeded`);
    return r.content[0].text;
  }

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    relay = await startRelay({});
    local = createServer((req, res) => {
      hits.push({ method: req.method, url: req.url });
      req.resume();
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ path: req.url, ok: true }));
    });
    local.keepAliveTimeout = 60_000;
    local.listen(0, '127.0.0.1');
    await once(local, 'listening');
    localBase = `http://127.0.0.1:${local.address().port}`;
    s = await openWorkbench({ name: 'mcp-tools-servers', signIn: true, env: { BREVANE_SHARE_SERVER: relay.url } });
    page = s.page;
    await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
    const status = await invoke('mcp_start', {});
    assert.equal(status.status, 'running');
    const token = await invoke('mcp_get_token', {});
    client = new Client({ name: 'e2e-server-tools', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    // The page registered its tools at start; the endpoint lists them.
    await waitUntil('the page registered its tools', async () => (await client.listTools()).tools.length === 77, 20000);
  });

  after(async () => {
    await client?.close().catch(() => {});
    await s?.close();
    await relay?.close().catch(() => {});
    local?.closeAllConnections();
    local?.close();
  });

  it('makes a mock, starts it, serves a call the log shows masked, and stops it as its tab shows', async () => {
    const port = await freePort();
    const made = await tool('create_mock', {
      name: 'Orders Mock',
      preferredPort: port,
      script: "brevane.mock.on('GET', '/orders/:id', (req, res) => res.json({ id: req.params.id, source: 'mock' }));\n",
    });
    const started = await tool('start_mock', { mockId: made.id });
    assert.equal(started.status, 'running');
    assert.equal(started.url, `http://localhost:${started.port}`);
    const res = await fetch(`http://127.0.0.1:${started.port}/orders/7`, { headers: { Authorization: CREDENTIAL } });
    assert.deepEqual(await res.json(), { id: '7', source: 'mock' });
    let logs;
    await waitUntil('the call in the mock log', async () => (logs = await tool('get_mock_logs', { mockId: made.id, includeBodies: true })).entries.length > 0, 10000);
    assert.deepEqual([logs.entries[0].method, logs.entries[0].path, logs.entries[0].status], ['GET', '/orders/7', 200]);
    assert.equal(logs.entries[0].requestHeaders.authorization, '***');
    assert.ok(!JSON.stringify(logs).includes('e2e-credential-5c1f9a'));

    // The Mock Server tab shows the same mock, running on that port, with the call in its log.
    await module('Mocks');
    await page.getByRole('list', { name: 'Mocks' }).getByText('Orders Mock').click();
    await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 10000 });
    assert.equal(await shownPane(page).getByTestId('mock-url').innerText(), `localhost:${started.port}`);
    await shownPane(page).getByTestId('mock-log-row').filter({ hasText: '/orders/7' }).first().waitFor({ timeout: 10000 });

    // A new route replaces the stored script (an ordinary write, "Allow deletes" stays off); the open tab shows it and the running mock serves it.
    const script = "brevane.mock.on('GET', '/orders/:id', (req, res) => res.json({ id: req.params.id, source: 'edited' }));\n";
    assert.equal((await invoke('mcp_status', {})).allowDeletes, false);
    await tool('update_mock_scenario', { mockId: made.id, scenarioId: made.scenarioId, script });
    await shownPane(page).getByTestId('mock-panel').locator('.view-lines').filter({ hasText: "'edited'" }).waitFor({ timeout: 10000 });
    assert.equal(await shownPane(page).getByTestId('script-save-state').innerText(), 'Saved');
    await waitUntil('the reloaded route', async () => (await (await fetch(`http://127.0.0.1:${started.port}/orders/8`)).json()).source === 'edited', 10000);

    const stopped = await tool('stop_mock', { mockId: made.id });
    assert.equal(stopped.status, 'stopped');
    await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Stopped' }).waitFor({ timeout: 10000 });
    await assert.rejects(fetch(`http://127.0.0.1:${started.port}/orders/7`));
  });

  it('publishes a tunnel only after the user says yes, serves it through the relay, reads its traffic and stops it', async () => {
    const made = await tool('create_tunnel', { name: 'Local API', localTarget: localBase, subdomain: 'mcp-e2e' });
    assert.equal(made.localTarget, `127.0.0.1:${local.address().port}`);
    const dialog = page.getByRole('dialog', { name: 'Publish a local service?' });

    // Refused: nothing goes online.
    const refused = toolError('start_tunnel', { tunnelId: made.id });
    await dialog.waitFor({ timeout: 10000 });
    assert.match(await dialog.innerText(), new RegExp(`127\\.0\\.0\\.1:${local.address().port}`));
    await themeShot(page, ARTIFACTS, 'mcp-tunnel-consent');
    await dialog.getByRole('button', { name: "Don't publish" }).click();
    assert.equal(await refused, `The user declined to publish 127.0.0.1:${local.address().port}; tunnel "Local API" was not started.`);
    assert.ok(!relay.live().includes('mcp-e2e'));

    // Allowed, in the other theme.
    await toggleTheme(page);
    const start = tool('start_tunnel', { tunnelId: made.id });
    await dialog.waitFor({ timeout: 10000 });
    await themeShot(page, ARTIFACTS, 'mcp-tunnel-consent');
    await dialog.getByRole('button', { name: 'Publish', exact: true }).click();
    const online = await start;
    await toggleTheme(page);
    assert.equal(online.status, 'online');
    assert.match(online.publicUrl, /^http:\/\/mcp-e2e\.localhost:\d+\/$/);

    const through = await fetch(`http://127.0.0.1:${relay.port}/t/mcp-e2e/hello?x=1`, { headers: { Authorization: CREDENTIAL } });
    assert.deepEqual(await through.json(), { path: '/hello?x=1', ok: true });
    let traffic;
    await waitUntil('the request in the traffic', async () => (traffic = await tool('get_tunnel_traffic', { tunnelId: made.id })).total > 0, 10000);
    assert.deepEqual([traffic.requests[0].method, traffic.requests[0].path, traffic.requests[0].query, traffic.requests[0].status], ['GET', '/hello', 'x=1', 200]);
    const one = await tool('get_tunnel_request', { tunnelId: made.id, requestId: traffic.requests[0].requestId });
    assert.deepEqual(one.requestHeaders.authorization, ['***']);
    assert.equal(JSON.parse(one.responseBody.text).path, '/hello?x=1');
    assert.ok(!JSON.stringify(one).includes('e2e-credential-5c1f9a'));

    // The Tunnels module shows the tunnel online with the request in its log.
    await module('Tunnels');
    await page.getByRole('list', { name: 'Tunnels' }).getByText('Local API').click();
    await page.getByText('Online', { exact: true }).filter({ visible: true }).first().waitFor({ timeout: 10000 });
    await page.getByRole('list', { name: 'Requests' }).getByRole('listitem').filter({ hasText: '/hello' }).first().waitFor({ timeout: 10000 });

    const stopped = await tool('stop_tunnel', { tunnelId: made.id });
    assert.deepEqual([stopped.status, stopped.wasRunning], ['stopped', true]);
    await waitUntil('the relay to lose the tunnel', async () => !relay.live().includes('mcp-e2e'), 10000);
    await page.getByText('Stopped', { exact: true }).filter({ visible: true }).first().waitFor({ timeout: 10000 });
  });

  it('runs a load test of a local server and finds the run in its history', async () => {
    const collection = await tool('create_collection', { name: 'Load' });
    await tool('update_folder', { nodeId: collection.id, variables: [{ key: 'base', value: localBase }] });
    const lt = await tool('create_load_test', { parentId: collection.id, url: '{{base}}/load', users: 2, requests: 30, durationSecs: 5 });
    assert.equal(lt.mode, 'simple');
    const before = hits.filter((h) => h.url === '/load').length;
    const run = await tool('run_load_test', { loadTestId: lt.id });
    assert.deepEqual([run.status, run.timedOut], ['finished', false]);
    const served = hits.filter((h) => h.url === '/load').length - before;
    assert.ok(run.totals.total >= 1 && run.totals.total <= served, `${run.totals.total} of ${served}`);
    assert.equal(run.statusDistribution['200'], run.totals.total);
    assert.equal((await tool('get_load_test_result', { loadTestId: lt.id })).source, 'live');

    // The load test's History view lists the run the assistant started.
    await module('Collections');
    const tree = page.getByRole('tree', { name: 'Collections' });
    const folder = tree.getByRole('treeitem').filter({ hasText: /^Load$/ });
    await folder.waitFor({ timeout: 10000 });
    if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.getByRole('button', { name: 'Expand' }).click();
    await tree.getByRole('treeitem').filter({ hasText: lt.name }).click();
    await page.getByRole('tab', { name: 'History' }).click();
    const table = page.getByRole('table', { name: 'Run history' });
    await waitUntil('the saved run', async () => (await table.getByRole('row').count()) === 2, 15000);
    assert.match(await table.getByRole('row').nth(1).innerText(), /finished/);
    assert.match(await toolError('stop_load_test', { loadTestId: lt.id }), /is not running\.$/);
    assert.deepEqual(page.errors, []);
  });
});
