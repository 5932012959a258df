// Requests per second of a static example route and of a scripted route,
// served by the mock runner, WireMock and the Mockoon command line, each
// pinned to the same cores and driven by wrk on others; then the runner's
// memory after 1,000,000 requests. Not part of the test run:
//   apt-get install wrk default-jre-headless   (WireMock runs on Java)
//   cd bench/mock && npm install && node run.mjs [--seconds 10] [--cores 0-1] [--client-cores 2-3]
import { spawn, execFileSync } from 'node:child_process';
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
const here = import.meta.dirname;
const runnerMain = join(here, '..', '..', 'runner', 'main.cjs');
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

function wrk(url, seconds) {
  const out = execFileSync('taskset', ['-c', CLIENT, 'wrk', '-t2', `-c${CONNECTIONS}`, `-d${seconds}s`, url], { encoding: 'utf8' });
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const total = Number(/(\d+) requests in/.exec(out)[1]);
  const non2xx = Number(/Non-2xx or 3xx responses: (\d+)/.exec(out)?.[1] ?? 0);
  return { rps, total, non2xx };
}

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

async function brevane() {
  const port = await freePort();
  const child = spawn('taskset', ['-c', CORES, process.execPath, runnerMain, '--port', String(port)], { stdio: ['pipe', 'ignore', 'inherit'] });
  const examples = [{ name: 'user', request: { method: 'GET', path: '/users/1' }, response: { status: 200, headers: { 'content-type': 'application/json' }, body: STATIC_BODY } }];
  const script = "brevane.mock.on('GET', '/greet/:name', (req, res) => res.json({ hello: req.params.name }));\nbrevane.mock.auto();\n";
  child.stdin.write(
    JSON.stringify({ op: 'load', mockId: 'bench', defaultScenarioId: null, scenarios: [{ id: 's', name: 'default', script, examples: JSON.stringify(examples) }], state: {}, config: {}, variables: {} }) + '\n',
  );
  return { name: 'brevane-mock-runner', port, child, pid: child.pid };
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

const results = [];
for (const start of [brevane, wiremock, mockoon]) {
  const peer = await start();
  const base = `http://127.0.0.1:${peer.port}`;
  try {
    const body = await answers(`${base}/users/1`);
    if (body !== STATIC_BODY) throw new Error(`${peer.name} answered ${body}`);
    const greet = await answers(`${base}/greet/ada`);
    if (JSON.parse(greet).hello !== 'ada') throw new Error(`${peer.name} answered ${greet}`);
    // Warm-up (a JIT, a JVM), then the measured runs.
    wrk(`${base}/users/1`, 3);
    wrk(`${base}/greet/ada`, 3);
    const stat = wrk(`${base}/users/1`, SECONDS);
    const scripted = wrk(`${base}/greet/ada`, SECONDS);
    const row = { peer: peer.name, staticRps: Math.round(stat.rps), scriptedRps: Math.round(scripted.rps), errors: stat.non2xx + scripted.non2xx };
    if (start === brevane) {
      let served = stat.total + scripted.total + 0;
      while (served < 1_000_000) served += wrk(`${base}/users/1`, 10).total;
      row.requestsBeforeMemory = served;
      row.rssMbAfter1M = Math.round(rssMb(peer.pid));
    }
    results.push(row);
    console.log(JSON.stringify(row));
  } finally {
    peer.child.kill('SIGKILL');
    await new Promise((r) => peer.child.once('exit', r));
  }
}
rmSync(work, { recursive: true, force: true });
console.table(results);
