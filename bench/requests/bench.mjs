// Request figures, by hand and not in CI, in the browser shell (headless Chromium):
//  - press to first byte: from the Control+Enter key press on a request tab with
//    a pre-request and a post-response script to the loopback server reading the
//    request's first byte, against the same for a bare http_request call from the
//    page; the difference is what the send pipeline adds.
//  - the response viewer with a 50 MB JSON answer: the longest animation frame
//    and the total time frames were blocked from the key press until the body is
//    shown and for two seconds of scrolling after it.
// Usage: node bench/requests/bench.mjs <path to brevane> [--sends N] [--mb N]
import { createServer } from 'node:http';
import { resolve } from 'node:path';
import { median, option, p95, programPath } from '../args.mjs';

const here = import.meta.dirname;

const bin = programPath();
process.env.BREVANE_BIN = bin;
const { openWorkbench } = await import(resolve(here, '../../tests/e2e/support.mjs'));
const sends = Number(option('--sends', '200'));
const mb = Number(option('--mb', '50'));
// --profile PATH: a CPU profile of the page's main thread over the large answer, with its self time by function.
const profileOut = option('--profile', '');
// --trace PATH: a trace of the same, with the page main thread's tasks over 50 ms and what ran in them.
const traceOut = option('--trace', '');


// The server notes when each request's head arrived, on the clock the page uses too.
const arrivals = [];
// When the large answer's last byte left the server, on the same clock.
let bigSent = 0;
// The large answer is made before anything is timed: made on its first
// request, its making would count as the program's wait.
const big = Buffer.from(JSON.stringify({ items: Array.from({ length: Math.ceil((mb * 1024 * 1024) / 60) }, (_, i) => ({ id: i, name: `item ${i}`, ok: i % 2 === 0 })) }));
const server = createServer((req, res) => {
  arrivals.push(performance.timeOrigin + performance.now());
  if (req.url.startsWith('/big')) {
    res.on('finish', () => (bigSent = performance.timeOrigin + performance.now()));
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(big);
    return;
  }
  req.resume();
  req.on('end', () => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}'));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// A seeded account in the real program, in a home and keyring of its own.
const session = await openWorkbench({ name: 'bench-requests' });
const { page } = session;

// A request tab with a pre-request and a post-response script.
await page.getByRole('button', { name: 'New request' }).click();
await page.getByLabel('URL', { exact: true }).fill(`${base}/echo`);
const tabs = page.getByRole('tablist').filter({ hasText: 'Params' });
await tabs.getByRole('tab', { name: 'Scripts' }).click();
const fill = async (label, text) => {
  const editor = page.getByRole('textbox', { name: label }).first();
  await editor.waitFor();
  await editor.focus();
  await page.keyboard.press('Control+a');
  if (text) await page.keyboard.insertText(text);
  else await page.keyboard.press('Delete');
};
await fill('Pre-request script', "brevane.request.headers['X-Bench'] = '1';");
await page.getByRole('button', { name: 'Post-response' }).click();
await fill('Post-response script', "brevane.test('ok', () => response.to.have.status(200));");

// Each press starts from a page at rest: the send before it has stored its
// history entry and the page has drawn what it showed, so neither way is
// timed through the other's leftovers.
await page.evaluate(() => {
  const bridge = window.__BREVANE__;
  const invoke = bridge.invoke.bind(bridge);
  window.__historyStored = 0;
  bridge.invoke = (cmd, args) => {
    const p = invoke(cmd, args);
    if (cmd === 'add_history') p.finally(() => window.__historyStored++).catch(() => {});
    return p;
  };
});
const atRest = () => page.evaluate(() => new Promise((r) => requestIdleCallback(() => r(), { timeout: 1000 })));
const pressToByte = async () => {
  await atRest();
  const stored = await page.evaluate(() => window.__historyStored);
  const before = arrivals.length;
  const t0 = await page.evaluate(() => {
    const t = performance.timeOrigin + performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    return t;
  });
  while (arrivals.length === before) await new Promise((r) => setTimeout(r, 0));
  const t1 = arrivals[before];
  await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
  await page.waitForFunction((n) => window.__historyStored > n, stored);
  return t1 - t0;
};
const bareToByte = async () => {
  await atRest();
  const before = arrivals.length;
  const t0 = await page.evaluate((u) => {
    const t = performance.timeOrigin + performance.now();
    void window.__BREVANE__.invoke('http_request', { method: 'GET', url: u, options: { verify_ssl: true } });
    return t;
  }, `${base}/echo`);
  while (arrivals.length === before) await new Promise((r) => setTimeout(r, 0));
  return arrivals[before] - t0;
};

for (let i = 0; i < Math.min(20, sends); i++) {
  await pressToByte();
  await bareToByte();
}
const piped = [];
const bare = [];
for (let i = 0; i < sends; i++) {
  piped.push(await pressToByte());
  bare.push(await bareToByte());
}

// The 50 MB answer: long frames from the key press until the body shows, then while scrolling it.
await tabs.getByRole('tab', { name: 'Scripts' }).click();
await fill('Post-response script', '');
await page.getByRole('button', { name: 'Pre-request' }).click();
await fill('Pre-request script', '');
await page.getByLabel('URL', { exact: true }).fill(`${base}/big`);
await page.evaluate(() => {
  window.__frames = [];
  window.__longFrames = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__frames.push(e.duration);
      // What a long frame spent its time on: the scripts it ran, then style, layout and paint.
      if (e.duration > 100)
        window.__longFrames.push({
          duration: e.duration,
          render: e.renderStart ? e.startTime + e.duration - e.renderStart : 0,
          scripts: e.scripts.map((s) => ({ duration: s.duration, what: `${s.invoker} ${s.sourceFunctionName || ''} ${(s.sourceURL || '').split('/').pop()}:${s.sourceCharPosition}` })),
        });
    }
  }).observe({ type: 'long-animation-frame', buffered: false });
});
// Where the wait goes: the page's calls with the moment each one's answer
// head came (the native side is done) and the moment it settled (the page has
// read what came apart from it), and the moments the body view appeared and
// drew its first row.
await page.evaluate(() => {
  const marks = (window.__split = { calls: [], fetches: [], view: 0, row: 0 });
  const now = () => performance.now();
  const bridge = window.__BREVANE__;
  const invoke = bridge.invoke;
  bridge.invoke = (cmd, args) => {
    const c = { cmd, start: now(), end: 0 };
    marks.calls.push(c);
    const p = invoke(cmd, args);
    p.finally(() => (c.end = now())).catch(() => {});
    return p;
  };
  const fetch0 = window.fetch;
  window.fetch = (input, init) => {
    const f = { url: String(input), start: now(), head: 0 };
    marks.fetches.push(f);
    const p = fetch0(input, init);
    p.then(() => (f.head = now())).catch(() => {});
    return p;
  };
  const look = () => {
    if (!marks.view && document.querySelector('[data-testid="large-body"]')) marks.view = now();
    if (!marks.row && document.querySelector('[data-testid="large-body"] [data-row="0"]')) marks.row = now();
    if (!marks.row) requestAnimationFrame(look);
  };
  marks.look = look;
});
const cdp = profileOut || traceOut ? await page.context().newCDPSession(page) : null;
const traceEvents = [];
if (traceOut) {
  cdp.on('Tracing.dataCollected', (e) => traceEvents.push(...e.value));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,blink,v8,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
}
if (profileOut) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
}
const start = Date.now();
await page.evaluate(() => {
  window.__split.press = performance.now();
  window.__split.look();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
});
await page.getByTestId('response-body').waitFor({ timeout: 120000 });
// Shown: the large body view's first row of the formatted text is drawn.
await page.locator('[data-testid="large-body"] [data-row="0"]').waitFor({ timeout: 120000 });
const shownAfter = Date.now() - start;
await page.getByTestId('response-body').hover();
for (let i = 0; i < 40; i++) {
  await page.mouse.wheel(0, 800);
  await new Promise((r) => setTimeout(r, 50));
}
const split = await page.evaluate(() => {
  const { calls, fetches, press, view, row } = window.__split;
  const send = calls.find((c) => c.cmd === 'http_request');
  const ipc = fetches.find((f) => f.url.includes('/ipc/http_request'));
  const blob = fetches.find((f) => f.url.includes('/blob/') && f.start >= (ipc?.head ?? 0));
  const hist = calls.find((c) => c.cmd === 'add_history');
  return { press, send, ipc, blob, hist, view, row, origin: performance.timeOrigin };
});
const frames = await page.evaluate(() => window.__frames);
const longFrames = await page.evaluate(() => window.__longFrames);
let selfTimes = [];
const longTasks = [];
if (traceOut) {
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  (await import('node:fs')).writeFileSync(traceOut, JSON.stringify({ traceEvents }));
  // The page's main thread: each task over 50 ms and the longest events inside it.
  const main = traceEvents.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mine = traceEvents.filter((e) => e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid && e.dur);
  for (const t of mine.filter((e) => e.name === 'RunTask' && e.dur > 50000)) {
    const inside = mine
      .filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && e.dur > t.dur / 10)
      .map((e) => `${e.name}${e.args?.data?.functionName ? ` ${e.args.data.functionName}` : ''}${e.args?.data?.url ? ` ${String(e.args.data.url).split('/').pop()}` : ''} ${(e.dur / 1000).toFixed(0)}`);
    longTasks.push(`task ${(t.dur / 1000).toFixed(0)} ms: ${[...new Set(inside)].slice(0, 8).join(' | ')}`);
  }
}
if (profileOut) {
  const { profile } = await cdp.send('Profiler.stop');
  (await import('node:fs')).writeFileSync(profileOut, JSON.stringify(profile));
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  selfTimes = [...self].filter(([k]) => !k.startsWith('(idle)')).sort((a, b) => b[1] - a[1]).slice(0, 15);
}

