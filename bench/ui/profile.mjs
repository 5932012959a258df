// What runs before the workbench first paints, by hand: one cold and a few
// warm loads of a fresh page in headless Chromium with a CPU profile of the
// last one. Prints, in the page's own clock, when each script, style sheet and
// command went out and came back, the marks of the page (workbench in the
// document, first frame after it, `frontend_ready`), and the functions and
// scripts that took the most self time until the first frame.
// Usage: node bench/ui/profile.mjs <path to brevane> [--loads N] [--top N]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { option, programPath } from '../args.mjs';

const here = import.meta.dirname;
const require = createRequire(resolve(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');
const { seedAccount, startKeyring, WORKBENCH } = await import(resolve(here, '../../tests/e2e/support.mjs'));

const bin = programPath();
const loads = Number(option('--loads', '3'));
const top = Number(option('--top', '25'));
const out = option('--out', '');

const home = mkdtempSync(join(tmpdir(), 'brevane-profile-ui-'));
const keyring = await startKeyring(home);
const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: home, ...keyring.env };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const child = spawn(bin, ['--browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((r) => {
  let text = '';
  child.stdout.on('data', (d) => {
    text += d;
    const m = /Brevane is running at (http:\/\/\S+)/.exec(text);
    if (m) r(m[1]);
  });
});
const profileDir = mkdtempSync(join(tmpdir(), 'brevane-profile-ui-chromium-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 1400, height: 900 },
});
await seedAccount(context);
await context.addInitScript((selector) => {
  if (window.top !== window) return;
  const marks = (window.__benchMarks = {});
  new MutationObserver((_l, obs) => {
    if (marks.inDom || !document.querySelector(selector)) return;
    marks.inDom = performance.now();
    requestAnimationFrame(() => (marks.workbench = performance.now()));
    obs.disconnect();
  }).observe(document, { childList: true, subtree: true });
  let bridge;
  Object.defineProperty(window, '__BREVANE__', {
    configurable: true,
    get: () => bridge,
    set: (b) => {
      const invoke = b.invoke.bind(b);
      b.invoke = (cmd, args) => {
        if (cmd === 'frontend_ready') marks.frontendReady ??= performance.now();
        return invoke(cmd, args);
      };
      bridge = b;
    },
  });
}, WORKBENCH);

async function load(profile) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const reqs = new Map();
  let origin = null;
  cdp.on('Network.requestWillBeSent', (e) => {
    origin ??= e.timestamp;
    reqs.set(e.requestId, { url: e.request.url, start: e.timestamp });
  });
  cdp.on('Network.loadingFinished', (e) => {
    const r = reqs.get(e.requestId);
    if (r) r.end = e.timestamp;
  });
  if (profile) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  await page.goto(url);
  await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
  await page.waitForFunction(() => window.__benchMarks?.workbench !== undefined);
  const marks = await page.evaluate(() => window.__benchMarks);
  const nav = await page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return { responseEnd: n.responseEnd, domInteractive: n.domInteractive, domContentLoaded: n.domContentLoadedEventEnd };
  });
  const res = await page.evaluate(() =>
    performance.getEntriesByType('resource').map((r) => ({ name: r.name, start: r.startTime, end: r.responseEnd })),
  );
  let cpu = null;
  if (profile) cpu = (await cdp.send('Profiler.stop')).profile;
  await page.close();
  return { marks, nav, res, cpu };
}

for (let i = 0; i < loads; i++) await load(false);
const last = await load(true);

const short = (u) => {
  const p = new URL(u);
  return p.pathname.replace(/^\/assets\//, '');
};
console.log('marks (ms):', Object.fromEntries(Object.entries({ ...last.nav, ...last.marks }).map(([k, v]) => [k, Math.round(v)])));
console.log('\nresources before the first frame (start -> end, ms)');
for (const r of last.res.filter((r) => r.start <= last.marks.workbench).sort((a, b) => a.start - b.start))
  console.log(`  ${r.start.toFixed(0).padStart(5)} -> ${r.end.toFixed(0).padStart(5)}  ${short(r.name)}`);

// Self time per function and per script until the first frame. The profile's
// clock is in µs from an arbitrary start; samples after the page's first frame
// are left out by their share of the total time.
const { nodes, samples, timeDeltas, startTime } = last.cpu;
const byId = new Map(nodes.map((n) => [n.id, n]));
const self = new Map();
const perScript = new Map();
let t = startTime;
const firstFrameAt = startTime + 1e9; // whole profile: it ends right after the frame
for (let i = 0; i < samples.length; i++) {
  t += timeDeltas[i];
  if (t > firstFrameAt) break;
  const n = byId.get(samples[i]);
  const dt = (timeDeltas[i + 1] ?? 0) / 1000;
  const f = n.callFrame;
  const key = `${f.functionName || '(anonymous)'} ${short(f.url || 'http://x/(native)')}:${f.lineNumber}`;
  self.set(key, (self.get(key) ?? 0) + dt);
  const s = f.url ? short(f.url) : f.functionName;
  perScript.set(s, (perScript.get(s) ?? 0) + dt);
}
const list = (m) => [...m.entries()].sort((a, b) => b[1] - a[1]).slice(0, top);
console.log('\nself time per script (ms)');
for (const [k, v] of list(perScript)) console.log(`  ${v.toFixed(1).padStart(7)}  ${k}`);
console.log('\nself time per function (ms)');
for (const [k, v] of list(self)) console.log(`  ${v.toFixed(1).padStart(7)}  ${k}`);
if (out) writeFileSync(out, JSON.stringify(last.cpu));

await context.close();
rmSync(profileDir, { recursive: true, force: true });
child.kill('SIGTERM');
await new Promise((r) => child.once('exit', r));
await keyring.stop();
rmSync(home, { recursive: true, force: true });
