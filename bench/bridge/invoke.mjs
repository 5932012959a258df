// What one cheap command costs the page in the browser shell, over each of the
// page's transports: the WebSocket (the default) and the HTTP calls (the
// fallback, and the page's only transport before the socket). Two tabs of the
// same program, one on each, call in turns: blocks of 50 calls, the sides
// interleaved, so both see the same machine.
// Usage: node bench/bridge/invoke.mjs <path to brevane> [--calls 1000]
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { median, option, programPath } from '../args.mjs';

const bin = programPath();
process.env.BREVANE_BIN = bin;
const { openWorkbench, WORKBENCH } = await import(resolve(import.meta.dirname, '../../tests/e2e/support.mjs'));
const calls = Number(option('--calls', '1000'));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(p * xs.length) - 1)];

const s = await openWorkbench({ name: 'bench-bridge' });
try {
  const http = await s.context.newPage();
  await http.goto(s.url);
  await http.locator(WORKBENCH).waitFor({ timeout: 20000 });
  // The switch of the page back to HTTP; the reload picks it up.
  await http.evaluate(() => sessionStorage.setItem('brevane-bridge', 'http'));
  await http.reload();
  await http.locator(WORKBENCH).waitFor({ timeout: 20000 });
  const block = (page, n) =>
    page.evaluate(async (count) => {
      const out = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        await window.__BREVANE__.invoke('plugin:app|version');
        out.push(performance.now() - t0);
      }
      return out;
    }, n);
  const sides = { websocket: { page: s.page, times: [] }, http: { page: http, times: [] } };
  for (const side of Object.values(sides)) await block(side.page, 50);  // warm
  const loads = [];
  for (let done = 0; done < calls; done += 50) {
    for (const side of Object.values(sides)) side.times.push(...(await block(side.page, Math.min(50, calls - done))));
    loads.push(load());
  }
  for (const [name, side] of Object.entries(sides))
    console.log(
      `invoke plugin:app|version over ${name}, ${side.times.length} calls: median ${median(side.times).toFixed(3)} ms, p99 ${pct(side.times, 0.99).toFixed(3)} ms (load ${loads[0]} .. ${loads.at(-1)})`,
    );
} finally {
  await s.close();
}
