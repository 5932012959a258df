// The tunnel screens as a user meets them: a tunnel made from the sidebar,
// started against a local server, traffic through the public URL in its
// request log, a replay, and the account's reserved subdomains (team-server
// stand-in). Screenshots in both themes go to artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import http from 'node:http';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { openWorkbench, pageTheme, waitUntil } from './support.mjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

const run = promisify(execFile);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
let relay, local, session, page;

const theme = () => pageTheme(page);
const switchTheme = async () => {
  const was = await theme();
  await page.getByRole('button', { name: /^Switch to (light|dark) theme$/ }).click();
  await waitUntil('the other theme', async () => (await theme()) !== was, 5000);
};
const shots = async (name) => {
  for (let i = 0; i < 2; i++) {
    await page.mouse.move(1300, 880);
    await page.screenshot({ path: join(ARTIFACTS, `tunnels-${name}-${await theme()}.png`) });
    await switchTheme();
  }
};

before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  relay = await startRelay({});
  local = http.createServer((req, res) => {
    if (req.url.startsWith('/missing')) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not here');
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ path: req.url, ok: true }));
  });
  local.listen(0, '127.0.0.1');
  await once(local, 'listening');
  session = await openWorkbench({ name: 'tunnel-screens', signIn: true, env: { BREVANE_SHARE_SERVER: relay.url }, viewport: { width: 1440, height: 900 } });
  page = session.page;
});

after(async () => {
  await session?.close();
  await relay?.close();
  local?.close();
});

test('a tunnel made in the sidebar publishes the local server and logs its traffic', async () => {
  await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Tunnels', exact: true }).click();
  await page.getByText('No tunnels yet. Use the + above.').waitFor();
  await page.getByRole('button', { name: 'New tunnel' }).click();
  const target = page.getByLabel('Local target');
  await target.fill(`127.0.0.1:${local.address().port}`);
  await target.press('Tab');
  await page.getByRole('list', { name: 'Tunnels' }).getByText(`:${local.address().port}`).waitFor();
  const name = page.getByRole('textbox', { name: 'Tunnel name' });
  await name.fill('Orders API');
  await name.press('Enter');
  await page.getByRole('button', { name: 'Start' }).click();
  await page.getByText('Online', { exact: true }).waitFor({ timeout: 30000 });
  const status = await page.evaluate(() =>
    window.__BREVANE__.invoke('tunnel_status_all', { accountId: JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId }),
  );
  const publicUrl = Object.values(status)[0].publicUrl;
  assert.match(publicUrl, /localhost:\d+\/$/);
  for (const path of ['orders?page=2', 'orders/17', 'missing']) await run('curl', ['-s', `${publicUrl}${path}`]);
  const list = page.getByRole('list', { name: 'Requests' });
  await list.getByRole('listitem').nth(2).waitFor();
  await list.getByRole('listitem').filter({ hasText: '/orders/17' }).click();
  await page.getByText('"path": "/orders/17"').waitFor();
  // The once-a-second statistics reach the strip.
  const strip = page.getByLabel('Tunnel statistics');
  await waitUntil('the statistics', async () => !/Bytes out0 B/.test(await strip.textContent()), 10000);
  await shots('log');

  await page.getByRole('tab', { name: 'Request' }).click();
  await list.getByRole('listitem').filter({ hasText: '/orders' }).filter({ hasNotText: '/orders/17' }).click();
  await page.getByText('Query params').waitFor();
  await page.getByRole('button', { name: 'Replay' }).click();
  await list.getByRole('listitem').nth(3).waitFor();
  await page.getByRole('tab', { name: 'Request' }).click();
  await shots('replay');

  // Behind another tab the view is sent no traffic; in front again it lists
  // what came meanwhile, from the program's log.
  await page.getByRole('button', { name: 'New request' }).click();
  await list.waitFor({ state: 'detached' });
  await run('curl', ['-s', `${publicUrl}orders/behind`]);
  await page.getByRole('tab', { name: /Orders API/ }).click();
  await list.getByRole('listitem').filter({ hasText: '/orders/behind' }).waitFor();

  // With the tab closed no view shows the traffic, and the page is sent none
  // of it; the tab opened again lists what came meanwhile, from the program's log.
  await page.getByRole('tab', { name: /Orders API/ }).getByRole('button', { name: 'Close tab' }).click();
  await list.waitFor({ state: 'detached' });
  await run('curl', ['-s', `${publicUrl}orders/unseen`]);
  await page.getByRole('list', { name: 'Tunnels' }).getByText('Orders API').click();
  await list.getByRole('listitem').filter({ hasText: '/orders/unseen' }).waitFor();
  assert.equal(await list.getByRole('listitem').filter({ hasText: '/orders/17' }).count(), 1, 'each request listed once');

  // Scrolled down, the rows in sight stay where they are while requests come
  // above them; scrolled back up, those are listed on top.
  await run('curl', ['-s', ...Array.from({ length: 40 }, (_, i) => `${publicUrl}page/${i}`)]);
  await list.getByRole('listitem').filter({ hasText: '/page/39' }).waitFor();
  const inSight = () =>
    list.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll('[role=listitem]')]
        .filter((r) => r.getBoundingClientRect().top >= box.top && r.getBoundingClientRect().bottom <= box.bottom)
        .map((r) => r.querySelector('[title]')?.textContent);
    });
  await list.evaluate((el) => el.scrollTo(0, 600));
  await waitUntil('the rows scrolled to', async () => (await inSight()).includes('/page/19'), 5000);
  const held = await inSight();
  const twoHundreds = async () => Number(/2xx (\d+)/.exec(await strip.textContent())[1]);
  const before = await twoHundreds();
  await run('curl', ['-s', `${publicUrl}page/new`]);
  // The strip counts it once the batch that brought it is in.
  await waitUntil('the new request counted', async () => (await twoHundreds()) > before, 10000);
  assert.deepEqual(await inSight(), held);
  await list.evaluate((el) => el.scrollTo(0, 0));
  await list.getByRole('listitem').first().filter({ hasText: '/page/new' }).waitFor();
});

