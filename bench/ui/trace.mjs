// Where the time of one warm page load goes, from a Chromium trace, by hand:
// a few warm loads of a fresh page, then one traced. Prints the page's marks
// and, in the page's clock, the work of its main thread until the workbench's
// first frame: the top-level events (script compile and run, style, layout,
// paint, tasks) in order, each with its start and length, and the time of each
// kind of event summed; plus the script compiles on other threads.
// Usage: node bench/ui/trace.mjs <path to brevane> [--loads N] [--out trace.json]
import { writeFileSync } from 'node:fs';
import { option, programPath } from '../args.mjs';
import { loadPage, startBench } from './harness.mjs';

const bin = programPath();
const loads = Number(option('--loads', '3'));
const out = option('--out', '');

const { url, context, stop } = await startBench(bin, 'trace-ui');
for (let i = 0; i < loads; i++) {
  const page = await context.newPage();
  await loadPage(page, url);
  await page.close();
}

const page = await context.newPage();
const cdp = await context.newCDPSession(page);
const events = [];
cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
await cdp.send('Tracing.start', {
  categories: 'devtools.timeline,blink,loading,v8,v8.execute,disabled-by-default-v8.compile,disabled-by-default-devtools.timeline',
  transferMode: 'ReportEvents',
});
const marks = await loadPage(page, url);
const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
await cdp.send('Tracing.end');
await done;
await page.close();
await stop();
if (out) writeFileSync(out, JSON.stringify({ traceEvents: events }));

// The page's clock starts about when its document is asked for (trace times are µs).
const nav = events.find((e) => e.name === 'ResourceSendRequest' && e.args?.data?.resourceType === 'Document' && /^http/.test(e.args.data.url ?? ''));
const t0 = nav ? nav.ts : Math.min(...events.filter((e) => e.ts > 0).map((e) => e.ts));
const at = (ts) => (ts - t0) / 1000;
const end = marks.workbench;
const main = nav ? { pid: nav.pid, tid: nav.tid } : null;
const onMain = (e) => main && e.pid === main.pid && e.tid === main.tid;
// The commands the page asked are listed by profile.mjs; here only the marks' times.
const { invokes: _invokes, ...times } = marks;
console.log('marks (ms):', Object.fromEntries(Object.entries(times).map(([k, v]) => [k, Math.round(v)])));

// Top-level complete events of the main thread: those not inside another one.
const xs = events.filter((e) => e.ph === 'X' && onMain(e) && at(e.ts) >= 0 && at(e.ts) <= end).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
const top = [];
let until = -Infinity;
for (const e of xs) {
  if (e.ts >= until) {
    top.push(e);
    until = e.ts + (e.dur ?? 0);
  }
}
const label = (e) => {
  const d = e.args?.data ?? {};
  const what = d.url ? ` ${String(d.url).split('/').pop()}` : d.functionName ? ` ${d.functionName}` : d.type ? ` ${d.type}` : '';
  return `${e.name}${what}`;
};
// Inside each top-level event, the largest kinds of nested work.
const nested = (e) => {
  const by = new Map();
  for (const n of xs) {
    if (n === e || n.ts < e.ts || n.ts + (n.dur ?? 0) > e.ts + e.dur) continue;
    if (!/Compile|Parse|Evaluate|FunctionCall|UpdateLayoutTree|Layout|Paint|RunMicrotasks|V8\.GC|MinorGC|MajorGC|ParseHTML|EventDispatch|TimerFire|FireAnimationFrame/.test(n.name)) continue;
    by.set(n.name, (by.get(n.name) ?? 0) + n.dur / 1000);
  }
  return [...by]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 5)
    .map(([k, v]) => `${k} ${v.toFixed(0)}`)
    .join(', ');
};
console.log('\nmain thread until the first frame (start, length ms; events of 2 ms or more)');
for (const e of top.filter((e) => e.dur >= 2000))
  console.log(`  ${at(e.ts).toFixed(0).padStart(5)} ${(e.dur / 1000).toFixed(1).padStart(6)}  ${label(e)}   [${nested(e)}]`);
const busy = top.reduce((s, e) => s + (e.dur ?? 0) / 1000, 0);
// Thread time (the CPU the main thread got) is what a busy machine changes least.
const cpu = top.reduce((s, e) => s + (e.tdur ?? e.dur ?? 0) / 1000, 0);
console.log(`  busy ${busy.toFixed(0)} ms (thread time ${cpu.toFixed(0)} ms) of ${end.toFixed(0)} ms`);

const sum = new Map();
for (const e of xs) sum.set(e.name, (sum.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
console.log('\ntime per event name on the main thread (nested events count in their parents too)');
for (const [k, v] of [...sum].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${v.toFixed(1).padStart(7)}  ${k}`);

const off = events.filter((e) => e.ph === 'X' && !onMain(e) && /Compile|Parse|Stream/i.test(e.name) && at(e.ts) >= 0 && at(e.ts) <= end);
const offBy = new Map();
for (const e of off) offBy.set(e.name, (offBy.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
console.log('\nscript work on other threads until the first frame');
for (const [k, v] of [...offBy].sort((a, b) => b[1] - a[1]).slice(0, 10)) console.log(`  ${v.toFixed(1).padStart(7)}  ${k}`);
