// Signing out deletes the account's local data; signing in again brings back
// what was published: the real program in its browser shell against the team
// server stand-in publishes a collection with a folder, opens both in tabs,
// signs out and in again, and finds the same workspace (no new empty one),
// the tree, the tabs and the switcher's entry back. Screenshots in both themes
// go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { BIN, CHROMIUM, missing, signInThroughStandIns, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { publishChanges, renameNode, startSignedInInstance, treeNode } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('signing out and in again', { skip: skip ?? false }, () => {
  let stand;
  let home;
  const cleanups = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-sign-out-return-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    await rm(home, { recursive: true, force: true });
  });

  it('brings the published workspace back with its tree and tabs', { timeout: 300000 }, async () => {
    const me = await startSignedInInstance({ home, stand, label: 'a', cleanups, viewport: { width: 1400, height: 900 } });
    const { page, env } = me;
    try {
      const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
      const accountId = () => page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
      const chips = () => page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab').allTextContents().catch(() => []);

      await page.getByRole('button', { name: 'New collection' }).click();
      await renameNode(page, 'New Collection', 'Orders');
      await page.getByRole('button', { name: 'New folder' }).click();
      await renameNode(page, 'New Folder', 'Refunds');
      await (await publishChanges(page, 'The orders')).waitFor({ state: 'hidden', timeout: 30000 });
      await treeNode(page, 'Orders').click();
      await treeNode(page, 'Refunds').click();
      await waitUntil('both tabs', async () => (await chips()).join('|').includes('Refunds'), 10000);
      const before = (await invoke('load_workspaces', { accountId: await accountId() })).map((w) => w.name);
      assert.deepEqual(before, ['My Workspace']);

      await page.getByRole('button', { name: 'Accounts' }).click();
      await page.getByRole('menuitem', { name: 'Log out this account' }).click();
      await page.getByRole('dialog', { name: 'Sign out' }).getByRole('button', { name: 'Sign out' }).click();
      await page.getByText('Sign in to Brevane').waitFor();
      await signInThroughStandIns(page, stand, env);

      await treeNode(page, 'Refunds').waitFor({ timeout: 30000 });
      await treeNode(page, 'Orders').waitFor();
      await waitUntil('the tabs again', async () => {
        const text = (await chips()).join('|');
        return text.includes('Orders') && text.includes('Refunds');
      }, 20000);
      assert.doesNotMatch(await page.locator('main, body').first().innerText(), /This folder no longer exists/);
      const after = await invoke('load_workspaces', { accountId: await accountId() });
      assert.deepEqual(after.map((w) => w.name), ['My Workspace']);

      await page.getByTestId('workspace-switcher').click();
      await page.getByRole('menu').getByText('My Workspace').waitFor();
      const first = await themeShot(page, ARTIFACTS, 'sign-out-return-switcher');
      await page.mouse.click(900, 600);
      await page.getByRole('menu').waitFor({ state: 'hidden' });
      await toggleTheme(page);
      await waitUntil('the other theme', async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
      await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
      await page.getByTestId('workspace-switcher').click();
      await page.getByRole('menu').getByText('My Workspace').waitFor();
      await themeShot(page, ARTIFACTS, 'sign-out-return-switcher');
      await page.mouse.click(900, 600);
      await themeShot(page, ARTIFACTS, 'sign-out-return-tabs');
    } catch (err) {
      await page.screenshot({ path: join(ARTIFACTS, 'sign-out-return-failure.png') }).catch(() => {});
      throw err;
    }
  });
});
