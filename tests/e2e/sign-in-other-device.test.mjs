// The same account on a second device: instance A publishes a collection with
// a folder; instance B, with a data folder of its own that has never seen the
// account, signs in and shows the published tree in its one workspace. The
// team server still holds one personal workspace of the account (B made no
// empty one beside it), and a change B publishes reaches A, so both work on
// the same server workspace. Screenshots of B in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { BIN, CHROMIUM, missing, pageInvoke as invoke, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { accountWorkspaces, publishChanges, renameNode, startSignedInInstance, treeNode } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('signing in on another device', { skip: skip ?? false }, () => {
  let stand;
  let home;
  const cleanups = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-other-device-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    await rm(home, { recursive: true, force: true });
  });

  const personalOnServer = () =>
    stand.team.syncStore.db.prepare("SELECT id, name FROM workspaces WHERE owner_id = 'usr_demo' AND team_id IS NULL").all();

  it('brings the published tree to a fresh data folder, in the same server workspace', { timeout: 300000 }, async () => {
    const a = await startSignedInInstance({ home, stand, label: 'a', cleanups, viewport: { width: 1400, height: 900 } });
    let b;
    try {
      await a.page.getByRole('button', { name: 'New collection' }).click();
      await renameNode(a.page, 'New Collection', 'Orders');
      await a.page.getByRole('button', { name: 'New folder' }).click();
      await renameNode(a.page, 'New Folder', 'Refunds');
      await (await publishChanges(a.page, 'The orders')).waitFor({ state: 'hidden', timeout: 30000 });
      assert.equal(personalOnServer().length, 1);

      b = await startSignedInInstance({ home, stand, label: 'b', cleanups, viewport: { width: 1400, height: 900 } });
      const { page } = b;
      await treeNode(page, 'Orders').waitFor({ timeout: 30000 });
      if ((await treeNode(page, 'Refunds').count()) === 0) {
        await page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: 'Orders' }).getByRole('button', { name: 'Expand' }).click();
      }
      await treeNode(page, 'Refunds').waitFor({ timeout: 10000 });
      const workspaces = await accountWorkspaces(page);
      assert.deepEqual(workspaces.map((w) => w.name), ['My Workspace']);
      assert.deepEqual(personalOnServer().map((w) => w.id), [workspaces[0].id], 'one personal workspace on the server, the one B shows');
      assert.equal(await invoke(page, 'get_settings', { key: `sync_link_${workspaces[0].id}` }), workspaces[0].id);
      // Taking the server's content made no change of B's own to publish.
      assert.deepEqual(await invoke(page, 'changelog_unpublished', { workspaceId: workspaces[0].id }), []);

      const first = await themeShot(page, ARTIFACTS, 'sign-in-other-device-tree');
      await toggleTheme(page);
      await waitUntil('the other theme', async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
      await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
      await themeShot(page, ARTIFACTS, 'sign-in-other-device-tree');

      // What B publishes arrives at A at A's next pull.
      await treeNode(page, 'Orders').click();
      await page.getByRole('button', { name: 'New folder' }).click();
      await renameNode(page, 'New Folder', 'Chargebacks');
      await (await publishChanges(page, 'Chargebacks too')).waitFor({ state: 'hidden', timeout: 30000 });
      await treeNode(a.page, 'Chargebacks').waitFor({ timeout: 60000 });
      assert.equal(personalOnServer().length, 1);
    } catch (err) {
      await a.page.screenshot({ path: join(ARTIFACTS, 'sign-in-other-device-failure-a.png') }).catch(() => {});
      await b?.page.screenshot({ path: join(ARTIFACTS, 'sign-in-other-device-failure-b.png') }).catch(() => {});
      throw err;
    }
  });
});
