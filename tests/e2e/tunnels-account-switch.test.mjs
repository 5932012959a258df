// An account switch and a running tunnel: the tunnel one account started in
// the sidebar stops when a second account is added and becomes the active
// one, so its local service is no longer published.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import { promisify } from 'node:util';
import { openWorkbench, signInThroughStandIns, waitUntil } from './support.mjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

const run = promisify(execFile);
let relay, local, session, page;
const served = [];

const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
const activeAccount = () => page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);

before(async () => {
  relay = await startRelay({});
  local = http.createServer((req, res) => {
    served.push(req.url);
    res.end('published');
  });
  local.listen(0, '127.0.0.1');
  await once(local, 'listening');
  session = await openWorkbench({ name: 'tunnel-switch', signIn: true, env: { BREVANE_SHARE_SERVER: relay.url } });
  page = session.page;
});

after(async () => {
  await session?.close();
  await relay?.close();
  local?.close();
});

test("adding a second account stops the first account's running tunnel", async () => {
  await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Tunnels', exact: true }).click();
  await page.getByRole('button', { name: 'New tunnel' }).click();
  const target = page.getByLabel('Local target');
  await target.fill(`127.0.0.1:${local.address().port}`);
  await target.press('Tab');
  await page.getByRole('button', { name: 'Start' }).click();
  await page.getByText('Online', { exact: true }).waitFor({ timeout: 30000 });

  const first = await activeAccount();
  const [[id, status]] = Object.entries(await invoke('tunnel_status_all', { accountId: first }));
  assert.equal(status.status, 'online');
  const { stdout } = await run('curl', ['-s', `${status.publicUrl}before`]);
  assert.equal(stdout, 'published');

  await page.getByRole('button', { name: 'Accounts' }).click();
  await signInThroughStandIns(page, session.standIns, session.env, {
    email: session.standIns.demo.second,
    start: () => page.getByRole('menuitem', { name: 'Add account' }).click(),
  });
  await waitUntil('the second account to be the active one', async () => (await activeAccount()) !== first, 20000);

  // The first account's tunnel is no longer in the registry: stopped as its own account.
  await waitUntil("the first account's tunnel to stop", async () => !(id in (await invoke('tunnel_status_all', { accountId: first }))), 20000);
  await run('curl', ['-s', '-o', '/dev/null', `${status.publicUrl}after`]);
  assert.deepEqual(served, ['/before'], 'the public URL no longer reaches the local server');
});