test('the reserved subdomains dialog keeps the account reservations on the team server', async () => {
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByText('Stopped', { exact: true }).first().waitFor();
  await page.getByRole('button', { name: 'Reserved subdomains…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Reserved subdomains' });
  await dialog.getByText('No reserved subdomains').waitFor();
  await dialog.getByLabel('Subdomain to reserve').fill('orders-demo');
  await dialog.getByRole('button', { name: 'Reserve' }).click();
  await dialog.getByText('orders-demo.share.brevane.app').waitFor();
  await dialog.getByLabel('Subdomain to reserve').fill('orders-demo');
  await dialog.getByRole('button', { name: 'Reserve' }).click();
  await dialog.getByText('orders-demo is already reserved').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, `tunnels-reserved-${await theme()}.png`) });
  await dialog.getByRole('button', { name: 'Use' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.getByLabel('Subdomain (optional)').inputValue(), 'orders-demo');
  await switchTheme();
  await page.getByRole('button', { name: 'Reserved subdomains…' }).click();
  await dialog.getByText('orders-demo.share.brevane.app').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, `tunnels-reserved-${await theme()}.png`) });
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();
  await dialog.waitFor({ state: 'hidden' });

  // The account menu opens the same list, without a "Use" action.
  await page.getByRole('button', { name: 'Accounts' }).click();
  await page.getByRole('menuitem', { name: 'Reserved subdomains…' }).click();
  await dialog.getByText('orders-demo.share.brevane.app').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Use' }).count(), 0);
  await dialog.getByRole('button', { name: 'Release' }).click();
  await dialog.getByText('No reserved subdomains').waitFor();
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();
});
