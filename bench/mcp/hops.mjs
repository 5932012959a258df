// Where the time of one cheap tool call goes, by hand and not in CI: the
// official SDK client calls list_workspaces on one session, one call after
// another, and each call is cut into its hops by timestamps on both sides
// (the client's fetch, and the page's WebSocket to the program, both on the
// machine's wall clock):
//   client → page     the client's call until the page hears "mcp://call"
//   page → claim      the page's work before it asks to claim the call
//   claim             the claim's round trip over the bridge
//   tool              the claim's answer until the page sends mcp_call_result
//   result → client   that send until the client has the call's result
// Medians and p99 over N calls, each with the machine's load. With --trace
// FILE a Chromium trace of the page over the last calls goes to FILE.
// Usage: node bench/mcp/hops.mjs <path to brevane> [--calls 1000] [--trace FILE]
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
const traceFile = option('--trace', '');

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
};
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const wall = () => performance.timeOrigin + performance.now();

// In the page: every bridge message of a forwarded call, stamped on arrival
// or before it is sent.
function watchBridge() {
  const stamp = () => performance.timeOrigin + performance.now();
  const hops = new Map();
  const claims = new Map();
  window.__hops = hops;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (e) => {
        const t = stamp();
        const text = String(e.data);
        if (text.includes('"mcp://call"')) {
          const id = JSON.parse(text).payload?.callId;
          if (id) hops.set(id, { heard: t });
        } else if (text.startsWith('{"id":')) {
          const id = JSON.parse(text).id;
          const callId = claims.get(id);
          if (callId && hops.has(callId)) hops.get(callId).claimed = t;
          claims.delete(id);
        }
      });
    }
    send(text) {
      const t = stamp();
      if (typeof text === 'string' && text.includes('"cmd":"mcp_claim_call"')) {
        const m = JSON.parse(text);
        claims.set(m.id, m.args.callId);
        if (hops.has(m.args.callId)) hops.get(m.args.callId).claim = t;
      } else if (typeof text === 'string' && text.includes('"cmd":"mcp_call_result"')) {
        const m = JSON.parse(text);
        if (hops.has(m.args.callId)) hops.get(m.args.callId).result = t;
      }
      return super.send(text);
    }
  };
}

const s = await openWorkbench({ name: 'bench-mcp-hops' });
try {
  await s.context.addInitScript(watchBridge);
  await s.page.reload();
  await s.page.locator(WORKBENCH).waitFor({ timeout: 20000 });
  const invoke = (cmd, args = {}) => s.page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
  const { url } = await invoke('mcp_start');
  const token = await invoke('mcp_get_token');
  // The client's own requests, stamped as they leave and as their heads come.
  let sent = 0;
  let head = 0;
  const client = new Client({ name: 'bench-hops', version: '1' });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
      fetch: async (input, init) => {
        if (init?.method === 'POST') sent = wall();
        const res = await fetch(input, init);
        if (init?.method === 'POST') head = wall();
        return res;
      },
    }),
  );
  const cheap = { name: 'list_workspaces', arguments: {} };
  for (let ok = 0, end = Date.now() + 30000; ok < 20; ) {
    if (Date.now() > end) throw new Error(`the page did not answer ${cheap.name}`);
    const r = await client.callTool(cheap).catch(() => null);
    if (r && !r.isError) ok++;
    else await new Promise((res) => setTimeout(res, 100));
  }
  await s.page.evaluate(() => window.__hops.clear());

  const rows = [];
  const tracing = traceFile ? Math.min(200, calls) : 0;
  for (let i = 0; i < calls; i++) {
    if (tracing && i === calls - tracing)
      await s.context.browser().startTracing(s.page, { path: traceFile, screenshots: false });
    const t0 = wall();
    await client.callTool(cheap);
    rows.push({ t0, sent, head, done: wall() });
  }
  if (tracing) await s.context.browser().stopTracing();
  const seen = await s.page.evaluate(() => [...window.__hops.values()]);
  const at = load();
  // The page's stamps in call order; the client's in the same order.
  const hop = { 'client → page': [], 'page → claim': [], claim: [], tool: [], 'result → client': [], whole: [] };
  const extra = { 'client → fetch sent': [], 'fetch sent → head': [], 'fetch head → page heard': [] };
  for (let i = 0; i < rows.length && i < seen.length; i++) {
    const c = rows[i];
    const p = seen[i];
    if (!p.claim || !p.claimed || !p.result) continue;
    hop['client → page'].push(p.heard - c.t0);
    hop['page → claim'].push(p.claim - p.heard);
    hop.claim.push(p.claimed - p.claim);
    hop.tool.push(p.result - p.claimed);
    hop['result → client'].push(c.done - p.result);
    hop.whole.push(c.done - c.t0);
    extra['client → fetch sent'].push(c.sent - c.t0);
    extra['fetch sent → head'].push(c.head - c.sent);
    extra['fetch head → page heard'].push(p.heard - c.head);
  }
  for (const [name, xs] of Object.entries({ ...hop, ...extra }))
    console.log(
      `${name.padEnd(24)} median ${median(xs).toFixed(3)} ms, p99 ${pct(xs, 0.99).toFixed(3)} ms over ${xs.length} calls (load ${at})`,
    );
  // The floor: a request the program answers itself (no page), as JSON.
  const listed = [];
  for (let i = 0; i < Math.min(calls, 300); i++) {
    const t0 = wall();
    await client.ping();
    listed.push(wall() - t0);
  }
  console.log(`ping (no page)           median ${median(listed).toFixed(3)} ms, p99 ${pct(listed, 0.99).toFixed(3)} ms over ${listed.length} calls (load ${load()})`);
  await client.close();
} finally {
  await s.close();
}
