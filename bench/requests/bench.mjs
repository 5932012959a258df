// Request figures, by hand and not in CI, in the browser shell (headless Chromium):
//  - press to first byte: from the Control+Enter key press on a request tab with
//    a pre-request and a post-response script to the loopback server reading the
//    request's first byte, against the same for a bare http_request call from the
//    page; the difference is what the send pipeline adds.
//  - the response viewer with a large JSON answer (50 MiB unless told, that size exactly): the
//    longest animation frame from the key press until the body is shown and for
//    two seconds of scrolling after it, and where the wait went, phase by phase,
//    with the machine's load beside each figure; with --against, another build
//    of the program takes a turn after each round, in the same run.
// Usage: node bench/requests/bench.mjs <path to brevane> [--sends N] [--mb N] [--rounds N] [--against PATH]
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { median, option, p95, programPath, selfTimes as selfTimesOf } from '../args.mjs';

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
// Each send of it answers a new text (its number at the start), as a new
// answer does: the page may keep what it laid out for the same text.
// --mb counts MiB, and the answer is that many bytes exactly: sized by a
// guessed bytes-per-item it came out a quarter short (15.0 MiB for --mb 20).
const big = jsonOfSize(Math.round(mb * 1024 * 1024));

let answers = 100000;

/** A JSON answer of exactly `bytes` bytes: items up to the size, then blanks (valid JSON) for the rest. */
function jsonOfSize(bytes) {
  const head = '{"answer":100000,"items":[';
  const tail = ']}';
  const parts = [head];
  let size = head.length + tail.length;
  for (let i = 0; ; i++) {
    const item = (i ? ',' : '') + JSON.stringify({ id: i, name: `item ${i}`, ok: i % 2 === 0 });
    if (size + item.length > bytes) break;
    parts.push(item);
    size += item.length;
  }
  parts.push(' '.repeat(Math.max(0, bytes - size)), tail);
  return Buffer.from(parts.join(''), 'latin1');
}
const server = createServer((req, res) => {
  arrivals.push(performance.timeOrigin + performance.now());
  if (req.url.startsWith('/big')) {
    res.on('finish', () => (bigSent = performance.timeOrigin + performance.now()));
    big.write(String(++answers % 900000 + 100000), '{"answer":'.length, 'latin1');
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
const loadSends = loadavg()[0].toFixed(1);

// The large answer: long frames from the key press until the body shows, then
// while scrolling it, and where the wait went. With --against, the other
// program takes its turn after each round of this one, in the same run.
const load = () => loadavg()[0].toFixed(1);

/** Empties the tab's scripts and points it at the large answer. */
async function toBigAnswer(s) {
  const tabsOf = s.page.getByRole('tablist').filter({ hasText: 'Params' });
  await tabsOf.getByRole('tab', { name: 'Scripts' }).click();
  const fillIn = async (label, text) => {
    const editor = s.page.getByRole('textbox', { name: label }).first();
    await editor.waitFor();
    await editor.focus();
    await s.page.keyboard.press('Control+a');
    if (text) await s.page.keyboard.insertText(text);
    else await s.page.keyboard.press('Delete');
  };
  if (s === session) {
    await fillIn('Post-response script', '');
    await s.page.getByRole('button', { name: 'Pre-request' }).click();
    await fillIn('Pre-request script', '');
  }
  await s.page.getByLabel('URL', { exact: true }).fill(`${base}/big`);
  // Where the wait goes: the page's calls with the moment each one's answer
  // head came (over the socket or from /ipc: the native side is done) and
  // the moment it settled (the page has read what came apart from it), the
  // answer's reads from /blob, and the moments the body view appeared and
  // drew its first row.
  await s.page.evaluate(() => {
    const now = () => performance.now();
    const state = (window.__split = { calls: [], heads: new Map(), fetches: [], view: 0, row: 0 });
    const bridge = window.__BREVANE__;
    const invoke = bridge.invoke;
    bridge.invoke = (cmd, args) => {
      const c = { cmd, start: now(), end: 0 };
      window.__split.calls.push(c);
      const p = invoke(cmd, args);
      p.finally(() => (c.end = now())).catch(() => {});
      return p;
    };
    // Socket calls: the call's id when it goes, and when its answer's message comes.
    const send0 = WebSocket.prototype.send;
    const heard = new WeakSet();
    const ids = (window.__socketIds = new Map());
    WebSocket.prototype.send = function (data) {
      const m = typeof data === 'string' ? /^\{"id":(\d+),"cmd":"([^"]+)"/.exec(data.slice(0, 200)) : null;
      if (m) ids.set(Number(m[1]), m[2]);
      if (!heard.has(this)) {
        heard.add(this);
        this.addEventListener('message', (e) => {
          const id = typeof e.data === 'string' ? /^\{"id":(\d+)/.exec(e.data.slice(0, 40)) : null;
          const cmd = id && ids.get(Number(id[1]));
          // The event's own time: the bridge's handler runs first and already reads on.
          if (cmd && !window.__split.heads.has(cmd)) window.__split.heads.set(cmd, e.timeStamp);
        });
      }
      return send0.call(this, data);
    };
    const fetch0 = window.fetch;
    window.fetch = (input, init) => {
      const f = { url: String(input), start: now(), head: 0, end: 0 };
      window.__split.fetches.push(f);
      const p = fetch0(input, init);
      p.then((r) => {
        f.head = now();
        const cmd = /\/ipc\/([^/?]+)/.exec(f.url)?.[1];
        if (cmd && !window.__split.heads.has(cmd)) window.__split.heads.set(cmd, f.head);
        return r;
      }).catch(() => {});
      return p;
    };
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
            scripts: e.scripts.map((x) => ({ duration: x.duration, what: `${x.invoker} ${x.sourceFunctionName || ''} ${(x.sourceURL || '').split('/').pop()}:${x.sourceCharPosition}` })),
          });
      }
    }).observe({ type: 'long-animation-frame', buffered: false });
  });
}

