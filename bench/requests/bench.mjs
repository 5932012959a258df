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


// The server notes when each request's head arrived, on the clock the page uses too.
const arrivals = [];
let big = null;
const server = createServer((req, res) => {
  arrivals.push(performance.timeOrigin + performance.now());
  if (req.url.startsWith('/big')) {
    big ??= Buffer.from(JSON.stringify({ items: Array.from({ length: Math.ceil((mb * 1024 * 1024) / 60) }, (_, i) => ({ id: i, name: `item ${i}`, ok: i % 2 === 0 })) }));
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
  await page.keyboard.insertText(text);
};
await fill('Pre-request script', "brevane.request.headers['X-Bench'] = '1';");
await page.getByRole('button', { name: 'Post-response' }).click();
await fill('Post-response script', "brevane.test('ok', () => response.to.have.status(200));");

const pressToByte = async () => {
  const before = arrivals.length;
  const t0 = await page.evaluate(() => {
    const t = performance.timeOrigin + performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    return t;
  });
  while (arrivals.length === before) await new Promise((r) => setTimeout(r, 0));
  const t1 = arrivals[before];
  await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
  return t1 - t0;
};
const bareToByte = async () => {
  const before = arrivals.length;
  const t0 = await page.evaluate((u) => {
    const t = performance.timeOrigin + performance.now();
    void window.__BREVANE__.invoke('http_request', { method: 'GET', url: u, options: { verify_ssl: true } });
    return t;
  }, `${base}/echo`);
  while (arrivals.length === before) await new Promise((r) => setTimeout(r, 0));
  return arrivals[before] - t0;
};

for (let i = 0; i < 20; i++) {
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
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__frames.push(e.duration);
  }).observe({ type: 'long-animation-frame', buffered: false });
});
const start = Date.now();
await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true })));
await page.getByTestId('response-body').waitFor({ timeout: 120000 });
// Shown: the large body view's first row of the formatted text is drawn.
await page.locator('[data-testid="large-body"] [data-row="0"]').waitFor({ timeout: 120000 });
const shownAfter = Date.now() - start;
await page.getByTestId('response-body').hover();
for (let i = 0; i < 40; i++) {
  await page.mouse.wheel(0, 800);
  await new Promise((r) => setTimeout(r, 50));
}
const frames = await page.evaluate(() => window.__frames);

const row = (name, v) => console.log(`${name.padEnd(44)} ${v}`);
console.log(`requests bench: ${sends} sends each way, ${mb} MB answer`);
row('press to first byte, pipeline (median, p95)', `${median(piped).toFixed(2)} ms, ${p95(piped).toFixed(2)} ms`);
row('bare http_request to first byte (median)', `${median(bare).toFixed(2)} ms, ${p95(bare).toFixed(2)} ms`);
row('pipeline overhead (median difference)', `${(median(piped) - median(bare)).toFixed(2)} ms`);
row(`${mb} MB answer shown after`, `${shownAfter} ms`);
row('longest animation frame (key press to scrolled)', `${frames.length ? Math.max(...frames).toFixed(0) : 0} ms`);
row('frames over 100 ms', `${frames.filter((d) => d > 100).length}`);

await session.close();
server.close();
