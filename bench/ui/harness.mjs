// What the page benchmarks of the UI share: the program in its browser shell
// with a keyring of its own, headless Chromium with a signed-in account, and
// the page's marks of its start (the first frame after the workbench's main
// area is in the document, the moment that frame is drawn, and the moment
// `frontend_ready` is asked for).
// `loadPage` waits for that frame without running any of Playwright's own
// scripts in the page (a locator's wait compiles tens of milliseconds of script
// on the page's thread, inside the load it measures).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const here = import.meta.dirname;
const require = createRequire(resolve(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');
const { CHROMIUM, seedAccount, startKeyring, WORKBENCH } = await import(resolve(here, '../../tests/e2e/support.mjs'));

export { WORKBENCH };
export { selfTimes } from '../args.mjs';

/** Starts `bin` in its browser shell and a browser on its page; `stop` ends both and removes their folders. */
export async function startBench(bin, name) {
  const home = mkdtempSync(join(tmpdir(), `brevane-${name}-`));
  const keyring = await startKeyring(home);
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: home, ...keyring.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(bin, ['--browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((r) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /Brevane is running at (http:\/\/\S+)/.exec(out);
      if (m) r(m[1]);
    });
  });
  const profile = mkdtempSync(join(tmpdir(), `brevane-${name}-profile-`));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    viewport: { width: 1400, height: 900 },
  });
  await seedAccount(context);
  await context.addInitScript((selector) => {
    if (window.top !== window) return;
    const marks = (window.__benchMarks = {});
    // Resolves with the marks at the first frame after the workbench is in the document: the
    // bench waits on it instead of polling the page with its own scripts while the page loads.
    let painted;
    window.__benchPainted = new Promise((r) => (painted = r));
    const seen = () => {
      if (marks.workbench || !document.querySelector(selector)) return false;
      marks.inDom = performance.now();
      requestAnimationFrame(() => {
        marks.workbench = performance.now();
        // A message posted from the frame's callbacks runs once that frame is drawn (after its
        // style, layout and paint): when the real workbench is on the screen.
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          marks.drawn = performance.now();
          painted(marks);
        };
        channel.port2.postMessage(null);
      });
      return true;
    };
    new MutationObserver((_l, obs) => seen() && obs.disconnect()).observe(document, { childList: true, subtree: true });
    // The page puts its bridge on the window as it starts; it is wrapped as it arrives.
    let bridge;
    Object.defineProperty(window, '__BREVANE__', {
      configurable: true,
      get: () => bridge,
      set: (b) => {
        const invoke = b.invoke.bind(b);
        // Every command the page asks before its first frame, with when it went out and came back.
        const calls = (marks.invokes = []);
        b.invoke = (cmd, args) => {
          if (cmd === 'frontend_ready') marks.frontendReady ??= performance.now();
          const call = { cmd, start: performance.now() };
          if (!marks.workbench) calls.push(call);
          const answer = invoke(cmd, args);
          const done = () => (call.end = performance.now());
          answer.then(done, done);
          return answer;
        };
        bridge = b;
      },
    });
  }, WORKBENCH);
  const stop = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    await keyring.stop();
    rmSync(home, { recursive: true, force: true });
  };
  return { url, context, stop };
}

/**
 * Loads `url` in `page` and answers the page's marks once the workbench has painted, with
 * `contentful`: the first contentful paint as the browser reports it (the frame drawn, which
 * the frame callback of `workbench` precedes by its style, layout, paint and display).
 */
export async function loadPage(page, url) {
  await page.goto(url, { waitUntil: 'commit' });
  const marks = await page.evaluate(() => window.__benchPainted);
  // Asked once the workbench is drawn, so nothing of it runs inside the load it measures.
  marks.contentful = await page.evaluate(
    () =>
      new Promise((r) => {
        const seen = (list, obs) => {
          const e = list.getEntries().find((x) => x.name === 'first-contentful-paint');
          if (!e) return;
          obs?.disconnect();
          r(e.startTime);
        };
        new PerformanceObserver(seen).observe({ type: 'paint', buffered: true });
      }),
  );
  return marks;
}

/** Records a CPU profile of the page while `run` runs; answers `run`'s result and the profile. */
export async function profileOf(cdp, run) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  const result = await run();
  const { profile } = await cdp.send('Profiler.stop');
  return { result, profile };
}

/** Records a Chromium trace of the renderer while `run` runs; answers `run`'s result and the trace's events. */
export async function traceOf(cdp, run) {
  const events = [];
  const onData = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', onData);
  // No invalidation tracking: it slows the style and layout it would explain.
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,blink,v8.execute,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  const result = await run();
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', onData);
  return { result, events };
}

/**
 * The main thread's work in a trace by kind (script, style, layout, paint and the rest), in ms,
 * with how many of each; the main thread is the one that dispatched an event of type `eventType`.
 * Nested events of one kind count once: only those not inside one of the same kind.
 */
export function mainThreadByKind(events, eventType) {
  const main = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === eventType);
  const xs = main ? events.filter((e) => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid).sort((a, b) => a.ts - b.ts || b.dur - a.dur) : [];
  const sums = new Map();
  const kinds = /^(FunctionCall|EventDispatch|FireAnimationFrame|TimerFire|RunMicrotasks|UpdateLayoutTree|Layout|PrePaint|Paint|Layerize|Commit|UpdateLayer|HitTest|ParseHTML|V8\.GC.*|MinorGC|MajorGC)$/;
  const openUntil = new Map();
  for (const e of xs) {
    if (!kinds.test(e.name)) continue;
    if ((openUntil.get(e.name) ?? 0) > e.ts) continue;
    openUntil.set(e.name, e.ts + e.dur);
    const s = sums.get(e.name) ?? { ms: 0, n: 0 };
    s.ms += e.dur / 1000;
    s.n += 1;
    sums.set(e.name, s);
  }
  return [...sums].sort((a, b) => b[1].ms - a[1].ms);
}
