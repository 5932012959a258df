// Publishing a workspace after a large import: 1,500 new items wait in the
// Publish dialog. The list draws only the rows in view, its last row is
// reached with the mouse wheel, the message is typed key by key, and the
// publish brings every item to the team server. Screenshots of the dialog in
// both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { BIN, CHROMIUM, WORKBENCH, missing, pageInvoke as invoke, themeShot, waitUntil } from './support.mjs';
import { accountWorkspaces, startSignedInInstance } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const REQUESTS = 1500;

describe('publishing a large change set', { skip: skip ?? false }, () => {
  let stand;
  let home;
  const cleanups = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-publish-many-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    await rm(home, { recursive: true, force: true });
  });

  const itemsOnServer = () => stand.team.syncStore.db.prepare("SELECT COUNT(*) AS n FROM entities WHERE entity_type = 'item'").get().n;

  async function openPublish(page) {
    await page.getByRole('button', { name: 'Publish', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Publish changes' });
    const count = dialog.getByText(/^Will be published \(/);
    await count.waitFor({ timeout: 60000 });
    assert.equal(await count.innerText(), `Will be published (${REQUESTS + 1})`);
    return dialog;
  }

  it('lists them all, draws the rows in view and publishes every one', { timeout: 300000 }, async () => {
    const { page } = await startSignedInInstance({ home, stand, label: 'a', cleanups, viewport: { width: 1400, height: 900 } });
    // The workspace's first sync publishes what it holds: the items come after it, as an import would.
    let workspace;
    await waitUntil('the first sync of the account\'s workspace', async () => {
      [workspace] = await accountWorkspaces(page);
      const link = workspace && (await invoke(page, 'get_settings', { key: `sync_link_${workspace.id}` }));
      return link && (await invoke(page, 'get_settings', { key: `sync_cursor_${link}` })) !== null;
    }, 30000);
    const items = [{ id: 'big-root', workspaceId: workspace.id, parentId: null, kind: 'folder', name: 'Company API', sortOrder: 0, data: {} }];
    for (let i = 0; i < REQUESTS; i++) {
      items.push({ id: `big-${i}`, workspaceId: workspace.id, parentId: 'big-root', kind: 'http', name: `Request ${i}`, sortOrder: i, data: { method: 'GET', url: `http://127.0.0.1:9/items/${i}` } });
    }
    await invoke(page, 'save_items', { args: items });

    let dialog = await openPublish(page);
    const list = dialog.getByTestId('publish-list');
    const drawn = () => list.getByText(/^Request \d+$/).count();
    assert.ok((await drawn()) < 40, `${await drawn()} rows drawn for ${REQUESTS + 1} changes`);
    await list.hover();
    await waitUntil('the last change in view', async () => {
      await page.mouse.wheel(0, 20000);
      return list.getByText(`Request ${REQUESTS - 1}`, { exact: true }).isVisible();
    }, 20000);
    assert.ok((await drawn()) < 40, `${await drawn()} rows drawn once scrolled`);
    const theme = await themeShot(page, ARTIFACTS, 'publish-many');

    await dialog.getByRole('button', { name: 'Close' }).click();
    await page.evaluate((t) => localStorage.setItem('brevane-theme', t), theme === 'dark' ? 'light' : 'dark');
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    dialog = await openPublish(page);
    await themeShot(page, ARTIFACTS, 'publish-many');

    const message = 'Import the company collection';
    await dialog.getByLabel('What changed and why').pressSequentially(message);
    assert.equal(await dialog.getByLabel('What changed and why').inputValue(), message);
    await dialog.getByRole('button', { name: `Publish (${REQUESTS + 1})` }).click();
    await dialog.waitFor({ state: 'hidden', timeout: 120000 });
    assert.equal(itemsOnServer(), REQUESTS + 1);
    assert.deepEqual(await invoke(page, 'changelog_unpublished', { workspaceId: workspace.id }), []);
  });
});
