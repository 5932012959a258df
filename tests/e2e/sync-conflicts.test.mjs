// One account signed in on two devices: two instances of the real program,
// each with its own data folder, keyring and browser, as the same user of the
// team server stand-in. The server keeps one draft per user and entity, so
// the second device's push replaces the first one's there; what the first
// device then publishes must come back as a conflict, never as a success that
// leaves the two devices with different trees.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { signJwt } from '../../stand-ins/accounts/common.mjs';
import { BIN, CHROMIUM, missing, waitUntil } from './support.mjs';
import { createTeamWorkspace, publishChanges, renameNode, startSignedInInstance, treeNode } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('one account on two devices', { skip: skip ?? false }, () => {
  let stand;
  let home;
  let token;
  const instances = [];
  const cleanups = [];

  async function startInstance(label) {
    const me = await startSignedInInstance({ home, stand, label, cleanups, viewport: { width: 1400, height: 900 } });
    instances.push(me);
    return me;
  }

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-sync-conflicts-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    const secret = Buffer.from((await readFile(join(home, 'stand-ins', 'signing-secret'), 'utf8')).trim(), 'base64');
    token = signJwt(secret, { sub: 'usr_demo', exp: Math.floor(Date.now() / 1000) + 3600 });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    await rm(home, { recursive: true, force: true });
  });

  // What the server holds, read as the same user over the real socket.
  const server = async (path) => {
    const r = await fetch(stand.urls.server + path, { headers: { 'X-Brevane-Protocol': '2', Authorization: `Bearer ${token}` } });
    assert.equal(r.status, 200, path);
    return r.json();
  };
  const teamWorkspace = async () => (await server('/api/me/overview')).organizations?.[0]?.teams?.[0]?.workspaces?.[0]?.id;
  const draftName = async (ws) => (await server(`/api/workspaces/${ws}/sync/drafts`)).changes.find((c) => c.entityType === 'item')?.payload?.name;

  const tree = (page) => page.locator('[role="tree"]');
  const node = treeNode;
  const rename = renameNode;
  const publish = publishChanges;

  it("the first device's publish after the second one's meets a conflict, and keeping its version brings both trees together", { timeout: 480000 }, async () => {
    try {
      await scenario();
    } catch (err) {
      for (const i of instances) await i.page.screenshot({ path: join(ARTIFACTS, `sync-conflicts-failure-${i.label}.png`) }).catch(() => {});
      throw err;
    }
  });

  async function scenario() {
    const A = (await startInstance('a')).page;
    const B = (await startInstance('b')).page;

    // On A: an organisation, a team, a team workspace with one published collection.
    await createTeamWorkspace(A);
    await A.getByRole('button', { name: 'New collection' }).click();
    await rename(A, 'New Collection', 'Orders');
    await (await publish(A, 'Add the orders collection')).waitFor({ state: 'hidden', timeout: 30000 });
    const ws = await waitUntil('the team workspace on the server', teamWorkspace, 20000);

    // On B, the same account pulls it.
    await B.getByTestId('workspace-switcher').click();
    await B.getByRole('menu').getByText('Team space').click({ timeout: 30000 });
    await node(B, 'Orders').waitFor({ timeout: 30000 });

    // Both rename it. A's draft reaches the server first; B's then takes its place there.
    await rename(A, 'Orders', 'Orders (A)');
    await waitUntil("A's draft on the server", async () => (await draftName(ws)) === 'Orders (A)', 30000);
    await rename(B, 'Orders', 'Orders (B)');
    await waitUntil("B's draft in its place", async () => (await draftName(ws)) === 'Orders (B)', 30000);
    await (await publish(B, 'B names it')).waitFor({ state: 'hidden', timeout: 30000 });

    // A publishes: whether A has pulled B's version already or not, A is shown the conflict.
    await A.getByRole('button', { name: 'Publish', exact: true }).click();
    const dialog = A.getByRole('dialog', { name: 'Publish changes' });
    const conflictsListed = dialog.getByText(/Conflicts — resolve first/);
    await Promise.race([conflictsListed.waitFor({ timeout: 30000 }), dialog.getByText(/Will be published \([1-9]/).waitFor({ timeout: 30000 })]);
    if (!(await conflictsListed.isVisible())) {
      await dialog.getByLabel('What changed and why').fill('A names it');
      await dialog.getByRole('button', { name: /^Publish \(/ }).click();
      const review = A.getByTestId('conflict-dialog');
      await review.getByText('Someone else already changed this', { exact: false }).waitFor({ timeout: 30000 });
      await review.getByText('Orders (B)', { exact: true }).waitFor();
      // The server did not publish a thing for A, and holds A's draft again.
      assert.equal((await server(`/api/workspaces/${ws}/publishes`))[0].message, 'B names it');
      assert.equal(await draftName(ws), 'Orders (A)');
      await review.getByRole('button', { name: 'Cancel' }).click();
      await conflictsListed.waitFor({ timeout: 30000 });
    }
    assert.ok(await dialog.isVisible(), 'the publish dialog stays open');
    await node(A, 'Orders (A)').waitFor();

    // A keeps its version and publishes it; B takes it at its next poll.
    await dialog.getByRole('button', { name: 'Resolve' }).first().click({ timeout: 20000 });
    const review = A.getByTestId('conflict-dialog');
    await review.getByText('Orders (B)', { exact: true }).waitFor();
    await review.getByLabel('Keep mine').check();
    await review.getByRole('button', { name: 'Apply' }).click();
    await review.waitFor({ state: 'hidden', timeout: 20000 });
    await dialog.getByText(/Will be published \(1\)/).waitFor({ timeout: 20000 });
    await dialog.getByLabel('What changed and why').fill('A keeps its name');
    await dialog.getByRole('button', { name: /^Publish \(/ }).click();
    await dialog.waitFor({ state: 'hidden', timeout: 30000 });
    await node(B, 'Orders (A)').waitFor({ timeout: 30000 });
    for (const p of [A, B]) assert.equal(await tree(p).getByText(/^Orders/).count(), 1);
    assert.equal((await server(`/api/workspaces/${ws}/publishes`))[0].message, 'A keeps its name');
  }
});
