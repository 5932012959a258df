// Foundation figures: time from launch to "setup:done", and the page-to-native
// round trip of get_settings in the browser shell (headless Chromium).
// and in the desktop shell (under Xvfb, the loop run in the page by a GTK module).
// Usage: node bench.mjs <path to brevane> [--starts N] [--calls N] [--probe MODULE.so] [--json FILE]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { option, programPath } from '../args.mjs';

const here = import.meta.dirname;
// Borrow the end-to-end suite's playwright-core rather than keep a second copy.
const require = createRequire(resolve(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];


const bin = programPath();
const starts = Number(option('--starts', '20'));
const calls = Number(option('--calls', '10000'));
const jsonOut = option('--json', '');
const probe = option('--probe', '');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

/** A fresh data and runtime folder, so every launch is a first launch. */
function freshHome() {
  const root = mkdtempSync(join(tmpdir(), 'brevane-bench-'));
  mkdirSync(join(root, 'data'));
  mkdirSync(join(root, 'runtime'), { mode: 0o700 });
  return {
    root,
    env: { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'runtime') },
    log: join(root, 'data', 'com.ravokin.brevane', 'logs', 'brevane.log'),
  };
}

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(timer);
}

/** Waits (polling every millisecond) until `pattern` shows in the file; returns the text. */
async function waitFor(path, pattern, child, limitMs = 20000) {
  const deadline = performance.now() + limitMs;
  while (performance.now() < deadline) {
    const text = readText(path);
    if (pattern.test(text)) return text;
    if (child.exitCode !== null) throw new Error(`the program ended (code ${child.exitCode}) before ${pattern}`);
    await sleep(1);
  }
  throw new Error(`no ${pattern} in ${path} within ${limitMs} ms`);
}

const stageMs = (text, stage) => {
  const m = text.match(new RegExp(`stage: ${stage} \\(\\+(\\d+) ms\\)`));
  return m ? Number(m[1]) : NaN;
};

/** One launch to "setup:done": the wall time and setup_app's own time. */
async function launchOnce(home) {
  rmSync(home.log, { force: true });
  const t0 = performance.now();
  const child = spawn(bin, ['--browser'], { env: home.env, stdio: 'ignore' });
  try {
    const text = await waitFor(home.log, /stage: setup:done \(\+\d+ ms\)/, child);
    const wall = performance.now() - t0;
    // Each stage line carries the time since the one before: from
    // setup:begin, through the database, to setup:done.
    return { wall, inProcess: stageMs(text, 'setup:db-ready') + stageMs(text, 'setup:done') };
  } finally {
    await stop(child);
  }
}

/** Each round: a first launch on empty folders, then a second on the data it left. */
async function measureStarts() {
  const first = { wall: [], inProcess: [] };
  const again = { wall: [], inProcess: [] };
  for (let i = 0; i < starts; i++) {
    const home = freshHome();
    try {
      for (const into of [first, again]) {
        const r = await launchOnce(home);
        into.wall.push(r.wall);
        into.inProcess.push(r.inProcess);
      }
    } finally {
      rmSync(home.root, { recursive: true, force: true });
    }
  }
  return { first, again };
}

/**
 * The floor under the launch figure: loading the program and its libraries,
 * then ending at once on an unknown option (exit code 2).
 */
async function measureLoadFloor() {
  const wall = [];
  for (let i = 0; i < starts; i++) {
    const t0 = performance.now();
    const child = spawn(bin, ['--no-such-option-bench'], { stdio: 'ignore' });
    const code = await new Promise((r) => child.once('exit', r));
    wall.push(performance.now() - t0);
    if (code !== 2) throw new Error(`an unknown option ended the program with ${code}, not 2`);
  }
  return wall;
}

async function measureBrowserRoundTrip() {
  const home = freshHome();
  const urlFile = join(home.root, 'url');
  const child = spawn(bin, ['--browser', '--print-url-file', urlFile], { env: home.env, stdio: 'ignore' });
  const profile = mkdtempSync(join(tmpdir(), 'brevane-bench-profile-'));
  let context;
  try {
    const url = (await waitFor(urlFile, /^http/, child)).trim();
    context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, headless: true, args: FLAGS });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(url);
    await page.waitForFunction(() => typeof window.__BREVANE__?.invoke === 'function', null, { timeout: 20000 });
    const own = await page.evaluate(roundTripLoop, calls);
    return { own, baseline: await measureFetchBaseline(context) };
  } finally {
    await context?.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
    await stop(child);
    rmSync(home.root, { recursive: true, force: true });
  }
}