/** One send of the large answer: the split of its wait, with the machine's load beside it. */
async function bigRound(s, { scroll = false } = {}) {
  const { page: p } = s;
  if (await p.locator('[data-testid="large-body"]').count()) {
    // A small answer first, so this round's body view is a new one.
    await p.getByLabel('URL', { exact: true }).fill(`${base}/echo`);
    await p.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true })));
    await p.locator('[data-testid="large-body"]').waitFor({ state: 'detached', timeout: 120000 });
    await p.getByLabel('URL', { exact: true }).fill(`${base}/big`);
  }
  await p.evaluate(() => new Promise((r) => requestIdleCallback(() => r(), { timeout: 1000 })));
  await p.evaluate(() => {
    const marks = window.__split;
    marks.calls = [];
    marks.heads = new Map();
    marks.fetches = [];
    marks.view = 0;
    marks.row = 0;
    window.__frames = [];
    window.__longFrames = [];
    const look = () => {
      const view = document.querySelector('[data-testid="large-body"]');
      if (!marks.view && view) marks.view = performance.now();
      if (!marks.row && marks.view && view?.querySelector('[data-row="0"]')) marks.row = performance.now();
      if (!marks.row) requestAnimationFrame(look);
    };
    marks.press = performance.now();
    look();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
  });
  const start = Date.now();
  await p.waitForFunction(() => window.__split.row > 0, null, { timeout: 120000, polling: 50 });
  const shownAfter = Date.now() - start;
  const loadShown = load();
  // The history write of this send, which goes on after the view.
  await p.waitForFunction(
    () => {
      const { calls } = window.__split;
      const send = calls.find((c) => c.cmd === 'http_request');
      return calls.some((c) => c.cmd === 'add_history' && send?.end && c.start >= send.start && c.end > 0);
    },
    null,
    { timeout: 120000, polling: 50 },
  );
  if (scroll) {
    await p.getByTestId('response-body').hover();
    for (let i = 0; i < 40; i++) {
      await p.mouse.wheel(0, 800);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const split = await p.evaluate(() => {
    const { heads, fetches, press, view, row, calls } = window.__split;
    const send = calls.find((c) => c.cmd === 'http_request');
    // This send's own history write, not one of the small answer before it.
    const hist = calls.find((c) => c.cmd === 'add_history' && send && c.start >= send.start);
    // The answer's parts read from /blob after its head, by the page (not its worker).
    const blob = fetches.find((f) => f.url.includes('/blob/') && f.start >= (heads.get('http_request') ?? Infinity));
    return {
      press,
      send,
      head: heads.get('http_request') ?? 0,
      blob: blob ? { start: blob.start } : null,
      hist,
      view,
      row,
      origin: performance.timeOrigin,
      viaHttp: fetches.some((f) => f.url.includes('/ipc/http_request')),
    };
  });
  return { ...split, shownAfter, bigSent, loadShown, loadDone: load(), frames: await p.evaluate(() => window.__frames), longFrames: await p.evaluate(() => window.__longFrames) };
}

const against = option('--against', '');
const rounds = Number(option('--rounds', against ? '5' : '1'));
let other = null;
if (against) {
  // The support module reads the program's path when it loads: a second copy of it starts the other program.
  process.env.BREVANE_BIN = resolve(against);
  const second = await import(`${resolve(here, '../../tests/e2e/support.mjs')}?against`);
  other = await second.openWorkbench({ name: 'bench-requests-against' });
  await other.page.getByRole('button', { name: 'New request' }).click();
  process.env.BREVANE_BIN = bin;
}
await toBigAnswer(session);
if (other) await toBigAnswer(other);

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
const mine = [];
const theirs = [];
for (let r = 0; r < rounds; r++) {
  // The first round of this program is the one traced and scrolled.
  mine.push(await bigRound(session, { scroll: r === 0 }));
  if (other) theirs.push(await bigRound(other));
}
const split = mine[0];
const { frames, longFrames } = split;
let selfTimes = [];
const longTasks = [];
if (traceOut) {
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  (await import('node:fs')).writeFileSync(traceOut, JSON.stringify({ traceEvents }));
  // The page's main thread: each task over 50 ms and the longest events inside it.
  const main = traceEvents.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const ours = traceEvents.filter((e) => e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid && e.dur);
  for (const t of ours.filter((e) => e.name === 'RunTask' && e.dur > 50000)) {
    const inside = ours
      .filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && e.dur > t.dur / 10)
      .map((e) => `${e.name}${e.args?.data?.functionName ? ` ${e.args.data.functionName}` : ''}${e.args?.data?.url ? ` ${String(e.args.data.url).split('/').pop()}` : ''} ${(e.dur / 1000).toFixed(0)}`);
    longTasks.push(`task ${(t.dur / 1000).toFixed(0)} ms: ${[...new Set(inside)].slice(0, 8).join(' | ')}`);
  }
}
if (profileOut) {
  const { profile } = await cdp.send('Profiler.stop');
  (await import('node:fs')).writeFileSync(profileOut, JSON.stringify(profile));
  selfTimes = selfTimesOf(profile, 15);
}

