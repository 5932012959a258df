// Load tests in the real program's browser shell: runs of the real
// brevane-meter against a local nginx started here, with live charts, stop,
// the report, plans, the run history and the verified-target gate through the
// team-server stand-in; screenshots of each view in both themes (artifacts/).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, freePort, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const NGINX = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => existsSync(p)) ?? '/usr/sbin/nginx';
const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('nginx', NGINX);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

const reachable = (port) =>
  new Promise((resolve) => {
    const c = connect(port, '127.0.0.1');
    c.once('connect', () => (c.destroy(), resolve(true)));
    c.once('error', () => resolve(false));
  });

/** nginx on a free loopback port with a config of its own in a scratch folder. */
async function startNginx() {
  const dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-nginx-'));
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    await writeFile(
      join(dir, 'nginx.conf'),
      `daemon off; worker_processes 1; pid ${dir}/nginx.pid; error_log ${dir}/error.log;
events { worker_connections 1024; }
http { access_log off; client_body_temp_path ${dir}/body; proxy_temp_path ${dir}/proxy; fastcgi_temp_path ${dir}/fcgi;
  uwsgi_temp_path ${dir}/uwsgi; scgi_temp_path ${dir}/scgi;
  server { listen 127.0.0.1:${port};
    location / { default_type text/plain; return 200 "ok\\n"; }
    location /missing { return 404 "nope\\n"; } } }`,
    );
    const child = spawn(NGINX, ['-c', join(dir, 'nginx.conf'), '-p', dir], { stdio: 'ignore' });
    const exited = new Promise((r) => child.once('exit', () => r(true)));
    let up = false;
    while (!up && !(await Promise.race([exited, new Promise((r) => setImmediate(() => r(false)))]))) up = existsSync(join(dir, 'nginx.pid')) && (await reachable(port));
    if (up)
      return {
        port,
        url: (path = '/') => `http://127.0.0.1:${port}${path}`,
        stop: async () => {
          child.kill('SIGQUIT');
          await exited;
          await rm(dir, { recursive: true, force: true });
        },
      };
  }
  throw new Error('nginx did not start');
}

