// The assistant's round trip in the desktop window, by hand and not in CI:
// the official SDK client calls list_workspaces on one session, one call after
// another, against the endpoint of the desktop program (GTK and WebKit under
// Xvfb, signed in through the account stand-ins as a user signs in), beside
// the SDK's own ping (a request the endpoint answers without the page). With
// --browser the same program in the browser shell, its page in Chromium, runs
// beside it, and the two take turns in blocks of 50 calls, so both meet the
// same load. Medians and p99 with the machine's load.
// Usage (a display and a private D-Bus session of its own):
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//     node bench/mcp/desktop.mjs build/src/brevane [--calls 1000] [--browser]
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { readFileSync } from 'node:fs';
import { median, option, programPath } from '../args.mjs';
import { click, desktopHome, signInInBrowser, stopA11y, waitUntil, locate } from '../../tests/desktop/driver.mjs';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';

const run = promisify(execFile);
const here = import.meta.dirname;
const bin = programPath();
const calls = Number(option('--calls', '1000'));
const withBrowser = process.argv.includes('--browser');
const block = 50;
const e2e = resolve(here, '../../tests/e2e');
const { Client } = await import(resolve(e2e, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js'));
const { StreamableHTTPClientTransport } = await import(
  resolve(e2e, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js')
);
// The end-to-end tests' support: it reads the program's path once, as it loads.
process.env.BREVANE_BIN = bin;
const { openWorkbench, freePort } = await import(pathToFileURL(resolve(e2e, 'support.mjs')).href);
const cheap = { name: 'list_workspaces', arguments: {} };
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(p * xs.length) - 1)];


async function client(url, token) {
  const c = new Client({ name: 'bench-desktop', version: '1' });
  await c.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  // The page answers once its tools are registered.
  for (let ok = 0, end = Date.now() + 60000; ok < 20; ) {
    if (Date.now() > end) throw new Error('the page did not answer list_workspaces');
    const r = await c.callTool(cheap).catch(() => null);
    if (r && !r.isError) ok++;
    else await new Promise((res) => setTimeout(res, 100));
  }
  return c;
}

// The desktop program: a first launch makes its data folder and the
// endpoint's token (in the keyring); the endpoint is then switched on in its
// settings, and the second launch starts it and is signed in.
async function openDesktop() {
  const work = await mkdtemp(join(tmpdir(), 'bench-mcp-desktop-'));
  const { opened, logFile } = await desktopHome(work, 'bench-mcp-desktop');
  const standIns = await startStandIns({ state: join(work, 'stand-ins'), basePort: 0, deliver: bin });
  const env = { ...process.env, ...standIns.env };
  const log = () => readFile(logFile, 'utf8').catch(() => '');
  let program = null;
  const launch = async () => {
    const from = (await log()).length;
    program = spawn(bin, [], { env, stdio: 'ignore' });
    await waitUntil('the page to report ready', async () => /stage: frontend:ready/.test((await log()).slice(from)), 30000);
  };
  const end = async () => {
    if (!program || program.exitCode !== null || program.signalCode !== null) return;
    const gone = new Promise((r) => program.once('exit', r));
    program.kill('SIGTERM');
    await gone;
  };
  await launch();
  await end();
  const data = join(process.env.XDG_DATA_HOME, 'com.ravokin.brevane');
  const db = join(data, (await readdir(data)).find((f) => f.endsWith('.db')));
  const port = await freePort();
  await run('sqlite3', [db, `INSERT INTO settings (key, value) VALUES ('mcp_enabled', '1'), ('mcp_port', '${port}') ON CONFLICT(key) DO UPDATE SET value = excluded.value`]);
  const { stdout: token } = await run('/usr/bin/python3', [
    '-c',
    `import gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('org.freedesktop.Secret.Generic', Secret.SchemaFlags.DONT_MATCH_NAME, {'service': Secret.SchemaAttributeType.STRING, 'username': Secret.SchemaAttributeType.STRING})
print(Secret.password_lookup_sync(schema, {'service': 'Brevane', 'username': 'mcp-token'}, None) or '', end='')`,
  ]);
  if (!token) throw new Error('the endpoint token is not in the keyring');
  await launch();
  await click('push button', 'Sign in', { ms: 20000 });
  const url = await waitUntil('the program to open the sign-in page', async () => (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean)[0], 15000);
  await signInInBrowser(url, standIns);
  await locate('push button', 'Collections', { ms: 30000 });
  return {
    name: 'desktop window (WebKit)',
    client: await client(`http://127.0.0.1:${port}/mcp`, token),
    close: async () => {
      stopA11y();
      await end();
      await standIns.close();
      await rm(work, { recursive: true, force: true });
    },
  };
}

// The browser shell, as bench/mcp/hops.mjs opens it.
async function openBrowser() {
  const s = await openWorkbench({ name: 'bench-mcp-desktop' });
  const invoke = (cmd, args = {}) => s.page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  await invoke('set_settings', { key: 'mcp_port', value: String(await freePort()) });
  const { url } = await invoke('mcp_start');
  const token = await invoke('mcp_get_token');
  return { name: 'browser shell (Chromium)', client: await client(url, token), close: () => s.close() };
}

const sides = [];
try {
  sides.push(await openDesktop());
  if (withBrowser) sides.push(await openBrowser());
  for (const side of sides) Object.assign(side, { whole: [], pings: [], loads: [] });
  for (let done = 0; done < calls; done += block) {
    for (const side of sides) {
      for (let i = 0; i < Math.min(block, calls - done); i++) {
        const t0 = performance.now();
        await side.client.callTool(cheap);
        side.whole.push(performance.now() - t0);
      }
      for (let i = 0; i < block / 5; i++) {
        const t0 = performance.now();
        await side.client.ping();
        side.pings.push(performance.now() - t0);
      }
      side.loads.push(load());
    }
  }
  for (const side of sides) {
    console.log(`${side.name} (load ${side.loads[0]} … ${side.loads.at(-1)}):`);
    for (const [name, xs] of [['list_workspaces', side.whole], ['ping (no page)', side.pings]])
      console.log(`  ${name.padEnd(16)} median ${median(xs).toFixed(3)} ms, p99 ${pct(xs, 0.99).toFixed(3)} ms over ${xs.length}`);
  }
} finally {
  for (const side of sides) {
    await side.client.close().catch(() => {});
    await side.close().catch((e) => console.error(String(e)));
  }
}