const row = (name, v) => console.log(`${name.padEnd(48)} ${v}`);
console.log(`requests bench: ${sends} sends each way, ${mb} MiB answer (${big.length} bytes), ${rounds} round(s)${against ? `, against ${against}` : ''}`);
if (sends > 0) {
  row('press to first byte, pipeline (median, p95)', `${median(piped).toFixed(2)} ms, ${p95(piped).toFixed(2)} ms  (load ${loadSends})`);
  row('bare http_request to first byte (median)', `${median(bare).toFixed(2)} ms, ${p95(bare).toFixed(2)} ms  (load ${loadSends})`);
  row('pipeline overhead (median difference)', `${(median(piped) - median(bare)).toFixed(2)} ms  (load ${loadSends})`);
}
row(`${mb} MiB answer shown after (first round)`, `${split.shownAfter} ms  (load ${split.loadShown})`);
row('longest animation frame (key press to scrolled)', `${frames.length ? Math.max(...frames).toFixed(0) : 0} ms  (load ${split.loadDone})`);
row('frames over 100 ms', `${frames.filter((d) => d > 100).length}`);

/** The phases of one round, in ms (NaN where a mark is missing). */
function phases(x) {
  const ms = (a, b) => (a && b ? b - a : NaN);
  return {
    'resolving and pre-request scripts': ms(x.press, x.send?.start),
    [`native receive and answer (to its head${x.viaHttp ? ', /ipc' : ', socket'})`]: ms(x.send?.start, x.head),
    'page reads the answer and its body': ms(x.head, x.send?.end),
    '  of which the body from /blob': ms(x.blob?.start, x.send?.end),
    'answer to large body view in the page': ms(x.send?.end, x.view),
    'body view to first row drawn': ms(x.view, x.row),
    'key press to first row (page clock)': ms(x.press, x.row),
    'last byte sent to first row drawn': x.bigSent && x.row ? x.origin + x.row - x.bigSent : NaN,
    'first row drawn to history call': ms(x.row, x.hist?.start),
    'history write (add_history)': ms(x.hist?.start, x.hist?.end),
  };
}
const fig = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '-');
const medianOf = (list, k) => median(list.map((x) => phases(x)[k]).filter(Number.isFinite));
const loads = (list) => list.map((x) => x.loadShown).join(' ');
console.log(`${mb} MiB answer, where the wait went (from the key press)${rounds > 1 ? `, median of ${rounds}` : ''}:`);
if (other) row('', `${'this'.padStart(8)} ${'against'.padStart(8)}`);
for (const k of Object.keys(phases(mine[0]))) {
  const name = k.replace(/\(to its head.*\)/, '(to its head)');
  const key = (list) => Object.keys(phases(list[0])).find((j) => j.replace(/\(to its head.*\)/, '(to its head)') === name);
  if (other) row(`  ${name}`, `${fig(medianOf(mine, key(mine))).padStart(8)} ${fig(medianOf(theirs, key(theirs))).padStart(8)}`);
  else row(`  ${k}`, fig(medianOf(mine, k)));
}
row('  load when each round was shown', other ? `this ${loads(mine)}; against ${loads(theirs)}` : loads(mine));
for (const f of longFrames) {
  console.log(`  frame ${f.duration.toFixed(0)} ms (render ${f.render.toFixed(0)} ms)`);
  for (const x of f.scripts.filter((y) => y.duration > 5)) console.log(`    ${x.duration.toFixed(0).padStart(5)} ms  ${x.what}`);
}
for (const t of longTasks) console.log(`  ${t}`);
if (selfTimes.length) console.log('main thread self time over the large answer:');
for (const [k, v] of selfTimes) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);

if (other) await other.close();
await session.close();
server.close();
