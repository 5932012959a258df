// Mock servers in the real program's browser shell: a mock made from a
// collection, started on a free loopback port and called with curl; its
// request log; its script changed and hot-reloaded, then broken, the failure
// showing as a 500 in the log. Screenshots of the Mock Server panel in both
// themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BIN, CHROMIUM, fillEditor, freePort, missing, openWorkbench, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const run = promisify(execFile);

async function curl(url) {
  const { stdout } = await run('curl', ['-s', '-w', '\n%{http_code}', url]);
  const i = stdout.lastIndexOf('\n');
  return { body: stdout.slice(0, i), status: Number(stdout.slice(i + 1)) };
}

describe('mock servers', { skip: skip ?? false }, () => {
  let session;
  let page;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    session = await openWorkbench({ name: 'mocks' });
    page = session.page;
  });
  after(async () => {
    if (page) {
      const ids = await page.evaluate(() => 0).catch(() => 0);
      void ids;
    }
    await session?.close();
  });

  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const panel = () => page.getByTestId('mock-panel');
  const logRows = () => page.getByTestId('mock-log-row');

  it('makes a mock from a collection, serves it, logs it, reloads and reports a broken script', async () => {
    await module('Collections');
    await page.getByRole('button', { name: 'New collection' }).click();
    const tree = page.getByRole('tree', { name: 'Collections' });
    const collection = tree.getByRole('treeitem').filter({ hasText: /^New Collection$/ });
    await collection.waitFor();
    await collection.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Mock this collection', exact: true }).click();

    await panel().waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Mock name' }).inputValue(), 'New Collection Mock');
    // The sidebar switched to the mock list, which names the new mock.
    await page.getByRole('list', { name: 'Mock servers' }).getByText('New Collection Mock').waitFor();

    const port = await freePort();
    const portField = page.getByLabel('Preferred port');
    await portField.fill(String(port));
    await portField.blur();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });
    const base = `http://127.0.0.1:${port}`;
    assert.equal(await page.getByTestId('mock-url').innerText(), base);

    // The generated script serves examples only, and the collection has none.
    const missed = await curl(`${base}/orders`);
    assert.equal(missed.status, 404);
    await logRows().filter({ hasText: '/orders' }).filter({ hasText: '404' }).waitFor({ timeout: 10000 });

    // A route added to the script answers once saved: the running mock reloads it.
    const script = "brevane.mock.on('GET', '/hello/:name', (req, res) => res.json({ hi: req.params.name, n: (brevane.state.get('n') ?? 0) }));\nbrevane.mock.auto();\n";
    await fillEditor(page, 'Scenario script', script);
    await page.getByTestId('script-save-state').filter({ hasText: 'Unsaved changes' }).waitFor();
    await page.keyboard.press('Control+s');
    await page.getByTestId('script-save-state').filter({ hasText: 'Saved' }).waitFor();
    let hello;
    await waitUntil('the reloaded route', async () => (hello = await curl(`${base}/hello/ada`)).status === 200, 10000);
    assert.deepEqual(JSON.parse(hello.body), { hi: 'ada', n: 0 });
    const row = logRows().filter({ hasText: '/hello/ada' }).first();
    await row.waitFor({ timeout: 10000 });
    await row.click();
    await row.getByText('Response: {"content-type":"application/json"}').waitFor();
    await row.getByRole('button', { name: 'Save as example' }).waitFor();

    await themeShot(page, ARTIFACTS, 'mock-panel');
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'mock-panel');
    await toggleTheme(page);

    // A handler that fails answers 500, and the log says why.
    await fillEditor(page, 'Scenario script', "brevane.mock.on('GET', '/hello/:name', (req, res) => res.json(missingThing.name));\n");
    await page.keyboard.press('Control+s');
    let broken;
    await waitUntil('the broken script', async () => (broken = await curl(`${base}/hello/ada`)).status === 500, 10000).catch(async (e) => {
      await page.screenshot({ path: join(ARTIFACTS, 'mock-panel-broken-failure.png') });
      throw e;
    });
    assert.deepEqual(JSON.parse(broken.body), { error: 'script-error', message: "ReferenceError: 'missingThing' is not defined" });
    const failed = logRows().filter({ hasText: '500' }).first();
    await failed.waitFor({ timeout: 10000 });
    await failed.click();
    await failed.getByText(/script-error/).waitFor();
    await themeShot(page, ARTIFACTS, 'mock-panel-error');

    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByTestId('mock-status').filter({ hasText: 'Stopped' }).waitFor({ timeout: 10000 });
    await assert.rejects(run('curl', ['-sf', `${base}/hello/ada`]));
    assert.deepEqual(page.errors, []);
  });

  it('marks a mock whose port was taken, and opens a request against it', async () => {
    const taken = createServer();
    await new Promise((r) => taken.listen(0, '127.0.0.1', r));
    const busy = taken.address().port;
    try {
      const portField = page.getByLabel('Preferred port');
      await portField.fill(String(busy));
      await portField.blur();
      await page.getByRole('button', { name: 'Start', exact: true }).click();
      await page.getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });
      const url = await page.getByTestId('mock-url').innerText();
      assert.notEqual(url, `http://127.0.0.1:${busy}`);
      await page.getByText('(fallback port)').hover();
      await page.getByRole('tooltip', { name: `Port ${busy} was busy` }).waitFor();
      await page.getByRole('button', { name: 'Configure' }).click();
      await page.getByText('Resolved into brevane.variables on next start').waitFor();
      await page.mouse.move(5, 400);
      await page.getByRole('tooltip').waitFor({ state: 'hidden' });
      await themeShot(page, ARTIFACTS, 'mock-panel-fallback');
      await toggleTheme(page);
      await themeShot(page, ARTIFACTS, 'mock-panel-fallback');
      await toggleTheme(page);

      await page.getByRole('button', { name: 'Open a request against this mock' }).click();
      await page.getByRole('tab', { name: /New Collection Mock request/ }).waitFor();
      assert.equal(await page.getByLabel('URL', { exact: true }).inputValue(), url);
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await page.getByTestId('response-status').filter({ hasText: '404' }).waitFor({ timeout: 10000 });
    } finally {
      taken.close();
    }
  });
});
