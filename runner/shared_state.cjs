'use strict';
// The mock's state belongs to the runner's main thread. A guest reads and
// writes it with a synchronous call over a channel of its own: it posts the
// operation, sleeps on a word of shared memory until the owner has answered,
// then takes the answer off the channel. Scripts see every write at once,
// whichever serving thread ran them.
//
// A handler that touches the state holds it until it returns: the first call
// of a handler takes the state, the end of the handler gives it back, and a
// guest of another thread that asks meanwhile waits. Handlers that use the
// state so run one after another, as on a single thread (a counter read and
// written back by many requests at once loses no step); handlers that do not
// touch it run side by side.
//
// While a guest holds the state, its writes need no answer: they go to the
// owner without waiting, ahead of its later reads and of the release on the
// same channel, so they are in place before anyone else reads. The guest
// writes each change's "state" line itself, at once: the lines come in the
// order the changes are made, and before the answer of the request.
const { receiveMessageOnPort } = require('node:worker_threads');

const ANSWER_LIMIT_MS = 5000;

// The guest's side: call(op, session, key, text) answers what the owner's
// handler returned, or throws its error; release() ends the handler's hold.
// `reportChange(session, key, text)` writes a change's line (text undefined
// for a deleted key).
function stateClient(port, signalBuffer, reportChange) {
  const signal = new Int32Array(signalBuffer);
  let nextId = 1;
  let holding = false;
  const call = (op, session, key, text) => {
    if (op !== 'get' && holding) {
      port.postMessage({ op, session, key, text });
      reportChange(session, key, op === 'set' ? text : undefined);
      return undefined;
    }
    const value = ask(op, session, key, text);
    holding = true;
    if (op !== 'get') reportChange(session, key, op === 'set' ? text : undefined);
    return value;
  };
  const ask = (op, session, key, text) => {
    const id = nextId++;
    Atomics.store(signal, 0, 0);
    port.postMessage({ id, op, session, key, text });
    const until = Date.now() + ANSWER_LIMIT_MS;
    for (;;) {
      const got = receiveMessageOnPort(port);
      if (got) {
        // An answer to a call that gave up waiting earlier is dropped.
        if (got.message.id !== id) continue;
        if (got.message.error !== undefined) throw new Error(got.message.error);
        return got.message.value;
      }
      const left = until - Date.now();
      if (left <= 0) throw new Error('the mock state did not answer in time');
      Atomics.wait(signal, 0, 0, left);
      Atomics.store(signal, 0, 0);
    }
  };
  const release = () => {
    if (!holding) return;
    holding = false;
    port.postMessage({ op: 'release' });
  };
  return { call, release };
}

// The owner's side: answers each call of every attached channel with
// handle(message), one holder at a time.
class StateOwner {
  constructor(handle) {
    this.handle = handle;
    this.holder = null;
    this.waiting = []; // [channel, message], oldest first; one per channel
  }

  attach(port, signalBuffer) {
    const channel = { port, signal: new Int32Array(signalBuffer) };
    port.on('message', (msg) => this.onCall(channel, msg));
    // A guest ended mid-handler (its time limit, a replaced scenario) gives the state back.
    port.on('close', () => this.drop(channel));
    // The channel ends with its guest; it never keeps the runner alive.
    port.unref();
  }

  onCall(channel, msg) {
    if (msg.op === 'release') {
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
    const next = this.waiting.shift();
    if (next) {
      this.holder = next[0];
      this.answer(next[0], next[1]);
    }
  }

  answer(channel, msg) {
    // A write of the holder: nobody waits for it.
    if (msg.id === undefined) {
      try {
        this.handle(msg);
      } catch {
        // a key or text the guest's own interface made; nothing to tell
      }
      return;
    }
    let answer;
    try {
      answer = { id: msg.id, value: this.handle(msg) };
    } catch (e) {
      answer = { id: msg.id, error: e && e.message ? e.message : String(e) };
    }
    channel.port.postMessage(answer);
    Atomics.store(channel.signal, 0, 1);
    Atomics.notify(channel.signal, 0);
  }
}

module.exports = { stateClient, StateOwner };
