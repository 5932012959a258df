// Tunnel benchmark (by hand, not CI): wrk straight to a local server and
// through the program's tunnel (relay stand-in on loopback) at 1 and 64
// connections, then a 1 GB download through the tunnel while the program's
// resident memory is sampled.
//
//   node bench/tunnel/bench.mjs [--seconds 10] [--gigabytes 1]
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { openWorkbench, repoRoot, waitUntil } from '../../tests/e2e/support.mjs';

const run = promisify(execFile);
const arg = (name, dflt) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : dflt;
};
const seconds = arg('seconds', 10);
const gigabytes = arg('gigabytes', 1);

function startNode(script, args = []) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (l) => resolve({ child, info: JSON.parse(l) }));
    child.once('exit', (c) => reject(new Error(`${script} exited ${c}`)));
  });
}

async function wrk(url, connections) {
  const { stdout } = await run('wrk', ['-t', connections === 1 ? '1' : '4', '-c', String(connections), '-d', `${seconds}s`, '--latency', url]);
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(stdout)[1]);
  const p50 = /50%\s+([\d.]+)(us|ms|s)/.exec(stdout);
  const scale = { us: 0.001, ms: 1, s: 1000 }[p50[2]];
  const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)/.exec(stdout)?.[0] ?? 'none';
  return { rps, p50ms: Number(p50[1]) * scale, errors };
}

// CPU time (user + system, ms) a process has used so far, from /proc/<pid>/stat.
const TICK_MS = 10; // USER_HZ is 100 on Linux
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) * TICK_MS;
  } catch {
    return 0;
  }
}
// The browser's processes: every descendant of this one that is not a known side.
function descendants(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  const walk = (p) => {
    for (const [c, pp] of parent) if (pp === p) out.push(c), walk(c);
  };
  walk(root);
  return out;
}

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const target = await startNode(join(repoRoot, 'bench/tunnel/target.mjs'));
const relay = await startNode(join(repoRoot, 'stand-ins/relay/main.mjs'));
process.on('exit', () => {
  relay.child.kill();
  target.child.kill();
});
process.on('SIGTERM', () => process.exit(1));
const session = await openWorkbench({ name: 'tunnel-bench', env: { BREVANE_SHARE_SERVER: relay.info.url } });
const { page, program } = session;
const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
const account = 'e2e-user@team.example';
try {
  await invoke('tunnel_save', {
    args: { id: 'bench', accountId: account, name: 'bench', localHost: '127.0.0.1', localPort: target.info.port, requestedSubdomain: 'bench', sortOrder: 0 },
  });
  await invoke('tunnel_start', { id: 'bench', accountId: account, accessToken: 'bench-token' });
  await waitUntil('the tunnel', async () => (await invoke('tunnel_get_status', { id: 'bench', accountId: account })).status === 'online', 30000);
  const direct = `http://127.0.0.1:${target.info.port}/`;
  const tunnelled = `http://127.0.0.1:${relay.info.port}/t/bench/`;
  const sides = { program: program.child.pid, relay: relay.child.pid, target: target.child.pid };
  const known = new Set(Object.values(sides));
  const browserPids = descendants(process.pid).filter((p) => !known.has(p) && !descendants(program.child.pid).includes(p));
  const cpuNow = () => ({
    ...Object.fromEntries(Object.entries(sides).map(([k, pid]) => [k, cpuMs(pid)])),
    browser: browserPids.reduce((sum, pid) => sum + cpuMs(pid), 0),
  });
  const rows = [];
  const cpuRows = [];
  // The stand-in's own answer (no tunnel): the most its public side serves.
  const standIn = `http://127.0.0.1:${relay.info.port}/`;
  for (const c of [1, 64]) {
    const d = await wrk(direct, c);
    const alone = await wrk(standIn, c);
    const before = cpuNow();
    const t = await wrk(tunnelled, c);
    const after = cpuNow();
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    rows.push({ connections: c, direct_rps: d.rps, tunnel_rps: t.rps, ratio: +(t.rps / d.rps).toFixed(2), direct_p50_ms: d.p50ms, tunnel_p50_ms: t.p50ms, added_p50_ms: +(t.p50ms - d.p50ms).toFixed(3), tunnel_errors: t.errors, stand_in_alone_rps: alone.rps, load });
    // CPU each side spent per tunnelled request (µs), and its share of one core.
    const requests = t.rps * seconds;
    const row = { connections: c };
    for (const k of Object.keys(after)) {
      row[`${k}_us_per_req`] = +((after[k] - before[k]) * 1000 / requests).toFixed(1);
      row[`${k}_cores`] = +((after[k] - before[k]) / 1000 / seconds).toFixed(2);
    }
    cpuRows.push(row);
  }
  console.table(rows);
  console.table(cpuRows);

  const pid = program.child.pid;
  const bytes = gigabytes * 1024 * 1024 * 1024;
  const before = rssMb(pid);
  const samples = [];
  const sampler = setInterval(() => samples.push(rssMb(pid)), 200);
  const started = Date.now();
  const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{size_download} %{speed_download}', `${tunnelled}download?bytes=${bytes}`], { maxBuffer: 1 << 20 });
  clearInterval(sampler);
  const [size, speed] = stdout.split(' ').map(Number);
  console.table([
    {
      download_bytes: size,
      complete: size === bytes,
      seconds: +((Date.now() - started) / 1000).toFixed(1),
      MiB_per_s: +(speed / 1024 / 1024).toFixed(1),
      rss_before_MiB: +before.toFixed(1),
      rss_max_MiB: +Math.max(...samples).toFixed(1),
      rss_after_MiB: +rssMb(pid).toFixed(1),
    },
  ]);
  const { stdout: load } = await run('uptime');
  console.log(load.trim());
} finally {
  await session.close();
  relay.child.kill();
  target.child.kill();
}
