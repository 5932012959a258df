// MCP endpoint figures, by hand and not in CI, against the running program in
// the browser shell (headless Chromium):
//  - the round trip of a cheap tool call (list_workspaces): the official SDK client, the
//    endpoint, the page answering, back to the client; median and p99 over N
//    calls one after another on one session;
//  - C clients at once, each with its own session, each making M calls: the
//    errors (there should be none) and the wall time.
//  The round trip is measured with the page on each of its transports in turn
//  (the WebSocket bridge, its default, and the HTTP calls with the event
//  stream), in interleaved blocks, each figure with the machine's load.
// Usage: node bench/mcp/bench.mjs <path to brevane> [--calls 1000] [--clients 100] [--each 10]
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { median, option, programPath } from '../args.mjs';

const here = import.meta.dirname;
const bin = programPath();
process.env.BREVANE_BIN = bin;
const e2e = resolve(here, '../../tests/e2e');
const { openWorkbench, freePort, WORKBENCH } = await import(resolve(e2e, 'support.mjs'));
const { Client } = await import(resolve(e2e, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js'));
const { StreamableHTTPClientTransport } = await import(
  resolve(e2e, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js')
);
const calls = Number(option('--calls', '1000'));
const clients = Number(option('--clients', '100'));
const each = Number(option('--each', '10'));

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
};

const s = await openWorkbench({ name: 'bench-mcp' });
try {
  const invoke = (cmd, args = {}) => s.page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
  const { url } = await invoke('mcp_start');
  const token = await invoke('mcp_get_token');
  const connect = async () => {
    const client = new Client({ name: 'bench', version: '1' });
    await client.connect(
      new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }),
    );
    return client;
  };

  // The cheap tool is one of the page's own: list_workspaces reads a store
  // and answers at once. The page registers its tools when the endpoint starts
  // (and again when it loads).
  const cheap = { name: 'list_workspaces', arguments: {} };
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const onTransport = async (transport) => {
    await s.page.evaluate((t) => (t === 'http' ? sessionStorage.setItem('brevane-bridge', 'http') : sessionStorage.removeItem('brevane-bridge')), transport);
    await s.page.reload();
    await s.page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    const client = await connect();
    // Answered by the page as it is now, not by the host it was before the reload.
    for (let ok = 0, end = Date.now() + 30000; ok < 20; ) {
      if (Date.now() > end) throw new Error(`the page did not answer ${cheap.name}`);
      const r = await client.callTool(cheap).catch(() => null);
      if (r && !r.isError) ok++;
      else await new Promise((res) => setTimeout(res, 100));
    }
    return client;
  };
  const sides = { websocket: [], http: [] };
  const loads = { websocket: [], http: [] };
  const blocks = 4;
  for (let b = 0; b < blocks; b++) {
    for (const transport of Object.keys(sides)) {
      const one = await onTransport(transport);
      const n = Math.ceil(calls / blocks);
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await one.callTool(cheap);
        sides[transport].push(performance.now() - t0);
      }
      loads[transport].push(load());
      await one.close();
    }
  }
  for (const [transport, times] of Object.entries(sides))
    console.log(
      `round trip of a cheap tool, the page on ${transport}, over ${times.length} calls: median ${median(times).toFixed(2)} ms, p99 ${pct(times, 0.99).toFixed(2)} ms (load ${loads[transport].join(' | ')})`,
    );
  await onTransport('websocket');

  let errors = 0;
  const seen = new Map();
  const note = (what) => seen.set(what, (seen.get(what) ?? 0) + 1);
  const t0 = performance.now();
  const many = await Promise.all(Array.from({ length: clients }, connect));
  await Promise.all(
    many.map(async (c) => {
      for (let i = 0; i < each; i++) {
        try {
          const r = await c.callTool(cheap);
          if (r.isError || !r.content?.[0]?.text) {
            errors++;
            note(r.isError ? `error answer: ${r.content?.[0]?.text}` : 'empty answer');
          }
        } catch (err) {
          errors++;
          note(`thrown: ${err?.message ?? err}`);
        }
      }
    }),
  );
  const wall = performance.now() - t0;
  await Promise.all(many.map((c) => c.close()));
  console.log(`${clients} clients at once, ${each} calls each: ${errors} errors, ${wall.toFixed(0)} ms in all (load ${load()})`);
  for (const [what, n] of seen) console.log(`  ${n} x ${what}`);
} finally {
  await s.close();
}
