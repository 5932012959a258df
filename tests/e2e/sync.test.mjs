// Team sync end to end. First the team server stand-in's sync API over a real
// socket (what the desktop client relies on: cursors that move page by page,
// conflicts that name who changed what, snapshots with parents first,
// invitations); then two instances of the real program syncing through it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { signJwt } from '../../stand-ins/accounts/common.mjs';
import { BIN, CHROMIUM, WORKBENCH, consoleOf, keepEvidence, missing, shownPane, waitUntil } from './support.mjs';
import { publishChanges, renameNode, startSignedInInstance, treeNode } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('team server sync API', () => {
  let s;
  let dir;
  let tokens;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'brevane-sync-api-'));
    s = await startStandIns({ state: dir, basePort: 0, deliver: 'none' });
    const secret = Buffer.from((await readFile(join(dir, 'signing-secret'), 'utf8')).trim(), 'base64');
    const exp = Math.floor(Date.now() / 1000) + 3600;
    tokens = { demo: signJwt(secret, { sub: 'usr_demo', exp }), second: signJwt(secret, { sub: 'usr_second', exp }) };
  });
  after(async () => {
    await s?.close();
    await rm(dir, { recursive: true, force: true });
  });

  const call = async (who, method, path, body) => {
    const res = await fetch(s.urls.server + path, {
      method,
      headers: { 'X-Brevane-Protocol': '2', Authorization: `Bearer ${tokens[who]}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    return { status: res.status, data: text ? JSON.parse(text) : null };
  };
  const change = (entityId, payload, { action = 'created', baseVersion = 0, entityType = 'item' } = {}) => ({
    entityType, entityId, action, payload, baseVersion, changedAt: new Date().toISOString(),
  });
  const item = (id, name, parentId) => ({ id, name, kind: parentId ? 'http' : 'folder', sortOrder: 0, data: {}, ...(parentId ? { parentId } : {}) });

  it('publishes drafts, pages changes by the last sequence returned, and snapshots parents first', async () => {
    const ws = await call('demo', 'POST', '/api/workspaces', { id: 'ws-a', name: ' A ', description: null, visibility: 'personal' });
    assert.equal(ws.status, 201);
    assert.equal(ws.data.id, 'ws-a');
    // The child is pushed before its parent; the publish and the snapshot still put the parent first.
    const pushed = await call('demo', 'PUT', '/api/workspaces/ws-a/sync/drafts', { changes: [change('c1', item('c1', 'Child', 'f1')), change('f1', item('f1', 'Folder'))] });
    assert.deepEqual(pushed.data, { draftCount: 2 });
    const drafts = await call('demo', 'GET', '/api/workspaces/ws-a/sync/drafts');
    assert.deepEqual(drafts.data.changes.map((d) => [d.entityId, d.baseVersion, typeof d.changedAt]), [['c1', 0, 'string'], ['f1', 0, 'string']]);
    const pub = await call('demo', 'POST', '/api/workspaces/ws-a/sync/publish', { message: 'First' });
    assert.deepEqual(pub.data, { published: [{ entityType: 'item', entityId: 'f1', version: 1 }, { entityType: 'item', entityId: 'c1', version: 1 }], conflicts: [] });

    const status = await call('demo', 'GET', '/api/workspaces/ws-a/sync/status');
    assert.equal(status.data.draftCount, 0);
    const page1 = await call('demo', 'GET', '/api/workspaces/ws-a/sync/changes?since=0&limit=1');
    assert.equal(page1.data.changes.length, 1);
    assert.equal(page1.data.latestSeq, page1.data.changes[0].seq, 'the cursor is the last sequence returned');
    assert.ok(page1.data.latestSeq < status.data.latestSeq);
    assert.equal(page1.data.changes[0].entityId, 'f1');
    assert.equal(page1.data.changes[0].publishMessage, 'First');
    assert.equal(page1.data.changes[0].actorId, 'usr_demo');
    assert.equal(page1.data.changes[0].payload.version, 1);
    const page2 = await call('demo', 'GET', `/api/workspaces/ws-a/sync/changes?since=${page1.data.latestSeq}&limit=500&epoch=${status.data.epoch}`);
    assert.deepEqual(page2.data.changes.map((c) => c.entityId), ['c1']);
    assert.equal(page2.data.latestSeq, status.data.latestSeq);
    assert.equal(page2.data.resetRequired, false);
    const empty = await call('demo', 'GET', `/api/workspaces/ws-a/sync/changes?since=${page2.data.latestSeq}`);
    assert.deepEqual([empty.data.changes, empty.data.latestSeq], [[], page2.data.latestSeq]);
    // A cursor or epoch the server does not know asks for a snapshot.
    for (const q of [`since=${status.data.latestSeq + 50}`, `since=0&epoch=${status.data.epoch + 1}`]) {
      const r = await call('demo', 'GET', `/api/workspaces/ws-a/sync/changes?${q}`);
      assert.equal(r.data.resetRequired, true, q);
    }
    const snap = await call('demo', 'GET', '/api/workspaces/ws-a/sync/snapshot');
    assert.deepEqual(snap.data.items.map((i) => i.id), ['f1', 'c1']);
    assert.equal(snap.data.workspaceId, 'ws-a');
    assert.equal(snap.data.version, 2);
    const list = await call('demo', 'GET', '/api/workspaces/ws-a/publishes');
    assert.deepEqual(list.data.map((p) => [p.message, p.entityCount, p.actorId]), [['First', 2, 'usr_demo']]);
    const detail = await call('demo', 'GET', `/api/workspaces/ws-a/publishes/${list.data[0].id}`);
    assert.deepEqual(detail.data.changes.map((c) => [c.entityId, c.action, c.name, c.previousPayload]), [['f1', 'created', 'Folder', null], ['c1', 'created', 'Child', null]]);
    // Another user cannot see a personal workspace.
    assert.equal((await call('second', 'GET', '/api/workspaces/ws-a/sync/status')).status, 404);
  });

  it('reports conflicts with who changed the entity, keeps the draft, and settles it by a resolution', async () => {
    const org = await call('demo', 'POST', '/api/organizations', { name: 'Acme' });
    const team = await call('demo', 'POST', `/api/organizations/${org.data.id}/teams`, { name: 'API' });
    const invite = await call('demo', 'POST', `/api/teams/${team.data.id}/invites`, { role: 'member', email: 'second@brevane.local' });
    assert.match(invite.data.link, /\/invite\/[0-9a-f-]{36}$/);
    const pending = await call('second', 'GET', '/api/invites/pending');
    assert.deepEqual(pending.data.map((i) => [i.organizationName, i.teamName, i.role]), [['Acme', 'API', 'member']]);
    assert.equal((await call('demo', 'POST', '/api/invites/accept', { token: invite.data.token })).status, 403, 'addressed to someone else');
    assert.equal((await call('second', 'POST', '/api/invites/accept', { token: invite.data.token.toUpperCase() })).status, 200);
    assert.equal((await call('second', 'GET', '/api/me/overview')).data.pendingInviteCount, 0);

    const ws = await call('demo', 'POST', `/api/teams/${team.data.id}/workspaces`, { id: 'ws-t', name: 'Team', description: null, visibility: 'team' });
    assert.equal(ws.status, 201);
    const overview = await call('second', 'GET', '/api/me/overview');
    assert.deepEqual(overview.data.organizations[0].teams[0].workspaces.map((w) => w.id), ['ws-t']);
    await call('demo', 'PUT', '/api/workspaces/ws-t/sync/drafts', { changes: [change('r1', item('r1', 'Req'))] });
    await call('demo', 'POST', '/api/workspaces/ws-t/sync/publish', { message: 'Add' });
    // Both edit r1 from version 1; the second user publishes first.
    await call('second', 'PUT', '/api/workspaces/ws-t/sync/drafts', { changes: [change('r1', item('r1', 'Theirs'), { action: 'updated', baseVersion: 1 })] });
    await call('demo', 'PUT', '/api/workspaces/ws-t/sync/drafts', {
      changes: [change('r1', item('r1', 'Mine'), { action: 'updated', baseVersion: 1 }), change('orphan', item('orphan', 'O', 'gone'))],
    });
    assert.deepEqual((await call('second', 'POST', '/api/workspaces/ws-t/sync/publish', { message: 'Theirs' })).data.published, [{ entityType: 'item', entityId: 'r1', version: 2 }]);
    const clash = await call('demo', 'POST', '/api/workspaces/ws-t/sync/publish', { message: 'Mine' });
    assert.deepEqual(clash.data.published, []);
    const byId = Object.fromEntries(clash.data.conflicts.map((c) => [c.entityId, c]));
    assert.equal(byId.orphan.reason, 'missing_parent');
    assert.equal(byId.r1.reason, 'version_mismatch');
    assert.equal(byId.r1.serverVersion, 2);
    assert.equal(byId.r1.serverUpdatedBy, 'usr_second');
    assert.equal(byId.r1.serverUpdatedByName, 'Sam Second');
    assert.equal(byId.r1.serverPayload.name, 'Theirs');
    assert.ok(Date.parse(byId.r1.serverUpdatedAt) > 0);
    assert.equal((await call('demo', 'GET', '/api/workspaces/ws-t/sync/status')).data.draftCount, 2, 'conflicting drafts stay');
    const kept = await call('demo', 'POST', '/api/workspaces/ws-t/sync/publish', {
      message: 'Keep mine',
      resolutions: [{ entityType: 'item', entityId: 'r1', choice: 'mine' }, { entityType: 'item', entityId: 'orphan', choice: 'server' }],
    });
    assert.deepEqual(kept.data, { published: [{ entityType: 'item', entityId: 'r1', version: 3 }], conflicts: [] });
    assert.equal((await call('demo', 'GET', '/api/workspaces/ws-t/sync/status')).data.draftCount, 0);
    // A delete publishes as version 0, and a later draft on the deleted entity is a deleted_on_server conflict.
    await call('second', 'PUT', '/api/workspaces/ws-t/sync/drafts', { changes: [change('r1', null, { action: 'deleted', baseVersion: 3 })] });
    assert.deepEqual((await call('second', 'POST', '/api/workspaces/ws-t/sync/publish', { message: 'Drop' })).data.published, [{ entityType: 'item', entityId: 'r1', version: 0 }]);
    await call('demo', 'PUT', '/api/workspaces/ws-t/sync/drafts', { changes: [change('r1', item('r1', 'Again'), { action: 'updated', baseVersion: 3 })] });
    const gone = await call('demo', 'POST', '/api/workspaces/ws-t/sync/publish', { message: 'Again' });
    assert.equal(gone.data.conflicts[0].reason, 'deleted_on_server');
    const r = await fetch(`${s.urls.server}/api/workspaces/ws-t/sync/drafts`, { method: 'DELETE', headers: { 'X-Brevane-Protocol': '2', Authorization: `Bearer ${tokens.demo}` } });
    assert.equal(r.status, 204);
    assert.equal((await call('demo', 'GET', '/api/workspaces/ws-t/sync/status')).data.draftCount, 0);
  });

  it('refuses malformed pushes without storing any of them', async () => {
    for (const bad of [{ changes: 'x' }, { changes: [{ entityType: 'item', entityId: 'x', action: 'created', payload: {}, baseVersion: 0 }] }, { changes: [change('y', {}, { action: 'moved' })] }]) {
      const r = await call('demo', 'PUT', '/api/workspaces/ws-a/sync/drafts', bad);
      assert.equal(r.status, 400, JSON.stringify(bad));
      assert.match(r.data.message, /changes/);
    }
    assert.equal((await call('demo', 'GET', '/api/workspaces/ws-a/sync/status')).data.draftCount, 0);
  });
});

// Two instances of the real program, each with its own data folder, keyring
// and browser, signed in as two users of the same team server stand-in.
describe('two instances syncing a team workspace', { skip: skip ?? false }, () => {
  let stand;
  let home;
  let browser;
  const instances = [];
  const cleanups = [];

  async function startInstance(email, label) {
    const me = await startSignedInInstance({ home, stand, label, email, cleanups });
    me.said = consoleOf(me.page);
    instances.push(me);
    return me;
  }

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-sync-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    await rm(home, { recursive: true, force: true });
    void browser;
  });

  const DEMO_ID = 'usr_demo';
  const SECOND_ID = 'usr_second';
  const named = (payload, name) => typeof payload === 'string' ? JSON.parse(payload).name === name : payload?.name === name;
  /**
   * The next event of the team server's sync feed that matches. A page polls
   * every 20 s; one that has not asked within six polls has stopped, and the
   * test fails there (with the pages' screenshots), not at its own time limit.
   */
  const served = (kind, match, what) => {
    // What it answered meanwhile that did not match, for the failure to say where it stood.
    const others = new Map();
    const polls = new Map();
    // By user and workspace: a page polling another workspace than the one on screen shows here.
    const polled = (e) => {
      const key = `${e.userId} on ${e.workspaceId}`;
      polls.set(key, { count: (polls.get(key)?.count ?? 0) + 1, seq: e.latestSeq });
    };
    stand.team.events.on('status', polled);
    const seen = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        stand.team.events.off(kind, on);
        stand.team.events.off('status', polled);
        const told = [...others].map(([user, { count, last }]) => {
          const names = last.changes.map((c) => (typeof c.payload === 'string' ? JSON.parse(c.payload) : c.payload)?.name);
          return `${user}: ${count}, the last with seq ${last.latestSeq} of ${stand.team.syncStore.latestSeq(last.workspaceId)} and names ${JSON.stringify(names)}`;
        });
        const asked = [...polls].map(([user, { count, seq }]) => `${user}: ${count}, the last at seq ${seq}`);
        reject(new Error(`the team server did not see ${what} within 120 s; its other '${kind}' answers: ${told.join('; ') || 'none'}; status polls: ${asked.join('; ') || 'none'}`));
      }, 120000);
      const on = (e) => {
        if (!match(e)) {
          const o = others.get(e.userId) ?? { count: 0, last: e };
          others.set(e.userId, { count: o.count + 1, last: e });
          return;
        }
        clearTimeout(timer);
        stand.team.events.off(kind, on);
        stand.team.events.off('status', polled);
        resolve(e);
      };
      stand.team.events.on(kind, on);
    });
    // Awaited later: a failure before then is the await's to report.
    seen.catch(() => {});
    return seen;
  };
  const tree = (page) => page.locator('[role="tree"]');
  const node = treeNode;
  const rename = renameNode;
  const publish = publishChanges;
  const setTheme = async (page, mode) => {
    await page.evaluate((m) => localStorage.setItem('brevane-theme', m), mode);
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
  };

  it('an invitation, a pulled team workspace, a publish seen at the next poll, and a conflict kept as mine', { timeout: 480000 }, async () => {
    try {
      await scenario();
    } catch (err) {
      // Each page's picture, what its console said and its program's log.
      for (const i of instances) {
        const log = join(i.env.XDG_DATA_HOME, 'com.ravokin.brevane', 'logs', 'brevane.log');
        await keepEvidence(join(ARTIFACTS, `sync-failure-${i.label}`), { page: i.page, said: i.said, log });
      }
      throw err;
    }
  });

  async function scenario() {
    const a = await startInstance(stand.demo.email, 'a');
    const b = await startInstance(stand.demo.second, 'b');
    const A = a.page;
    const B = b.page;

    // A creates an organisation and a team and invites B by email.
    await A.getByRole('button', { name: 'Teams', exact: true }).click();
    await A.getByRole('menuitem', { name: 'New organization' }).click();
    await A.getByRole('dialog').getByLabel('Organization name').fill('Acme');
    await A.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
    await shownPane(A).getByTestId('org-card').getByText('Acme').waitFor();
    await shownPane(A).getByTestId('org-card').getByRole('button', { name: 'New team' }).click();
    await A.getByRole('dialog').getByLabel('Team name').fill('API');
    await A.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
    await shownPane(A).getByTestId('team-card').getByText('API').click();
    await A.getByRole('tab', { name: 'Invites' }).click();
    await A.getByRole('button', { name: 'New invite' }).click();
    await A.getByRole('dialog').getByLabel('Email (optional)').fill(stand.demo.second);
    await A.getByRole('dialog').getByRole('button', { name: 'Create invite' }).click();
    await A.getByRole('dialog').getByText(/only the invited email can accept it/).waitFor();
    await A.getByRole('dialog').getByRole('button', { name: 'Done' }).click();

    // B accepts it after looking at it.
    await B.getByRole('button', { name: 'Teams', exact: true }).click();
    await B.getByRole('menuitem', { name: /1 pending invitation/ }).click({ timeout: 20000 });
    const invite = B.getByTestId('pending-invite');
    await invite.getByText('Acme / API').waitFor();
    await invite.getByRole('button', { name: 'Accept' }).click();
    await B.getByRole('dialog').getByText('No pending invitations').waitFor();
    await B.getByRole('dialog').getByRole('button', { name: 'Close' }).click();

    // A makes a team workspace with one collection and publishes it.
    await A.getByTestId('workspace-switcher').click();
    await A.getByRole('menu').getByRole('button', { name: 'Create' }).click();
    const create = A.getByRole('dialog', { name: 'Create workspace' });
    await create.getByRole('textbox', { name: 'Name' }).fill('Team space');
    await create.getByRole('combobox', { name: 'Owner' }).click();
    await A.getByRole('option', { name: 'Team' }).click();
    await create.getByRole('combobox', { name: 'Team' }).click();
    await A.getByRole('option', { name: 'Acme / API' }).click();
    await create.getByRole('button', { name: 'Create' }).click();
    await create.waitFor({ state: 'hidden', timeout: 30000 });
    await A.getByTestId('workspace-switcher').getByText('Team space').waitFor();
    await A.getByRole('button', { name: 'New collection' }).click();
    await rename(A, 'New Collection', 'Orders API');
    await (await publish(A, 'Add the orders collection')).waitFor({ state: 'hidden', timeout: 30000 });

    // B finds the workspace on the server and pulls it.
    await B.getByTestId('workspace-switcher').click();
    const pull = B.getByRole('menu').getByText('On server — not pulled');
    await pull.waitFor({ timeout: 20000 });
    for (const mode of ['light', 'dark']) {
      await B.keyboard.press('Escape');
      await setTheme(B, mode);
      await B.getByTestId('workspace-switcher').click();
      await pull.waitFor();
      await B.screenshot({ path: join(ARTIFACTS, `workspace-switcher-${mode}.png`) });
    }
    await setTheme(B, 'light');
    await B.getByTestId('workspace-switcher').click();
    await B.getByRole('menu').getByText('Team space').click();
    await node(B, 'Orders API').waitFor({ timeout: 30000 });

    // A changes it again; B sees it without doing anything: once B's poll is
    // answered with the change, B's tree shows it.
    const bServed = served('changes', (e) => e.userId === SECOND_ID && e.changes.some((c) => named(c.payload, 'Orders')), "B's poll answered with A's rename");
    await rename(A, 'Orders API', 'Orders');
    await (await publish(A, 'Shorter name')).waitFor({ state: 'hidden', timeout: 30000 });
    await bServed;
    await node(B, 'Orders').waitFor();

    // Both edit it; B publishes first; A meets a conflict, looks at it and keeps its version.
    const aDrafted = served('drafts', (e) => e.userId === DEMO_ID && e.changes.some((c) => named(c.payload, 'Orders (A)')), "A's draft of its rename");
    await rename(A, 'Orders', 'Orders (A)');
    await rename(B, 'Orders', 'Orders (B)');
    await aDrafted;
    await (await publish(B, 'B names it')).waitFor({ state: 'hidden', timeout: 30000 });
    await A.getByRole('button', { name: 'Publish', exact: true }).click();
    const dialog = A.getByRole('dialog', { name: 'Publish changes' });
    const conflictsListed = dialog.getByText(/Conflicts — resolve first/);
    await Promise.race([conflictsListed.waitFor({ timeout: 20000 }), dialog.getByText(/Will be published \([1-9]/).waitFor({ timeout: 20000 })]);
    if (!(await conflictsListed.isVisible())) {
      await dialog.getByLabel('What changed and why').fill('A names it');
      // A's next poll can bring B's change while the dialog is open: the
      // conflict is then listed and Publish turns off under the pointer. So
      // Publish is clicked only while it is on, until either side tells of the conflict.
      const publishNow = dialog.getByRole('button', { name: /^Publish \(/ });
      const review = A.getByTestId('conflict-dialog');
      const refused = review.getByText('Someone else already changed this', { exact: false });
      await waitUntil('the publish to meet the conflict', async () => {
        if ((await conflictsListed.isVisible()) || (await refused.isVisible())) return true;
        if (await publishNow.isEnabled().catch(() => false)) await publishNow.click({ timeout: 2000 }).catch(() => {});
        return false;
      }, 60000);
      if (await refused.isVisible()) {
        await review.getByRole('button', { name: 'Cancel' }).click();
        await conflictsListed.waitFor({ timeout: 20000 });
      }
    }
    for (const mode of ['light', 'dark']) {
      await setTheme(A, mode);
      await A.getByRole('button', { name: 'Publish', exact: true }).click();
      await dialog.getByRole('button', { name: 'Resolve' }).first().click({ timeout: 20000 });
      const review = A.getByTestId('conflict-dialog');
      await review.getByText('Orders (B)', { exact: true }).waitFor();
      await review.getByText('Orders (A)', { exact: true }).waitFor();
      await A.screenshot({ path: join(ARTIFACTS, `conflict-review-${mode}.png`) });
      if (mode === 'light') await review.getByRole('button', { name: 'Cancel' }).click();
    }
    const review = A.getByTestId('conflict-dialog');
    await review.getByLabel('Keep mine').check();
    await review.getByRole('button', { name: 'Apply' }).click();
    await review.waitFor({ state: 'hidden', timeout: 20000 });
    await dialog.getByText(/Will be published \(1\)/).waitFor({ timeout: 20000 });
    await dialog.getByLabel('What changed and why').fill('A keeps its name');
    await dialog.getByRole('button', { name: /^Publish \(/ }).click();
    await dialog.waitFor({ state: 'hidden', timeout: 30000 });
    await node(A, 'Orders (A)').waitFor();
    // B gets A's version at its next poll, and nothing is lost on either side.
    await node(B, 'Orders (A)').waitFor({ timeout: 30000 });
    for (const p of [A, B]) assert.equal(await tree(p).getByText(/^Orders/).count(), 1);

    // A request: A saves one into the collection and publishes it; B finds it at its next poll.
    await A.getByRole('button', { name: 'New request' }).click();
    await shownPane(A).getByLabel('URL', { exact: true }).fill('http://127.0.0.1:9/orders');
    await A.keyboard.press('Control+s');
    const saveTo = A.getByRole('dialog', { name: 'Save to collection' });
    await saveTo.getByRole('option', { name: 'Orders (A)' }).click();
    await saveTo.getByRole('button', { name: 'Save' }).click();
    await saveTo.waitFor({ state: 'hidden' });
    await (await publish(A, 'Add the orders request')).waitFor({ state: 'hidden', timeout: 30000 });
    const collectionRow = tree(B).getByRole('treeitem').filter({ hasText: 'Orders (A)' });
    await collectionRow.getByRole('button', { name: 'Expand' }).click({ timeout: 30000 });
    await node(B, 'New Request').click({ timeout: 30000 });
    await shownPane(B).getByLabel('URL', { exact: true }).waitFor();
    assert.equal(await shownPane(B).getByLabel('URL', { exact: true }).inputValue(), 'http://127.0.0.1:9/orders');

    // Both change it; A's edit reaches the server as a draft (the autosave, then
    // the push of the saved item), then B publishes first.
    const urlOf = (payload) => (typeof payload === 'string' ? JSON.parse(payload) : payload)?.data?.url;
    const aDraftedUrl = served('drafts', (e) => e.userId === DEMO_ID && e.changes.some((c) => urlOf(c.payload) === 'http://127.0.0.1:9/orders?by=a'), "A's draft of its new URL");
    await shownPane(A).getByLabel('URL', { exact: true }).fill('http://127.0.0.1:9/orders?by=a');
    await shownPane(B).getByLabel('URL', { exact: true }).fill('http://127.0.0.1:9/orders?by=b');
    await aDraftedUrl;
    await (await publish(B, 'B filters by b')).waitFor({ state: 'hidden', timeout: 30000 });

    // A's next poll puts B's version beside A's draft: the tab says who changed it, and Ctrl+S asks first.
    const banner = A.getByTestId('request-conflict-banner');
    await banner.waitFor({ timeout: 30000 });
    assert.match(await banner.innerText(), /changed this request on the server/);
    const prompt = A.getByRole('dialog', { name: 'Conflict saving this request' });
    for (const mode of ['light', 'dark']) {
      await setTheme(A, mode);
      await banner.waitFor({ timeout: 20000 });
      await A.screenshot({ path: join(ARTIFACTS, `request-conflict-banner-${mode}.png`) });
      await shownPane(A).getByLabel('URL', { exact: true }).click();
      await A.keyboard.press('Control+s');
      await prompt.waitFor({ timeout: 10000 });
      assert.match(await prompt.innerText(), /was changed on the server by/);
      await A.screenshot({ path: join(ARTIFACTS, `server-conflict-prompt-${mode}.png`) });
      if (mode === 'light') {
        await prompt.getByRole('button', { name: 'Cancel' }).click();
        await prompt.waitFor({ state: 'hidden' });
      }
    }
    await prompt.getByRole('button', { name: 'Overwrite' }).click();
    await prompt.waitFor({ state: 'hidden' });
    await banner.waitFor({ state: 'hidden', timeout: 20000 });
    await (await publish(A, 'A keeps its filter')).waitFor({ state: 'hidden', timeout: 30000 });
    // B's tab, with nothing unsaved, takes A's version at B's next poll.
    await waitUntil(
      "A's version in B's tab",
      async () => (await shownPane(B).getByLabel('URL', { exact: true }).inputValue()) === 'http://127.0.0.1:9/orders?by=a',
      30000,
    );
    assert.equal(await shownPane(A).getByLabel('URL', { exact: true }).inputValue(), 'http://127.0.0.1:9/orders?by=a');
  }
});
