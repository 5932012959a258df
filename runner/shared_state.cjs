'use strict';
// The mock's state belongs to the runner's main thread. A serving thread
// reads it with a synchronous call over a channel of its own: it posts the
// operation, sleeps on a word of shared memory until the owner has answered,
// then takes the answer off the channel. Scripts see every write at once,
// whichever serving thread ran them.
//
// A serving thread that touches the state holds it until the end of its
// current turn of the event loop: the first call takes the state, the end
// of the turn gives it back, and a thread that asks meanwhile waits. Handlers
// that use the state so run one after another, as on a single thread (a
// counter read and written back by many requests at once loses no step);
// handlers that do not touch it run side by side. Under load one turn runs
// many handlers, so one hand-over serves them all.
//
// While a thread holds the state nobody else changes it, so what it read or
// wrote once it keeps at hand, and its writes travel with the release, which
// the owner applies before it hands the state on. The owner's own changes
// (clear-state, a reload) wait for the state to be free.
const { receiveMessageOnPort } = require('node:worker_threads');

const ANSWER_LIMIT_MS = 5000;

const keyOf = (session, key) => `${session}\u0000${key}`;

// The serving thread's side: get/set/remove work on the state as the owner
// holds it; release() ends the hold and hands over the writes made in it.
// `waits.before()` and `waits.after()` run around a wait for the owner.
function stateClient(port, signalBuffer, waits = { before() {}, after() {} }) {
  const signal = new Int32Array(signalBuffer);
  let nextId = 1;
  let holding = false;
  let heldAt = 0;
  const known = new Map(); // session\0key -> JSON text, undefined when absent
  let writes = []; // [session, key, text or undefined], in order

  const ask = (op, session, key) => {
    const id = nextId++;
    Atomics.store(signal, 0, 0);
    port.postMessage({ id, op, session, key });
    const until = Date.now() + ANSWER_LIMIT_MS;
    waits.before();
    try {
      for (;;) {
        const got = receiveMessageOnPort(port);
        if (got) {
          // An answer to a call that gave up waiting earlier is dropped.
          if (got.message.id !== id) continue;
          if (got.message.error !== undefined) throw new Error(got.message.error);
          heldAt = performance.now();
          return got.message.value;
        }
        const left = until - Date.now();
        if (left <= 0) throw new Error('the mock state did not answer in time');
        Atomics.wait(signal, 0, 0, left);
        Atomics.store(signal, 0, 0);
      }
    } finally {
      waits.after();
    }
  };

  const hold = () => {
    if (holding) return;
    ask('hold', '', '');
    holding = true;
  };

  const get = (session, key) => {
    const k = keyOf(session, key);
    if (holding && known.has(k)) return known.get(k);
    const value = ask('get', session, key);
    holding = true;
    known.set(k, value);
    return value;
  };

  const put = (session, key, text) => {
    hold();
    known.set(keyOf(session, key), text);
    writes.push([session, key, text]);
  };

  const release = () => {
    if (!holding) return;
    holding = false;
    known.clear();
    const list = writes;
    writes = [];
    port.postMessage({ op: 'release', writes: list });
  };

  return {
    get,
    set: (session, key, text) => put(session, key, text),
    remove: (session, key) => put(session, key, undefined),
    release,
    get holding() {
      return holding;
    },
    // When the hold began (performance.now()).
    get heldAt() {
      return heldAt;
    },
  };
}

// The owner's side: answers the calls of every attached channel, one holder
// at a time. `read(session, key)` answers a value; `write(session, key, text)`
// applies one change (text undefined to delete).
class StateOwner {
  constructor(read, write) {
    this.read = read;
    this.write = write;
    this.holder = null;
    this.waiting = []; // [channel, message] or [null, job], oldest first
    this.channels = new Set();
  }

  attach(port, signalBuffer) {
    const channel = { port, signal: new Int32Array(signalBuffer) };
    this.channels.add(channel);
    port.on('message', (msg) => this.onCall(channel, msg));
    // A thread ended mid-turn gives the state back (its writes are lost with it).
    port.on('close', () => this.drop(channel));
    // The channel ends with its thread; it never keeps the runner alive.
    port.unref();
  }

  // Runs `job` once no thread holds the state, after those that already wait.
  whenFree(job) {
    if (this.holder === null && this.waiting.length === 0) job();
    else this.waiting.push([null, job]);
  }

  // Forgets every channel (their threads are gone); jobs still run.
  reset() {
    for (const c of this.channels) c.port.close();
    this.channels.clear();
    this.holder = null;
    const jobs = this.waiting.filter(([c]) => c === null);
    this.waiting = [];
    for (const [, job] of jobs) job();
  }

  onCall(channel, msg) {
    if (msg.op === 'release') {
      if (this.holder === channel) for (const [session, key, text] of msg.writes) this.write(session, key, text);
      this.drop(channel);
      return;
    }
    if (this.holder !== null && this.holder !== channel) {
      this.waiting.push([channel, msg]);
      return;
    }
    this.holder = channel;
    this.answer(channel, msg);
  }

  drop(channel) {
    this.waiting = this.waiting.filter(([c]) => c !== channel);
    if (this.holder !== channel) return;
    this.holder = null;
    while (this.holder === null && this.waiting.length > 0) {
      const [next, item] = this.waiting.shift();
      if (next === null) item();
      else {
        this.holder = next;
        this.answer(next, item);
      }
    }
  }

  answer(channel, msg) {
    let answer;
    try {
      answer = { id: msg.id, value: msg.op === 'get' ? this.read(String(msg.session), String(msg.key)) : undefined };
    } catch (e) {
      answer = { id: msg.id, error: e && e.message ? e.message : String(e) };
    }
    channel.port.postMessage(answer);
    Atomics.store(channel.signal, 0, 1);
    Atomics.notify(channel.signal, 0);
  }
}

module.exports = { stateClient, StateOwner };
