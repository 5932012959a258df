'use strict';
// The main thread's side of a scenario guest: one worker thread per loaded
// scenario, requests handed over one message each, and a watchdog that ends
// the thread when a call outlives the time limit (the engine's own deadline
// failed to stop it), building a fresh one from the same script and state.
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { LIMITS } = require('./sandbox.cjs');

const WATCHDOG_GRACE_MS = 500;

class GuestHost {
  // `state` is the runner's Map(session -> Map(key -> JSON text)); the guest
  // reports its changes through `hooks.stateChanged` and the host keeps the
  // map current, so a rebuilt guest starts from the same state.
  constructor(script, variables, state, hooks) {
    this.script = script;
    this.variables = variables;
    this.state = state;
    this.hooks = hooks;
    this.pending = new Map();
    this.nextId = 1;
    this.routes = [];
    this.autoAll = false;
    this.loadError = null;
    this.closed = false;
  }

  start() {
    const worker = new Worker(path.join(__dirname, 'guest_worker.cjs'), {
      // The guest's own heap lives in WebAssembly memory with its own ceiling;
      // this bounds the thread's JavaScript side.
      resourceLimits: { maxOldGenerationSizeMb: 64, maxYoungGenerationSizeMb: 16 },
      env: {},
      stdout: false,
      stderr: false,
    });
    worker.unref();
    this.worker = worker;
    const plainState = {};
    for (const [session, values] of this.state) plainState[session] = Object.fromEntries(values);
    return new Promise((resolve) => {
      const loadTimer = setTimeout(() => {
        this.worker = null;
        this.loadError = 'the script ran past its time limit while loading';
        void worker.terminate();
        resolve();
      }, LIMITS.timeMs * 2 + 1000);
      worker.on('message', (msg) => {
        if (msg.t === 'loaded') {
          clearTimeout(loadTimer);
          this.routes = msg.routes ?? [];
          this.autoAll = msg.autoAll ?? false;
          this.loadError = msg.error ?? null;
          resolve();
        } else if (msg.t === 'res') this.settle(msg.id, msg);
        else if (msg.t === 'console') this.hooks.console(msg.level, msg.text);
        else if (msg.t === 'state') {
          if (msg.deleted) this.state.get(msg.session)?.delete(msg.key);
          else {
            if (!this.state.has(msg.session)) this.state.set(msg.session, new Map());
            this.state.get(msg.session).set(msg.key, msg.text);
          }
          this.hooks.stateChanged(msg.session, msg.key, msg.deleted ? undefined : msg.text);
        }
      });
      worker.on('error', (e) => {
        this.lastError = e.message;
      });
      worker.on('exit', () => {
        clearTimeout(loadTimer);
        resolve();
        if (this.worker !== worker) return;
        // Ended on its own (its heap ceiling, for one): build it again.
        this.worker = null;
        this.failAll(`the script engine stopped${this.lastError ? `: ${this.lastError}` : ''}`);
        this.lastError = null;
        if (!this.closed) this.ready = this.start();
      });
      worker.postMessage({ t: 'load', script: this.script, variables: this.variables, state: plainState });
    });
  }

  settle(id, msg) {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    clearTimeout(p.timer);
    if (msg.error !== undefined) p.reject(new Error(msg.error));
    else p.resolve(msg.out);
    if (this.closed && this.pending.size === 0 && this.worker) this.close();
  }

  failAll(text) {
    for (const [id] of this.pending) this.settle(id, { error: text });
  }

  async restart(reason) {
    const old = this.worker;
    this.worker = null;
    this.failAll(reason);
    if (this.closed) {
      if (old) await old.terminate();
      return;
    }
    this.ready = (async () => {
      if (old) await old.terminate();
      await this.start();
    })();
    await this.ready;
  }

  // Runs route `index`; resolves {status, headers, body, auto} or rejects
  // with the script's error text.
  async handle(index, request, session) {
    // Calls that come while a stuck guest is being replaced wait for the new one.
    if (!this.worker && this.ready && !this.closed) await this.ready;
    if (!this.worker) throw new Error('the script engine is not running');
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      // The worker serves one call at a time: each waiting call gets its own
      // allowance on top of those queued before it.
      const allowance = (LIMITS.timeMs + WATCHDOG_GRACE_MS) * (this.pending.size + 1);
      const timer = setTimeout(() => {
        void this.restart('the script ran past its time limit');
      }, allowance);
      this.pending.set(id, { resolve, reject, timer });
      this.worker.postMessage({ t: 'req', id, index, request, session });
    });
  }

  clearState(session) {
    this.worker?.postMessage({ t: 'clear', session });
  }

  // Ends the thread once the calls it already took are answered.
  retire() {
    this.closed = true;
    if (this.pending.size === 0) this.close();
  }

  close() {
    this.closed = true;
    const w = this.worker;
    this.worker = null;
    this.failAll('the scenario was replaced');
    if (w) void w.terminate();
  }
}

module.exports = { GuestHost };
