// What abandoned MCP sessions cost the program and whether it gets the memory
// back: the program's resident memory at rest, after N sessions that each
// initialize, list the tools once and are left without a DELETE, and
// once the endpoint has ended them all (5 minutes idle; the script waits
// until the last one answers "Session not found"). By hand, not in CI.
// Usage: node bench/mcp/sessions.mjs <path to brevane> [--sessions 2000]
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { option, programPath } from '../args.mjs';

const here = import.meta.dirname;
const bin = programPath();
process.env.BREVANE_BIN = bin;
const e2e = resolve(here, '../../tests/e2e');
const { openWorkbench, freePort } = await import(resolve(e2e, 'support.mjs'));
const count = Number(option('--sessions', '2000'));

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const report = (what, pid) => console.log(`${what}: ${rssMb(pid).toFixed(1)} MB resident (load ${load()})`);

const s = await openWorkbench({ name: 'bench-mcp-sessions' });
try {
  const pid = s.program.child.pid;
  const invoke = (cmd, args = {}) => s.page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
  const { url } = await invoke('mcp_start');
  const token = await invoke('mcp_get_token');
  const headers = { Authorization: `Bearer ${token}` };
  report('at rest', pid);
  // Each session as a client that never opens the optional event stream:
  // initialize, initialized, one tools/list, and gone without a DELETE.
  const post = async (body, session) => {
    const r = await fetch(url, {
      method: 'POST',
      headers: {
        ...headers,
        'content-type': 'application/json',
        accept: 'application/json, text/event-stream',
        ...(session ? { 'mcp-session-id': session, 'mcp-protocol-version': '2025-06-18' } : {}),
      },
      body: JSON.stringify(body),
    });
    await r.text();
    if (!r.ok && r.status !== 202) throw new Error(`${body.method}: ${r.status}`);
    return r.headers.get('mcp-session-id');
  };
  let last;
  for (let i = 0; i < count; i += 50) {
    await Promise.all(
      Array.from({ length: Math.min(50, count - i) }, async () => {
        const id = await post({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'abandoned', version: '1' } } });
        await post({ jsonrpc: '2.0', method: 'notifications/initialized' }, id);
        await post({ jsonrpc: '2.0', id: 2, method: 'tools/list' }, id);
        last = id;
      }),
    );
  }
  report(`after ${count} abandoned sessions`, pid);
  const started = Date.now();
  const gone = async () => {
    const r = await fetch(url, {
      method: 'POST',
      headers: { ...headers, 'content-type': 'application/json', accept: 'application/json, text/event-stream', 'mcp-session-id': last, 'mcp-protocol-version': '2025-06-18' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    await r.text();
    return r.status === 404;
  };
  // Asking keeps only the asked-for session alive; ask the first time only after the idle limit.
  await new Promise((r) => setTimeout(r, 305_000));
  while (!(await gone())) await new Promise((r) => setTimeout(r, 1000));
  report(`after the endpoint ended them (${((Date.now() - started) / 1000).toFixed(0)} s later)`, pid);
} finally {
  await s.close();
}
