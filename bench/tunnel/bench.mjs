// Tunnel benchmark (by hand, not CI): wrk straight to a local server and
// through the program's tunnel (relay stand-in on loopback) at 1 and 64
// connections, the two runs interleaved round by round, then a download
// through the tunnel while the program's resident memory is sampled.
//
//   node bench/tunnel/bench.mjs [--seconds 5] [--rounds 3] [--gigabytes 1] [--relay main.mjs]
//                               [--before-bin path/to/brevane] [--before-relay main.mjs] [--depth 1]
//                               [--view [--behind]] [--page [--runs 6] [--rate 2000] [--profile] [--trace]] [--mixed]
//
// With --view the workbench shows the tunnel's traffic view (its tab open),
// so the page is sent the request events; without it no view shows them.
//
// --page measures the page alone with the view open: the stand-in keeps 1
// and 64 requests in flight for `--seconds` while the browser's processes'
// CPU (from /proc) and the page's main thread (the browser's own counters)
// are read, `--runs` runs a build at each count, the builds alternated;
// `--profile` adds the page's busiest functions (a CPU profile), `--trace`
// its compositor layers and its main thread's work by kind (a trace), each
// over one more run of each;
// `--rate N` adds runs at 1 connection with the local server's answers paced
// to about N a second (the rates a user's tunnel sees, below what one
// connection can carry here).
//
// --mixed has the local server answer in turn with other statuses and
// lengths, so the rows a view lists differ from one to the next (without it
// every request is alike).
//
// With --before-bin a second build (and --before-relay a second stand-in)
// runs beside this one: each round measures the direct run, then both
// builds' tunnels one after the other (their order swapped every round), so
// both see the same load.
//
// Each side runs on cores of its own (CORES below), so the figures of one
// round compare like with like on a shared machine; /proc/loadavg and the
// steal on the sides' cores (from /proc/stat) are printed beside every figure.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { mkdtempSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';

const run = promisify(execFile);
const arg = (name, dflt) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : dflt;
};
const seconds = arg('seconds', 5);
const rounds = arg('rounds', 3);
const gigabytes = arg('gigabytes', 1);
// How many requests the stand-in as the client keeps in flight per
// connection: more than one tells whether the tunnel is held by the time a
// request takes (more in flight, more a second) or by the work it costs.
const depth = arg('depth', 1);
const pageOnly = process.argv.includes('--page');
// With --behind the traffic view is opened and then put behind another tab.
const behind = process.argv.includes('--behind');
const view = pageOnly || process.argv.includes('--view');
const pageRuns = arg('runs', 6);
// The local server's answers paced to this many a second in the page's extra runs at 1 connection.
const pagedRate = arg('rate', 0);
const mixed = process.argv.includes('--mixed');
// Another relay stand-in to measure (its main.mjs), e.g. an older copy; the
// program is BREVANE_BIN's, as in the end-to-end tests.
const at = process.argv.indexOf('--relay');
const textArg = (name) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const repoRoot = join(import.meta.dirname, '../..');
const relayMain = at > 0 ? process.argv[at + 1] : join(repoRoot, 'stand-ins/relay/main.mjs');
const thisBin = process.env.BREVANE_BIN ?? join(repoRoot, 'build/src/brevane');
const beforeBin = textArg('before-bin');
const builds = beforeBin
  ? [
      { label: 'before', bin: beforeBin, relayMain: textArg('before-relay') ?? relayMain },
      { label: 'after', bin: thisBin, relayMain },
    ]
  : [{ label: 'this', bin: thisBin, relayMain }];
// The end-to-end helpers start the program named by BREVANE_BIN when they
// load; a small script in its place starts the build each session names.
const launcherDir = mkdtempSync(join(tmpdir(), 'tunnel-bench-'));
const launcher = join(launcherDir, 'brevane');
writeFileSync(launcher, '#!/bin/sh\nexec "$TUNNEL_BENCH_PROGRAM" "$@"\n');
chmodSync(launcher, 0o755);
process.env.BREVANE_BIN = launcher;
const { openWorkbench, waitUntil } = await import('../../tests/e2e/support.mjs');
const { profileOf, traceOf } = await import('../ui/harness.mjs');
const { selfTimes } = await import('../args.mjs');

