'use strict';
const { spawn } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');

const MAIN = path.join(__dirname, '..', 'main.cjs');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A runner process with its event lines collected; `next(pred)` waits for
// the first unseen event that matches. `program` runs in place of node and
// the script of this folder (a launcher); `env` is added to the environment.
class Runner {
  constructor(args, program, env = {}) {
    const [file, argv] = program ? [program, args] : [process.execPath, [MAIN, ...args]];
    this.child = spawn(file, argv, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    this.events = [];
    this.waiters = [];
    this.stderr = '';
    this.child.stderr.on('data', (d) => (this.stderr += d));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const ev = JSON.parse(line);
      this.events.push(ev);
      this.waiters = this.waiters.filter((w) => !(w.pred(ev) && (w.resolve(ev), true)));
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    // A runner that ends (one that cannot start, say) fails whatever waits
    // on it, with what it said, instead of leaving the test waiting for ever.
    this.child.on('close', (code, signal) => {
      this.ended = new Error(`the runner ended (${signal ?? `exit ${code}`}) before the awaited event:\n${this.stderr}`);
      for (const w of this.waiters) w.reject(this.ended);
      this.waiters = [];
    });
  }

  wait(pred) {
    if (this.ended) return Promise.reject(this.ended);
    return new Promise((resolve, reject) => this.waiters.push({ pred, resolve, reject }));
  }

  send(obj) {
    this.child.stdin.write(JSON.stringify(obj) + '\n');
  }

  next(pred, from = 0) {
    const found = this.events.slice(from).find(pred);
    if (found) return Promise.resolve(found);
    return this.wait(pred);
  }

  // The log line of the next served request, in serving order.
  nextLog() {
    const n = (this.logsTaken = (this.logsTaken ?? 0) + 1);
    const nth = () => this.events.filter((e) => e.ev === 'log')[n - 1];
    const found = nth();
    if (found) return Promise.resolve(found);
    return this.wait((e) => e.ev === 'log' && nth() === e);
  }

  mark() {
    return this.events.length;
  }

  close() {
    this.child.stdin.end();
    return this.exited;
  }
}

function loadMessage({ scenarios, config = {}, state = {}, variables = {}, defaultScenarioId = null, op = 'load' }) {
  return {
    op,
    mockId: 'mock-1',
    defaultScenarioId,
    scenarios: scenarios.map((s, i) => ({
      id: s.id ?? `s${i}`,
      name: s.name ?? `scenario-${i}`,
      script: s.script ?? '',
      examples: JSON.stringify(s.examples ?? []),
    })),
    state,
    config,
    variables,
  };
}

// Starts a runner on a free port and loads it; answers the runner and its base URL.
async function startRunner(def, { env } = {}) {
  const port = await freePort();
  const runner = new Runner(['--port', String(port)], undefined, env);
  runner.send(loadMessage(def));
  const ready = await runner.next((e) => e.ev === 'ready');
  runner.base = `http://127.0.0.1:${ready.port}`;
  return runner;
}

async function call(base, pathText, init = {}) {
  const res = await fetch(base + pathText, init);
  const text = await res.text();
  return { status: res.status, headers: res.headers, text, json: () => JSON.parse(text) };
}

module.exports = { freePort, Runner, loadMessage, startRunner, call };
