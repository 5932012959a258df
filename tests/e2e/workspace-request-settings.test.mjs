// Workspace request settings: "Request settings…" in the Workspaces tab opens
// the workspace's dialog, where a timeout of 1 s is set and kept. A request to
// a server that answers after 3 s then times out, and its Settings tab names
// the workspace the value comes from; once its collection sets a longer
// timeout of its own, the same request gets its answer. Screenshots of the
// dialog in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, pageInvoke, pageTheme, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('workspace request settings', { skip: skip ?? false }, () => {
  let session;
  let page;
  let server;
  let base;
  const answered = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    // Answers every request 3 s after it arrived.
    server = createServer((req, res) => {
      const timer = setTimeout(() => {
        answered.push(req.url);
        res.writeHead(200, { 'content-type': 'text/plain' }).end('slow answer');
      }, 3000);
      req.on('close', () => res.writableEnded || clearTimeout(timer));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    session = await openWorkbench({ name: 'workspace-settings' });
    page = session.page;
  });
  after(async () => {
    await session?.close();
    server?.closeAllConnections();
    server?.close();
  });

  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const timeoutField = (scope) => scope.getByRole('textbox', { name: 'Request timeout' });
  async function setTimeoutIn(scope, ms) {
    await timeoutField(scope).fill(String(ms));
    await timeoutField(scope).press('Enter');
  }
  const openRequestTab = () => page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab').filter({ hasText: 'New Request' }).first().click();
  const status = () => shownPane(page).getByTestId('response-status').textContent().catch(() => '');

  it('saves a workspace timeout that every send of the workspace takes, unless a collection sets its own', { timeout: 120000 }, async () => {
    await page.getByTestId('workspace-switcher').click();
    await page.getByRole('menu').getByText('View all workspaces').click();
    const row = shownPane(page).getByTestId('workspace-row').first();
    const name = (await row.locator('> *').first().innerText()).split('\n')[0].trim();
    await row.getByRole('button', { name: 'Request settings…' }).click();
    const dialog = page.getByRole('dialog', { name: `Request settings \u2014 ${name}` });
    await dialog.waitFor();
    const nav = dialog.getByRole('navigation', { name: 'Request types' });
    for (const kind of ['HTTP Request', 'GraphQL Request', 'gRPC Request', 'WebSocket Connection', 'MQTT Connection']) await nav.getByText(kind, { exact: true }).waitFor();
    await dialog.getByText('Defaults for every request of this type in the workspace. Collections, folders and requests can override them.').waitFor();
    await setTimeoutIn(dialog, 1000);
    await nav.getByLabel('1 setting set here').waitFor();
    const stored = async () => {
      const ws = (await pageInvoke(page, 'load_workspaces', { accountId: await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId) })).find((w) => w.name === name);
      return ws?.settings ? JSON.parse(ws.settings) : null;
    };
    await waitUntil('the saved workspace settings', async () => (await stored())?.http?.timeoutMs === 1000, 10000);

    // Both themes; then closed and opened again, it shows the saved value.
    const first = await themeShot(page, ARTIFACTS, 'workspace-request-settings');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await toggleTheme(page);
    await waitUntil('the other theme', async () => (await pageTheme(page)) !== first, 5000);
    await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    await row.getByRole('button', { name: 'Request settings…' }).click();
    await dialog.waitFor();
    assert.equal(await timeoutField(dialog).inputValue(), '1000');
    await themeShot(page, ARTIFACTS, 'workspace-request-settings');
    await dialog.getByRole('button', { name: 'Close' }).click();

    // A request of the workspace, in a collection, to the slow server.
    await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Collections', exact: true }).click();
    await page.getByRole('button', { name: 'New collection' }).click();
    await tree().getByRole('treeitem').filter({ hasText: 'New Collection' }).waitFor();
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/slow`);
    await page.keyboard.press('Control+s');
    const saveTo = page.getByRole('dialog', { name: 'Save to collection' });
    await saveTo.getByRole('option', { name: 'New Collection' }).click();
    await saveTo.getByRole('button', { name: 'Save' }).click();
    await saveTo.waitFor({ state: 'hidden' });

    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Request failed').waitFor({ timeout: 10000 });
    assert.match(await page.getByRole('alert').filter({ hasText: 'Request failed' }).innerText(), /time/i);
    assert.equal(answered.length, 0, 'the send gave up before the server answered');
    await page.getByRole('tab', { name: 'Settings', exact: true }).click();
    await shownPane(page).getByTestId('request-settings').getByText(`Inherited from Workspace "${name}"`).waitFor();
    assert.equal(await timeoutField(shownPane(page).getByTestId('request-settings')).inputValue(), '1000');

    // The collection's own timeout wins over the workspace's.
    await tree().getByText('New Collection', { exact: true }).click();
    const overview = page.getByTestId('collection-overview');
    await overview.getByRole('tab', { name: 'Settings', exact: true }).click();
    const panel = page.getByTestId('folder-settings');
    await panel.getByText(`Inherited from Workspace "${name}"`).first().waitFor();
    await setTimeoutIn(panel, 10000);
    await waitUntil('the collection saved', async () => (await overview.getByText('Saved', { exact: true }).count()) === 1, 10000);
    await openRequestTab();
    await shownPane(page).getByTestId('request-settings').getByText('Inherited from Collection "New Collection"').waitFor();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the slow answer', async () => (await status()) === '200 OK', 15000);
    assert.deepEqual(answered.slice(-1), ['/slow']);
    assert.deepEqual(page.errors, []);
  });
});
