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
import { BIN, CHROMIUM, freePort, missing, openWorkbench, themeShot, toggleTheme, waitUntil } from './support.mjs';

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
    await page.getByTestId('run-status').getByText('Stopped').waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole('button', { name: 'Open report' }).count(), 0);

    // A short run that ends by itself writes its report, which opens in a tab of its own.
    await page.getByLabel('Duration (s)').fill('2');
    await page.getByRole('button', { name: 'Start load test' }).click();
    await page.getByTestId('run-status').getByText('Finished').waitFor({ timeout: 30000 });
    await page.getByTestId('verdict').waitFor();
    const [report] = await Promise.all([context.waitForEvent('page'), page.getByRole('button', { name: 'Open report' }).click()]);
    await report.waitForLoadState();
    const frame = report.frameLocator('iframe');
    await frame.locator('body').waitFor();
    assert.match(await frame.locator('body').innerText(), /127\.0\.0\.1/);
    await report.close();
    await shots('load-test-finished');
  });
});
