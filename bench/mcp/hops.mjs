// Where the time of one cheap tool call goes, by hand and not in CI: the
// official SDK client calls list_workspaces on one session, one call after
// another, and each call is cut into its hops by timestamps on both sides
// (the client's fetch, and the page's WebSocket to the program, both on the
// machine's wall clock):
//   client → page     the client's call until the page hears "mcp://call"
//   page              the page's part: from then until it sends its answer
//                     (mcp_call_result)
//   result → client   the answer's send until the client has the call's result
// Medians and p99 over N calls, each with the machine's load. With --trace
// FILE a Chromium trace of the page over the last calls goes to FILE.
// With --against OTHER a second program (another build) runs beside it and
// the two take turns in blocks of calls, so both see the same load.
// With --bare the page the calls go to is a Chromium of its own that no
// driver watches: the test driver's page (and its DevTools connection, which
// has the browser relay every WebSocket frame to this process) only sets the
// endpoint up and closes. There are no page stamps then, only the whole call
// and the ping: the figures of a user's browser and an assistant's client.
// With --profile the page's CPU profile over the last calls is summed up by
// function (self time). `page ⇄ program` is the page's floor: a command the
// program answers at once, timed in the page (the WebSocket in Chromium both ways).
// Usage: node bench/mcp/hops.mjs <path to brevane> [--calls 1000] [--against OTHER] [--trace FILE] [--bare] [--profile]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { median, option, programPath, selfTimes } from '../args.mjs';

const here = import.meta.dirname;
const bin = programPath();
const e2e = resolve(here, '../../tests/e2e');
const { pathToFileURL } = await import('node:url');
// The support module reads the program's path once, as it loads: each
// program gets its own copy of it.
const support = async (program) => {
  process.env.BREVANE_BIN = program;
  return import(`${pathToFileURL(resolve(e2e, 'support.mjs')).href}?program=${encodeURIComponent(program)}`);
};
const { Client } = await import(resolve(e2e, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js'));
const { StreamableHTTPClientTransport } = await import(
  resolve(e2e, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js')
);
const calls = Number(option('--calls', '1000'));
const traceFile = option('--trace', '');
const against = option('--against', '');
const bare = process.argv.includes('--bare');
const profiling = process.argv.includes('--profile') && !bare;
const block = 50;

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
        }
      });
    }
    send(text) {
      const t = stamp();
      // (A build from before the program named the tab answered reads with mcp_claim_and_answer.)
      if (typeof text === 'string' && /"cmd":"mcp_(call_result|claim_and_answer)"/.test(text)) {
        const m = JSON.parse(text);
        if (hops.has(m.args.callId)) hops.get(m.args.callId).result = t;
      }
      return super.send(text);
    }
  };
}


