'use strict';
// The mock runner: serves one mock on loopback. The desktop program writes
// JSON lines to standard input (load, reload, set-config, clear-state,
// shutdown); every served request, state change, script output and failure
// goes back as one JSON line on standard output.
//
// This main thread reads the input, owns what all requests share (the
// per-session state, the position of each "sequential" example group, the
// rate limit's bucket) and starts the serving threads (serve.cjs), one per
// core the runner may use, all accepting from the same listening socket. A
// serving thread that fails ends the whole runner, which the desktop then
// treats as a crashed runner. A serving thread stuck in a script past the
// time limit is ended instead, with the others: they share the listening
// socket, which the first thread to end would close under the rest, so the
// whole set makes way for a fresh one on the same port (serve.cjs says how a
// thread shows it is stuck).
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { Worker } = require('node:worker_threads');
const { outputLock, writeOut, releaseAbandoned } = require('./output.cjs');
const { StateOwner } = require('./shared_state.cjs');
const { LIMITS } = require('./sandbox.cjs');

// More threads than this buy a local mock nothing but memory.
const MAX_THREADS = 4;

// How long past the script's time limit a thread may stay inside it.
const WATCHDOG_GRACE_MS = 500;
const WATCH_EVERY_MS = 100;
// What a thread writes of the request it runs (serve.cjs).
const WATCH_BYTES = 12 + 1024;

function emit(obj) {
  writeOut(JSON.stringify(obj) + '\n');
}

function parsePort(argv) {
  const i = argv.indexOf('--port');
  const text = i >= 0 ? argv[i + 1] : undefined;
  if (text === undefined) return { port: 4500 };
  if (!/^\d+$/.test(text) || Number(text) < 1 || Number(text) > 65535)
    return { error: `--port must be a whole number from 1 to 65535, got ${JSON.stringify(text)}` };
  return { port: Number(text) };
}

// The cores this process may run on (its affinity), capped; the tests set
// BREVANE_MOCK_RUNNER_THREADS to run several threads on any machine.
function threadCount() {
  const asked = Number(process.env.BREVANE_MOCK_RUNNER_THREADS);
  if (Number.isInteger(asked) && asked >= 1) return Math.min(asked, 16);
  // os.availableParallelism (the affinity's count) came with Node.js 18.14.
  const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return Math.max(1, Math.min(cores, MAX_THREADS));
}

// ---- what the serving threads share ------------------------------------------

const shared = {
  state: new Map(), // session -> Map(key -> JSON text)
  sequence: new Map(), // example group -> next index, for responseMode "sequential"
  bucket: null,
  config: {},
};

const stateOwner = new StateOwner(
  (session, key) => shared.state.get(session)?.get(key),
  (session, key, text) => {
    if (text === undefined) {
      shared.state.get(session)?.delete(key);
      return;
    }
    let m = shared.state.get(session);
    if (!m) shared.state.set(session, (m = new Map()));
    m.set(key, text);
  },
);

// Runs `job` on the state once no serving thread holds it.
const onFreeState = (job) => new Promise((resolve) => stateOwner.whenFree(() => resolve(job())));

const num = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);

// Takes one request's token from the bucket; false when it is empty.
function takeToken() {
  const rl = shared.config.rateLimit;
  if (!rl || typeof rl !== 'object' || !(num(rl.rps, 0) > 0)) return true;
  const rps = rl.rps;
  // A bucket always holds at least one request, or a slow rate would refuse all.
  const burst = Math.max(1, num(rl.burst, rps) > 0 ? num(rl.burst, rps) : rps);
  const now = performance.now();
  const b = shared.bucket ?? (shared.bucket = { tokens: burst, at: now });
  b.tokens = Math.min(burst, b.tokens + ((now - b.at) / 1000) * rps);
  b.at = now;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return true;
  }
  return false;
}

function nextInSequence(key) {
  const i = shared.sequence.get(key) ?? 0;
  shared.sequence.set(key, i + 1);
  return i;
}

const readConfig = (c) => (c && typeof c === 'object' && !Array.isArray(c) ? c : {});

// ---- serving threads ------------------------------------------------------------

let ending = false;
let threads = [];
// The set of threads being built in place of a stuck one, while it lasts.
let replacing = null;
// What the threads must be told again after a replacement.
const current = { load: null, port: null };

