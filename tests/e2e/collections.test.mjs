// Collections and environments in the real program's browser shell, signed
// in through the account stand-ins: a collection with a folder and three
// requests built in the tree, renamed, rearranged by dragging, duplicated and
// partly deleted, all of it still there after a reload; an environment with a
// secret made in its editor, chosen, completed and peeked in the URL field,
// and used by a send to a loopback server. Screenshots of both themes (it starts dark) go to
// artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openSignedIn, shownPane, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('collections and environments', { skip: skip ?? false }, () => {
  let session;
  let page;
  let server;
  let host;
  const seen = [];

  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const row = (name) => tree().getByRole('treeitem').filter({ hasText: new RegExp(`^(GET|POST)?${name}$`) });
  const rowNames = async () =>
    (await tree().getByRole('treeitem').evaluateAll((els) => els.map((e) => [Number(e.getAttribute('aria-level')), e.innerText.replace(/\s+/g, ' ').trim()])));
  const menuOn = async (name, entry) => {
    await row(name).click({ button: 'right' });
    await page.getByRole('menuitem', { name: entry, exact: true }).click();
  };
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    server = createServer((req, res) => {
      seen.push({ url: req.url, auth: req.headers.authorization ?? null });
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ ok: true, url: req.url }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    host = `127.0.0.1:${server.address().port}`;
    session = await openSignedIn();
    page = session.page;
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    await page.setViewportSize({ width: 1400, height: 860 });
  });

  after(async () => {
    await session?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('builds a collection in the tree, reorganises it, and finds it again after a reload', async () => {
    await module('Collections');
    await page.getByText('No collections yet. Use New → New collection.').waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'New collection' }).click();
    await row('New Collection').waitFor();
    await page.getByRole('button', { name: 'New folder' }).click();
    // The folder went into the collection, which opened to show it.
    await row('New Folder').waitFor();
    assert.equal(await row('New Folder').getAttribute('aria-level'), '2');

    // Three requests, each saved into the collection with Ctrl+S and the folder picker.
    for (const path of ['users', 'orders', 'health']) {
      await page.getByRole('button', { name: 'New request' }).click();
      await shownPane(page).getByLabel('URL', { exact: true }).fill(`http://${host}/${path}`);
      await page.keyboard.press('Control+s');
      const dialog = page.getByRole('dialog', { name: 'Save to collection' });
      await dialog.waitFor({ timeout: 15000 });
      await dialog.getByRole('option', { name: 'New Collection' }).click();
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'hidden' });
    }
    await waitUntil('three requests in the tree', async () => (await tree().getByRole('treeitem', { level: 2 }).count()) === 4, 5000);

    // Rename the first request through the menu.
    const first = tree().getByRole('treeitem', { level: 2 }).nth(1);
    await first.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename', exact: true }).click();
    const rename = page.getByRole('dialog', { name: 'Rename' });
    // The field opens with the old name selected: typing replaces it.
    await rename.getByLabel('Name').pressSequentially('List users');
    await rename.getByLabel('Name').press('Enter');
    await row('List users').waitFor();

    // Drag it into the folder (the lower part of a folder row drops inside).
    const target = await row('New Folder').boundingBox();
    await row('List users').dragTo(row('New Folder'), { targetPosition: { x: 40, y: target.height * 0.8 } });
    await waitUntil('the request inside the folder', async () => (await row('List users').getAttribute('aria-level')) === '3', 5000);

    // Duplicate it next to itself, then copy the original's method and URL.
    await menuOn('List users', 'Duplicate');
    await row('List users \\(copy\\)').waitFor();
    await menuOn('List users', 'Copy');
    await page.getByText('Copied to the clipboard').waitFor();

    // Open a request, edit it, and let the autosave write it.
    await row('New Request').first().click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`http://${host}/orders?page=2`);
    await page.screenshot({ path: join(ARTIFACTS, 'collections-tree-dark.png') });

    // Delete the folder: the question counts what goes with it.
    await menuOn('New Folder', 'Delete');
    const confirm = page.getByRole('dialog', { name: 'Delete folder' });
    assert.match(await confirm.innerText(), /Delete New Folder with everything inside it \(2 items\)\?/);
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await confirm.waitFor({ state: 'hidden' });
    // The dialog's closing leaves the tree hidden from the accessibility tree for a moment.
    const before = await waitUntil(
      'the folder gone',
      async () => {
        const names = await rowNames();
        return JSON.stringify(names.map(([level]) => level)) === '[1,2,2]' ? names : null;
      },
      5000,
    );

    // The reload comes once the program's item store holds the tree as it is
    // shown (the collection and its two requests, the folder's gone) and the
    // edited URL: what the page reads back is then what the program kept.
    const stored = () =>
      page.evaluate(async () => {
        const b = window.__BREVANE__;
        const accountId = JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId;
        const items = [];
        for (const w of await b.invoke('load_workspaces', { accountId })) items.push(...(await b.invoke('load_items', { workspaceId: w.id })));
        return items.map((i) => ({ id: i.id, parentId: i.parentId, kind: i.kind, name: i.name, url: i.data?.url ?? null }));
      });
    let kept = [];
    await waitUntil('the edits written to the program', async () => {
      kept = await stored();
      const requests = kept.filter((i) => i.kind !== 'folder');
      return kept.length === 3 && requests.length === 2 && requests.every((i) => i.name === 'New Request') && requests.some((i) => i.url === `http://${host}/orders?page=2`);
    }).catch((err) => {
      throw new Error(`${err.message}: the program holds ${JSON.stringify(kept)}`);
    });
    await page.reload();
    await module('Collections');
    await row('New Collection').waitFor({ timeout: 15000 });
    if ((await row('New Request').count()) === 0) await row('New Collection').getByRole('button', { name: 'Expand' }).click();
    let seenRows = [];
    await waitUntil('the tree as it was left', async () => JSON.stringify((seenRows = await rowNames())) === JSON.stringify(before), 10000).catch(
      async (err) => {
        const stored = await page.evaluate(() => {
          const keys = Object.keys(localStorage).filter((k) => /collections|ui/i.test(k));
          return Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)]));
        });
        throw new Error(`${err.message}: wanted ${JSON.stringify(before)}, saw ${JSON.stringify(seenRows)}\nstored: ${JSON.stringify(stored)}`);
      },
    );
    await row('New Request').first().click();
    assert.equal(await shownPane(page).getByLabel('URL', { exact: true }).inputValue(), `http://${host}/orders?page=2`);
    assert.deepEqual(page.errors, []);
  });

  it('edits an environment, chooses it, and resolves its variables in the URL and the send', async () => {
    await module('Environments');
    await page.getByRole('button', { name: 'New environment' }).click();
    const editor = shownPane(page).getByTestId('environment-editor');
    await editor.waitFor({ timeout: 15000 });
    await editor.getByLabel('Environment name').fill('Local');
    // Typing into the empty last row makes it a row of its own and a new empty row follows.
    await editor.getByLabel('Variable name').nth(0).fill('host');
    await editor.getByLabel('Variable value').nth(0).fill(host);
    await editor.getByLabel('Variable name').nth(1).fill('token');
    await editor.getByLabel('Mark as secret').nth(1).check();
    await editor.getByLabel('Variable value').nth(1).fill('s3cret-value');
    assert.equal(await editor.getByLabel('Variable name').count(), 3);
    await editor.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Local' }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'collections-environment-dark.png') });

    // Choose it in the tab bar.
    await page.getByRole('button', { name: 'Select environment' }).click();
    await page.getByRole('menuitem', { name: 'Local' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByLabel('Active environment').waitFor();

    // A request tab: typing "{{" offers the environment's names, Enter inserts one.
    await page.getByRole('button', { name: 'New request' }).click();
    const url = shownPane(page).getByLabel('URL', { exact: true });
    await url.click();
    await url.pressSequentially('http://{{ho');
    const list = page.getByRole('listbox', { name: 'Variable suggestions' });
    await list.getByRole('option', { name: /^host/ }).waitFor({ timeout: 15000 });
    await url.press('Enter');
    await url.pressSequentially('/echo');
    assert.equal(await url.inputValue(), 'http://{{host}}/echo');
    await page.keyboard.press('End');

    // Hovering the reference opens the peek with its scope and value.
    const ref = page.locator('[data-var-name="host"]').first();
    assert.equal(await ref.getAttribute('data-var-class'), 'resolved');
    const box = await ref.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const peek = page.getByTestId('variable-peek');
    await peek.waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId('variable-peek-scope').innerText(), 'Environment · Local');
    assert.equal(await peek.getByLabel('Value').first().inputValue(), host);
    await page.screenshot({ path: join(ARTIFACTS, 'collections-peek-dark.png') });
    await page.mouse.move(5, 5);
    await peek.waitFor({ state: 'hidden', timeout: 15000 });

    // The send resolves both, the secret included.
    await page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name: 'Headers' }).click();
    const headerKey = page.getByRole('table', { name: 'HEADERS' }).getByLabel('HEADERS key').last();
    await headerKey.fill('Authorization');
    await page.getByRole('table', { name: 'HEADERS' }).getByLabel('HEADERS value').first().fill('Bearer {{token}}');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the echo', () => seen.find((s) => s.url === '/echo'), 15000);
    assert.equal(seen.find((s) => s.url === '/echo').auth, 'Bearer s3cret-value');
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 10000);

    // An unknown name is drawn as unresolved.
    await url.fill('http://{{nowhere}}/x');
    assert.equal(await page.locator('[data-var-name="nowhere"]').first().getAttribute('data-var-class'), 'unresolved');
    assert.deepEqual(page.errors, []);
  });

  it('looks finished in the light theme too', async () => {
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('theme');
    await page.keyboard.press('Enter');
    await shownPane(page).getByLabel('URL', { exact: true }).fill('http://{{host}}/echo');
    await page.screenshot({ path: join(ARTIFACTS, 'collections-request-light.png') });
    await module('Environments');
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Local' }).click();
    await shownPane(page).getByTestId('environment-editor').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'collections-environment-light.png') });
    await module('Collections');
    await page.screenshot({ path: join(ARTIFACTS, 'collections-tree-light.png') });
  });
});
