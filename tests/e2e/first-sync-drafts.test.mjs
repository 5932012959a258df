// The same account on a second device while the first one holds unpublished
// work: A builds a collection with a request and an example (a saved
// snapshot) and publishes nothing; B signs in with a fresh data folder. B shows
// A's work at once, as A's drafts, and publishes none of it (the team server
// records no publish at all); A then publishes everything without a single
// conflict, and B takes the published versions at its next poll without a
// reload: nothing left to publish there, the example still under its request.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { BIN, CHROMIUM, missing, pageInvoke as invoke, shownPane, waitUntil } from './support.mjs';
import { accountWorkspaces, publishChanges, renameNode, startSignedInInstance, treeNode } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('the first sync of a second device while the first has unpublished work', { skip: skip ?? false }, () => {
  let stand;
  let home;
  let server;
  let base;
  const cleanups = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-first-sync-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    server = createServer((req, res) => res.writeHead(200, { 'content-type': 'application/json' }).end('{"orders":[]}'));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    server?.closeAllConnections();
    server?.close();
    await rm(home, { recursive: true, force: true });
  });

  const db = () => stand.team.syncStore.db;
  const publishes = () => db().prepare('SELECT message, entity_count FROM publishes ORDER BY created_at, rowid').all();
  const drafts = () => db().prepare("SELECT entity_type AS type FROM drafts WHERE user_id = 'usr_demo'").all();
  const unpublished = async (page) => (await invoke(page, 'changelog_unpublished', { workspaceId: await workspaceOf(page) })).length;
  // Each instance has the account's one default workspace.
  const workspaceOf = async (page) => (await accountWorkspaces(page))[0].id;
  const expand = async (page, name) => {
    const row = page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: name }).first();
    const button = row.getByRole('button', { name: 'Expand' });
    if (await button.count()) await button.click();
  };
  const example = (page) => page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: /^200 · / });

  it('shows the other device\u2019s drafts, publishes none of them, and takes their publish without conflicts', { timeout: 300000 }, async () => {
    const a = await startSignedInInstance({ home, stand, label: 'a', cleanups, viewport: { width: 1400, height: 900 } });
    let b;
    try {
      const A = a.page;
      await A.getByRole('button', { name: 'New collection' }).click();
      await renameNode(A, 'New Collection', 'Orders');
      await A.getByRole('button', { name: 'New request' }).click();
      await shownPane(A).getByLabel('URL', { exact: true }).fill(`${base}/orders`);
      await A.keyboard.press('Control+s');
      const saveTo = A.getByRole('dialog', { name: 'Save to collection' });
      await saveTo.getByRole('option', { name: 'Orders' }).click();
      await saveTo.getByRole('button', { name: 'Save' }).click();
      await saveTo.waitFor({ state: 'hidden' });
      await A.getByRole('button', { name: 'Send', exact: true }).click();
      await waitUntil('the response', async () => (await shownPane(A).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);
      await A.getByRole('button', { name: 'Save snapshot' }).click();
      await A.getByText('Snapshot saved').waitFor();
      // A's three entities reach the server as its drafts; nothing is published.
      await waitUntil('A\u2019s drafts on the server', async () => {
        const types = drafts().map((d) => d.type).sort();
        return types.includes('snapshot') && types.filter((t) => t === 'item').length >= 2;
      }, 20000);
      const draftCount = drafts().length;
      // A's own first sync published what its fresh workspace held; nothing of the new work.
      const earlier = publishes();
      assert.ok(earlier.every((p) => p.message === 'Initial import'), JSON.stringify(earlier));
      const later = () => publishes().slice(earlier.length);

      b = await startSignedInInstance({ home, stand, label: 'b', cleanups, viewport: { width: 1400, height: 900 } });
      const B = b.page;
      await treeNode(B, 'Orders').waitFor({ timeout: 30000 });
      await expand(B, 'Orders');
      await treeNode(B, 'New Request').waitFor({ timeout: 10000 });
      // B holds A's work as drafts waiting to be published, and published none of it.
      await waitUntil('B\u2019s drafts', async () => (await unpublished(B)) === draftCount, 10000);
      assert.deepEqual(later(), [], 'B published nothing');
      assert.equal(drafts().length, draftCount, 'the server still holds A\u2019s drafts as they were');

      await (await publishChanges(A, 'The orders')).waitFor({ state: 'hidden', timeout: 30000 });
      assert.deepEqual(later(), [{ message: 'The orders', entity_count: draftCount }]);
      assert.equal(await A.getByText(/Resolve \d+ conflict/).count(), 0);
      assert.equal(await unpublished(A), 0);

      // One poll later B has the published versions: nothing of A's is left to publish on B, the
      // example still hangs under its request, and the page was never reloaded.
      const marker = await B.evaluate(() => (window.__firstSyncMarker = Math.random()));
      await waitUntil('B takes the publish', async () => (await unpublished(B)) === 0, 30000);
      await treeNode(B, 'New Request').waitFor();
      await expand(B, 'New Request');
      await example(B).waitFor({ timeout: 10000 });
      assert.equal(await B.evaluate(() => window.__firstSyncMarker), marker);
      assert.equal(await B.getByRole('button', { name: /Resolve \d+ conflict/ }).count(), 0);
      const conflicts = await invoke(B, 'sync_conflicts_list', { workspaceId: await workspaceOf(B), myUserId: 'usr_demo' });
      assert.deepEqual(conflicts, []);
      assert.equal(later().length, 1);
    } catch (err) {
      await a.page.screenshot({ path: join(ARTIFACTS, 'first-sync-drafts-failure-a.png') }).catch(() => {});
      await b?.page.screenshot({ path: join(ARTIFACTS, 'first-sync-drafts-failure-b.png') }).catch(() => {});
      throw err;
    }
  });
});