// Which cores each side gets (8 on the development machine). wrk's two
// threads keep 64 connections busy; the browser shows the workbench.
// TUNNEL_BENCH_CORES (JSON, e.g. '{"program":"0","wrk":"3"}') moves sides
// onto other cores, for a machine where only some are free for it.
const CORES = { program: '0,1', relay: '2', target: '3', wrk: '4,5', browser: '6,7', ...JSON.parse(process.env.TUNNEL_BENCH_CORES ?? '{}') };

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Steal: the time the host ran something else on the cores the sides run
// on, in % of their time since `from` (a guest's figures mean little when
// that is high). `cpuTimes()` marks the start.
const coresOf = (list) =>
  String(list)
    .split(',')
    .flatMap((part) => {
      const [a, b = a] = part.split('-').map(Number);
      return Array.from({ length: b - a + 1 }, (_, i) => a + i);
    });
const benchCores = new Set(Object.values(CORES).flatMap(coresOf));
function cpuTimes() {
  let total = 0;
  let steal = 0;
  for (const line of readFileSync('/proc/stat', 'utf8').split('\n')) {
    const m = /^cpu(\d+) (.*)/.exec(line);
    if (!m || !benchCores.has(Number(m[1]))) continue;
    const f = m[2].trim().split(/\s+/).map(Number);
    total += f.slice(0, 8).reduce((a, b) => a + b, 0);
    steal += f[7];
  }
  return { total, steal };
}
const stealSince = (from) => {
  const now = cpuTimes();
  return +((100 * (now.steal - from.steal)) / Math.max(1, now.total - from.total)).toFixed(1);
};

function startNode(script, cores, args = []) {
  const child = spawn('taskset', ['-c', cores, process.execPath, script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (l) => resolve({ child, info: JSON.parse(l) }));
    child.once('exit', (c) => reject(new Error(`${script} exited ${c}`)));
  });
}

// Every thread of a running process onto these cores (again when one of
// its threads ended while taskset went through them).
async function pin(pid, cores) {
  for (let left = 3; ; left--) {
    try {
      return await run('taskset', ['-a', '-p', '-c', cores, String(pid)]);
    } catch (e) {
      if (left === 1) throw e;
    }
  }
}

async function wrk(url, connections, duration = seconds) {
  const { stdout } = await run('taskset', ['-c', CORES.wrk, 'wrk', '-t', connections === 1 ? '1' : '2', '-c', String(connections), '-d', `${duration}s`, '--latency', url]);
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(stdout)[1]);
  const p50 = /50%\s+([\d.]+)(us|ms|s)/.exec(stdout);
  const scale = { us: 0.001, ms: 1, s: 1000 }[p50[2]];
  const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)/.exec(stdout)?.[0] ?? 'none';
  return { rps, p50ms: Number(p50[1]) * scale, errors };
}

