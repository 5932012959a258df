'use strict';
// The worker thread that holds one scenario's guest. The engine checks its
// deadline only every so many operations, so a script stuck in one costly
// built-in call can outlast it; the main thread then ends this whole thread.
const { parentPort } = require('node:worker_threads');
const { loadEngine, Guest } = require('./sandbox.cjs');
const { stateClient } = require('./shared_state.cjs');
const { useOutputLock, writeOut } = require('./output.cjs');

const reportChange = (session, key, text) =>
  writeOut(
    JSON.stringify(text === undefined ? { ev: 'state', session, key, deleted: true } : { ev: 'state', session, key, value: JSON.parse(text) }) + '\n',
  );

let guest = null;
let state = null; // the state's owner, asked synchronously

const hooks = {
  console: (level, text) => parentPort.postMessage({ t: 'console', level, text }),
  stateGet: (session, key) => state.call('get', session, key),
  stateSet: (session, key, text) => state.call('set', session, key, text),
  stateDelete: (session, key) => state.call('delete', session, key),
};

async function onMessage(msg) {
  if (msg.t === 'load') {
    const engine = await loadEngine();
    useOutputLock(msg.lock);
    state = stateClient(msg.state, msg.signal, reportChange);
    try {
      guest = new Guest(engine, msg.script, msg.variables, hooks);
      parentPort.postMessage({ t: 'loaded', routes: guest.routes, autoAll: guest.autoAll });
    } catch (e) {
      guest = null;
      parentPort.postMessage({ t: 'loaded', error: e.message });
    }
    // The script's own top level may have used the state.
    state.release();
  } else if (typeof msg === 'string') {
    // The calls that came in one turn of the serving thread (guest_host.cjs
    // says how they are written), answered together in the same form.
    const answers = [];
    for (const line of msg.split('\n')) {
      const a = line.indexOf('\t');
      const b = line.indexOf('\t', a + 1);
      const c = line.indexOf('\t', b + 1);
      const id = line.slice(0, a);
      try {
        if (!guest) throw new Error('the scenario script did not load');
        const out = guest.handle(Number(line.slice(a + 1, b)), line.slice(c + 1), JSON.parse(line.slice(b + 1, c)));
        answers.push(`${id}\t1\t${out}`);
      } catch (e) {
        answers.push(`${id}\t0\t${JSON.stringify(String(e.message))}`);
      }
      // The handler is over: the state it held goes to whoever waits.
      state?.release();
    }
    parentPort.postMessage(answers.join('\n'));
  }
}

// One message at a time: a request that arrives while the script loads waits for it.
let queue = Promise.resolve();
parentPort.on('message', (msg) => {
  queue = queue.then(() => onMessage(msg));
});
