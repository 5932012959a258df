'use strict';
// The worker thread that holds one scenario's guest. The engine checks its
// deadline only every so many operations, so a script stuck in one costly
// built-in call can outlast it; the main thread then ends this whole thread.
const { parentPort } = require('node:worker_threads');
const { loadEngine, Guest } = require('./sandbox.cjs');

let guest = null;
const state = new Map(); // session -> Map(key -> JSON text)

const hooks = {
  console: (level, text) => parentPort.postMessage({ t: 'console', level, text }),
  stateGet: (session, key) => state.get(session)?.get(key),
  stateSet: (session, key, text) => {
    if (!state.has(session)) state.set(session, new Map());
    state.get(session).set(key, text);
    parentPort.postMessage({ t: 'state', session, key, text });
  },
  stateDelete: (session, key) => {
    state.get(session)?.delete(key);
    parentPort.postMessage({ t: 'state', session, key, deleted: true });
  },
};

async function onMessage(msg) {
  if (msg.t === 'load') {
    const engine = await loadEngine();
    state.clear();
    for (const [session, values] of Object.entries(msg.state)) state.set(session, new Map(Object.entries(values)));
    try {
      guest = new Guest(engine, msg.script, msg.variables, hooks);
      parentPort.postMessage({ t: 'loaded', routes: guest.routes, autoAll: guest.autoAll });
    } catch (e) {
      guest = null;
      parentPort.postMessage({ t: 'loaded', error: e.message });
    }
  } else if (msg.t === 'req') {
    try {
      if (!guest) throw new Error('the scenario script did not load');
      parentPort.postMessage({ t: 'res', id: msg.id, out: guest.handle(msg.index, msg.request, msg.session) });
    } catch (e) {
      parentPort.postMessage({ t: 'res', id: msg.id, error: e.message });
    }
  } else if (msg.t === 'clear') {
    if (msg.session === null) state.clear();
    else state.delete(msg.session);
  }
}

// One message at a time: a request that arrives while the script loads waits for it.
let queue = Promise.resolve();
parentPort.on('message', (msg) => {
  queue = queue.then(() => onMessage(msg));
});