// CPU time (user + system, ms) a process or thread has used so far, from its stat file.
const TICK_MS = 10; // USER_HZ is 100 on Linux
function statOf(path) {
  try {
    const stat = readFileSync(path, 'utf8');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name, ms: (Number(f[11]) + Number(f[12])) * TICK_MS, parent: Number(f[1]) };
  } catch {
    return { name: '', ms: 0, parent: 0 };
  }
}
const cpuMs = (pid) => statOf(`/proc/${pid}/stat`).ms;
// The program's threads by name (threads of one name summed).
function threadMs(pid) {
  const out = {};
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    const s = statOf(`/proc/${pid}/task/${t}/stat`);
    out[s.name] = (out[s.name] ?? 0) + s.ms;
  }
  return out;
}
// How often each of the program's threads (by name) went to sleep and was
// woken again: its voluntary context switches so far.
function threadSleeps(pid) {
  const out = {};
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      const st = readFileSync(`/proc/${pid}/task/${t}/status`, 'utf8');
      const name = /Name:\s+(.*)/.exec(st)[1];
      out[name] = (out[name] ?? 0) + Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(st)[1]);
    } catch {
      // The thread ended meanwhile.
    }
  }
  return out;
}
// The browser's processes: every descendant of this one that is not a known side.
function descendants(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) if (/^\d+$/.test(d)) parent.set(Number(d), statOf(`/proc/${d}/stat`).parent);
  const out = [];
  const walk = (p) => {
    for (const [c, pp] of parent) if (pp === p) out.push(c), walk(c);
  };
  walk(root);
  return out;
}

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const target = await startNode(join(repoRoot, 'bench/tunnel/target.mjs'), CORES.target);
const started = [];
process.on('exit', () => {
  for (const b of started) b.relay.child.kill();
  target.child.kill();
  rmSync(launcherDir, { recursive: true, force: true });
});
process.on('SIGTERM', () => process.exit(1));
const account = 'e2e-user@team.example';
const direct = `http://127.0.0.1:${target.info.port}/`;
// How the local server answers from now on: paced to `rps` a second (0: unpaced), alike or mixed.
const setTarget = async (rps) => {
  await fetch(`${direct}_bench/set?rps=${rps}&mixed=${mixed ? 1 : 0}`);
};
await setTarget(0);

// One build: its stand-in, its program with the workbench open, its tunnel online.
async function startBuild(build) {
  const relay = await startNode(build.relayMain, CORES.relay);
  const b = { ...build, relay };
  started.push(b);
  const earlier = new Set(descendants(process.pid));
  b.session = await openWorkbench({ name: `tunnel-bench-${build.label}`, env: { BREVANE_SHARE_SERVER: relay.info.url, TUNNEL_BENCH_PROGRAM: build.bin } });
  const { page, program } = b.session;
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  // On its cores before the tunnel starts: the program sizes its tunnel
  // threads by the cores it may use when the first tunnel starts.
  await pin(program.child.pid, CORES.program);
  await invoke('tunnel_save', {
    args: { id: 'bench', accountId: account, name: 'bench', localHost: '127.0.0.1', localPort: target.info.port, requestedSubdomain: 'bench', sortOrder: 0 },
  });
  await invoke('tunnel_start', { id: 'bench', accountId: account, accessToken: 'bench-token' });
  await waitUntil('the tunnel', async () => (await invoke('tunnel_get_status', { id: 'bench', accountId: account })).status === 'online', 30000);
  if (view) {
    await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Tunnels', exact: true }).click();
    await page.getByRole('list', { name: 'Tunnels' }).getByText('bench', { exact: true }).click();
    await page.getByRole('list', { name: 'Requests' }).waitFor();
    if (behind) {
      // The view kept mounted behind another tab: a view nobody sees.
      await page.getByRole('button', { name: 'New request' }).click();
      await page.getByRole('list', { name: 'Requests' }).waitFor({ state: 'detached' });
    }
  }
  b.tunnelled = `http://127.0.0.1:${relay.info.port}/t/bench/`;
  b.sides = { program: program.child.pid, relay: relay.child.pid, target: target.child.pid };
  const known = new Set(Object.values(b.sides));
  const programKids = new Set(descendants(program.child.pid));
  b.browserPids = descendants(process.pid).filter((p) => !earlier.has(p) && !known.has(p) && !programKids.has(p) && statOf(`/proc/${p}/stat`).name !== 'taskset');
  for (const p of b.browserPids) await pin(p, CORES.browser).catch(() => {});
  b.cpuNow = () => ({
    ...Object.fromEntries(Object.entries(b.sides).map(([k, pid]) => [k, cpuMs(pid)])),
    browser: b.browserPids.reduce((sum, pid) => sum + cpuMs(pid), 0),
  });
  return b;
}

