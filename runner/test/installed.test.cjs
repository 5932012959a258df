'use strict';
// The installed launcher (BREVANE_RUNNER_LAUNCHER, set by the install test)
// runs the installed script and serves a mock. Skipped without it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Runner, freePort, loadMessage, call } = require('./support.cjs');

const launcher = process.env.BREVANE_RUNNER_LAUNCHER;

test('the installed launcher serves a mock from the installed script', { skip: !launcher && 'no installed launcher' }, async (t) => {
  const port = await freePort();
  const runner = new Runner(['--port', String(port)], launcher);
  t.after(() => runner.close());
  runner.send(loadMessage({ scenarios: [{ script: "brevane.mock.on('GET', '/hello', (req, res) => res.send('hi'));" }] }));
  const ready = await runner.next((e) => e.ev === 'ready');
  assert.equal(ready.port, port);
  const r = await call(`http://127.0.0.1:${ready.port}`, '/hello');
  assert.equal(r.status, 200);
  assert.equal(r.text, 'hi');
  // The launcher handed over to node running the copy beside it.
  const args = fs.readFileSync(`/proc/${runner.child.pid}/cmdline`, 'utf8').split('\0');
  const installed = fs.realpathSync(path.join(path.dirname(launcher), '..', 'lib', 'brevane', 'runner', 'main.cjs'));
  const real = (p) => {
    try {
      return fs.realpathSync(p);
    } catch {
      return null;
    }
  };
  assert.ok(args.some((a) => real(a) === installed), `${args.join(' ')} runs ${installed}`);
});