// A Chromium on the workbench's address with no driver: the page serves the
// calls once the driver's own page has gone (it hands the calls on as it closes).
function bareBrowser(chromium, flags, url) {
  const profile = mkdtempSync(join(tmpdir(), 'bench-mcp-bare-'));
  const child = spawn(chromium, [...flags, `--user-data-dir=${profile}`, url], { stdio: 'ignore' });
  return {
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function open(program) {
  const { openWorkbench, freePort, WORKBENCH, CHROMIUM, CHROMIUM_FLAGS } = await support(program);
  const s = await openWorkbench({ name: 'bench-mcp-hops' });
  let side;
  try {
    await s.context.addInitScript(watchBridge);
    await s.page.reload();
    await s.page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    const invoke = (cmd, args = {}) => s.page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
    await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
    const { url } = await invoke('mcp_start');
    const token = await invoke('mcp_get_token');
    // The client's own requests, stamped as they leave and as their heads come.
    side = { program, s, sent: 0, head: 0, rows: [], pings: [], bridge: [] };
    if (bare) {
      await s.page.close();
      side.bare = bareBrowser(CHROMIUM, CHROMIUM_FLAGS, s.url);
    }
    side.client = new Client({ name: 'bench-hops', version: '1' });
    await side.client.connect(
      new StreamableHTTPClientTransport(new URL(url), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
        fetch: async (input, init) => {
          if (init?.method === 'POST') side.sent = wall();
          const res = await fetch(input, init);
          if (init?.method === 'POST') side.head = wall();
          return res;
        },
      }),
    );
    for (let ok = 0, end = Date.now() + 30000; ok < 20; ) {
      if (Date.now() > end) throw new Error(`the page did not answer ${cheap.name}`);
      const r = await side.client.callTool(cheap).catch((e) => (console.error(String(e)), null));
      if (r?.isError) console.error(JSON.stringify(r));
      if (r && !r.isError) ok++;
      else await new Promise((res) => setTimeout(res, 100));
    }
    if (!bare) await s.page.evaluate(() => window.__hops.clear());
    return side;
  } catch (err) {
    await side?.bare?.close();
    await s.close();
    throw err;
  }
}

const cheap = { name: 'list_workspaces', arguments: {} };
const sides = [];
try {
  sides.push(await open(bin));
  if (against) sides.push(await open(resolve(against)));
  const tracing = traceFile && !bare ? Math.min(200, calls) : 0;
  for (let done = 0; done < calls; done += block) {
    for (const side of sides) {
      const n = Math.min(block, calls - done);
      const trace = tracing && side === sides[0] && done + n > calls - tracing;
      if (trace) await side.s.context.browser().startTracing(side.s.page, { path: traceFile, screenshots: false });
      const profile = profiling && done + n >= calls && (await side.s.context.newCDPSession(side.s.page));
      if (profile) {
        await profile.send('Profiler.enable');
        await profile.send('Profiler.setSamplingInterval', { interval: 50 });
        await profile.send('Profiler.start');
      }
      for (let i = 0; i < n; i++) {
        const t0 = wall();
        await side.client.callTool(cheap);
        side.rows.push({ t0, sent: side.sent, head: side.head, done: wall(), load: '' });
      }
      if (trace) await side.s.context.browser().stopTracing();
      if (profile) {
        side.profile = { calls: n, ...(await profile.send('Profiler.stop')) };
        await profile.detach();
      }
      side.rows.at(-1).load = load();
      // The page's own floor: a command over its bridge socket that the
      // program answers where it reads it (a call id nobody holds).
      if (!bare)
        side.bridge.push(
          ...(await side.s.page.evaluate(async (k) => {
            const out = [];
            for (let i = 0; i < k; i++) {
              const t0 = performance.now();
              await window.__BREVANE__.invoke('mcp_return_call', { callId: `bench-none-${i}`, hostId: 'bench-none' });
              out.push(performance.now() - t0);
            }
            return out;
          }, Math.ceil(n / 5))),
        );
      // The floor: a request the program answers itself (no page), as JSON.
      for (let i = 0; i < Math.ceil(n / 5); i++) {
        const t0 = wall();
        await side.client.ping();
        side.pings.push(wall() - t0);
      }
    }
  }
  for (const side of sides) {
    const seen = bare ? [] : await side.s.page.evaluate(() => [...window.__hops.values()]);
    const loads = side.rows.map((r) => r.load).filter(Boolean);
    const at = `${loads[0]} … ${loads.at(-1)}`;
    // The page's stamps in call order; the client's in the same order.
    const hop = { 'client → page': [], page: [], 'result → client': [], whole: bare ? side.rows.map((r) => r.done - r.t0) : [] };
    const extra = { 'client → fetch sent': [], 'fetch sent → head': [], 'fetch head → page heard': [] };
    for (let i = 0; i < side.rows.length && i < seen.length; i++) {
      const c = side.rows[i];
      const p = seen[i];
      if (!p.result) continue;
      hop['client → page'].push(p.heard - c.t0);
      hop.page.push(p.result - p.heard);
      hop['result → client'].push(c.done - p.result);
      hop.whole.push(c.done - c.t0);
      extra['client → fetch sent'].push(c.sent - c.t0);
      extra['fetch sent → head'].push(c.head - c.sent);
      extra['fetch head → page heard'].push(p.heard - c.head);
    }
    console.log(`${side.program}${bare ? ', the page in a browser no driver watches' : ''} (load ${at}):`);
    for (const [name, xs] of Object.entries({ ...hop, ...extra, 'ping (no page)': side.pings, 'page ⇄ program': side.bridge }))
      if (xs.length)
        console.log(`  ${name.padEnd(24)} median ${median(xs).toFixed(3)} ms, p99 ${pct(xs, 0.99).toFixed(3)} ms over ${xs.length}`);
    if (side.profile) {
      console.log(`  the page's self time over its last ${side.profile.calls} calls, per call:`);
      for (const [name, ms] of selfTimes(side.profile.profile, 25)) console.log(`    ${(ms / side.profile.calls).toFixed(4)} ms  ${name}`);
    }
  }
} finally {
  for (const side of sides) {
    await side.client.close().catch(() => {});
    await side.bare?.close();
    await side.s.close();
  }
}
