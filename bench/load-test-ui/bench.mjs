// The load-test tab under a long run, by hand and not in CI: a plan of 1,000
// requests per second against a local nginx for --duration seconds (600 by
// default) with the tab open in the browser shell, then
//  - frame times while the live view updates (animation-frame gaps, and the
//    longest animation frames where Chromium reports them; aim: none over 16 ms);
//  - the page's JavaScript heap after a collection, at the start and the end (aim: flat);
//  - the meter's own throughput for --probe seconds with 32 users, alone with its
//    events going nowhere, and run by the desktop with the page reading its events
//    (aim: the same within 5 %).
// Usage: node bench/load-test-ui/bench.mjs [--duration S] [--probe S]
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { freePort, openWorkbench } from '../../tests/e2e/support.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const duration = Number(arg('--duration', '600'));
const probe = Number(arg('--probe', '10'));
const root = resolve(import.meta.dirname, '../..');
const meter = join(root, 'build/bin/brevane-meter');
const NGINX = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => existsSync(p));

const reachable = (port) =>
  new Promise((r) => {
    const c = connect(port, '127.0.0.1');
    c.once('connect', () => (c.destroy(), r(true)));
    c.once('error', () => r(false));
  });

const dir = await mkdtemp(join(tmpdir(), 'brevane-bench-lt-'));
const port = await freePort();
await writeFile(
  join(dir, 'nginx.conf'),
  `daemon off; worker_processes 2; pid ${dir}/nginx.pid; error_log ${dir}/error.log;
events { worker_connections 4096; }
http { access_log off; keepalive_requests 1000000; client_body_temp_path ${dir}/b; proxy_temp_path ${dir}/p; fastcgi_temp_path ${dir}/f; uwsgi_temp_path ${dir}/u; scgi_temp_path ${dir}/s;
  server { listen 127.0.0.1:${port}; location / { default_type text/plain; return 200 "ok\\n"; } } }`,
);
const nginx = spawn(NGINX, ['-c', join(dir, 'nginx.conf'), '-p', dir], { stdio: 'ignore' });
while (!(await reachable(port))) await new Promise((r) => setTimeout(r, 50));
const target = `http://127.0.0.1:${port}/`;

const s = await openWorkbench({ name: 'bench-load-test', signIn: true, viewport: { width: 1400, height: 1000 } });
const { page } = s;
const cdp = await page.context().newCDPSession(page);
const heap = async () => {
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
};

// The plan: arrivals at 1,000 per second for the whole duration.
const plan = {
  planVersion: 1,
  name: 'bench',
  defaults: {},
  groups: [{ name: 'g', load: { kind: 'arrival', rate: 1000, maxVUs: 64, preAllocVUs: 16, duration: `${duration}s` }, steps: [{ type: 'http', http: { url: target } }] }],
};
await writeFile(join(dir, 'bench.meter.json'), JSON.stringify(plan));
await page.getByRole('button', { name: 'New', exact: true }).click();
await page.getByRole('menuitem', { name: 'Load test' }).click();
await page.getByRole('tab', { name: 'Plan' }).click();
const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Import plan…' }).click()]);
await chooser.setFiles(join(dir, 'bench.meter.json'));
await page.getByText('Plan imported.').waitFor();

const heapStart = await heap();
await page.evaluate(() => {
  const w = window;
  w.__gaps = [];
  w.__loaf = [];
  let last = performance.now();
  const tick = (t) => {
    w.__gaps.push(t - last);
    last = t;
    if (!w.__stopFrames) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver((l) => l.getEntries().forEach((e) => w.__loaf.push(e.duration))).observe({ type: 'long-animation-frame', buffered: false });
  } catch {
    w.__loaf = null;
  }
});
await page.getByRole('button', { name: 'Start load test from plan' }).click();
await page.getByTestId('run-status').getByText('Finished').waitFor({ timeout: (duration + 120) * 1000 });
const frames = await page.evaluate(() => {
  window.__stopFrames = true;
  return { gaps: window.__gaps, loaf: window.__loaf };
});
const total = (await page.getByLabel('Total').innerText()).replace(/^Total\s*/, '');
const heapEnd = await heap();

// The meter's throughput, alone and run by the desktop with the page listening.
const alone = await new Promise((res) => {
  const out = [];
  const m = spawn(meter, [target, '-u', '32', '-d', `${probe}s`, '--events', 'ndjson', '--out', join(dir, 'alone.html')], {
    env: { ...process.env, BREVANE_ACCESS_TOKEN: 'bench' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  m.stdout.on('data', (d) => out.push(d));
  m.on('exit', () => {
    const summary = Buffer.concat(out).toString().split('\n').filter(Boolean).map((l) => JSON.parse(l)).find((e) => e.ev === 'summary');
    res(summary.snapshot.rps);
  });
});
const desktop = await page.evaluate(
  ([url, secs]) =>
    new Promise((res, rej) => {
      const b = window.__BREVANE__;
      let id = null;
      const early = [];
      const seen = (m) => {
        if (m.event !== 'meter://event') return;
        if (id === null) return early.push(m);
        if (m.payload.runId === id && m.payload.ev === 'summary') res(m.payload.payload.snapshot.rps);
      };
      b.subscribe(seen);
      b.invoke('start_load_test', { config: { url, users: 32, durationSecs: secs, insecure: false, verify: false, outPath: '/tmp/bench.html' }, accessToken: 'bench', serverUrl: null }).then((r) => {
        id = r;
        early.forEach(seen);
      }, rej);
    }),
  [target, probe],
);

const sorted = [...frames.gaps].sort((a, b) => a - b);
const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
console.log(`machine load (1/5/15 min): ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
console.log(`run: ${duration} s at 1000 req/s planned, ${total} requests`);
console.log(`animation-frame gaps: ${sorted.length} frames, p50 ${pct(50).toFixed(1)} ms, p99 ${pct(99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, over 16.7 ms: ${sorted.filter((g) => g > 16.7 + 1).length}`);
if (frames.loaf) console.log(`long animation frames (over 50 ms): ${frames.loaf.length}${frames.loaf.length ? `, longest ${Math.max(...frames.loaf).toFixed(1)} ms` : ''}`);
console.log(`page heap after collection: start ${(heapStart / 1048576).toFixed(2)} MiB, end ${(heapEnd / 1048576).toFixed(2)} MiB (${(((heapEnd - heapStart) / heapStart) * 100).toFixed(1)} %)`);
console.log(`meter throughput, ${probe} s with 32 users: alone ${alone.toFixed(0)} req/s, run by the desktop ${desktop.toFixed(0)} req/s (${(((desktop - alone) / alone) * 100).toFixed(1)} %)`);

await s.close();
nginx.kill('SIGQUIT');
await new Promise((r) => nginx.once('exit', r));
await rm(dir, { recursive: true, force: true });
