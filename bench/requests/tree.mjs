// The collection tree with a workspace of 10,050 items, by hand and not in CI,
// in the browser shell (headless Chromium): 50 collections of 10 folders of
// 19 requests are saved into the active workspace, then the page is loaded
// again and timed until the first tree row is drawn, once with the
// collections closed and once with every folder open; with every folder open
// the tree is scrolled for two seconds, and the longest animation frame and
// the frames over 50 ms are counted.
// Usage: node bench/requests/tree.mjs <path to brevane> [--loads N]
import { resolve } from 'node:path';
import { median, option, programPath } from '../args.mjs';

const here = import.meta.dirname;
const bin = programPath();
process.env.BREVANE_BIN = bin;
const loads = Number(option('--loads', '5'));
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
          if (document.querySelector('[role="tree"] [role="treeitem"]')) requestAnimationFrame(() => done({ row: performance.now(), ready: performance.getEntriesByName('app-ready')[0]?.startTime ?? null }));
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
for (let i = 0; i < loads; i++) closed.push((await firstRow()).row);
await expandAll(folders);
const open = [];
for (let i = 0; i < loads; i++) open.push((await firstRow()).row);
const rows = await page.locator('[role="tree"] [role="treeitem"]').count();

await page.evaluate(() => {
  window.__frames = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__frames.push(e.duration);
  }).observe({ type: 'long-animation-frame', buffered: false });
});
await page.locator('[role="tree"]').hover();
const t0 = Date.now();
while (Date.now() - t0 < 2000) {
  await page.mouse.wheel(0, 1200);
  await new Promise((r) => setTimeout(r, 16));
}
const frames = await page.evaluate(() => window.__frames);
await expandAll([]);

const row = (name, v) => console.log(`${name.padEnd(52)} ${v}`);
console.log(`tree bench: ${items.length} items, ${loads} loads each`);
row('page load to first tree row, collections closed (median)', `${median(closed).toFixed(0)} ms (${closed.map((x) => x.toFixed(0)).join(', ')})`);
row('page load to first tree row, all folders open (median)', `${median(open).toFixed(0)} ms (${open.map((x) => x.toFixed(0)).join(', ')})`);
row('tree rows in the page (virtualised)', `${rows}`);
row('scrolling 2 s, all open: longest animation frame', `${frames.length ? Math.max(...frames).toFixed(0) : 0} ms`);
row('scrolling 2 s, all open: frames over 50 ms', `${frames.filter((d) => d > 50).length}`);
console.log(JSON.stringify({ errors: page.errors.map(String) }));
await session.close();
