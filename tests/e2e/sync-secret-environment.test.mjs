// A secret environment value stays on the device that holds it: two
// instances of the real program signed in to the team server stand-in share
// a team workspace; the first publishes an environment with a secret, the
// second fills in its own value and publishes a change of another variable.
// The server never holds either value, each device keeps its own, and the
// plain change reaches the first device. Screenshots of the second device's
// environment in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { signJwt } from '../../stand-ins/accounts/common.mjs';
import { BIN, CHROMIUM, missing, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { createTeamWorkspace, publishChanges, startSignedInInstance } from './syncing.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('secret environment values and the team server', { skip: skip ?? false }, () => {
  let stand;
  let home;
  let token;
  const instances = [];
  const cleanups = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-sync-secret-env-'));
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
    return r.text();
  };
  const teamWorkspace = async () => JSON.parse(await server('/api/me/overview')).organizations?.[0]?.teams?.[0]?.workspaces?.[0]?.id;
  const module = (page, label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const storedValues = async (page) => {
    const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
    const ws = await page.evaluate(() => document.querySelector('[data-testid="workspace-switcher"]')?.textContent);
    const accountId = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
    const workspace = (await invoke('load_workspaces', { accountId })).find((w) => w.name === ws);
    const [env] = (await invoke('load_environments', { workspaceId: workspace.id })).filter((e) => e.name === 'Dev');
    return Object.fromEntries((env?.variables ?? []).map((v) => [v.key, v.value]));
  };

  it('publishes the secret blank, and each device keeps its own value', { timeout: 480000 }, async () => {
    try {
      await scenario();
    } catch (err) {
      for (const i of instances) await i.page.screenshot({ path: join(ARTIFACTS, `sync-secret-environment-failure-${i.label}.png`) }).catch(() => {});
      throw err;
    }
  });

  async function scenario() {
    for (const label of ['a', 'b']) instances.push(await startSignedInInstance({ home, stand, label, cleanups, viewport: { width: 1400, height: 900 } }));
    const [A, B] = instances.map((i) => i.page);

    await createTeamWorkspace(A);
    await module(A, 'Environments');
    await A.getByRole('button', { name: 'New environment' }).click();
    let editor = shownPane(A).getByTestId('environment-editor');
    await editor.waitFor({ timeout: 10000 });
    await editor.getByLabel('Environment name').fill('Dev');
    await editor.getByLabel('Variable name').nth(0).fill('host');
    await editor.getByLabel('Variable value').nth(0).fill('h-a');
    await editor.getByLabel('Variable name').nth(1).fill('key');
    await editor.getByLabel('Mark as secret').nth(1).check();
    await editor.getByLabel('Variable value').nth(1).fill('a-s3cret');
    await editor.getByRole('button', { name: 'Save' }).click();
    await (await publishChanges(A, 'The Dev environment')).waitFor({ state: 'hidden', timeout: 30000 });
    const ws = await waitUntil('the team workspace on the server', teamWorkspace, 20000);
    const published = await server(`/api/workspaces/${ws}/sync/snapshot`);
    const env = JSON.parse(published).environments.find((e) => e.name === 'Dev');
    assert.deepEqual(
      env.variables.map((v) => [v.key, v.value, v.secret]),
      [['host', 'h-a', false], ['key', '', true]],
    );
    assert.doesNotMatch(published, /a-s3cret/);

    // B takes the workspace, gives the secret a value of its own and changes the host.
    await B.getByTestId('workspace-switcher').click();
    await B.getByRole('menu').getByText('Team space').click({ timeout: 30000 });
    await B.getByTestId('workspace-switcher').getByText('Team space').waitFor();
    await module(B, 'Environments');
    await B.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Dev' }).click({ timeout: 30000 });
    editor = shownPane(B).getByTestId('environment-editor');
    await editor.waitFor({ timeout: 10000 });
    assert.equal(await editor.getByLabel('Variable value').nth(1).inputValue(), '');
    await editor.getByLabel('Variable value').nth(0).fill('h-b');
    await editor.getByLabel('Variable value').nth(1).fill('b-s3cret');
    await editor.getByRole('button', { name: 'Save' }).click();
    await (await publishChanges(B, 'Another host')).waitFor({ state: 'hidden', timeout: 30000 });
    const after = await server(`/api/workspaces/${ws}/sync/snapshot`);
    assert.match(after, /h-b/);
    assert.doesNotMatch(after, /[ab]-s3cret/);
    assert.doesNotMatch(await server(`/api/workspaces/${ws}/publishes`), /[ab]-s3cret/);

    // A takes B's host at its next poll and keeps its own secret; B keeps its own.
    await waitUntil("B's host on A", async () => (await storedValues(A)).host === 'h-b', 60000);
    assert.deepEqual(await storedValues(A), { host: 'h-b', key: 'a-s3cret' });
    assert.deepEqual(await storedValues(B), { host: 'h-b', key: 'b-s3cret' });

    const first = await themeShot(B, ARTIFACTS, 'sync-secret-environment');
    await toggleTheme(B);
    await waitUntil('the other theme', async () => (await B.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await B.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    await themeShot(B, ARTIFACTS, 'sync-secret-environment');
  }
});
