// Start-up and tab figures of the web UI, by hand and not in CI, in the browser
// shell with headless Chromium:
//  - what loads before the first paint of the workbench: every script and style
//    sheet the page fetched until then, each gzipped (level 9) from its bytes as
//    served; the chunks of the code editor and of diagrams must not be among them;
//  - page load to the first paint of the workbench: from the navigation's start
//    to the first animation frame after the workbench's main area is in the
//    document, and to `frontend_ready`, over repeated loads of a fresh page;
//  - 50 tabs opened with Ctrl+N, then, once the page is at rest, a switch to
//    each tab by a click on its chip: the renderer's script time of each switch (CDP Performance metrics,
//    from the click until two frames later), its style and layout time, and its wall time until that frame is drawn;
//    `--profile` and `--trace` record one more round of switches, and six theme switches, and print where their time goes.
// Usage: node bench/ui/bench.mjs <path to brevane> [--loads N] [--tabs N] [--profile out.cpuprofile] [--trace out.json]
import { readFileSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { median, option, p95, programPath } from '../args.mjs';
import { WORKBENCH, loadPage, mainThreadByKind, profileOf, selfTimes, startBench, traceOf } from './harness.mjs';

const bin = programPath();
const loads = Number(option('--loads', '20'));
const tabCount = Number(option('--tabs', '50'));
const profileOut = option('--profile', '');
const traceOut = option('--trace', '');
// Theme switches recorded by `--profile` and `--trace`: an even number, so the theme ends as it started.
const THEME_TRACED = 6;

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
// Chunks that must load on first use only.
const LATE = /(^|\/)(vs|editor|monaco|editor\.worker|ts\.worker|json\.worker|css\.worker|html\.worker|xyflow|elk|d3)[-.]/i;

const { url, context, stop } = await startBench(bin, 'bench-ui');

/** The renderer's Performance metrics by name (durations in seconds, heap and node counts). */
const metricsOf = async (cdp) => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

/**
 * One load of a fresh page: its marks, the renderer's TaskDuration and ScriptDuration from before
 * the navigation until the workbench painted (CDP Performance metrics: the work the page cost,
 * which a busy machine moves less than the wall time), and with `files`, the scripts and style sheets fetched before then
 * (their bodies are read through the browser, so only the first load reads them).
 */
async function loadOnce(files = false) {
  const page = await context.newPage();
  const fetched = [];
  if (files)
    page.on('response', async (res) => {
      const type = res.request().resourceType();
      if (type !== 'script' && type !== 'stylesheet') return;
      const at = Date.now();
      fetched.push({ url: res.url(), at, body: res.body().catch(() => null) });
    });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpu = async () => {
    const m = await metricsOf(cdp);
    return { task: m.TaskDuration * 1000, script: m.ScriptDuration * 1000 };
  };
  const c0 = await cpu();
  const marks = await loadPage(page, url);
  const c1 = await cpu();
  const paintedAt = Date.now() - (await page.evaluate(() => performance.now() - window.__benchMarks.workbench));
  await page.close();
  const before = fetched.filter((f) => f.at <= paintedAt);
  return { marks, task: c1.task - c0.task, script: c1.script - c0.script, before: await Promise.all(before.map(async (f) => ({ url: f.url, body: await f.body }))) };
}

// Bundle: the first load, from a cold cache.
const first = await loadOnce(true);
let gz = 0;
let raw = 0;
const rows = [];
for (const f of first.before) {
  if (!f.body) continue;
  const g = gzipSync(f.body, { level: 9 }).length;
  gz += g;
  raw += f.body.length;
  rows.push({ name: new URL(f.url).pathname, raw: f.body.length, gz: g });
}
const late = rows.filter((r) => LATE.test(r.name));

// Page load: fresh pages on a warm cache, as at every start after the first.
const workbench = [];
const drawn = [];
const contentful = [];
const tasks = [];
const scripts = [];
const ready = [];
for (let i = 0; i < loads; i++) {
  const { marks, task, script } = await loadOnce();
  tasks.push(task);
  scripts.push(script);
  workbench.push(marks.workbench);
  drawn.push(marks.drawn);
  contentful.push(marks.contentful);
  if (marks.frontendReady !== undefined) ready.push(marks.frontendReady);
}

// The machine's load beside each figure: the load figures move with it.
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const row = (name, v) => console.log(`${name.padEnd(52)} ${v}`.padEnd(100) + ` load ${loadavg()}`);
console.log(`ui bench: ${loads} loads, ${tabCount} tabs`);
row('JS + CSS before first workbench paint, gzip', `${kb(gz)} (${kb(raw)} raw, ${rows.length} files)`);
for (const r of rows.sort((a, b) => b.gz - a.gz)) row(`  ${r.name}`, `${kb(r.gz)} gzip, ${kb(r.raw)} raw`);
row('editor or diagram code among them', late.length ? late.map((r) => r.name).join(', ') : 'none');
row('first load (cold cache) to workbench paint', `${first.marks.workbench.toFixed(0)} ms`);
row('load to workbench paint, warm (median, p95)', `${median(workbench).toFixed(0)} ms, ${p95(workbench).toFixed(0)} ms`);
row('load to the workbench drawn, warm (median, p95)', `${median(drawn).toFixed(0)} ms, ${p95(drawn).toFixed(0)} ms`);
row('load to first contentful paint, warm (median, p95)', `${median(contentful).toFixed(0)} ms, ${p95(contentful).toFixed(0)} ms`);
row('renderer TaskDuration / ScriptDuration of a warm load (median)', `${median(tasks).toFixed(0)} ms / ${median(scripts).toFixed(0)} ms`);
if (ready.length) row('load to frontend_ready, warm (median, p95)', `${median(ready).toFixed(0)} ms, ${p95(ready).toFixed(0)} ms`);

// Tabs: skipped with --tabs 0 (the loads alone, e.g. for builds compared in turn).
if (tabCount > 0) {
  // Open them as a user does, then switch to each by its chip.
  const page = await context.newPage();
  await page.goto(url);
  await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
  const t0 = Date.now();
  for (let i = 0; i < tabCount; i++) await page.keyboard.press('Control+n');
  const chips = page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab');
  while ((await chips.count()) < tabCount) await new Promise((r) => setTimeout(r, 20));
  const openedIn = Date.now() - t0;
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = () => metricsOf(cdp);
  const scriptSeconds = async () => (await metrics()).ScriptDuration;
  // The switches start from a page at rest: the tabs opened in a burst draw their views after
  // the chips are in the bar (in the background, when their code came after them), and a switch
  // measured while that runs would count it.
  const restAt = Date.now();
  for (let quiet = 0; quiet < 2 && Date.now() - restAt < 15000; ) {
    const s0 = await scriptSeconds();
    await new Promise((r) => setTimeout(r, 300));
    quiet = (await scriptSeconds()) - s0 < 0.003 ? quiet + 1 : 0;
  }
  const restIn = Date.now() - restAt;
  // One round of switches, a click on chips all over the bar: the script time and wall time of each.
  const switchRound = async (round) => {
    const script = [];
    const style = [];
    const wall = [];
    for (let i = 0; i < tabCount; i++) {
      // Next to the active one is no switch at all when it is already active.
      const target = (i * 7 + round) % tabCount;
      const c0 = await metrics();
      wall.push(
        await page.evaluate(
          (n) =>
            new Promise((done) => {
              const chip = document.querySelectorAll('[role="tablist"][aria-label="Open tabs"] [role="tab"]')[n];
              const start = performance.now();
              chip.click();
              // A message posted from the frame's animation callbacks runs once that frame is drawn:
              // the switch as the user sees it, its style, layout and paint included.
              const drawn = new MessageChannel();
              requestAnimationFrame(() => {
                drawn.port1.onmessage = () => {
                  const t = performance.now() - start;
                  requestAnimationFrame(() => done(t));
                };
                drawn.port2.postMessage(0);
              });
            }),
          target,
        ),
      );
      const c1 = await metrics();
      script.push((c1.ScriptDuration - c0.ScriptDuration) * 1000);
      style.push((c1.RecalcStyleDuration - c0.RecalcStyleDuration + c1.LayoutDuration - c0.LayoutDuration) * 1000);
    }
    return { script, style, wall };
  };
  // The first round warms the views up; the second is the one measured.
  await switchRound(0);
  const { script: switchScript, style: switchStyle, wall: switchWall } = await switchRound(1);
  // `--profile` and `--trace` record one more round, after the measured one, so they cost it nothing.
  if (profileOut) {
    const { profile } = await profileOf(cdp, () => switchRound(1));
    writeFileSync(profileOut, JSON.stringify(profile));
    console.log(`self time of ${tabCount} tab switches:`);
    for (const [k, v] of selfTimes(profile)) console.log(`  ${(v / tabCount).toFixed(2).padStart(7)} ms per switch  ${k}`);
  }
  if (traceOut) {
    const { events } = await traceOf(cdp, () => switchRound(1));
    writeFileSync(traceOut, JSON.stringify({ traceEvents: events }));
    console.log(`main thread of ${tabCount} tab switches, per switch:`);
    for (const [k, v] of mainThreadByKind(events, 'click').slice(0, 14)) console.log(`  ${(v.ms / tabCount).toFixed(2).padStart(7)} ms  ${k} (${v.n})`);
    console.log(`where a switch's time goes, from the click until the first frame after it is committed (median, p95):`);
    for (const [k, xs] of Object.entries(switchSplit(events))) console.log(`  ${k.padEnd(44)} ${median(xs).toFixed(2).padStart(6)} ms, ${p95(xs).toFixed(2).padStart(6)} ms`);
  }
  // What the kept views cost elsewhere: a theme switch (the sidebar's button), a window resize and
  // a key typed in the shown tab's URL field, each from its event until the frame that shows it is drawn.
  const frameAfter = async (event, act) => {
    await page.evaluate((type) => {
      window.__drawn = new Promise((done) =>
        addEventListener(
          type,
          () => {
            const start = performance.now();
            requestAnimationFrame(() => {
              const drawn = new MessageChannel();
              drawn.port1.onmessage = () => done(performance.now() - start);
              drawn.port2.postMessage(0);
            });
          },
          { once: true, capture: true },
        ),
      );
    }, event);
    const c0 = await metrics();
    await act();
    const wall = await page.evaluate(() => window.__drawn);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const c1 = await metrics();
    return { wall, style: (c1.RecalcStyleDuration - c0.RecalcStyleDuration + c1.LayoutDuration - c0.LayoutDuration) * 1000 };
  };
  const elsewhere = { 'theme switch': [], 'window resize': [], 'key typed in the URL field': [] };
  const themeButton = page.locator('.brx-sidebar-foot button');
  for (let i = 0; i < 10; i++) elsewhere['theme switch'].push(await frameAfter('click', () => themeButton.click()));
  // `--profile` and `--trace` record a few more theme switches too, after the measured ones.
  const themeSwitches = async () => {
    for (let i = 0; i < THEME_TRACED; i++) await frameAfter('click', () => themeButton.click());
  };
  if (profileOut) {
    const { profile } = await profileOf(cdp, themeSwitches);
    writeFileSync(profileOut.replace(/(\.cpuprofile)?$/, '-theme$1'), JSON.stringify(profile));
    console.log(`self time of ${THEME_TRACED} theme switches:`);
    for (const [k, v] of selfTimes(profile)) console.log(`  ${(v / THEME_TRACED).toFixed(2).padStart(7)} ms per switch  ${k}`);
  }
  if (traceOut) {
    const { events } = await traceOf(cdp, themeSwitches);
    writeFileSync(traceOut.replace(/(\.json)?$/, '-theme$1'), JSON.stringify({ traceEvents: events }));
    console.log(`main thread of ${THEME_TRACED} theme switches, per switch:`);
    for (const [k, v] of mainThreadByKind(events, 'click').slice(0, 14)) console.log(`  ${(v.ms / THEME_TRACED).toFixed(2).padStart(7)} ms  ${k} (${v.n})`);
    console.log(`where a theme switch's time goes, from the click until the first frame after it is committed (median, p95):`);
    for (const [k, xs] of Object.entries(switchSplit(events))) console.log(`  ${k.padEnd(44)} ${median(xs).toFixed(2).padStart(6)} ms, ${p95(xs).toFixed(2).padStart(6)} ms`);
  }
  for (let i = 0; i < 10; i++) elsewhere['window resize'].push(await frameAfter('resize', () => page.setViewportSize(i % 2 ? { width: 1400, height: 900 } : { width: 1200, height: 800 })));
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.getByRole('textbox', { name: 'URL' }).click();
  for (let i = 0; i < 20; i++) elsewhere['key typed in the URL field'].push(await frameAfter('keydown', () => page.keyboard.press('a')));

  // What the page holds with the tabs' views kept: heap and document nodes after the switches.
  await cdp.send('HeapProfiler.collectGarbage');
  const held = await metrics();
  const selected = await chips.evaluateAll((els) => els.findIndex((e) => e.getAttribute('aria-selected') === 'true'));

  row(`${tabCount} tabs opened with Ctrl+N in`, `${openedIn} ms, page at rest ${restIn} ms later`);
  row('tab switch, script time (median, p95, max)', `${median(switchScript).toFixed(2)} ms, ${p95(switchScript).toFixed(2)} ms, ${Math.max(...switchScript).toFixed(2)} ms`);
  row('tab switch, style and layout time (median, p95)', `${median(switchStyle).toFixed(2)} ms, ${p95(switchStyle).toFixed(2)} ms`);
  row('tab switch, click to frame drawn (median, p95)', `${median(switchWall).toFixed(2)} ms, ${p95(switchWall).toFixed(2)} ms`);
  row(`JS heap used with ${tabCount} tabs, after the switches`, `${(held.JSHeapUsedSize / 1048576).toFixed(1)} MB (${held.Nodes} document nodes, ${held.LayoutObjects} layout objects)`);
  for (const [what, runs] of Object.entries(elsewhere)) {
    const wall = runs.map((r) => r.wall);
    const style = runs.map((r) => r.style);
    row(`${what} with ${tabCount} tabs, to frame drawn (median, p95)`, `${median(wall).toFixed(2)} ms, ${p95(wall).toFixed(2)} ms; style and layout ${median(style).toFixed(2)} ms`);
  }
  row('last switch landed on the chip clicked', selected === ((tabCount - 1) * 7 + 1) % tabCount ? 'yes' : `no (chip ${selected})`);

}

await stop();

/**
 * Each traced switch split on the renderer's main thread: the task that ran the click (its
 * handlers, React's render and commit), the wait from its end until the next frame began (the
 * frame clock's tick, and any task run before it), and that frame's own work by phase; the GC
 * inside that stretch apart. The frame is the first with animation callbacks after the click: the
 * one the bench's own callback, and so the switch, is drawn in.
 */
function switchSplit(events) {
  const clicks = events.filter((e) => e.name === 'EventDispatch' && e.ph === 'X' && e.args?.data?.type === 'click').sort((a, b) => a.ts - b.ts);
  if (!clicks.length) return {};
  const { pid, tid } = clicks[0];
  const xs = events.filter((e) => e.ph === 'X' && e.pid === pid && e.tid === tid && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const inside = (outer, e) => e.ts >= outer.ts && e.ts + e.dur <= outer.ts + outer.dur;
  const sum = (outer, name) => xs.filter((e) => e.name === name && inside(outer, e)).reduce((t, e) => t + e.dur, 0) / 1000;
  const phases = { 'animation callbacks': 'FireAnimationFrame', style: 'UpdateLayoutTree', layout: 'Layout', 'pre-paint': 'PrePaint', paint: 'Paint', layerize: 'Layerize', commit: 'Commit' };
  const out = { 'the click (handlers, render, commit)': [], 'waiting for the frame': [], 'the frame, all of it': [] };
  for (const k of Object.keys(phases)) out[`  of it: ${k}`] = [];
  out['GC from the click to the end of the frame'] = [];
  out['click to frame committed'] = [];
  for (const click of clicks) {
    const task = xs.find((e) => e.name === 'RunTask' && inside(e, click)) ?? click;
    const rafAt = xs.find((e) => e.name === 'FireAnimationFrame' && e.ts > click.ts);
    const frame = rafAt && xs.find((e) => e.name === 'RunTask' && inside(e, rafAt));
    const commit = frame && xs.find((e) => e.name === 'Commit' && e.ts >= frame.ts);
    if (!frame || !commit) continue;
    const end = commit.ts + commit.dur;
    out['the click (handlers, render, commit)'].push(task.dur / 1000);
    out['waiting for the frame'].push(Math.max(0, frame.ts - (task.ts + task.dur)) / 1000);
    out['the frame, all of it'].push((end - frame.ts) / 1000);
    const span = { ts: frame.ts, dur: end - frame.ts };
    for (const [k, name] of Object.entries(phases)) out[`  of it: ${k}`].push(sum(span, name));
    out['GC from the click to the end of the frame'].push(xs.filter((e) => /GC/.test(e.name) && e.ts >= click.ts && e.ts < end).reduce((t, e) => t + e.dur, 0) / 1000);
    out['click to frame committed'].push((end - click.ts) / 1000);
  }
  return out;
}

