// Requests per second of a static example route and of a scripted route,
// served by the mock runner, WireMock and the Mockoon command line, each
// pinned to the same cores and driven by wrk on others, with each server's
// CPU time per request; a scripted route that reads and writes the mock's
// state (runners only: the cost of state shared by the runner's serving
// threads); then the runner's memory after 1,000,000 requests. Every server runs from the start and is
// warmed on each route until its rate levels off: --warmup-window seconds a
// window (10) until the last three windows are within --level of each other
// (5 %), at most --warmup-max seconds (300); a JVM's JIT takes about 50 s of
// load to level off, so a fixed short warm-up measures the peer cold. The
// warm-up each took is printed. Then the measured runs go round the servers,
// --repeat times, so a change in the machine's load falls on every server
// alike. Each figure is printed with the 99th percentile latency, the load
// (/proc/loadavg) and the steal on the servers' cores beside it, and each
// runner's rate beside WireMock's, with whether WireMock had levelled off.
// The runner's standard output is a pipe read as the program reads it.
// --base-runner PATH adds another runner's main.cjs (say, the main
// branch's), run the same way; --runner PATH measures that main.cjs in place
// of this tree's (a copy, so that editing the tree cannot change a run
// midway); --peers picks the servers
// (runner,wiremock,mockoon). Not part of the test run:
//   apt-get install wrk default-jre-headless   (WireMock runs on Java)
//   cd bench/mock && npm install && node run.mjs [--seconds 10] [--cores 0-1] [--client-cores 2-3] [--warmup-window 10] [--warmup-max 300] [--runner-warmup-max 300] [--level 0.05]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const SECONDS = Number(arg('seconds', '10'));
const CORES = arg('cores', '0-1');
const CLIENT = arg('client-cores', '2-3');
const CONNECTIONS = Number(arg('connections', '64'));
const WARMUP_WINDOW = Number(arg('warmup-window', '10'));
const WARMUP_MAX = Number(arg('warmup-max', '300'));
// Node's JIT settles within seconds: on a busy machine a runner's rate may
// not hold within --level for long, and that is noise, not warming.
const RUNNER_WARMUP_MAX = Number(arg('runner-warmup-max', String(WARMUP_MAX)));
const LEVEL = Number(arg('level', '0.05'));
const REPEAT = Number(arg('repeat', '3'));
const BASE_RUNNER = arg('base-runner', '');
const PEERS = arg('peers', 'runner,wiremock,mockoon').split(',');
const here = import.meta.dirname;
const runnerMain = arg('runner', join(here, '..', '..', 'runner', 'main.cjs'));
const work = mkdtempSync(join(tmpdir(), 'bench-mock-'));

const STATIC_BODY = '{"id":1,"name":"Ada Lovelace","email":"ada@example.test"}';

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function answers(url) {
  for (let i = 0; i < 600; i++) {
    try {
      const r = await fetch(url);
      if (r.status === 200) return await r.text();
    } catch {
      // not up yet
    }
    await sleep(100);
  }
  throw new Error(`no answer from ${url}`);
}

// CPU time of a process and all its threads, in clock ticks (1/100 s).
const cpuTicks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};

// The cores of a taskset list ("8-9", "0,2-3").
const coreList = (text) =>
  text.split(',').flatMap((part) => {
    const [a, b = a] = part.split('-').map(Number);
    return Array.from({ length: b - a + 1 }, (_, i) => a + i);
  });
const SERVER_CORES = coreList(CORES);

// Time the servers' cores spent, and of it the time the hypervisor took
// from them (steal), in clock ticks.
function coreTicks() {
  let total = 0;
  let steal = 0;
  for (const line of readFileSync('/proc/stat', 'utf8').split('\n')) {
    const m = /^cpu(\d+) (.*)$/.exec(line);
    if (!m || !SERVER_CORES.includes(Number(m[1]))) continue;
    const f = m[2].trim().split(/\s+/).map(Number);
    // user nice system idle iowait irq softirq steal
    total += f.slice(0, 8).reduce((a, b) => a + b, 0);
    steal += f[7];
  }
  return { total, steal };
}