describe('load tests', { skip: skip ?? false }, () => {
  let s;
  let nginx;
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    nginx = await startNginx();
    s = await openWorkbench({ name: 'load-tests', signIn: true, viewport: { width: 1400, height: 1000 } });
  });
  after(async () => {
    await s?.close();
    await nginx?.stop();
  });

  const newLoadTest = async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Load test' }).click();
    await page.getByRole('button', { name: 'Start load test' }).waitFor();
  };
  const shots = async (base) => {
    const first = await themeShot(s.page, ARTIFACTS, base);
    await toggleTheme(s.page);
    await waitUntil('the other theme', async () => (await s.page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await themeShot(s.page, ARTIFACTS, base);
    await toggleTheme(s.page);
  };

  it('runs a simple load against nginx with live charts, stops it, and opens the report of a finished run', async () => {
    const { page, context } = s;
    await newLoadTest();
    await page.getByLabel('Target URL').fill(nginx.url('/'));
    await page.getByLabel('Users').fill('2');
    await page.getByLabel('Duration (s)').fill('60');
    await page.getByRole('button', { name: 'Start load test' }).click();
    await page.getByRole('button', { name: 'Stop' }).waitFor({ timeout: 15000 });
    // The charts appear with two points and keep moving with each tick.
    const values = page.getByTestId('chart-RPS').getByTestId('chart-values');
    await values.waitFor({ timeout: 15000 });
    const total = page.getByLabel('Total');
    const first = await total.textContent();
    await waitUntil('the counters to move', async () => (await total.textContent()) !== first, 10000);
    assert.match(await values.textContent(), /^ok: \d+\.\d  ·  err: 0\.0$/);
    await shots('load-test-running');
    await page.getByRole('button', { name: 'Stop' }).click();
    await shownPane(page).getByTestId('run-status').getByText('Stopped').waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole('button', { name: 'Open report' }).count(), 0);

    // A short run that ends by itself writes its report, which opens in a tab of its own.
    await page.getByLabel('Duration (s)').fill('2');
    await page.getByRole('button', { name: 'Start load test' }).click();
    await shownPane(page).getByTestId('run-status').getByText('Finished').waitFor({ timeout: 30000 });
    await shownPane(page).getByTestId('verdict').waitFor();
    const [report] = await Promise.all([context.waitForEvent('page'), page.getByRole('button', { name: 'Open report' }).click()]);
    await report.waitForLoadState();
    const frame = report.frameLocator('iframe');
    await frame.locator('body').waitFor();
    assert.match(await frame.locator('body').innerText(), /127\.0\.0\.1/);
    await report.close();
    await shots('load-test-finished');
  });

  it("keeps both runs in the tab's history, compares them and exports one", async () => {
    const { page } = s;
    await page.getByRole('tab', { name: 'History' }).click();
    const table = page.getByRole('table', { name: 'Run history' });
    await waitUntil('two saved runs', async () => (await table.getByRole('row').count()) === 3, 15000);
    const rows = table.getByRole('row');
    // Latest first: the finished run, then the stopped one; no thresholds, so neither passed nor failed.
    assert.match(await rows.nth(1).innerText(), /finished/);
    assert.match(await rows.nth(2).innerText(), /stopped/);
    assert.match(await rows.nth(1).innerText(), /—\s+Open/);
    const boxes = table.getByRole('checkbox');
    await boxes.nth(0).check();
    await boxes.nth(1).check();
    const compare = page.getByTestId('compare');
    await compare.waitFor();
    assert.match(await compare.innerText(), /Total requests/);
    await rows.nth(1).getByRole('button', { name: 'Open' }).click();
    await shownPane(page).getByTestId('run-details').getByLabel('Total').waitFor();
    await shots('load-test-history');
    const [download] = await Promise.all([s.page.waitForEvent('download'), rows.nth(1).getByRole('button', { name: 'Export JSON' }).click()]);
    assert.match(download.suggestedFilename(), /^load-test-run-[0-9a-f-]{36}\.json$/);
    const exported = JSON.parse(await readFile(await download.path(), 'utf8'));
    assert.equal(exported.meta.status, 'finished');
    assert.equal(exported.config.mode, 'simple');
    assert.equal(typeof exported.results.snapshot.total, 'number');
    assert.equal(exported.results.snapshot.series, undefined);
  });

  it('runs an imported plan of two thread groups with a data source, asks before reading its file, and reports the failed threshold', async () => {
    const { page } = s;
    const dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-plan-'));
    await writeFile(join(dir, 'paths.csv'), 'path\n/\n/a\n/b\n');
    const plan = {
      planVersion: 1,
      name: 'Two groups',
      dataSources: [{ name: 'paths', path: join(dir, 'paths.csv'), format: 'csv', share: 'all' }],
      defaults: { timeout: '5s' },
      groups: [
        { name: 'browse', load: { kind: 'load', users: 1, duration: '2s' }, steps: [{ type: 'http', name: 'page', http: { url: `${nginx.url('')}{{path}}` } }] },
        { name: 'broken', load: { kind: 'load', users: 1, duration: '2s' }, steps: [{ type: 'http', http: { url: nginx.url('/missing') } }] },
      ],
      thresholds: [{ expr: 'error_rate<1%', label: 'few errors' }],
    };
    await writeFile(join(dir, 'two.meter.json'), JSON.stringify(plan));
    await newLoadTest();
    await page.getByRole('tab', { name: 'Plan' }).click();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Import plan…' }).click()]);
    await chooser.setFiles(join(dir, 'two.meter.json'));
    await page.getByText('Plan imported.').waitFor();
    const tree = page.getByRole('tree', { name: 'Plan' });
    await tree.getByText('broken').waitFor();
    await tree.getByText('page').click();
    await shownPane(page).getByLabel('URL').waitFor();
    // An edit of the imported plan accepts nothing of what came with it.
    await page.getByLabel('Name').first().fill('home page');
    await tree.getByText('home page').waitFor();

    await page.getByRole('button', { name: 'Start load test from plan' }).click();
    // The plan came from a file: its data file is read only once the user agreed.
    const ask = page.getByRole('dialog', { name: 'Run scripts and read files of this plan?' });
    await ask.getByText(`data source file ${join(dir, 'paths.csv')}`, { exact: false }).waitFor();
    await ask.getByRole('button', { name: 'Run anyway' }).click();
    await shownPane(page).getByTestId('run-status').getByText('Finished').waitFor({ timeout: 30000 });
    assert.match(await shownPane(page).getByTestId('verdict').innerText(), /thresholds FAILED \(1 of 1\)/);
    await tree.getByText('browse').click();
    await page.getByLabel('Name').first().waitFor();
    await shots('load-test-plan');

    await page.getByRole('tab', { name: 'History' }).click();
    const row = page.getByRole('table', { name: 'Run history' }).getByRole('row').nth(1);
    await row.getByText('Fail').waitFor({ timeout: 15000 });
    await rm(dir, { recursive: true, force: true });
  });

  it('refuses a public target until it is verified with the team server, then runs it', async () => {
    const { page } = s;
    const team = s.standIns.team;
    await newLoadTest();
    // 127.0.0.1 written as one number: a host the gate counts as public, reached without any lookup.
    await page.getByLabel('Target URL').fill(`http://2130706433:${nginx.port}/`);
    await page.getByLabel('Duration (s)').fill('1');
    await page.getByRole('button', { name: 'Start load test' }).click();
    const dialog = page.getByRole('dialog', { name: 'Verify target ownership' });
    await dialog.getByLabel('DNS TXT record — name', { exact: true }).waitFor();
    assert.equal(await dialog.getByLabel('DNS TXT record — name', { exact: true }).inputValue(), '2130706433');
    await dialog.getByRole('button', { name: 'Verify now' }).click();
    await dialog.getByText('Verification failed — no matching DNS TXT record or well-known file found yet.').waitFor();
    await shots('load-test-verify');
    assert.equal(await shownPane(page).getByTestId('run-status').innerText(), 'Idle');

    team.faults.map.verify_check = 'pass';
    try {
      await dialog.getByRole('button', { name: 'Verify now' }).click();
      await dialog.waitFor({ state: 'detached' });
      await shownPane(page).getByTestId('run-status').getByText(/Finished|Failed|verified/).waitFor({ timeout: 30000 });
      const log = page.getByLabel('Run log');
      assert.equal(await shownPane(page).getByTestId('run-status').innerText(), 'Finished', (await log.count()) ? await log.innerText() : '');
    } finally {
      delete team.faults.map.verify_check;
    }

    // The list of the account's verified targets shows it; deleting it makes the host need proof again.
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('menuitem', { name: 'Verified targets…' }).click();
    const list = page.getByRole('dialog', { name: 'Verified targets' });
    const item = list.getByRole('listitem').filter({ hasText: '2130706433' });

    await item.getByText('verified', { exact: true }).waitFor();
    await shots('verified-targets');
    await item.getByRole('button', { name: 'Delete' }).click();
    await list.getByText('No verified targets yet').waitFor();
    await list.getByRole('button', { name: 'Close' }).last().click();
    await page.getByRole('button', { name: 'Start load test' }).click();
    await dialog.getByLabel('DNS TXT record — name', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  });

  it('summarises the real request history in the insight dashboard', async () => {
    const { page } = s;
    for (const path of ['/', '/missing']) {
      await page.getByRole('button', { name: 'New request' }).click();
      await shownPane(page).getByLabel('URL', { exact: true }).fill(nginx.url(path));
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await shownPane(page).getByTestId('response-status').waitFor({ timeout: 20000 });
    }
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('New Insight');
    await page.keyboard.press('Enter');
    await page.getByLabel('Total Requests').getByText('2').waitFor({ timeout: 10000 });
    await page.getByText('2xx Success (1)').waitFor();
    await page.getByText('4xx Client Error (1)').waitFor();
    await page.getByText(`GET ${nginx.url('/missing')}`).first().waitFor();
    await shots('insight');
  });

  it('builds a plan from a collection of the tree and runs it', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'New collection' }).click();
    const tree = page.getByRole('tree').first();
    for (const path of ['/', '/missing']) {
      await page.getByRole('button', { name: 'New request' }).click();
      await shownPane(page).getByLabel('URL', { exact: true }).fill(nginx.url(path));
      await page.keyboard.press('Control+s');
      const dialog = page.getByRole('dialog', { name: 'Save to collection' });
      await dialog.getByRole('option', { name: 'New Collection' }).click();
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'hidden' });
    }
    await tree.getByRole('treeitem').filter({ hasText: /^New Collection$/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Load test…', exact: true }).click();
    await page.getByRole('tab', { name: /Load test: New Collection/ }).waitFor();
    const plan = page.getByRole('tree', { name: 'Plan' });
    await waitUntil('both requests as steps', async () => (await plan.getByRole('treeitem').filter({ hasText: /^GET/ }).count()) === 2, 10000);
    await page.getByRole('button', { name: 'Start load test from plan' }).click();
    await shownPane(page).getByTestId('run-status').getByText('Finished').waitFor({ timeout: 60000 });
    // Both requests were sent as they are: the one that exists answered, the other one did not.
    await shownPane(page).getByText(/^200 \(\d+\)$/).waitFor();
    await shownPane(page).getByText(/^404 \(\d+\)$/).waitFor();
  });
});
