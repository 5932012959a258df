'use strict';
// A serving thread's side of a scenario guest: one worker thread per loaded
// scenario, the requests of each turn handed over in one message, and a
// watchdog that ends the thread when a call outlives the time limit (the
// engine's own deadline failed to stop it), building a fresh one from the
// same script.
const path = require('node:path');
const { MessageChannel, Worker } = require('node:worker_threads');
const { LIMITS } = require('./sandbox.cjs');
const { outputLock } = require('./output.cjs');

const WATCHDOG_GRACE_MS = 500;

class GuestHost {
  // The mock's state is not kept here: each guest thread gets a channel of
  // its own to the state's owner (`hooks.connectState` hands the other end
  // over) and reads and writes through it, so a rebuilt guest, and the
  // guests of the other serving threads, see the same state.
  constructor(script, variables, hooks) {
    this.script = script;
    this.variables = variables;
    this.hooks = hooks;
    this.pending = new Map();
    this.outbox = [];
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
    const channel = new MessageChannel();
    const signal = new SharedArrayBuffer(4);
    this.hooks.connectState(channel.port1, signal);
    return new Promise((resolve) => {
      const loadTimer = setTimeout(() => {
        this.worker = null;
        this.loadError = 'the script ran past its time limit while loading';
        void worker.terminate();
        resolve();
      }, LIMITS.timeMs * 2 + 1000);
      worker.on('message', (msg) => {
        if (typeof msg === 'string') this.settleAll(msg);
        else if (msg.t === 'loaded') {
          clearTimeout(loadTimer);
          this.routes = msg.routes ?? [];
          this.autoAll = msg.autoAll ?? false;
          this.loadError = msg.error ?? null;
          resolve();
        }
        else if (msg.t === 'console') this.hooks.console(msg.level, msg.text);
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
      worker.postMessage({ t: 'load', script: this.script, variables: this.variables, state: channel.port2, signal, lock: outputLock() }, [channel.port2]);
    });
  }

  // One timer for the calls in flight: the thread must answer one of them
  // within the time limit (and a grace) of the last answer or the first call.
  watch() {
    clearTimeout(this.watchdog);
    this.watchdog = setTimeout(() => {
      void this.restart('the script ran past its time limit');
    }, LIMITS.timeMs + WATCHDOG_GRACE_MS);
  }

  settle(id, msg) {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    // The worker serves one call at a time: each answer gives the next call
    // in line its own allowance.
    if (this.pending.size === 0) clearTimeout(this.watchdog);
    else this.watchdog?.refresh();
    let out;
    try {
      if (msg.error === undefined) out = JSON.parse(msg.out);
    } catch {
      msg = { error: 'the script engine gave no answer' };
    }
    if (msg.error !== undefined) p.reject(new Error(msg.error));
    else p.resolve(out);
    if (this.closed && this.pending.size === 0 && this.worker) this.close();
  }

  // Answers of one batch (see guest_worker.cjs): a line per call, its id, 1
  // and the answer's JSON text, or 0 and the error's text as JSON.
  settleAll(text) {
    for (const line of text.split('\n')) {
      const a = line.indexOf('\t');
      const b = line.indexOf('\t', a + 1);
      const id = Number(line.slice(0, a));
      const rest = line.slice(b + 1);
      if (line.slice(a + 1, b) === '1') this.settle(id, { out: rest });
      else this.settle(id, { error: JSON.parse(rest) });
    }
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
      this.pending.set(id, { resolve, reject });
      if (this.pending.size === 1) this.watch();
      // Handed over at the end of this turn, with the calls that came in it:
      // under load one message carries many and the threads wake less.
      this.outbox.push(`${id}\t${index}\t${JSON.stringify(session)}\t${JSON.stringify(request)}`);
      if (this.outbox.length === 1) setImmediate(() => this.sendOutbox());
    });
  }

  // The batch goes as one text, a line per call: its id, the route's index,
  // the session as JSON and the request as JSON, tab-separated (JSON texts
  // hold no raw tab or line feed). One text is a cheaper message than a list.
  sendOutbox() {
    // Calls failed meanwhile (a restart, a retirement) are not run.
    const list = this.outbox.filter((line) => this.pending.has(Number(line.slice(0, line.indexOf('\t')))));
    this.outbox = [];
    if (list.length === 0) return;
    if (this.worker) this.worker.postMessage(list.join('\n'));
    else for (const line of list) this.settle(Number(line.slice(0, line.indexOf('\t'))), { error: 'the script engine is not running' });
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