// wrk's latency in milliseconds ("850.00us", "6.27ms", "1.02s").
function millis(text) {
  const m = /^([\d.]+)(us|ms|s)$/.exec(text);
  if (!m) return NaN;
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000 }[m[2]];
}

// wrk runs as a child the bench waits for without blocking, so the runners'
// output keeps being read meanwhile. With `pid`, the server's CPU time per
// request comes back too; the 99th percentile latency and the steal on the
// servers' cores come back always.
async function wrk(url, seconds, pid) {
  const before = pid ? cpuTicks(pid) : 0;
  const cores = coreTicks();
  const child = spawn('taskset', ['-c', CLIENT, 'wrk', '-t2', `-c${CONNECTIONS}`, `-d${seconds}s`, '--latency', url], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const code = await new Promise((resolve) => child.once('close', resolve));
  if (code !== 0) throw new Error(`wrk ended with ${code}: ${out}`);
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const total = Number(/(\d+) requests in/.exec(out)[1]);
  const non2xx = Number(/Non-2xx or 3xx responses: (\d+)/.exec(out)?.[1] ?? 0);
  const errors = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const socketErrors = errors ? errors.slice(1).reduce((a, b) => a + Number(b), 0) : 0;
  const cpuUs = pid ? Math.round(((cpuTicks(pid) - before) * 10_000) / Math.max(1, total)) : undefined;
  const after = coreTicks();
  const steal = (100 * (after.steal - cores.steal)) / Math.max(1, after.total - cores.total);
  const p99 = millis(/^\s+99%\s+(\S+)/m.exec(out)?.[1] ?? '');
  return { rps, total, cpuUs, p99, non2xx: non2xx + socketErrors, load: readFileSync('/proc/loadavg', 'utf8').split(' ')[0], steal: steal.toFixed(1) };
}

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

async function brevane(main = runnerMain, name = 'brevane-mock-runner') {
  const port = await freePort();
  const child = spawn('taskset', ['-c', CORES, process.execPath, main, '--port', String(port)], { stdio: ['pipe', 'pipe', 'inherit'] });
  // Read as the program reads it; what is not a log or state line (a script
  // error, a fatal one) is shown, since it tells why a run had errors.
  let rest = '';
  child.stdout.on('data', (d) => {
    rest += d;
    for (let i = rest.indexOf('\n'); i >= 0; i = rest.indexOf('\n')) {
      const line = rest.slice(0, i);
      rest = rest.slice(i + 1);
      if (!line.startsWith('{"ev":"log"') && !line.startsWith('{"ev":"state"') && !line.startsWith('{"ev":"ready"')) console.log(`${name} said: ${line.slice(0, 400)}`);
    }
  });
  const examples = [{ name: 'user', request: { method: 'GET', path: '/users/1' }, response: { status: 200, headers: { 'content-type': 'application/json' }, body: STATIC_BODY } }];
  // /count keeps a counter in the mock's state: the cost of state that every
  // serving thread shares (runners only; the peers' state works otherwise).
  const script =
    "brevane.mock.on('GET', '/greet/:name', (req, res) => res.json({ hello: req.params.name }));\n" +
    "brevane.mock.on('GET', '/count', (req, res) => { const n = (brevane.state.get('n') ?? 0) + 1; brevane.state.set('n', n); res.json({ n }); });\n" +
    'brevane.mock.auto();\n';
  child.stdin.write(
    JSON.stringify({ op: 'load', mockId: 'bench', defaultScenarioId: null, scenarios: [{ id: 's', name: 'default', script, examples: JSON.stringify(examples) }], state: {}, config: {}, variables: {} }) + '\n',
  );
  return { name, port, child, pid: child.pid, runner: true };
}

async function wiremock() {
  const port = await freePort();
  const root = join(work, 'wiremock');
  mkdirSync(join(root, 'mappings'), { recursive: true });
  writeFileSync(
    join(root, 'mappings', 'static.json'),
    JSON.stringify({ request: { method: 'GET', url: '/users/1' }, response: { status: 200, body: STATIC_BODY, headers: { 'Content-Type': 'application/json' } } }),
  );
  writeFileSync(
    join(root, 'mappings', 'scripted.json'),
    JSON.stringify({
      request: { method: 'GET', urlPathPattern: '/greet/[^/]+' },
      response: { status: 200, body: '{"hello":"{{request.path.[1]}}"}', headers: { 'Content-Type': 'application/json' }, transformers: ['response-template'] },
    }),
  );
  const jar = join(here, 'node_modules', 'wiremock', 'build', 'wiremock-standalone-3.13.2.jar');
  const child = spawn('taskset', ['-c', CORES, 'java', '-jar', jar, '--port', String(port), '--bind-address', '127.0.0.1', '--root-dir', root, '--no-request-journal', '--disable-banner'], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return { name: 'WireMock', port, child, pid: child.pid };
}

async function mockoon() {
  const port = await freePort();
  const response = (uuid, body, templating) => ({
    uuid,
    body,
    latency: 0,
    statusCode: 200,
    label: '',
    headers: [{ key: 'Content-Type', value: 'application/json' }],
    bodyType: 'INLINE',
    filePath: '',
    databucketID: '',
    sendFileAsBody: false,
    rules: [],
    rulesOperator: 'OR',
    disableTemplating: !templating,
    fallbackTo404: false,
    default: true,
    crudKey: 'id',
    callbacks: [],
  });
  const route = (uuid, endpoint, res) => ({ uuid, type: 'http', documentation: '', method: 'get', endpoint, responses: [res], responseMode: null, streamingMode: null, streamingInterval: 0 });
  const env = {
    uuid: 'bench',
    lastMigration: 32,
    name: 'bench',
    endpointPrefix: '',
    latency: 0,
    port,
    hostname: '127.0.0.1',
    folders: [],
    routes: [route('r1', 'users/1', response('a', STATIC_BODY, false)), route('r2', 'greet/:name', response('b', '{"hello":"{{urlParam \'name\'}}"}', true))],
    rootChildren: [
      { type: 'route', uuid: 'r1' },
      { type: 'route', uuid: 'r2' },
    ],
    proxyMode: false,
    proxyHost: '',
    proxyRemovePrefix: false,
    tlsOptions: { enabled: false, type: 'CERT', pfxPath: '', certPath: '', keyPath: '', caPath: '', passphrase: '' },
    cors: false,
    headers: [],
    proxyReqHeaders: [],
    proxyResHeaders: [],
    data: [],
    callbacks: [],
  };
  const file = join(work, 'mockoon.json');
  writeFileSync(file, JSON.stringify(env));
  const cli = join(here, 'node_modules', '.bin', 'mockoon-cli');
  const child = spawn('taskset', ['-c', CORES, cli, 'start', '--data', file, '--port', String(port), '--disable-log-to-file', '--disable-admin-api'], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return { name: 'Mockoon CLI', port, child, pid: child.pid };
}

/** Whether the last three rates are within `LEVEL` of each other (the spread over the lowest). */
function levelled(rates, level = LEVEL) {
  if (rates.length < 3) return false;
  const last = rates.slice(-3);
  return (Math.max(...last) - Math.min(...last)) / Math.min(...last) <= level;
}

// Windows of load until the rate levels off, or the cap; the last window's
// rate is no measured figure, only the sign that the server is warm.
async function warmUp(peer, path) {
  const rates = [];
  let seconds = 0;
  const most = peer.runner ? RUNNER_WARMUP_MAX : WARMUP_MAX;
  while (!levelled(rates) && seconds + WARMUP_WINDOW <= most) {
    const w = await wrk(peer.base + path, WARMUP_WINDOW);
    rates.push(w.rps);
    seconds += WARMUP_WINDOW;
    console.log(`warm-up ${peer.name} ${path} ${seconds} s: ${Math.round(w.rps)} req/s, load ${w.load}, steal ${w.steal} %`);
  }
  const level = levelled(rates);
  console.log(`warm-up ${peer.name} ${path}: ${level ? 'levelled off' : 'not level'} after ${seconds} s (${rates.map(Math.round).join(' → ')} req/s)`);
  return { seconds, level };
}

const starters = { runner: () => brevane(), wiremock, mockoon };
const peers = [];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  for (const name of PEERS) peers.push(await starters[name]());
  if (BASE_RUNNER) peers.splice(1, 0, await brevane(BASE_RUNNER, 'runner (base)'));
  for (const peer of peers) {
    peer.base = `http://127.0.0.1:${peer.port}`;
    const body = await answers(`${peer.base}/users/1`);
    if (body !== STATIC_BODY) throw new Error(`${peer.name} answered ${body}`);
    const greet = await answers(`${peer.base}/greet/ada`);
    if (JSON.parse(greet).hello !== 'ada') throw new Error(`${peer.name} answered ${greet}`);
    peer.runs = { static: [], scripted: [], stateful: [] };
    peer.warmup = {};
    peer.errors = 0;
  }
  const routes = { static: '/users/1', scripted: '/greet/ada', stateful: '/count' };
  const serves = (peer, route) => route !== 'stateful' || peer.runner;
  for (const peer of peers)
    for (const [route, path] of Object.entries(routes)) {
      if (!serves(peer, route)) continue;
      const took = await warmUp(peer, path);
      peer.warmup[route] = took;
    }
  for (let round = 0; round < REPEAT; round++)
    for (const [route, path] of Object.entries(routes))
      for (const peer of peers) {
        if (!serves(peer, route)) continue;
        const r = await wrk(peer.base + path, SECONDS, peer.pid);
        peer.runs[route].push(r);
        peer.errors += r.non2xx;
        console.log(`${peer.name} ${route}: ${Math.round(r.rps)} req/s, ${r.cpuUs} µs CPU per request, p99 ${r.p99} ms, ${r.non2xx} errors, load ${r.load}, steal ${r.steal} %`);
      }
  const first = peers[0];
  const results = peers.map((peer) => {
    const row = { peer: peer.name, errors: peer.errors };
    for (const route of Object.keys(routes)) {
      if (!serves(peer, route)) continue;
      const rps = median(peer.runs[route].map((r) => r.rps));
      row[`${route}Rps`] = Math.round(rps);
      row[`${route} x ${first.name}`] = Number((rps / median(first.runs[route].map((r) => r.rps))).toFixed(2));
      row[`${route} cpuUs`] = median(peer.runs[route].map((r) => r.cpuUs));
      // CPU per request beside the first's: on a loaded machine requests/s
      // follow the load, CPU time per request much less.
      row[`${route} cpuUs x ${first.name}`] = Number((row[`${route} cpuUs`] / median(first.runs[route].map((r) => r.cpuUs))).toFixed(2));
      row[`${route} p99 ms`] = median(peer.runs[route].map((r) => r.p99));
      row[`${route} load`] = peer.runs[route].map((r) => r.load).join(' ');
      row[`${route} steal %`] = peer.runs[route].map((r) => r.steal).join(' ');
      row[`${route} warm-up`] = `${peer.warmup[route].seconds} s${peer.warmup[route].level ? '' : ' (not level)'}`;
    }
    return row;
  });
  for (const peer of peers.filter((p) => p.runner)) {
    let served = Object.values(peer.runs).flat().reduce((a, r) => a + r.total, 0);
    while (served < 1_000_000) served += (await wrk(`${peer.base}/users/1`, 10)).total;
    const row = results.find((r) => r.peer === peer.name);
    row.requestsBeforeMemory = served;
    row.rssMbAfter1M = Math.round(rssMb(peer.pid));
  }
  console.table(results);
  // Each runner beside WireMock, and whether WireMock had levelled off: a
  // JVM still warming up makes any ratio against it flatter than it is.
  const peerWm = peers.find((p) => p.name === 'WireMock');
  if (peerWm)
    for (const peer of peers.filter((p) => p.runner))
      for (const route of Object.keys(routes)) {
        if (!serves(peerWm, route)) continue;
        const ratio = median(peer.runs[route].map((r) => r.rps)) / median(peerWm.runs[route].map((r) => r.rps));
        const warm = peerWm.warmup[route];
        console.log(`${peer.name} ${route}: ${ratio.toFixed(2)}x WireMock (WireMock ${warm.level ? 'levelled off' : 'not level'} after ${warm.seconds} s)`);
      }
} finally {
  for (const peer of peers) {
    peer.child.kill('SIGKILL');
    if (peer.child.exitCode === null && peer.child.signalCode === null) await new Promise((r) => peer.child.once('exit', r));
  }
  rmSync(work, { recursive: true, force: true });
}
