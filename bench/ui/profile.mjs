// What runs before the workbench first paints, by hand: one cold and a few
// warm loads of a fresh page in headless Chromium with a CPU profile of the
// last one. Prints, in the page's own clock, when each script, style sheet and
// command went out and came back, the marks of the page (workbench in the
// document, first frame after it, `frontend_ready`), and the functions and
// scripts that took the most self time until the first frame.
// Usage: node bench/ui/profile.mjs <path to brevane> [--loads N] [--top N]
import { writeFileSync } from 'node:fs';
import { option, programPath } from '../args.mjs';
import { loadPage, startBench } from './harness.mjs';

const bin = programPath();
const loads = Number(option('--loads', '3'));
const top = Number(option('--top', '25'));
const out = option('--out', '');

const { url, context, stop } = await startBench(bin, 'profile-ui');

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
  const marks = await loadPage(page, url);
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
const { invokes = [], ...pageMarks } = last.marks;
console.log('marks (ms):', Object.fromEntries(Object.entries({ ...last.nav, ...pageMarks }).map(([k, v]) => [k, Math.round(v)])));
console.log('\ncommands before the first frame (start -> end, ms)');
for (const c of invokes)
  console.log(`  ${c.start.toFixed(0).padStart(5)} -> ${c.end === undefined ? '    -' : c.end.toFixed(0).padStart(5)}  ${c.cmd}`);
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

await stop();