// Ends the runner once every serving thread stands still (serve.cjs says
// why), or after a short wait for one that does not answer.
function exitAll(code) {
  if (ending) return;
  ending = true;
  const parked = threads.map((t) => t.park());
  const late = new Promise((resolve) => setTimeout(resolve, 1000).unref());
  void Promise.race([Promise.all(parked), late]).then(() => process.exit(code));
}

function fail(message) {
  if (ending) return;
  emit({ ev: 'fatal', message });
  exitAll(1);
}

class ServingThread {
  constructor(index) {
    this.index = index;
    this.waiting = new Map();
    this.nextId = 1;
    this.retired = false;
    this.watch = new SharedArrayBuffer(WATCH_BYTES);
    this.busySince = new Float64Array(this.watch, 0, 1);
    this.worker = new Worker(path.join(__dirname, 'serve.cjs'), { workerData: { lock: outputLock(), watch: this.watch } });
    this.worker.on('message', (msg) => this.onMessage(msg));
    this.parked = new Promise((resolve) => (this.onParked = resolve));
    this.worker.on('error', (e) => {
      if (!this.retired) fail(`serving thread ${index} failed: ${e && e.stack ? e.stack : e}`);
    });
    this.worker.on('exit', (code) => {
      this.onParked();
      if (!this.retired) fail(`serving thread ${index} ended (${code})`);
    });
  }

  // What the thread runs in the script, when it has been at it for longer than `ms`.
  stuckFor(ms, now) {
    const since = this.busySince[0];
    if (since === 0 || now - since <= ms) return null;
    const length = new Int32Array(this.watch, 8, 1)[0];
    return Buffer.from(this.watch, 12, length).toString('utf8');
  }

  // Ends the thread; its commands in flight answer nothing.
  retire() {
    this.retired = true;
    for (const w of this.waiting.values()) w.resolve(undefined);
    this.waiting.clear();
    return this.worker.terminate();
  }

  park() {
    this.worker.postMessage({ t: 'park' });
    return this.parked;
  }

  onMessage(msg) {
    if (this.retired) return;
    if (msg.t === 'parked') this.onParked();
    else if (msg.t === 'crashed') {
      this.onParked();
      fail(`serving thread ${this.index} failed: ${msg.message}`);
    } else if (msg.t === 'done') {
      const w = this.waiting.get(msg.id);
      this.waiting.delete(msg.id);
      if (!w) return;
      if (msg.error !== undefined) w.reject(Object.assign(new Error(msg.error), { code: msg.code }));
      else w.resolve(msg.value);
    } else if (msg.t === 'ask') {
      const value = msg.what === 'token' ? takeToken() : msg.what === 'sequence' ? nextInSequence(String(msg.key)) : null;
      this.worker.postMessage({ t: 'answer', id: msg.id, value });
    } else if (msg.t === 'state-channel') {
      if (this.retired) return;
      stateOwner.attach(msg.port, msg.signal);
    }
  }

  command(what, data) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.worker.postMessage({ t: 'command', id, what, ...data });
    });
  }
}

// Runs one command on every serving thread; when the set is replaced
// meanwhile, on the new set (which has been told the current load and port).
// `data` gives the command's fields, read again for each try.
async function onAll(what, data) {
  for (;;) {
    while (replacing) await replacing;
    const set = threads;
    const fields = data();
    const out = await Promise.all(set.map((t) => t.command(what, fields)));
    if (set === threads && !replacing) return out;
  }
}

async function applyLoad(msg) {
  shared.config = readConfig(msg.config);
  await onFreeState(() => {
    shared.state = new Map();
    for (const [session, values] of Object.entries(msg.state ?? {})) {
      if (!values || typeof values !== 'object') continue;
      const m = new Map();
      for (const [k, v] of Object.entries(values)) m.set(k, JSON.stringify(v));
      shared.state.set(session, m);
    }
  });
  shared.sequence = new Map();
  shared.bucket = null;
  const load = {
    defaultScenarioId: msg.defaultScenarioId,
    scenarios: msg.scenarios,
    config: shared.config,
    variables: msg.variables,
  };
  current.load = load;
  const loadErrors = await onAll('load', () => ({ load: current.load }));
  // Every thread loaded the same script; one report says what went wrong.
  if (loadErrors[0] !== null && loadErrors[0] !== undefined) {
    emit({ ev: 'script-error', scenario: scenarioName(load), phase: 'load', message: loadErrors[0] });
  }
}

