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

  // One signed-in instance serves every case; the workspace's first sync publishes what it holds, so the
  // items each case saves come after it, as an import would.
  let instance;
  async function signedIn() {
    if (instance) return instance;
    const { page } = await startSignedInInstance({ home, stand, label: 'a', cleanups, viewport: { width: 1400, height: 900 } });
    let workspace;
    await waitUntil('the first sync of the account\'s workspace', async () => {
      [workspace] = await accountWorkspaces(page);
      const link = workspace && (await invoke(page, 'get_settings', { key: `sync_link_${workspace.id}` }));
      return link && (await invoke(page, 'get_settings', { key: `sync_cursor_${link}` })) !== null;
    }, 30000);
    instance = { page, workspace };
    return instance;
  }
  const setFault = (value) => {
    if (value === null) delete stand.team.faults.map.publish_answer;
    else stand.team.faults.map.publish_answer = value;
  };

  it('lists them all, draws the rows in view and publishes every one', { timeout: 300000 }, async () => {
    const { page, workspace } = await signedIn();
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

  async function saveRequests(page, workspace, prefix, n) {
    const items = [{ id: `${prefix}-root`, workspaceId: workspace.id, parentId: null, kind: 'folder', name: `${prefix} API`, sortOrder: 0, data: {} }];
    for (let i = 0; i < n; i++) {
      items.push({ id: `${prefix}-${i}`, workspaceId: workspace.id, parentId: `${prefix}-root`, kind: 'http', name: `${prefix} ${i}`, sortOrder: i, data: { method: 'GET', url: `http://127.0.0.1:9/${prefix}/${i}` } });
    }
    await invoke(page, 'save_items', { args: items });
  }
  async function startPublish(page, message) {
    await page.getByRole('button', { name: 'Publish', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Publish changes' });
    await dialog.getByText(/^Will be published \([1-9]/).waitFor({ timeout: 30000 });
    await dialog.getByLabel('What changed and why').fill(message);
    await dialog.getByRole('button', { name: /^Publish \(/ }).click();
    return dialog;
  }
  const serverItems = (prefix) =>
    stand.team.syncStore.db.prepare("SELECT version, updated_by FROM entities WHERE entity_type = 'item' AND entity_id LIKE ?").all(`${prefix}-%`);
  const serverDrafts = () => stand.team.syncStore.db.prepare('SELECT COUNT(*) AS n FROM drafts').get().n;
  const publishesNamed = (message) => stand.team.syncStore.db.prepare('SELECT COUNT(*) AS n FROM publishes WHERE message = ?').get(message).n;

  it('a publish whose answer was lost is recognised on retry: no conflicts, nothing published twice', { timeout: 120000 }, async () => {
    const { page, workspace } = await signedIn();
    const N = 30;
    await saveRequests(page, workspace, 'lost', N);
    setFault('drop');
    let dialog;
    try {
      dialog = await startPublish(page, 'Lost answer');
      // The failure is reported and the dialog offers the publish again.
      await dialog.getByRole('button', { name: /^Publish \(/ }).waitFor({ timeout: 30000 });
    } finally {
      setFault(null);
    }
    // The server stored it all the same.
    assert.equal(publishesNamed('Lost answer'), 1);
    assert.equal(serverItems('lost').length, N + 1);

    await dialog.getByRole('button', { name: /^Publish \(/ }).click();
    await dialog.waitFor({ state: 'hidden', timeout: 30000 });
    assert.equal(await page.getByTestId('conflict-dialog').count(), 0, 'no conflict is shown');
    assert.equal(publishesNamed('Lost answer'), 1, 'published once');
    assert.deepEqual([...new Set(serverItems('lost').map((r) => r.version))], [1]);
    assert.equal(serverDrafts(), 0, 'the drafts the retry sent again are gone from the server');
    assert.deepEqual(await invoke(page, 'changelog_unpublished', { workspaceId: workspace.id }), []);
    assert.deepEqual(await invoke(page, 'sync_conflicts_list', { workspaceId: workspace.id, myUserId: 'usr_demo' }), []);
  });

  it('a hung publish is cancelled with Escape or Cancel, the outbox stays, and a later publish sends it', { timeout: 120000 }, async () => {
    const { page, workspace } = await signedIn();
    await saveRequests(page, workspace, 'hung', 3);
    const pending = async () => (await invoke(page, 'changelog_unpublished', { workspaceId: workspace.id })).length;
    const before = await pending();
    setFault('hang');
    try {
      for (const how of ['Escape', 'Cancel']) {
        const hung = new Promise((resolve) => stand.team.events.once('publish-hung', resolve));
        const dialog = await startPublish(page, `Hung ${how}`);
        await hung;
        await dialog.getByRole('button', { name: 'Publishing\u2026' }).waitFor();
        if (how === 'Escape') await page.keyboard.press('Escape');
        else await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.getByText(/Publish cancelled\. Nothing was lost/).waitFor({ timeout: 10000 });
        assert.ok(await dialog.getByRole('button', { name: /^Publish \(/ }).isEnabled(), 'the publish can be tried again');
        assert.equal(await pending(), before, 'the outbox is whole');
        await dialog.getByRole('button', { name: 'Close' }).click();
        await dialog.waitFor({ state: 'hidden' });
      }
    } finally {
      setFault(null);
    }
    await (await startPublish(page, 'Hung at last')).waitFor({ state: 'hidden', timeout: 30000 });
    assert.equal(serverItems('hung').length, 4);
    assert.equal(await pending(), 0);
  });
});
