// The collection tree with a workspace of 10,050 items, by hand and not in CI,
// in the browser shell (headless Chromium): 50 collections of 10 folders of
// 19 requests are saved into the active workspace, then the page is loaded
// again and timed until the first tree row is drawn, once with the
// collections closed and once with every folder open; with every folder open
// the tree is scrolled for two seconds, and the longest animation frame and
// the frames over 50 ms are counted. The tree's own steps (asking for the
// items, their answer, the nodes built, the first rows drawn) are marks on
// the page's clock, so the time from the module's ask to its first row is
// told apart from the program's start-up before it.
// Usage: node bench/requests/tree.mjs <path to brevane> [--loads N] [--profile out.cpuprofile]
//   [--trace out.json [--categories more,trace,categories]] [--trace-load out.json]
import { resolve } from 'node:path';
import { median, option, programPath } from '../args.mjs';

const here = import.meta.dirname;
const bin = programPath();
process.env.BREVANE_BIN = bin;
const loads = Number(option('--loads', '5'));
const profileOut = option('--profile', '');
const traceOut = option('--trace', '');
// More trace categories, e.g. disabled-by-default-devtools.timeline.invalidationTracking.
const traceMore = option('--categories', '');
const { ACCOUNT_ID, WORKBENCH, openWorkbench } = await import(resolve(here, '../../tests/e2e/support.mjs'));


const session = await openWorkbench({ name: 'bench-tree' });
const { page } = session;
const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);

// The first start makes the account's default workspace; the items go into it.
let workspace;
for (let i = 0; i < 100 && !workspace; i++) {
  [workspace] = await invoke('load_workspaces', { accountId: ACCOUNT_ID });
  if (!workspace) await new Promise((r) => setTimeout(r, 100));
}
const items = [];
const folders = [];
const add = (id, parentId, kind, sortOrder, data) => items.push({ id, workspaceId: workspace.id, parentId, kind, name: id, sortOrder, data });
for (let c = 0; c < 50; c++) {
  add(`c${c}`, null, 'folder', c, { auth: { authType: 'none' } });
  folders.push(`c${c}`);
  for (let f = 0; f < 10; f++) {
    add(`c${c}f${f}`, `c${c}`, 'folder', f, { auth: { authType: 'inherit' } });
    folders.push(`c${c}f${f}`);
    for (let r = 0; r < 19; r++)
      add(`c${c}f${f}r${r}`, `c${c}f${f}`, r % 5 === 0 ? 'graphql' : 'http', r, { method: 'GET', url: `https://api.example.com/${c}/${f}/${r}`, headers: [{ key: 'Accept', value: '*/*', enabled: true }] });
  }
}
for (let i = 0; i < items.length; i += 1000) await invoke('save_items', { args: items.slice(i, i + 1000) });

// From the start of the page load to the first drawn tree row, on the page's own clock.
const firstRow = async () => {
  await page.reload({ waitUntil: 'commit' });
  await page.locator(WORKBENCH).waitFor({ timeout: 60000 });
  return page.evaluate(
    () =>
      new Promise((done) => {
        const look = () => {
          if (document.querySelector('[role="tree"] [role="treeitem"]'))
            requestAnimationFrame(() => {
              const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
              const row = performance.now();
              // The tree may first show the nodes kept from the last run; the loaded tree follows.
              const loaded = () => {
                if (at('collections:loaded') === null) return void setTimeout(loaded, 5);
                requestAnimationFrame(() => done({ row, drawn: performance.now(), ask: at('collections:ask'), items: at('collections:items'), nodes: at('collections:nodes'), loaded: at('collections:loaded') }));
              };
              loaded();
            });
          else requestAnimationFrame(look);
        };
        look();
      }),
  );
};
const expandAll = (ids) =>
  page.evaluate(
    ([key, list]) => {
      const rec = JSON.parse(localStorage.getItem(key) ?? '{"state":{},"version":2}');
      rec.state.collectionExpandedIds = list;
      localStorage.setItem(key, JSON.stringify(rec));
    },
    [`brevane-ui_${ACCOUNT_ID}`, ids],
  );

