// Request history in the real program's browser shell: the history commands
// through the page's bridge on the real database; GraphQL and gRPC sends to
// real peers reopened from the History module in their own editors after a
// reload; the module with its screenshots in both themes (artifacts/); a
// large answer shown while its history write is held, and stored whole.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, fillEditor, missing, openWorkbench, shownPane, themeShot, waitUntil } from './support.mjs';
import { SHOP_PROTO, startGraphql, startGrpcWeb } from './peers.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// About 3 MB of JSON: the body view lays it out off the page's thread.
const LARGE = JSON.stringify({ items: Array.from({ length: 60000 }, (_, i) => ({ id: i, name: `item ${i}`, ok: i % 2 === 0 })) });

describe('history', { skip: skip ?? false }, () => {
  let s;
  const peers = {};
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    peers.graphql = await startGraphql();
    peers.grpc = await startGrpcWeb();
    const large = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(LARGE));
    await new Promise((r) => large.listen(0, '127.0.0.1', r));
    peers.large = { url: `http://127.0.0.1:${large.address().port}/large`, stop: async () => large.close() };
    s = await openWorkbench({ name: 'history', viewport: { width: 1400, height: 860 } });
  });
  after(async () => {
    await s?.close();
    for (const p of Object.values(peers)) await p.stop().catch(() => {});
  });

  const invoke = (cmd, args) =>
    s.page.evaluate(
      ([c, a]) =>
        window.__BREVANE__.invoke(c, a).then(
          (v) => ({ ok: true, v }),
          (e) => ({ ok: false, e: String(e) }),
        ),
      [cmd, args],
    );

  it('keeps sends per workspace, newest first, and refuses bad input without storing it', async () => {
    const sent = await invoke('add_history', {
      args: {
        workspaceId: 'w-e2e',
        method: 'POST',
        url: 'http://127.0.0.1:9/items',
        body: '{"a":1}',
        status: 201,
        responseBody: '{"id":1}',
        elapsedMs: 14,
        responseSize: 8,
        requestHeaders: [{ key: 'content-type', value: 'application/json' }],
        responseHeaders: [{ key: 'location', value: '/items/1' }],
      },
    });
    assert.equal(sent.ok, true, sent.e);
    const failed = await invoke('add_history', {
      args: { workspaceId: 'w-e2e', method: 'GET', url: 'http://127.0.0.1:1/', status: 0, error: 'connection refused' },
    });
    assert.equal(failed.ok, true, failed.e);
    const bad = await invoke('add_history', { args: { workspaceId: 'w-e2e', method: 'GET', url: 'u', elapsedMs: 1.5 } });
    assert.equal(bad.ok, false);
    assert.match(bad.e, /add_history.*expected i64/);

    const listed = await invoke('load_history', { workspaceId: 'w-e2e', limit: null });
    assert.equal(listed.ok, true, listed.e);
    assert.equal(listed.v.length, 2);
    const post = listed.v.find((r) => r.id === sent.v);
    assert.deepEqual(
      post.request_headers.map((h) => [h.key, h.value]),
      [['content-type', 'application/json']],
    );
    assert.equal(post.protocol, 'http');
    assert.equal(listed.v.find((r) => r.id === failed.v).error, 'connection refused');

    assert.equal((await invoke('delete_history', { id: failed.v })).ok, true);
    assert.equal((await invoke('load_history', { workspaceId: 'w-e2e' })).v.length, 1);
    assert.equal((await invoke('clear_history', { workspaceId: 'w-e2e' })).ok, true);
    assert.deepEqual((await invoke('load_history', { workspaceId: 'w-e2e' })).v, []);
  });

  it('shows the History module of the sidebar in both themes', async () => {
    const { page } = s;
    for (const mode of ['light', 'dark']) {
      await page.evaluate((m) => localStorage.setItem('brevane-theme', m), mode);
      await page.reload();
      await page.locator(WORKBENCH).waitFor();
      await page.getByRole('button', { name: 'History', exact: true }).click();
      await page.getByText('No history yet.').waitFor();
      await page.getByText('Recent', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Clear', exact: true }).count(), 0);
      await page.screenshot({ path: join(ARTIFACTS, `history-sidebar-${mode}.png`) });
    }
  });
  it('reopens GraphQL and gRPC sends in their own editors, also after a reload', async () => {
    const { page } = s;
    const newTab = async (label) => {
      await page.getByRole('button', { name: 'New', exact: true }).click();
      await page.getByRole('menuitem', { name: label, exact: true }).click();
    };
    const subTab = (editor, name) => page.getByRole('tablist', { name: editor }).getByRole('tab', { name, exact: true });
    const url = () => shownPane(page).getByLabel('URL', { exact: true });
    // What a code editor shows, as text.
    const editorText = async (label) =>
      (await shownPane(page).getByTestId('code-editor').filter({ has: page.getByRole('textbox', { name: label, exact: true }) }).first().innerText().catch(() => '')).replace(/\u00a0/g, ' ');
    const answered = () => waitUntil('the answer', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);

    await newTab('GraphQL Request');
    await url().fill(peers.graphql.url);
    await fillEditor(page, 'GraphQL query', 'query ($a: String) { books(author: $a) { title } }', { exact: true });
    await subTab('GraphQL editor', 'Variables').click();
    await fillEditor(page, 'GraphQL variables', '{"a":"Austen"}', { exact: true });
    await shownPane(page).getByTestId('request-panel').getByRole('button', { name: 'Send', exact: true }).first().click();
    await answered();

    await newTab('gRPC Request');
    await url().fill(peers.grpc.url);
    await subTab('gRPC editor', 'Proto').click();
    await fillEditor(page, 'Proto definition', SHOP_PROTO, { exact: true });
    await subTab('gRPC editor', 'Message').click();
    await fillEditor(page, 'gRPC message', '{"id":"7"}', { exact: true });
    await page.getByRole('button', { name: 'Invoke', exact: true }).click();
    await answered();

    // From the store, not from memory: close the tabs and load the page again.
    await page.evaluate(() => localStorage.setItem('brevane-theme', 'dark'));
    await page.reload();
    await page.locator(WORKBENCH).waitFor();
    await page.getByRole('button', { name: 'History', exact: true }).click();
    const entry = (text) => page.getByTestId('history-entry').filter({ hasText: text });
    await entry(peers.graphql.url).waitFor({ timeout: 10000 });
    await entry(`${peers.grpc.url}/shop.Orders/Get`).waitFor();
    for (const mode of ['dark', 'light']) {
      if (mode === 'light') {
        await page.evaluate(() => localStorage.setItem('brevane-theme', 'light'));
        await page.reload();
        await page.locator(WORKBENCH).waitFor();
        await page.getByRole('button', { name: 'History', exact: true }).click();
        await entry(peers.graphql.url).waitFor({ timeout: 10000 });
      }
      assert.equal(await themeShot(page, ARTIFACTS, 'history-entries'), mode);
    }

    await entry(peers.graphql.url).click();
    await subTab('GraphQL editor', 'Query').waitFor();
    assert.equal(await url().inputValue(), peers.graphql.url);
    await waitUntil('the query', async () => (await editorText('GraphQL query')).includes('books(author: $a)'), 10000);
    await subTab('GraphQL editor', 'Variables').click();
    await waitUntil('the variables', async () => (await editorText('GraphQL variables')).includes('"Austen"'), 10000);
    // Sent again as it stands, it is the same query.
    const before = peers.graphql.received.length;
    await shownPane(page).getByTestId('request-panel').getByRole('button', { name: 'Send', exact: true }).first().click();
    await waitUntil('the second send', () => peers.graphql.received.length > before, 15000);
    assert.deepEqual(peers.graphql.received.at(-1).body.variables, { a: 'Austen' });

    await entry(`${peers.grpc.url}/shop.Orders/Get`).click();
    await subTab('gRPC editor', 'Message').waitFor();
    assert.equal(await url().inputValue(), peers.grpc.url);
    await subTab('gRPC editor', 'Message').click();
    await waitUntil('the message', async () => (await editorText('gRPC message')).includes('"7"'), 10000);
    await page.getByRole('button', { name: 'Invoke', exact: true }).click();
    await waitUntil('the order again', async () => (await shownPane(page).getByTestId('response-body').innerText().catch(() => '')).replace(/\u00a0/g, ' ').includes('"item": "teapot"'), 15000);
    assert.deepEqual(page.errors, []);
  });

  it('shows a large answer while its history write is held, and stores it whole once the write goes on', async () => {
    const { page } = s;
    // The page's history writes wait at the bridge until the test lets them go.
    await page.evaluate(() => {
      const bridge = window.__BREVANE__;
      const invoke = bridge.invoke.bind(bridge);
      window.__held = [];
      bridge.invoke = (cmd, args) =>
        cmd === 'add_history'
          ? new Promise((resolve, reject) => window.__held.push({ args, go: () => invoke(cmd, args).then(resolve, reject) }))
          : invoke(cmd, args);
    });
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(peers.large.url);
    await page.keyboard.press('Control+Enter');
    const body = shownPane(page).getByTestId('large-body');
    await body.locator('[data-row="0"]').waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'History', exact: true }).click();
    await page.getByTestId('history-entry').filter({ hasText: peers.large.url }).waitFor({ timeout: 15000 });
    await page.waitForFunction(() => window.__held.length === 1);
    // Held: the body is drawn, and what the view does with it still works.
    await page.getByRole('button', { name: 'Search' }).click();
    await page.getByLabel('Find in response body').fill('ITEM 59999');
    await page.keyboard.press('Enter');
    await waitUntil('the last item in sight', async () => (await body.innerText()).includes('"name": "item 59999"'), 15000);

    const workspaceId = await page.evaluate(async () => {
      const [held] = window.__held;
      await held.go();
      return held.args.args.workspaceId;
    });
    const rows = await invoke('load_history', { workspaceId, limit: null });
    assert.equal(rows.ok, true, rows.e);
    const row = rows.v.find((r) => r.url === peers.large.url);
    assert.equal(row?.response_body, LARGE);
    assert.equal(row.response_size, LARGE.length);
    await page.reload();
    await page.locator(WORKBENCH).waitFor();
    await page.getByRole('button', { name: 'History', exact: true }).click();
    await page.getByTestId('history-entry').filter({ hasText: peers.large.url }).waitFor({ timeout: 10000 });
    assert.deepEqual(page.errors, []);
  });
});