/**
 * The same loop against a bare node server that answers every POST at once,
 * called the way the page's bridge calls (same-origin fetch, same headers and
 * body): the part of the round trip that is the browser's and the loopback's.
 */
async function measureFetchBaseline(context) {
  const answer = JSON.stringify({ ok: true, value: null });
  const server = createServer((req, res) => {
    if (req.method !== 'POST') return res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html>');
    req.resume();
    req.on('end', () => res.writeHead(200, { 'Content-Type': 'application/json' }).end(answer));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(() => {
      window.__BREVANE__ = {
        invoke: async (cmd, args) => {
          const res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Brevane-Secret': 'x' },
            body: JSON.stringify(args ?? {}),
          });
          return (await res.json()).value ?? null;
        },
      };
    });
    return await page.evaluate(roundTripLoop, calls);
  } finally {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
}

// Runs inside the page (both shells use the same body); one call at a time,
// after a warm-up that is not counted.
async function roundTripLoop(n) {
  const bridge = window.__BREVANE__;
  const args = { key: 'theme' };
  for (let i = 0; i < 200; i++) await bridge.invoke('get_settings', args);
  const times = new Array(n);
  const begin = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await bridge.invoke('get_settings', args);
    times[i] = performance.now() - t;
  }
  // The page clock may be coarse (whole milliseconds in WebKit); the mean
  // over the whole loop stays exact.
  return { times, mean: (performance.now() - begin) / n };
}

/**
 * The desktop shell has no remote control, so a GTK module loaded into the
 * program (page_probe.cpp) runs the same loop in its page and hands back the
 * times through a file.
 */
async function measureDesktopRoundTrip() {
  const home = freshHome();
  const script = join(home.root, 'loop.js');
  const out = join(home.root, 'times.json');
  writeFileSync(
    script,
    `for (let i = 0; i < 400 && typeof window.__BREVANE__?.invoke !== 'function'; i++)
       await new Promise((r) => setTimeout(r, 50));
     return JSON.stringify(await (${roundTripLoop.toString()})(${calls}));`,
  );
  const env = { ...home.env, GTK_MODULES: resolve(probe), BREVANE_PROBE_SCRIPT: script, BREVANE_PROBE_OUT: out };
  // Its own process group, so that Xvfb and the program end with xvfb-run.
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', bin], { env, stdio: 'ignore', detached: true });
  const exited = new Promise((r) => child.once('exit', r));
  try {
    const text = await waitFor(out, /./, child, 120000);
    if (text.startsWith('error:')) throw new Error(`desktop page: ${text}`);
    return JSON.parse(text);
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }, 5000);
    await exited;
    clearTimeout(timer);
    rmSync(home.root, { recursive: true, force: true });
  }
}

function summary({ times, mean }) {
  const s = [...times].filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return { n: s.length, mean, p50: percentile(s, 50), p90: percentile(s, 90), p99: percentile(s, 99), max: s.at(-1) };
}

const result = {};
const st = await measureStarts();
const average = (v) => v.reduce((a, b) => a + b, 0) / v.length;
const stats = (v) => summary({ times: v, mean: average(v) });
result.start_wall = stats(st.first.wall);
result.setup_app = stats(st.first.inProcess);
result.start_again_wall = stats(st.again.wall);
result.setup_again = stats(st.again.inProcess);
const floor = await measureLoadFloor();
result.load_floor = summary({ times: floor, mean: average(floor) });
const browser = await measureBrowserRoundTrip();
result.browser_rt = summary(browser.own);
result.browser_baseline = summary(browser.baseline);
if (probe) result.desktop_rt = summary(await measureDesktopRoundTrip());
if (jsonOut) writeFileSync(jsonOut, JSON.stringify(result, null, 2));
else console.log(JSON.stringify(result, null, 2));