await page.getByRole('button', { name: 'Collections', exact: true }).click().catch(() => {});
const closed = [];
for (let i = 0; i < loads; i++) closed.push(await firstRow());
await expandAll(folders);
const open = [];
for (let i = 0; i < loads; i++) open.push(await firstRow());
const rows = await page.locator('[role="tree"] [role="treeitem"]').count();
// One more load, all open, traced: where the time from the ask to the drawn tree goes.
const traceLoadOut = option('--trace-load', '');
if (traceLoadOut) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,blink,v8,blink.user_timing,disabled-by-default-v8.cpu_profiler', transferMode: 'ReportEvents' });
  const run = await firstRow();
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  (await import('node:fs')).writeFileSync(traceLoadOut, JSON.stringify({ traceEvents: events }));
  console.log(`traced load: ask ${run.ask.toFixed(0)} ms, drawn ${(run.drawn - run.ask).toFixed(0)} ms after it`);
}
// The item lists by themselves, called from the page: the whole items, and
// the tree's list taken apart into the command until the answer's head, its
// text, and its parse.
const answer = await page.evaluate(async (ws) => {
  const call = async (cmd) => {
    const parts = { all: [], head: [], text: [], parse: [], bytes: 0 };
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      const res = await fetch(`/ipc/${cmd}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Brevane-Secret': window.__BREVANE__.secret }, body: JSON.stringify({ workspaceId: ws }) });
      const t1 = performance.now();
      const text = await res.text();
      const t2 = performance.now();
      JSON.parse(text);
      const t3 = performance.now();
      parts.all.push(t3 - t0);
      parts.head.push(t1 - t0);
      parts.text.push(t2 - t1);
      parts.parse.push(t3 - t2);
      parts.bytes = text.length;
    }
    return parts;
  };
  return { items: await call('load_items'), tree: await call('load_item_tree'), stored: localStorage.getItem('brevane-collections')?.length ?? 0 };
}, workspace.id);

await page.evaluate(() => {
  window.__frames = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__frames.push(e.duration);
  }).observe({ type: 'long-animation-frame', buffered: false });
});
await page.locator('[role="tree"]').hover();
const cdp = profileOut || traceOut ? await page.context().newCDPSession(page) : null;
const traceEvents = [];
if (traceOut) {
  cdp.on('Tracing.dataCollected', (e) => traceEvents.push(...e.value));
  await cdp.send('Tracing.start', { categories: ['devtools.timeline,blink,cc,v8', traceMore].filter(Boolean).join(','), transferMode: 'ReportEvents' });
}
if (profileOut) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.start');
}
const t0 = Date.now();
while (Date.now() - t0 < 2000) {
  await page.mouse.wheel(0, 1200);
  await new Promise((r) => setTimeout(r, 16));
}
const frames = await page.evaluate(() => window.__frames);
if (traceOut) {
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  (await import('node:fs')).writeFileSync(traceOut, JSON.stringify({ traceEvents }));
  // Time by event of the page's main thread, the fifteen largest (nested events count in their parents too).
  const main = traceEvents.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const by = new Map();
  for (const e of traceEvents) if (e.ph === 'X' && (!main || (e.pid === main.pid && e.tid === main.tid))) by.set(e.name, (by.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
  for (const [k, v] of [...by].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);
}
if (profileOut) {
  const { profile } = await cdp.send('Profiler.stop');
  (await import('node:fs')).writeFileSync(profileOut, JSON.stringify(profile));
  // Self time by function, the ten largest.
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);
}
await expandAll([]);

const row = (name, v) => console.log(`${name.padEnd(52)} ${v}`);
console.log(`tree bench: ${items.length} items, ${loads} loads each`);
const ms = (xs) => `${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(', ')})`;
const phases = (label, runs) => {
  row(`page load to first tree row, ${label} (median)`, ms(runs.map((r) => r.row)));
  row(`  page load to the tree asking for its items`, ms(runs.map((r) => r.ask)));
  row(`  asking to the items answered (load_item_tree)`, ms(runs.map((r) => r.items - r.ask)));
  row(`  answer to nodes built`, ms(runs.map((r) => r.nodes - r.items)));
  row(`  nodes built to nodes in the store`, ms(runs.map((r) => r.loaded - r.nodes)));
  row(`  asking to the loaded tree drawn`, ms(runs.map((r) => r.drawn - r.ask)));
};
phases('collections closed', closed);
phases('all folders open', open);
row('tree rows in the page (virtualised)', `${rows}`);
for (const [cmd, a] of [['load_items', answer.items], ['load_item_tree', answer.tree]]) {
  row(`${cmd} from the page (median of 5)`, `${ms(a.all)}, answer ${(a.bytes / 1e6).toFixed(2)} MB`);
  row('  until the answer\'s head (the command)', ms(a.head));
  row('  the answer\'s text', ms(a.text));
  row('  its parse', ms(a.parse));
}
row('tree kept in local storage', `${(answer.stored / 1e6).toFixed(2)} M characters`);
row('scrolling 2 s, all open: longest animation frame', `${frames.length ? Math.max(...frames).toFixed(0) : 0} ms`);
row('scrolling 2 s, all open: frames over 50 ms', `${frames.filter((d) => d > 50).length}`);
console.log(JSON.stringify({ errors: page.errors.map(String) }));
await session.close();
