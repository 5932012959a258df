// Mock servers in the real program's browser shell: a mock made from a
// collection, started on a free loopback port and called with curl; its
// request log; its script changed and hot-reloaded, then broken, the failure
// showing as a 500 in the log. Screenshots of the Mock Server panel in both
// themes go to artifacts/. The sidebar's list copies, renames and
// duplicates a mock, and what it did survives a reload of the page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BIN, CHROMIUM, fillEditor, freePort, missing, openWorkbench, pasteIntoEditor, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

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
  // Hidden tabs stay mounted: the panel is the one shown.
  const panel = () => shownPane(page).getByTestId('mock-panel').filter({ visible: true });
  const logRows = () => shownPane(page).getByTestId('mock-log-row');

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
    await page.getByRole('list', { name: 'Mocks' }).getByText('New Collection Mock').waitFor();

    const port = await freePort();
    await page.getByRole('button', { name: 'Configure' }).click();
    await page.getByText('Takes effect on next start/restart').waitFor();
    const portField = page.getByLabel('Preferred port');
    await portField.fill(String(port));
    await portField.blur();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });
    await page.getByRole('button', { name: 'Configure' }).click();
    const base = `http://localhost:${port}`;
    assert.equal(await shownPane(page).getByTestId('mock-url').innerText(), `localhost:${port}`);

    // The generated script serves examples only, and the collection has none.
    const missed = await curl(`${base}/orders`);
    assert.equal(missed.status, 404);
    await logRows().filter({ hasText: '/orders' }).filter({ hasText: '404' }).waitFor({ timeout: 10000 });

    // A route added to the script answers once saved: the running mock reloads it.
    const script = "brevane.mock.on('GET', '/hello/:name', (req, res) => res.json({ hi: req.params.name, n: (brevane.state.get('n') ?? 0) }));\nbrevane.mock.auto();\n";
    await fillEditor(page, 'Scenario script', script);
    await shownPane(page).getByTestId('script-save-state').filter({ hasText: 'Unsaved changes' }).waitFor();
    await page.keyboard.press('Control+s');
    await shownPane(page).getByTestId('script-save-state').filter({ hasText: 'Saved' }).waitFor();
    let hello;
    await waitUntil('the reloaded route', async () => (hello = await curl(`${base}/hello/ada`)).status === 200, 10000);
    assert.deepEqual(JSON.parse(hello.body), { hi: 'ada', n: 0 });
    // The row of the answer that came back 200: the calls before the reload
    // took effect left 404 rows for the same path, and the newest row's
    // event may reach the page after the answer reached curl.
    const row = logRows().filter({ hasText: '/hello/ada' }).filter({ has: page.getByText('200', { exact: true }) }).first();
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
    // The status cell, not any text with 500 in it (a time or a duration can hold it).
    const failed = logRows().filter({ has: page.getByText('500', { exact: true }) }).first();
    await failed.waitFor({ timeout: 10000 });
    await failed.click();
    await failed.getByText(/script-error/).waitFor();
    await themeShot(page, ARTIFACTS, 'mock-panel-error');

    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Stopped' }).waitFor({ timeout: 10000 });
    await assert.rejects(run('curl', ['-sf', `${base}/hello/ada`]));
    assert.deepEqual(page.errors, []);
  });

  it('turns pm. into brevane. in a pasted script, as one edit that one undo takes back', async () => {
    const lines = panel().locator('.monaco-editor .view-lines').first();
    const shown = async () => (await lines.innerText()).replace(/\u00a0/g, ' ');
    const paste = (text) => pasteIntoEditor(page, 'Scenario script', text);
    const before = await shown();
    await paste("pm.mock.on('GET', '/p', (req, res) => res.json(pm.state.get('n')));");
    await waitUntil('the converted paste', async () => (await shown()) === "brevane.mock.on('GET', '/p', (req, res) => res.json(brevane.state.get('n')));", 5000);
    await page.keyboard.press('Control+z');
    await waitUntil('the script before the paste', async () => (await shown()) === before, 5000);
    // Text without the script object is the editor's own paste, unchanged.
    await paste('const v = npm.version;');
    await waitUntil('the plain paste', async () => (await shown()) === 'const v = npm.version;', 5000);
    await page.keyboard.press('Control+z');
    await waitUntil('the script before the plain paste', async () => (await shown()) === before, 5000);
    await shownPane(page).getByTestId('script-save-state').filter({ hasText: 'Saved' }).waitFor();
  });

  it('marks a mock whose port was taken, and opens a request against it', async () => {
    const taken = createServer();
    await new Promise((r) => taken.listen(0, '127.0.0.1', r));
    const busy = taken.address().port;
    try {
      await page.getByRole('button', { name: 'Configure' }).click();
      await page.getByText('Resolved into brevane.variables on next start').waitFor();
      const portField = page.getByLabel('Preferred port');
      await portField.fill(String(busy));
      await portField.blur();
      await page.getByRole('button', { name: 'Start', exact: true }).click();
      await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });
      const url = `http://${await shownPane(page).getByTestId('mock-url').innerText()}`;
      assert.notEqual(url, `http://localhost:${busy}`);
      await page.getByText('(fallback port)').hover();
      await page.getByRole('tooltip', { name: `Port ${busy} was busy` }).waitFor();
      await page.mouse.move(5, 400);
      await page.getByRole('tooltip').waitFor({ state: 'hidden' });
      await themeShot(page, ARTIFACTS, 'mock-panel-fallback');
      await toggleTheme(page);
      await themeShot(page, ARTIFACTS, 'mock-panel-fallback');
      await toggleTheme(page);

      await page.getByRole('button', { name: 'Open a request against this mock' }).click();
      await page.getByRole('tab', { name: /New Collection Mock request/ }).waitFor();
      assert.equal(await shownPane(page).getByLabel('URL', { exact: true }).inputValue(), url);
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await shownPane(page).getByTestId('response-status').filter({ hasText: '404' }).waitFor({ timeout: 10000 });
    } finally {
      taken.close();
    }
  });

  it('copies, renames and duplicates a mock from the sidebar, and renames a scenario', async () => {
    const list = page.getByRole('list', { name: 'Mocks' });
    const row = (name) => list.getByRole('listitem').filter({ has: page.getByText(name, { exact: true }) });
    const openMenu = async (name) => {
      await row(name).hover();
      await row(name).getByRole('button', { name: 'Mock actions' }).click();
      await page.getByRole('menu').waitFor();
    };
    const actions = async (name, item) => {
      await openMenu(name);
      await page.getByRole('menuitem', { name: item, exact: true }).click();
    };
    const tabs = () => page.getByRole('tab', { name: /Mock|Orders/ }).allInnerTexts();
    await module('Mocks');
    await row('New Collection Mock').click();
    await panel().getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor();
    const url = `http://${await panel().getByTestId('mock-url').innerText()}`;

    // The running mock's local URL goes to the clipboard, and answers there.
    await actions('New Collection Mock', 'Copy URL');
    await waitUntil('the URL on the clipboard', async () => (await page.evaluate(() => window.__BREVANE__.invoke('plugin:clipboard-manager|read_text', {}))) === url, 5000);
    assert.equal((await curl(`${url}/hello/ada`)).status, 500);

    // A double click renames in place; the panel's field and the tab follow.
    await row('New Collection Mock').dblclick();
    const field = list.getByRole('textbox', { name: 'Mock name' });
    await field.fill('Orders API');
    await field.press('Enter');
    await row('Orders API').waitFor();
    const tabText = await page.getByRole('tab', { name: /Orders API/ }).innerText();
    assert.equal(await panel().getByRole('textbox', { name: 'Mock name' }).inputValue(), 'Orders API');

    // "Rename" in the menu leaves the whole name selected in a focused field, once the menu has gone; Escape keeps the old name.
    const renameFromMenu = async (name) => {
      await actions(name, 'Rename');
      await field.waitFor();
      await page.getByRole('menu').waitFor({ state: 'detached' });
      const shown = await field.evaluate((el) => [el === document.activeElement, el.selectionStart, el.selectionEnd, el.value.length]);
      assert.deepEqual(shown, [true, 0, name.length, name.length]);
    };
    await renameFromMenu('Orders API');
    await page.keyboard.type('Discarded');
    await page.keyboard.press('Escape');
    await row('Orders API').waitFor();
    await renameFromMenu('Orders API');
    await page.keyboard.type('Orders');
    await page.keyboard.press('Enter');
    await row('Orders').waitFor();
    await waitUntil('the tab renamed', async () => (await tabs()).includes(tabText.replace('Orders API', 'Orders')), 5000);

    // A scenario renamed in place keeps its new name.
    await panel().getByRole('button', { name: 'default', exact: true }).dblclick();
    await panel().getByRole('textbox', { name: 'Scenario name' }).fill('broken');
    await page.keyboard.press('Enter');
    await panel().getByRole('button', { name: 'broken', exact: true }).waitFor();

    // A duplicate opens no tab, is stopped, and serves the copied scenario once started.
    const before = await tabs();
    await actions('Orders', 'Duplicate');
    await row('Orders copy').waitFor();
    assert.deepEqual(await tabs(), before);
    for (let i = 0; i < 2; i++) {
      await openMenu('Orders');
      await themeShot(page, ARTIFACTS, 'mock-sidebar');
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await toggleTheme(page);
    }
    await row('Orders copy').click();
    await page.getByRole('tab', { name: /Orders copy/ }).waitFor();
    assert.equal(await panel().getByRole('textbox', { name: 'Mock name' }).inputValue(), 'Orders copy');
    await panel().getByRole('button', { name: 'broken', exact: true }).waitFor();
    await panel().getByRole('button', { name: 'Start', exact: true }).click();
    await panel().getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });
    const copyUrl = `http://${await panel().getByTestId('mock-url').innerText()}`;
    assert.notEqual(copyUrl, url);
    const copied = await curl(`${copyUrl}/hello/ada`);
    assert.deepEqual([copied.status, JSON.parse(copied.body).error], [500, 'script-error']);
    await panel().getByRole('button', { name: 'Stop', exact: true }).click();
    await panel().getByTestId('mock-status').filter({ hasText: 'Stopped' }).waitFor({ timeout: 10000 });

    // What the list did was stored: after a reload both mocks and the copied scenario's name are there.
    await page.reload();
    await module('Mocks');
    await row('Orders').waitFor({ timeout: 20000 });
    await row('Orders copy').click();
    await panel().getByRole('button', { name: 'broken', exact: true }).waitFor();
    assert.deepEqual(page.errors, []);
  });
});
