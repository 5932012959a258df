'use strict';
// Standard output of the runner, shared by all its threads. Each thread
// writes its own lines straight to file descriptor 1 under one lock held in
// shared memory, so a batch of lines never interleaves with another
// thread's even when it is larger than what a pipe writes in one piece.
// process.stdout is never touched: it would switch the pipe to non-blocking
// and queue writes inside one thread, out of reach of the others' lock.
const fs = require('node:fs');

let lock = new Int32Array(new SharedArrayBuffer(4));
const nap = new Int32Array(new SharedArrayBuffer(4));

// The lock's memory, to hand to the serving threads.
function outputLock() {
  return lock.buffer;
}

// A serving thread takes the lock its creator handed over.
function useOutputLock(buffer) {
  lock = new Int32Array(buffer);
}

// Writes `text` whole; blocks while the reader of the pipe is behind, which
// holds back the requests waiting to be logged rather than piling them up.
function writeOut(text) {
  if (text === '') return;
  const buf = Buffer.from(text, 'utf8');
  while (Atomics.compareExchange(lock, 0, 0, 1) !== 0) Atomics.wait(lock, 0, 1, 50);
  try {
    let at = 0;
    while (at < buf.length) {
      try {
        at += fs.writeSync(1, buf, at, buf.length - at);
      } catch (e) {
        // Someone else made the pipe non-blocking: wait for room.
        if (e.code !== 'EAGAIN') throw e;
        Atomics.wait(nap, 0, 0, 1);
      }
    }
  } finally {
    Atomics.store(lock, 0, 0);
    Atomics.notify(lock, 0, 1);
  }
}

// Frees the lock of a thread that was ended while it held it. Only for the
// main thread, once every thread that could hold it has ended: a thread
// ended between taking and giving back the lock would hold it for good. On
// the usual blocking pipe its write was whole: no line is left torn.
function releaseAbandoned() {
  Atomics.store(lock, 0, 0);
  Atomics.notify(lock, 0);
}

module.exports = { outputLock, useOutputLock, writeOut, releaseAbandoned };