// The page's compositor layers as they are at the end of `run`: each with
// its size, what it draws (the element that owns it) and why it is a layer.
async function layersOf(cdp, run) {
  let layers = [];
  const onChange = (e) => {
    if (e.layers) layers = e.layers;
  };
  cdp.on('LayerTree.layerTreeDidChange', onChange);
  await cdp.send('LayerTree.enable');
  await run();
  await cdp.send('LayerTree.disable');
  cdp.off('LayerTree.layerTreeDidChange', onChange);
  const out = [];
  for (const l of layers) {
    const why = await cdp.send('LayerTree.compositingReasons', { layerId: l.layerId }).catch(() => ({ compositingReasonIds: [] }));
    out.push({ layer: l.layerId, size: `${Math.round(l.width)}×${Math.round(l.height)}`, drawsContent: l.drawsContent, paints: l.paintCount ?? 0, owner: l.backendNodeId ?? '', why: (why.compositingReasonIds ?? why.compositingReasons ?? []).join(', ') });
  }
  return out;
}

// The page's own cost a tunnelled request with the traffic view open: the
// stand-in drives the tunnel (no wrk, no public sockets), the browser's
// processes' CPU from /proc, the main thread's from Performance.getMetrics.
async function measurePage(runs) {
  const METRICS = { TaskDuration: 'main', ScriptDuration: 'script', RecalcStyleDuration: 'style', LayoutDuration: 'layout', RecalcStyleCount: 'style passes', LayoutCount: 'layouts' };
  for (const b of runs) {
    b.cdp = await b.session.page.context().newCDPSession(b.session.page);
    await b.cdp.send('Performance.enable');
  }
  const metrics = async (b) => Object.fromEntries((await b.cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const drive = async (b, c) => {
    const res = await fetch(`http://127.0.0.1:${b.relay.info.port}/_relay/drive?sub=bench&n=${c}&ms=${seconds * 1000}`);
    return res.json();
  };
  const once = async (b, c) => {
    const times = cpuTimes();
    const m0 = await metrics(b);
    const cpu0 = b.cpuNow().browser;
    const t = await drive(b, c);
    const cpu1 = b.cpuNow().browser;
    const m1 = await metrics(b);
    // The stand-in counts an answer other than 200 as failed, which a mixed run's are by design.
    const rps = (t.rps * (t.requests + t.failed)) / Math.max(1, t.requests);
    const requests = rps * seconds;
    const row = { build: b.label, conns: c, rps: Math.round(rps), browser_us_req: +(((cpu1 - cpu0) * 1000) / requests).toFixed(1) };
    for (const [k, name] of Object.entries(METRICS)) {
      const d = m1[k] - m0[k];
      row[name] = k.endsWith('Count') ? d : +((d * 1e6) / requests).toFixed(1);
    }
    return { ...row, load: loadavg(), 'steal %': stealSince(times) };
  };
  // Each case: the requests kept in flight, and the rate the local server's answers are paced to.
  const cases = [{ c: 1, rps: 0 }, ...(pagedRate > 0 ? [{ c: 1, rps: pagedRate }] : []), { c: 64, rps: 0 }];
  const label = (k) => (k.rps ? `${k.c} @${k.rps}/s` : String(k.c));
  const rows = [];
  for (const k of cases) {
    await setTarget(k.rps);
    for (const b of runs) await drive(b, k.c); // warm-up, not counted
    for (let r = 0; r < pageRuns; r++) for (const b of r % 2 ? [...runs].reverse() : runs) rows.push({ ...(await once(b, k.c)), conns: label(k) });
  }
  await setTarget(0);
  console.log(
    `µs a request (main, script, style, layout: the page main thread; browser: all its processes from /proc); passes and layouts: counts a run; ${mixed ? 'answers mixed' : 'answers alike'}`,
  );
  console.table(rows);
  const summary = [];
  for (const k of cases)
    for (const b of runs) {
      const mine = rows.filter((x) => x.build === b.label && x.conns === label(k));
      const range = (k) => `${Math.min(...mine.map((x) => x[k]))}–${Math.max(...mine.map((x) => x[k]))} (${median(mine.map((x) => x[k]))})`;
      // Per second, which does not follow the rate: the browser's CPU and its main thread's.
      const perSecond = (k2) => `${Math.round(median(mine.map((x) => (x[k2] * x.rps) / 1000)))} ms`;
      summary.push({ build: b.label, conns: label(k), rps: range('rps'), 'browser a second': perSecond('browser_us_req'), 'main a second': perSecond('main'), browser_us_req: range('browser_us_req'), main: range('main'), script: range('script'), style: range('style'), layout: range('layout'), 'style passes': range('style passes') });
    }
  console.log('ranges (median)');
  console.table(summary);
  for (const k of cases)
    for (const b of runs) {
      const c = k.c;
      await setTarget(k.rps);
      if (process.argv.includes('--profile')) {
        const { profile } = await profileOf(b.cdp, () => drive(b, c));
        if (process.env.TUNNEL_BENCH_PROFILE_OUT) writeFileSync(`${process.env.TUNNEL_BENCH_PROFILE_OUT}-${b.label}-${k.c}-${k.rps}.json`, JSON.stringify(profile));
        console.log(`${b.label}, ${label(k)} connections: self time (ms) over ${seconds} s`);
        console.table(selfTimes(profile, 25).map(([f, ms]) => ({ function: f, ms: +ms.toFixed(1) })));
      }
      if (process.argv.includes('--trace')) {
        // The compositor's layers while the batches come, and why each is one.
        const layers = await layersOf(b.cdp, () => drive(b, c));
        console.log(`${b.label}, ${label(k)} connections: ${layers.length} compositor layers`);
        console.table(layers);
        const { events } = await traceOf(b.cdp, () => drive(b, c));
        if (process.env.TUNNEL_BENCH_PROFILE_OUT) writeFileSync(`${process.env.TUNNEL_BENCH_PROFILE_OUT}-trace-${b.label}-${k.c}-${k.rps}.json`, JSON.stringify(events));
        // Each thread's top-level tasks, by the thread's and its process's names.
        const names = new Map();
        for (const e of events) if (e.ph === 'M' && (e.name === 'thread_name' || e.name === 'process_name')) names.set(e.name === 'thread_name' ? `${e.pid}/${e.tid}` : `${e.pid}`, e.args.name);
        const perThread = new Map();
        for (const e of events) {
          if (e.ph !== 'X' || !e.dur || !/^(RunTask|ThreadControllerImpl::RunTask|ThreadPool_RunTask)$/.test(e.name)) continue;
          const k = `${names.get(`${e.pid}`) ?? e.pid} ${names.get(`${e.pid}/${e.tid}`) ?? e.tid}`;
          perThread.set(k, (perThread.get(k) ?? 0) + e.dur / 1000);
        }
        console.log(`${b.label}, ${label(k)} connections: each thread's tasks (ms) over ${seconds} s`);
        console.table([...perThread].sort((x, y) => y[1] - x[1]).slice(0, 15).map(([k, ms]) => ({ thread: k, ms: +ms.toFixed(1) })));
        // The page's main thread: the renderer's main thread that ran the most.
        const busiest = [...perThread.keys()].find((k) => k.endsWith('CrRendererMain'));
        const mains = new Map();
        for (const e of events) if (e.ph === 'X' && e.dur && e.name === 'RunTask' && names.get(`${e.pid}/${e.tid}`) === 'CrRendererMain') mains.set(`${e.pid}/${e.tid}`, (mains.get(`${e.pid}/${e.tid}`) ?? 0) + e.dur);
        const renderer = busiest && [...mains].sort((x, y) => y[1] - x[1])[0]?.[0];
        const byName = new Map();
        for (const e of events) {
          if (e.ph !== 'X' || !e.dur || `${e.pid}/${e.tid}` !== renderer) continue;
          const s = byName.get(e.name) ?? { ms: 0, n: 0 };
          s.ms += e.dur / 1000;
          s.n += 1;
          byName.set(e.name, s);
        }
        // The main thread's tasks by what they ran first (their first event inside), so a task
        // that names nothing of its own is still told apart by what it started.
        const mainXs = events.filter((e) => e.ph === 'X' && e.dur && `${e.pid}/${e.tid}` === renderer).sort((x, y) => x.ts - y.ts || y.dur - x.dur);
        const byFirst = new Map();
        for (let i = 0; i < mainXs.length; i++) {
          const t = mainXs[i];
          if (t.name !== 'RunTask') continue;
          const inner = mainXs.slice(i + 1, i + 4).find((e) => e.ts < t.ts + t.dur && e.name !== 'RunTask');
          const k = inner ? inner.name + (inner.args?.data?.type ? ` ${inner.args.data.type}` : '') + (inner.args?.src_func ? ` ${inner.args.src_func}` : '') : '(nothing inside)';
          const s = byFirst.get(k) ?? { ms: 0, n: 0 };
          s.ms += t.dur / 1000;
          s.n += 1;
          byFirst.set(k, s);
        }
        console.log(`${b.label}, ${label(k)} connections: the page's main thread's tasks by what they ran first (ms, count) over ${seconds} s`);
        console.table([...byFirst].sort((x, y) => y[1].ms - x[1].ms).slice(0, 20).map(([k, v]) => ({ first: k, ms: +v.ms.toFixed(1), n: v.n })));
        console.log(`${b.label}, ${label(k)} connections: the page's main thread by event (ms inclusive, count) over ${seconds} s`);
        console.table([...byName].sort((x, y) => y[1].ms - x[1].ms).slice(0, 40).map(([k, v]) => ({ event: k, ms: +v.ms.toFixed(1), n: v.n })));
      }
    }
}

try {
  bench: {
  const runs = [];
  for (const build of builds) runs.push(await startBuild(build));
  console.log(
    `cores: ${JSON.stringify(CORES)}; ${rounds} rounds of ${seconds} s each side; ${view ? `the traffic view open${behind ? ' behind another tab' : ''}; ` : ''}` +
      (depth !== 1 ? `the stand-in as client keeps ${depth} requests a connection in flight; ` : '') +
      runs.map((b) => `${b.label}: ${b.bin} (program ${b.sides.program}), stand-in ${b.relayMain}`).join('; '),
  );

  if (pageOnly) {
    await measurePage(runs);
    break bench;
  }

  // Who sends the tunnelled requests: wrk through the public side, or the stand-in itself.
  const CLIENTS = ['wrk', 'stand-in'];

  // The stand-in as the public client: it keeps `c` requests in flight
  // itself, with no public sockets, so its own share is the tunnel's alone.
  async function driven(b, c) {
    const res = await fetch(`http://127.0.0.1:${b.relay.info.port}/_relay/drive?sub=bench&n=${c * depth}&ms=${seconds * 1000}`);
    const t = await res.json();
    return { rps: t.rps, p50ms: t.p50_ms, errors: t.failed ? `${t.failed} failed` : 'none' };
  }

  // One tunnelled run of a build, beside the direct run `d` of its round;
  // `client` is wrk or the stand-in itself.
  async function tunnelRun(b, c, r, d, directLoad, directSteal, client) {
    const times = cpuTimes();
    const before = b.cpuNow();
    const threadsBefore = threadMs(b.sides.program);
    const sleepsBefore = threadSleeps(b.sides.program);
    const t = client === 'wrk' ? await wrk(b.tunnelled, c) : await driven(b, c);
    const after = b.cpuNow();
    const threadsAfter = threadMs(b.sides.program);
    const sleepsAfter = threadSleeps(b.sides.program);
    const requests = t.rps * seconds;
    const us = (k) => +(((after[k] - before[k]) * 1000) / requests).toFixed(1);
    const cores = (ms) => +(ms / 1000 / seconds).toFixed(2);
    // The program's busiest threads during the tunnelled run.
    const busiest = Object.entries(threadsAfter)
      .map(([n, ms]) => [n, ms - (threadsBefore[n] ?? 0)])
      .sort((a, b2) => b2[1] - a[1])
      .slice(0, 3)
      .map(([n, ms]) => `${n} ${cores(ms)}`)
      .join(', ');
    return {
      build: b.label,
      client,
      conns: c,
      round: r,
      direct_rps: Math.round(d.rps),
      'direct load': directLoad,
      'direct steal %': directSteal,
      tunnel_rps: Math.round(t.rps),
      'tunnel load': loadavg(),
      'tunnel steal %': stealSince(times),
      ratio: +(t.rps / d.rps).toFixed(2),
      added_p50_ms: +(t.p50ms - d.p50ms).toFixed(3),
      program_us_req: us('program'),
      program_cores: cores(after.program - before.program),
      busiest_threads: busiest,
      // Per request, how often the tunnel's threads slept and were woken: a
      // hand-off from one thread to a sleeping other costs one.
      wakeups_req: ['tunnel-io', 'tunnel-local', 'tunnel-events']
        .map((n) => `${n.slice(7)} ${((sleepsAfter[n] ?? 0) - (sleepsBefore[n] ?? 0)) / requests}`.replace(/(\.\d\d)\d+/, '$1'))
        .join(', '),
      relay_us_req: us('relay'),
      relay_cores: cores(after.relay - before.relay),
      target_us_req: us('target'),
      browser_us_req: us('browser'),
      errors: t.errors,
    };
  }

  const rows = [];
  const summary = [];
  for (const c of [1, 64]) {
    const alone = {};
    for (const b of runs) {
      // The stand-in's own answer (no tunnel): the most its public side serves.
      alone[b.label] = await wrk(`http://127.0.0.1:${b.relay.info.port}/`, c);
      // Not counted: the first seconds through a fresh tunnel find every side
      // cold (Node's compiler, the page's first rows, the local pool).
      await wrk(b.tunnelled, c, 2);
    }
    const pairs = [];
    for (let r = 1; r <= rounds; r++) {
      const times = cpuTimes();
      const d = await wrk(direct, c);
      const directLoad = loadavg();
      const directSteal = stealSince(times);
      // Every other round the other build goes first, so neither always
      // follows the direct run.
      const order = r % 2 ? runs : [...runs].reverse();
      for (const client of CLIENTS) {
        for (const b of order) {
          const row = await tunnelRun(b, c, r, d, directLoad, directSteal, client);
          rows.push(row);
          pairs.push(row);
        }
      }
    }
    for (const b of runs) for (const client of CLIENTS) {
      const mine = pairs.filter((p) => p.build === b.label && p.client === client);
      summary.push({
        build: b.label,
        client,
        conns: c,
        stand_in_alone_rps: Math.round(alone[b.label].rps),
        'median ratio': median(mine.map((p) => p.ratio)),
        'median added_p50_ms': median(mine.map((p) => p.added_p50_ms)),
        'median program_us_req': median(mine.map((p) => p.program_us_req)),
        'median program_cores': median(mine.map((p) => p.program_cores)),
        'median relay_us_req': median(mine.map((p) => p.relay_us_req)),
        'median relay_cores': median(mine.map((p) => p.relay_cores)),
        'median browser_us_req': median(mine.map((p) => p.browser_us_req)),
        load: loadavg(),
        'median tunnel steal %': median(mine.map((p) => p['tunnel steal %'])),
      });
    }
  }
  console.table(rows);
  console.table(summary);

  if (gigabytes > 0) {
    for (const b of runs) {
      const pid = b.sides.program;
      const bytes = gigabytes * 1024 * 1024 * 1024;
      const before = rssMb(pid);
      const times = cpuTimes();
      const samples = [];
      const sampler = setInterval(() => samples.push(rssMb(pid)), 200);
      const began = Date.now();
      const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{size_download} %{speed_download}', `${b.tunnelled}download?bytes=${bytes}`], { maxBuffer: 1 << 20 });
      clearInterval(sampler);
      const [size, speed] = stdout.split(' ').map(Number);
      console.table([
        {
          build: b.label,
          download_bytes: size,
          complete: size === bytes,
          seconds: +((Date.now() - began) / 1000).toFixed(1),
          MiB_per_s: +(speed / 1024 / 1024).toFixed(1),
          rss_before_MiB: +before.toFixed(1),
          rss_max_MiB: +Math.max(...samples).toFixed(1),
          rss_after_MiB: +rssMb(pid).toFixed(1),
          load: loadavg(),
          'steal %': stealSince(times),
        },
      ]);
    }
  }
  }
} finally {
  for (const b of started) {
    await b.session?.close();
    b.relay.child.kill();
  }
  target.child.kill();
}