// Binds the asked port on the first thread (another when it is busy) and
// lets the others accept from the same socket.
async function listen(set, port) {
  const bound = await set[0].command('bind', { port });
  if (bound === undefined) return undefined; // the set was replaced meanwhile
  await Promise.all(set.slice(1).map((t) => t.command('share', { fd: bound.fd })));
  return bound.port;
}

async function listenAll(port) {
  for (;;) {
    while (replacing) await replacing;
    const set = threads;
    const got = await listen(set, port);
    if (set === threads && !replacing && got !== undefined) {
      current.port = got;
      return got;
    }
  }
}

// The name of the scenario a load message serves.
function scenarioName(load) {
  const scenarios = Array.isArray(load?.scenarios) ? load.scenarios : [];
  const chosen = scenarios.find((s) => s && s.id === load.defaultScenarioId) ?? scenarios[0];
  return String(chosen?.name ?? '');
}

// Replaces every serving thread after one got stuck in the script (`what`
// it ran: the top level, or a request's method and path).
function replaceThreads(what) {
  const old = threads;
  threads = [];
  const message = 'the script ran past its time limit';
  // Its top level would hang the fresh threads too: the scenario stays unloaded.
  if (what === 'load') current.load = { ...current.load, loadError: `${message} while loading` };
  replacing = (async () => {
    await Promise.all(old.map((t) => t.retire()));
    // Their channels are gone and a hold they had with them, of the state or of the output.
    stateOwner.reset();
    releaseAbandoned();
    const set = Array.from({ length: old.length }, (_, i) => new ServingThread(i));
    if (current.load) await Promise.all(set.map((t) => t.command('load', { load: current.load })));
    if (current.port !== null) {
      // The same port or none: the desktop and its users know only that one.
      const got = await listen(set, current.port);
      if (got !== current.port) throw new Error(`port ${current.port} could not be listened on again (got ${got})`);
    }
    threads = set;
    // Said once the mock serves again: a client told of the failure can call at once.
    if (what !== 'load') {
      const space = what.indexOf(' ');
      emit({ ev: 'script-error', scenario: scenarioName(current.load), method: what.slice(0, space), path: what.slice(space + 1), message });
    }
  })()
    .catch((e) => fail(`the serving threads could not be replaced: ${e && e.message ? e.message : e}`))
    .finally(() => {
      replacing = null;
    });
}

function watchThreads() {
  if (ending || replacing) return;
  // The serving threads' clock (serve.cjs).
  const now = Number(process.hrtime.bigint()) / 1e6;
  for (const t of threads) {
    const what = t.stuckFor(LIMITS.timeMs + WATCHDOG_GRACE_MS, now);
    if (what !== null) {
      replaceThreads(what);
      return;
    }
  }
}

function main() {
  const wanted = parsePort(process.argv.slice(2));
  if (wanted.error) {
    emit({ ev: 'fatal', message: wanted.error });
    process.exit(2);
  }
  threads = Array.from({ length: threadCount() }, (_, i) => new ServingThread(i));
  setInterval(watchThreads, WATCH_EVERY_MS).unref();
  let loaded = false;
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  // Lines are handled one after another: a reload never overlaps a load.
  let queue = Promise.resolve();
  const handle = async (line) => {
    const text = line.trim();
    if (text === '') return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      emit({ ev: 'fatal', message: 'input line is not JSON' });
      return;
    }
    switch (msg.op) {
      case 'load':
      case 'reload':
        await applyLoad(msg);
        if (!loaded) {
          loaded = true;
          const port = await listenAll(wanted.port);
          emit({ ev: 'ready', port, requestedPort: wanted.port });
        }
        break;
      case 'set-config':
        shared.config = readConfig(msg.config);
        shared.bucket = null;
        if (current.load) current.load = { ...current.load, config: shared.config };
        await onAll('config', () => ({ config: shared.config }));
        break;
      case 'clear-state':
        {
          const session = msg.session === null || msg.session === undefined ? null : String(msg.session);
          await onFreeState(() => {
            if (session === null) shared.state.clear();
            else shared.state.delete(session);
          });
        }
        break;
      case 'shutdown':
        exitAll(0);
        break;
      default:
        break;
    }
  };
  lines.on('line', (line) => {
    queue = queue.then(() => handle(line)).catch((e) => fail(e && e.message ? e.message : String(e)));
  });
  lines.on('close', () => {
    void queue.then(() => exitAll(0));
  });
}

try {
  main();
} catch (e) {
  fail(e && e.message ? e.message : String(e));
}