const row = (name, v) => console.log(`${name.padEnd(44)} ${v}`);
console.log(`requests bench: ${sends} sends each way, ${mb} MB answer`);
row('press to first byte, pipeline (median, p95)', `${median(piped).toFixed(2)} ms, ${p95(piped).toFixed(2)} ms`);
row('bare http_request to first byte (median)', `${median(bare).toFixed(2)} ms, ${p95(bare).toFixed(2)} ms`);
row('pipeline overhead (median difference)', `${(median(piped) - median(bare)).toFixed(2)} ms`);
row(`${mb} MB answer shown after`, `${shownAfter} ms`);
row('longest animation frame (key press to scrolled)', `${frames.length ? Math.max(...frames).toFixed(0) : 0} ms`);
row('frames over 100 ms', `${frames.filter((d) => d > 100).length}`);
{
  const { press, send, ipc, blob, hist, view, row: firstRow } = split;
  const ms = (a, b) => (a && b ? `${(b - a).toFixed(0)} ms` : '-');
  console.log(`${mb} MB answer, where the wait went (from the key press):`);
  row('  resolving and pre-request scripts', ms(press, send?.start));
  row('  native receive and answer (to its head)', ms(send?.start, ipc?.head));
  row('  page reads the answer and its body', ms(ipc?.head, send?.end));
  row('    of which the body from /blob', ms(blob?.start, send?.end));
  row('  answer to history call', ms(send?.end, hist?.start));
  row('  history write (add_history)', ms(hist?.start, hist?.end));
  row('  answer to large body view in the page', ms(send?.end, view));
  row('  body view to first row drawn', ms(view, firstRow));
  row('  key press to first row (page clock)', ms(press, firstRow));
  row('  last byte sent to first row drawn', bigSent && firstRow ? `${(split.origin + firstRow - bigSent).toFixed(0)} ms` : '-');
}
for (const f of longFrames) {
  console.log(`  frame ${f.duration.toFixed(0)} ms (render ${f.render.toFixed(0)} ms)`);
  for (const s of f.scripts.filter((x) => x.duration > 5)) console.log(`    ${s.duration.toFixed(0).padStart(5)} ms  ${s.what}`);
}
for (const t of longTasks) console.log(`  ${t}`);
if (selfTimes.length) console.log('main thread self time over the large answer:');
for (const [k, v] of selfTimes) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);

await session.close();
server.close();
