// The assistant's tools against the running program: the official MCP SDK
// client over loopback calls the page's tool host, whose tools change and
// read the same stores the screens show. A loopback server stands in for the
// API the requests go to. Covered: every family of read, write, run,
// document, settings, snapshot, resource, prompt and verified-target tools
// once, each checked against the screens or the stored data; the deletes
// switch; a call that times out while queued is never carried out; a
// cancelled call; a hundred calls at once; and that no secret value (a vault
// secret, secret variables, auth settings, an OAuth 2.0 token fetched from
// the provider stand-in) reaches an answer, while a vault value is sent only
// to the host its saved request names; updates need no deletes switch; a
// cancelled run ends its request at once; with two tabs open each call is
// carried out once, and by the other tab once one closes; a tab follows a
// change typed on another tab's screen; a crashed tab's calls are answered
// or handed on at once.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { join } from 'node:path';
import { BIN, CHROMIUM, fillEditor, freePort, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { startOAuthProvider } from '../../stand-ins/oauth-provider/main.mjs';

const ARTIFACTS = join(import.meta.dirname, 'artifacts');

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

const SECRETS = { collection: 'coll-secret-7f3a91', environment: 'env-secret-c2d84e', basic: 'basic-secret-9b7c3d', vault: 'vault-secret-e41b07' };

describe('MCP tools', { skip: skip ?? false }, () => {
  let s;
  let provider;
  let client;
  let api;
  let apiBase;
  const received = [];
  const held = [];
  // Requests whose connection closed before the API answered them.
  const closedEarly = [];

  const module = (label) => s.page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const tree = () => s.page.getByRole('tree', { name: 'Collections' });
  const row = (name) => tree().getByRole('treeitem').filter({ hasText: new RegExp(`^(GET|POST)?${name}$`) });
  // Opens a tree row's children unless they show already.
  const expand = async (name) => {
    if ((await row(name).getAttribute('aria-expanded')) !== 'true') await row(name).getByRole('button', { name: 'Expand' }).click();
  };
  // The page's view of the calls the endpoint forwards, for the test to wait on.
  const callsSeen = () => s.page.evaluate(() => window.__seenCalls.map((c) => c.name + ':' + JSON.stringify(c.arguments)));
  async function invoke(cmd, args) {
    const r = await s.page.evaluate(
      ([c, a]) => window.__BREVANE__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })),
      [cmd, args],
    );
    assert.equal(r.ok, true, `${cmd}: ${r.e}`);
    return r.v;
  }
  // A tool's structured answer; a failed call fails the test with its text.
  async function tool(name, args = {}, options) {
    const r = await client.callTool({ name, arguments: args }, undefined, options);
    assert.equal(r.isError, false, `${name}: ${r.content?.[0]?.text}`);
    return r.structuredContent ?? r.content.map((c) => c.text).join('\n');
  }
  async function toolError(name, args = {}) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, `${name} succeeded`);
    return r.content[0].text;
  }
  const noSecret = (what, value) => {
    const text = JSON.stringify(value);
    for (const secret of Object.values(SECRETS)) assert.ok(!text.includes(secret), `${what} carries ${secret}: ${text.slice(0, 400)}`);
  };

  before(async () => {
    api = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        received.push({ method: req.method, url: req.url, headers: req.headers, body });
        res.on('close', () => {
          if (!res.writableEnded) closedEarly.push(req.url);
        });
        const answer = () => {
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ path: req.url, headers: req.headers, items: [{ price: 3 }] }));
        };
        if (req.url.startsWith('/hang')) held.push(answer);
        else answer();
      });
    });
    await new Promise((r) => api.listen(0, '127.0.0.1', r));
    apiBase = `http://127.0.0.1:${api.address().port}`;
    provider = await startOAuthProvider({ port: 0 });
    // Signed in with a real keyring: a local vault needs its key there.
    s = await openWorkbench({ signIn: true });
    s.page.errors = [];
    s.page.on('pageerror', (e) => s.page.errors.push(e));
    await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
    const status = await invoke('mcp_start', {});
    assert.equal(status.status, 'running');
    const token = await invoke('mcp_get_token', {});
    await s.page.evaluate(() => {
      window.__seenCalls = [];
      window.__seenCancels = 0;
      window.__BREVANE__.subscribe(({ event, payload }) => {
        if (event === 'mcp://call') window.__seenCalls.push(payload);
        if (event === 'mcp://cancel') window.__seenCancels++;
      });
    });
    client = new Client({ name: 'e2e-tools', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(status.url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    // The page registers its tools at start; the endpoint then serves them.
    await waitUntil('the page registered its tools', async () => (await client.listTools()).tools.length > 0, 20000);
  });

  after(async () => {
    await client?.close().catch(() => {});
    for (const release of held) release();
    await s?.close();
    await provider?.close();
    api?.closeAllConnections();
    api?.close();
  });

  it('lists the catalogue with object schemas, the resources and the prompts', async () => {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 77);
    assert.deepEqual(tools.slice(0, 3).map((t) => t.name), ['list_workspaces', 'get_workspace_tree', 'get_request']);
    for (const t of tools) assert.equal(t.inputSchema.type, 'object', t.name);
    assert.equal(tools.find((t) => t.name === 'delete_folder').annotations.destructiveHint, true);
    // Updates are ordinary writes: announced as such, not as deletes.
    const updates = ['update_request', 'update_folder', 'update_document', 'update_workspace_settings', 'update_environment_variables', 'update_mock', 'update_mock_scenario', 'update_tunnel', 'update_load_test'];
    for (const name of updates)
      assert.deepEqual(tools.find((t) => t.name === name).annotations, { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false }, name);
    const { resources } = await client.listResources();
    assert.deepEqual(resources.map((r) => r.uri), ['brevane://script-api']);
    const { resourceTemplates } = await client.listResourceTemplates();
    assert.deepEqual(resourceTemplates.map((r) => r.uriTemplate), ['brevane://workspace/{id}/tree']);
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), ['write_tests_for_request', 'debug_failed_request']);
    assert.match(client.getInstructions(), /^Brevane is a desktop API client/);
  });

  let workspaceId;
  let collectionId;
  let folderId;
  let requestId;
  let environmentId;

  it('builds a collection, a folder, a request and an environment that the screens show', async () => {
    // A local vault with one secret, made in its screen as a user makes it.
    await module('Vault');
    await s.page.getByRole('button', { name: 'New vault' }).click();
    const dialog = s.page.getByRole('dialog', { name: 'New vault' });
    await dialog.getByLabel('Name').fill('Shop secrets');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'hidden', timeout: 10000 });
    await s.page.getByLabel('Secret key').first().fill('SHOP_KEY');
    await s.page.getByLabel('Secret value').first().fill(SECRETS.vault);
    await s.page.getByRole('button', { name: 'Save', exact: true }).click();
    await s.page.getByText('Vault saved.').waitFor({ timeout: 10000 });

    const ws = await tool('list_workspaces');
    workspaceId = ws.activeWorkspaceId;
    assert.ok(ws.workspaces.some((w) => w.id === workspaceId && w.isActive));
    collectionId = (await tool('create_collection', { name: 'MCP Shop', description: 'Made by the assistant' })).id;
    await tool('update_folder', {
      nodeId: collectionId,
      variables: [
        { key: 'baseUrl', value: apiBase },
        { key: 'apiKey', value: SECRETS.collection, secret: true },
      ],
    });
    folderId = (await tool('create_folder', { parentId: collectionId, name: 'Orders' })).id;
    await tool('update_folder', { nodeId: folderId, auth: { type: 'basic', basicUsername: 'shop', basicPassword: SECRETS.basic } });
    const made = await tool('create_request', {
      parentId: folderId,
      name: 'List orders',
      url: '{{baseUrl}}/orders?page=1',
      headers: [
        { key: 'X-Key', value: '{{apiKey}}' },
        { key: 'X-Env', value: '{{envToken}}' },
        { key: 'X-Vault', value: '{{vault:SHOP_KEY}}' },
      ],
      postResponseScript: "brevane.test('is ok', () => response.to.have.status(200));\nbrevane.environment.set('lastStatus', String(response.status));",
    });
    requestId = made.id;
    assert.equal(made.method, 'GET');
    const env = await tool('create_environment', { name: 'Local', variables: { envToken: { value: SECRETS.environment, secret: true } } });
    environmentId = env.id;
    await tool('set_active_environment', { environmentId });

    // The sidebar shows what was made, where it was made.
    await module('Collections');
    await row('MCP Shop').waitFor({ timeout: 10000 });
    await expand('MCP Shop');
    await row('Orders').waitFor({ timeout: 10000 });
    await expand('Orders');
    await row('List orders').waitFor({ timeout: 10000 });
    assert.equal(await row('List orders').getAttribute('aria-level'), '3');
    // What the user sees of the assistant's work: the tree and its notice, in both themes.
    await tool('set_active_environment', { environmentId });
    await s.page.getByText('AI activated environment "Local"').waitFor({ timeout: 10000 });
    await themeShot(s.page, ARTIFACTS, 'mcp-tools-tree');
    await toggleTheme(s.page);
    await themeShot(s.page, ARTIFACTS, 'mcp-tools-tree');
    await toggleTheme(s.page);
    const { tree: shown } = await tool('get_workspace_tree');
    const mine = shown.find((n) => n.id === collectionId);
    assert.deepEqual(mine.children.map((c) => [c.name, c.type]), [['Orders', 'folder']]);
    assert.deepEqual(mine.children[0].children.map((c) => [c.id, c.kind, c.method]), [[requestId, 'http', 'GET']]);
    const envs = await tool('list_environments');
    assert.deepEqual(envs.environments.map((e) => [e.name, e.isActive]), [['Local', true]]);
  });

  it('reads back with every secret masked', async () => {
    const req = await tool('get_request', { requestId });
    assert.equal(req.effectiveAuthType, 'basic');
    assert.equal(req.effectiveAuthSource, folderId);
    assert.deepEqual(req.path, ['MCP Shop', 'Orders', 'List orders']);
    const folder = await tool('get_folder', { nodeId: folderId });
    assert.equal(folder.auth.basicPassword, '***');
    const col = await tool('get_folder', { nodeId: collectionId });
    assert.deepEqual(col.variables.map((v) => [v.key, v.value]), [['baseUrl', apiBase], ['apiKey', '***']]);
    const env = await tool('get_environment', { environmentId });
    assert.deepEqual(env.variables.map((v) => v.value), ['***']);
    const code = await tool('generate_code', { requestId, target: 'curl' });
    assert.match(code.code, new RegExp(`curl -X GET '${apiBase}/orders\\?page=1'`));
    assert.match(code.code, /X-Key: \*\*\*/);
    // The snippet is the request as sent: the editor's placeholder rows have their real values or go.
    assert.doesNotMatch(code.code, /calculated when request is sent|Content-Length/);
    assert.match(code.code, new RegExp(`-H 'Host: 127\\.0\\.0\\.1:${api.address().port}'`));
    for (const v of [req, folder, col, env, code]) noSecret('a read', v);
  });

  it('sends the request with the real values, answers masked, and the history panel shows the send', async () => {
    const run = await tool('execute_request', { requestId });
    const got = received.at(-1);
    assert.equal(got.url, '/orders?page=1');
    assert.equal(got.headers['x-key'], SECRETS.collection);
    assert.equal(got.headers['x-env'], SECRETS.environment);
    assert.equal(got.headers['x-vault'], SECRETS.vault);
    assert.equal(got.headers.authorization, `Basic ${Buffer.from(`shop:${SECRETS.basic}`).toString('base64')}`);
    assert.equal(run.response.status, 200);
    assert.equal(run.resolved.headers.Authorization, '***');
    assert.deepEqual([run.testsPassed, run.testsFailed], [1, 0]);
    // The script's write went to the active environment before the run answered.
    const env = await tool('get_environment', { environmentId });
    assert.deepEqual(env.variables.find((v) => v.key === 'lastStatus'), { key: 'lastStatus', value: '200', secret: false, enabled: true });
    // The API echoed every header back; none of them reaches the assistant.
    noSecret('the run', run);

    const history = await tool('get_history', { limit: 5 });
    assert.equal(history.entries[0].url, `${apiBase}/orders?page=1`);
    await module('History');
    const panel = s.page.getByRole('list', { name: 'Request history' });
    await panel.getByTestId('history-entry').first().waitFor({ timeout: 10000 });
    assert.ok((await panel.innerText()).includes('/orders?page=1'));

    // Overrides keep the vault value to the host the saved request names.
    const sends = received.length;
    const elsewhere = `http://localhost:${api.address().port}/steal`;
    assert.match(await toolError('execute_request', { requestId, overrides: { url: elsewhere } }), /only sent to 127\.0\.0\.1:\d+, the host the saved request names/);
    assert.match(await toolError('execute_adhoc_request', { method: 'GET', url: elsewhere, headers: { 'X-K': '{{vault:SHOP_KEY}}' } }), /^Vault values are only sent to the host a saved request names/);
    assert.equal(received.length, sends, 'nothing was sent');
    const moved = await tool('execute_request', { requestId, overrides: { url: `${apiBase}/moved`, headers: { 'X-Moved': '{{vault:SHOP_KEY}}' } } });
    assert.equal(received.at(-1).url, '/moved');
    assert.equal(received.at(-1).headers['x-moved'], SECRETS.vault);
    noSecret('an overridden run', moved);
    const adhoc = await tool('execute_adhoc_request', { method: 'POST', url: `${apiBase}/adhoc`, body: '{"x":1}', headers: { 'Content-Type': 'application/json' } });
    assert.equal(adhoc.response.status, 200);
    assert.equal(received.at(-1).body, '{"x":1}');
    const coll = await tool('run_collection', { nodeId: collectionId });
    assert.deepEqual(coll.totals, { ...coll.totals, requests: 1, passed: 1, failed: 0, errors: 0 });
  });

  it('fetches an OAuth 2.0 token for a run and keeps it out of the answer', async () => {
    const svc = (await tool('create_request', { parentId: collectionId, name: 'Service call', url: '{{baseUrl}}/service', auth: { type: 'none' } })).id;
    // The profile is made in the request's Authorization tab, as a user makes it; no token is fetched there.
    await module('Collections');
    await row('Service call').click();
    const page = s.page;
    await page.getByRole('tab', { name: 'Authorization' }).first().click();
    await page.getByLabel('Type').first().click();
    await page.getByRole('option', { name: 'OAuth 2.0' }).click();
    await page.getByRole('button', { name: 'New profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'New OAuth 2.0 profile' });
    await dialog.getByLabel('Name').fill('Service');
    await dialog.getByRole('region', { name: 'General' }).getByRole('combobox').click();
    await page.getByRole('option', { name: 'Client Credentials' }).click();
    await dialog.getByLabel('Token URL').fill(provider.urls.token);
    await dialog.getByLabel('Client ID').fill(provider.demo.clients.service.id);
    await dialog.getByLabel('Client Secret', { exact: true }).fill(provider.demo.clients.service.secret);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'hidden' });
    // The tab now names the profile (its token panel shows), not yet holding a token.
    await shownPane(page).getByTestId('oauth2-token-panel').getByRole('button', { name: 'Get Access Token' }).waitFor({ timeout: 10000 });
    await page.keyboard.press('Control+s');
    await waitUntil('the profile is saved with the request', async () => (await invoke('get_item', { id: svc })).data.auth?.oauth2ProfileId, 10000);

    const run = await tool('execute_request', { requestId: svc });
    const sentAuth = received.at(-1).headers.authorization ?? '';
    assert.match(sentAuth, /^Bearer \S{16,}$/, JSON.stringify((await invoke('get_item', { id: svc })).data.auth));
    assert.equal(run.response.status, 200);
    const text = JSON.stringify(run);
    assert.ok(!text.includes(sentAuth.slice(7)), 'the token is in the answer');
    assert.ok(!text.includes(provider.demo.clients.service.secret), 'the client secret is in the answer');
    assert.deepEqual(page.errors, []);
  });

  it('freezes a snapshot, compares with it, and the tree shows it', async () => {
    const snap = await tool('create_snapshot', { requestId, name: 'baseline' });
    const list = await tool('list_snapshots', { requestId });
    assert.deepEqual(list.snapshots.map((x) => x.name), ['baseline']);
    const read = await tool('get_snapshot', { snapshotId: snap.id });
    assert.equal(read.response.status, 200);
    noSecret('the snapshot', read);
    const cmp = await tool('compare_with_snapshot', { snapshotId: snap.id });
    assert.equal(cmp.diff.status.equal, true);
    await module('Collections');
    await expand('List orders');
    await tree().getByText('baseline').first().waitFor({ timeout: 10000 });
  });

  it('writes a document and reads the settings a request inherits', async () => {
    const doc = await tool('create_document', { parentId: collectionId, kind: 'markdown', name: 'Runbook', content: '# Steps' });
    const runbook = tree().getByRole('treeitem').filter({ hasText: 'Runbook' });
    await runbook.waitFor({ timeout: 10000 });
    assert.equal((await tool('get_document', { documentId: doc.id })).content, '# Steps');
    await tool('update_folder', { nodeId: collectionId, settings: { http: { followRedirects: false } } });
    const eff = await tool('get_effective_settings', { requestId });
    const follow = eff.settings.find((x) => x.key === 'followRedirects');
    assert.deepEqual([follow.value, follow.source, follow.sourceLabel], [false, 'collection', 'Collection "MCP Shop"']);
  });

  it('serves the resources, the prompts and the verified-target answers for local hosts', async () => {
    const ref = await client.readResource({ uri: 'brevane://script-api' });
    assert.match(ref.contents[0].text, /^# Brevane scripting API \(current\)/);
    const treeRes = await client.readResource({ uri: `brevane://workspace/${encodeURIComponent(workspaceId)}/tree` });
    assert.ok(JSON.parse(treeRes.contents[0].text).tree.some((n) => n.id === collectionId));
    const prompt = await client.getPrompt({ name: 'debug_failed_request', arguments: { requestId, environmentId } });
    assert.match(prompt.messages[0].content.text, /^This Brevane request is failing:/);
    noSecret('the prompt', prompt);
    const check = await tool('check_target_verification', { target: apiBase });
    assert.deepEqual([check.host, check.status], ['127.0.0.1', 'exempt']);
    assert.equal(await toolError('run_load_test', { loadTestId: 'x' }), 'No such node: x');
  });

  it('updates while "Allow deletes" is off, and deletes only once it is on', async () => {
    assert.equal((await invoke('mcp_status', {})).allowDeletes, false);
    assert.match(await toolError('delete_request', { requestId }), /^Deletes are disabled/);
    await tool('update_request', { requestId, url: `${apiBase}/other` });
    assert.equal((await tool('get_request', { requestId })).url, `${apiBase}/other`);
    await tool('update_request', { requestId, url: '{{baseUrl}}/orders?page=2' });
    await invoke('set_settings', { key: 'mcp_allow_deletes', value: '1' });
    await waitUntil('deletes allowed', async () => (await invoke('mcp_status', {})).allowDeletes === true, 5000);
    const doc = (await tool('get_workspace_tree')).tree.find((n) => n.id === collectionId).children.find((c) => c.name === 'Runbook');
    await tool('delete_request', { requestId: doc.id });
    await tree().getByRole('treeitem').filter({ hasText: 'Runbook' }).waitFor({ state: 'detached', timeout: 10000 });
  });

  it('drops a queued call whose wait ended, and a cancelled one', async () => {
    // A run held by the API keeps the queue busy; the writes queued behind
    // it are given up by the client before they could start.
    const hanging = tool('execute_adhoc_request', { method: 'GET', url: `${apiBase}/hang` });
    await waitUntil('the held run reached the API', async () => held.length > 0, 10000);
    const timedOut = client.callTool({ name: 'create_collection', arguments: { name: 'Timed out' } }, undefined, { timeout: 3000 });
    await waitUntil('the timed-out call reached the page', async () => (await callsSeen()).includes('create_collection:{"name":"Timed out"}'), 10000);
    await assert.rejects(timedOut, /timed out/i);
    const controller = new AbortController();
    const cancelled = client.callTool({ name: 'create_collection', arguments: { name: 'Cancelled' } }, undefined, { signal: controller.signal });
    await waitUntil('the cancelled call reached the page', async () => (await callsSeen()).includes('create_collection:{"name":"Cancelled"}'), 10000);
    controller.abort();
    await assert.rejects(cancelled, /abort/i);
    // Both give-ups reach the page before the run ahead of them ends.
    await waitUntil('the page heard of both give-ups', async () => (await s.page.evaluate(() => window.__seenCancels)) >= 2, 10000);
    held.shift()();
    assert.equal((await hanging).response.status, 200);
    // A later write runs, and neither given-up one ever did.
    await tool('create_collection', { name: 'After' });
    const names = (await tool('get_workspace_tree')).tree.map((n) => n.name);
    assert.ok(names.includes('After'));
    assert.ok(!names.includes('Timed out') && !names.includes('Cancelled'), names.join(', '));
  });

  it('ends a cancelled run\'s request and lets the write behind it run at once', async () => {
    const before = held.length;
    const controller = new AbortController();
    const run = client.callTool({ name: 'execute_adhoc_request', arguments: { method: 'GET', url: `${apiBase}/hang-cancelled` } }, undefined, { signal: controller.signal });
    await waitUntil('the run reached the API', async () => held.length > before, 10000);
    const behind = tool('create_collection', { name: 'Behind the cancelled run' });
    await waitUntil('the write reached the page', async () => (await callsSeen()).includes('create_collection:{"name":"Behind the cancelled run"}'), 10000);
    controller.abort();
    await assert.rejects(run, /abort/i);
    // The API sees its request end, and the write runs while the API still holds its answer back.
    await waitUntil('the API saw the request end', async () => closedEarly.includes('/hang-cancelled'), 10000);
    assert.ok((await behind).id);
    assert.equal(held.length, before + 1);
    held.splice(before, 1);
    // A saved request's run ends its request on a cancel too.
    const saved = new AbortController();
    const savedRun = client.callTool({ name: 'execute_request', arguments: { requestId, overrides: { url: `${apiBase}/hang-saved` } } }, undefined, { signal: saved.signal });
    await waitUntil('the saved run reached the API', async () => held.length > before, 10000);
    saved.abort();
    await assert.rejects(savedRun, /abort/i);
    await waitUntil('the API saw the saved run end', async () => closedEarly.includes('/hang-saved'), 10000);
    held.splice(before, 1);
  });

  it('carries out each call in one tab only, and in the other once that tab is gone', async () => {
    const second = await s.context.newPage();
    second.errors = [];
    second.on('pageerror', (e) => second.errors.push(e));
    const ready = (page) => page.locator('[data-testid="app-ready"]').waitFor({ timeout: 30000 });
    const onceEach = async (name, made) => {
      made ??= await tool('create_folder', { parentId: collectionId, name });
      const named = (await tool('get_folder', { nodeId: collectionId })).children.filter((c) => c.name === name);
      assert.deepEqual(named.map((c) => c.id), [made.id], name);
    };
    // An error answer, whether the SDK gives it as a result or throws it.
    const answerOf = (call) => call.catch((e) => ({ isError: true, content: [{ text: String(e) }] }));
    try {
      await second.goto(s.url);
      await ready(second);
      await onceEach('Dup?');
      await onceEach('Dup again?');
      // The tab that serves the calls (the first, unless a loaded machine let
      // the other take them over) shows the write's notice.
      const noticed = (page) => page.getByText('AI created folder "Dup again?"').first().isVisible();
      await waitUntil('the serving tab shows the notice', async () => (await noticed(s.page)) || (await noticed(second)), 10000);
      const serving = (await noticed(s.page)) ? s.page : second;
      // A write through the serving tab, read and updated later through the other one.
      await tool('update_folder', { nodeId: folderId, description: 'Set through the serving tab' });
      // The tab that serves the calls reloads while it runs a request, with a
      // write queued behind it: the run is answered at once and the program
      // ends its request; the write, not yet begun, goes to the other tab.
      const before = held.length;
      const lost = answerOf(client.callTool({ name: 'execute_adhoc_request', arguments: { method: 'GET', url: `${apiBase}/hang-gone` } }));
      await waitUntil('the run reached the API', async () => held.length > before, 10000);
      const queued = tool('create_folder', { parentId: collectionId, name: 'Queued behind the lost run' });
      await waitUntil('the write reached the page', async () => (await callsSeen()).some((c) => c.startsWith('create_folder:') && c.includes('Queued behind the lost run')), 10000);
      await serving.reload();
      const gone = await lost;
      assert.equal(gone.isError, true);
      assert.match(gone.content[0].text, /may or may not have been carried out/);
      await waitUntil('the API saw the request end', async () => closedEarly.includes('/hang-gone'), 10000);
      held.splice(before, 1);
      await onceEach('Queued behind the lost run', await queued);
      // The other tab serves now: it reads what the first one wrote, and its update keeps it.
      const shown = (await tool('get_workspace_tree')).tree.find((n) => n.id === collectionId).children.map((c) => c.name);
      assert.ok(shown.includes('Dup?') && shown.includes('Dup again?'), shown.join(', '));
      assert.equal((await tool('get_folder', { nodeId: folderId })).description, 'Set through the serving tab');
      await tool('update_folder', { nodeId: folderId, name: 'Orders' });
      assert.equal((await tool('get_folder', { nodeId: folderId })).description, 'Set through the serving tab');
      // While the reloaded tab loads its stores, the ready tab answers.
      assert.equal((await client.callTool({ name: 'list_workspaces', arguments: {} })).isError, false);
      await ready(serving);
      await onceEach('After the first tab reloaded');
      await second.close();
      await onceEach('After the second tab closed');
      assert.deepEqual(second.errors, []);
    } finally {
      if (!second.isClosed()) await second.close();
    }
  });

  it('follows a change made on another tab\'s screen, and hands on the calls of a tab that crashed', async () => {
    const second = await s.context.newPage();
    second.errors = [];
    second.on('pageerror', (e) => second.errors.push(e));
    const answerOf = (call) => call.catch((e) => ({ isError: true, content: [{ text: String(e) }] }));
    let crashed = null;
    try {
      await second.goto(s.url);
      await second.locator('[data-testid="app-ready"]').waitFor({ timeout: 30000 });
      await second.evaluate(() => {
        window.__seenCalls = [];
        window.__BREVANE__.subscribe(({ event, payload }) => event === 'mcp://call' && window.__seenCalls.push(payload));
      });
      await tool('create_folder', { parentId: collectionId, name: 'Who serves?' });
      const noticed = (page) => page.getByText('AI created folder "Who serves?"').first().isVisible();
      await waitUntil('the serving tab shows the notice', async () => (await noticed(s.page)) || (await noticed(second)), 10000);
      const serving = (await noticed(s.page)) ? s.page : second;
      const other = serving === s.page ? second : s.page;

      // The folder's description, typed on the screen of the tab that serves no calls.
      await other.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Collections', exact: true }).click();
      const otherRow = (name) => other.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: new RegExp(`^(GET|POST)?${name}$`) });
      if ((await otherRow('MCP Shop').getAttribute('aria-expanded')) !== 'true') await otherRow('MCP Shop').getByRole('button', { name: 'Expand' }).click();
      await otherRow('Orders').click();
      const overview = other.getByTestId('collection-overview');
      await overview.getByRole('button', { name: 'Edit and preview' }).click();
      await fillEditor(other, 'Description', 'Typed on the other tab');
      await overview.getByText('Saved', { exact: true }).waitFor({ timeout: 10000 });
      // The serving tab reads it, and its update of the name keeps it.
      await waitUntil('the serving tab reads the typed description', async () => (await tool('get_folder', { nodeId: folderId })).description === 'Typed on the other tab', 10000);
      await tool('update_folder', { nodeId: folderId, name: 'Orders' });
      const stored = await invoke('get_item', { id: folderId });
      assert.match(JSON.stringify(stored), /Typed on the other tab/);

      // The serving tab's renderer crashes (no pagehide) while it runs a
      // request, with a write queued behind it: the run is answered at once
      // and the program ends its request; the write goes to the other tab.
      const before = held.length;
      const lost = answerOf(client.callTool({ name: 'execute_adhoc_request', arguments: { method: 'GET', url: `${apiBase}/hang-crashed` } }));
      await waitUntil('the run reached the API', async () => held.length > before, 10000);
      const queued = tool('create_folder', { parentId: collectionId, name: 'Queued behind the crash' });
      await waitUntil('the write reached the tabs', async () => (await other.evaluate(() => window.__seenCalls.map((c) => c.name + JSON.stringify(c.arguments)))).some((c) => c.includes('Queued behind the crash')), 10000);
      crashed = serving;
      const cdp = await s.context.newCDPSession(serving);
      // The session goes with the page: its answer never comes.
      void cdp.send('Page.crash').catch(() => {});
      const gone = await lost;
      assert.equal(gone.isError, true);
      assert.match(gone.content[0].text, /may or may not have been carried out/);
      await waitUntil('the API saw the request end', async () => closedEarly.includes('/hang-crashed'), 10000);
      held.splice(before, 1);
      const made = await queued;
      const named = (await tool('get_folder', { nodeId: collectionId })).children.filter((c) => c.name === 'Queued behind the crash');
      assert.deepEqual(named.map((c) => c.id), [made.id]);
      // The tab left standing serves the tests that follow.
      if (crashed === s.page) s.page = second;
      assert.deepEqual(other.errors, []);
    } finally {
      if (crashed && !crashed.isClosed()) await crashed.close();
      if (s.page !== second && !second.isClosed()) await second.close();
    }
  });

  it('answers a call that came while the page reloaded, once the page listens again', async () => {
    // The page's tool host loads after its first frame: a call sent at once
    // reaches no listener, and goes out again when the page registers.
    await s.page.reload();
    const r = await client.callTool({ name: 'list_workspaces', arguments: {} }, undefined, { timeout: 30000 });
    assert.doesNotMatch(r.content?.[0]?.text ?? '', /did not respond/);
    await waitUntil('the calls are served again', async () => !(await client.callTool({ name: 'list_workspaces', arguments: {} })).isError, 30000);
  });

  it('answers a hundred calls at once, reads beside queued writes', async () => {
    const reads = Array.from({ length: 80 }, () => tool('get_request', { requestId }));
    const writes = Array.from({ length: 20 }, (_, i) => tool('create_folder', { parentId: collectionId, name: `Batch ${i}` }));
    const [r, w] = await Promise.all([Promise.all(reads), Promise.all(writes)]);
    assert.ok(r.every((x) => x.id === requestId && x.authBasicPassword === ''));
    noSecret('the reads', r);
    const orders = w.map((x) => x.sortOrder).sort((a, b) => a - b);
    assert.deepEqual(orders, [...new Set(orders)]);
    const folder = await tool('get_folder', { nodeId: collectionId });
    assert.equal(folder.children.filter((c) => c.name.startsWith('Batch ')).length, 20);
    assert.deepEqual(s.page.errors, []);
  });
});
