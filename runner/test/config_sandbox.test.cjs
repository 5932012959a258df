'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startRunner, call, loadMessage } = require('./support.cjs');

const SCRIPT = `brevane.mock.on('GET', '/hello', (req, res) => res.json({ hello: 'mock' }));`;

async function upstream() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain', 'x-upstream': '1' });
    res.end(`upstream ${req.method} ${req.url} ${req.headers['x-mock-session'] ?? '-'}`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}/api` };
}

test('configuration effects', async (t) => {
  const up = await upstream();
  t.after(() => up.server.close());
  const threads = 2;
  const runner = await startRunner({ scenarios: [{ script: SCRIPT }] }, { env: { BREVANE_MOCK_RUNNER_THREADS: String(threads) } });
  t.after(() => runner.close());
  let round = 0;
  // A reload carries the configuration; its script's console line says it is
  // in force on a serving thread, each of which runs the script's top level.
  const configure = async (config) => {
    const marker = `configured ${++round}`;
    const mark = runner.mark();
    runner.send(loadMessage({ op: 'reload', config, scenarios: [{ script: `${SCRIPT} console.log(${JSON.stringify(marker)});` }] }));
    const said = (e) => e.ev === 'console' && e.message === marker;
    await runner.next((e) => said(e) && runner.events.slice(mark).filter(said).length === threads, mark);
  };

  const cases = [
    {
      name: 'cors preflight and headers',
      config: { cors: true },
      run: async () => {
        const pre = await call(runner.base, '/hello', {
          method: 'OPTIONS',
          headers: { origin: 'http://app.test', 'access-control-request-method': 'GET' },
        });
        assert.equal(pre.status, 204);
        assert.equal(pre.headers.get('access-control-allow-origin'), 'http://app.test');
        await runner.nextLog();
        const r = await call(runner.base, '/hello', { headers: { origin: 'http://app.test' } });
        assert.equal(r.headers.get('access-control-allow-origin'), 'http://app.test');
        return [r, await runner.nextLog()];
      },
      check: (r, log) => assert.equal(r.status, 200) || assert.equal(log.entry.overlay.delayed, false),
    },
    {
      name: 'delay',
      config: { delayMs: 60 },
      check: (r, log) => {
        assert.equal(r.status, 200);
        assert.equal(log.entry.overlay.delayed, true);
        assert.ok(log.entry.durationMs >= 60, `took ${log.entry.durationMs} ms`);
      },
    },
    {
      name: 'slow chaos',
      config: { chaos: { slowRate: 1, slowMs: 40 } },
      check: (r, log) => assert.ok(log.entry.overlay.delayed && log.entry.durationMs >= 40),
    },
    {
      name: 'injected error with its status',
      config: { errorRate: 1, errorStatus: 503 },
      check: (r, log) => assert.ok(r.status === 503 && log.entry.overlay.injected && log.entry.status === 503),
    },
    {
      name: 'injected error defaults to 500',
      config: { errorRate: 1 },
      check: (r) => assert.equal(r.status, 500),
    },
    {
      name: 'dropped connection',
      config: { chaos: { dropRate: 1 } },
      run: async () => {
        await assert.rejects(call(runner.base, '/hello'));
        return [null, await runner.nextLog()];
      },
      check: (r, log) => assert.ok(log.entry.overlay.dropped && log.entry.status === 0),
    },
    {
      name: 'proxy everything',
      config: { proxy: { enabled: true, target: up.base } },
      check: (r, log) => {
        assert.equal(r.text, 'upstream GET /api/hello -');
        assert.ok(log.entry.overlay.proxied);
      },
    },
    {
      name: 'proxy only what nothing matched',
      config: { proxy: { enabled: true, target: up.base, passthroughUnmatched: true } },
      run: async () => {
        const matched = await call(runner.base, '/hello');
        assert.deepEqual(matched.json(), { hello: 'mock' });
        assert.equal((await runner.nextLog()).entry.overlay.proxied, false);
        const r = await call(runner.base, '/other?x=1', { headers: { 'x-mock-session': 's' } });
        return [r, await runner.nextLog()];
      },
      check: (r, log) => assert.ok(r.text === 'upstream GET /api/other?x=1 -' && log.entry.overlay.proxied),
    },
    {
      name: 'proxy switched off',
      config: { proxy: { enabled: false, target: up.base } },
      check: (r) => assert.deepEqual(r.json(), { hello: 'mock' }),
    },
  ];
  for (const c of cases) {
    await configure(c.config);
    const [r, log] = c.run ? await c.run() : [await call(runner.base, '/hello'), await runner.nextLog()];
    await t.test(c.name, () => c.check(r, log));
  }

  await configure({ rateLimit: { rps: 0.001, burst: 2 } });
  const statuses = [];
  for (let i = 0; i < 4; i++) statuses.push((await call(runner.base, '/hello')).status);
  assert.deepEqual(statuses, [200, 200, 429, 429]);
  for (let i = 0; i < 4; i++) await runner.nextLog();
  await configure({ rateLimit: { rps: 0.001 } });
  statuses.length = 0;
  for (let i = 0; i < 2; i++) statuses.push((await call(runner.base, '/hello')).status);
  // Without a burst the bucket holds rps tokens, and never less than one.
  assert.deepEqual(statuses, [200, 429]);
});

test('set-config takes effect on the running mock', async (t) => {
  const runner = await startRunner({ scenarios: [{ script: SCRIPT }] });
  t.after(() => runner.close());
  assert.equal((await call(runner.base, '/hello')).status, 200);
  runner.send({ op: 'set-config', config: { errorRate: 1, errorStatus: 418 } });
  let status;
  do status = (await call(runner.base, '/hello')).status;
  while (status === 200);
  assert.equal(status, 418);
  runner.send({ op: 'set-config', config: {} });
  do status = (await call(runner.base, '/hello')).status;
  while (status === 418);
  assert.equal(status, 200);
});

test('the sandbox: scripts reach nothing outside, and limits end them alone', async (t) => {
  const reach = {
    require: `typeof require`,
    process: `typeof process`,
    fetch: `typeof fetch`,
    XMLHttpRequest: `typeof XMLHttpRequest`,
    WebSocket: `typeof WebSocket`,
    setTimeout: `typeof setTimeout`,
    os: `typeof os`,
    std: `typeof std`,
    Deno: `typeof Deno`,
    Bun: `typeof Bun`,
    host: `typeof __host`,
    'constructor escape': `(() => { try { return typeof (function(){}).constructor('return this')().process; } catch (e) { return 'threw'; } })()`,
  };
  const script = `
    const reach = {${Object.entries(reach)
      .map(([k, v]) => `${JSON.stringify(k)}: ${v}`)
      .join(',')}};
    brevane.mock.on('GET', '/reach', (req, res) => res.json(reach));
    brevane.mock.on('GET', '/import', async (req, res) => { const m = await import('fs'); res.json(Object.keys(m)); });
    brevane.mock.on('GET', '/loop', () => { for (;;) {} });
    brevane.mock.on('GET', '/async-loop', async () => { await null; while (true) {} });
    brevane.mock.on('GET', '/costly', () => { const a = []; for (;;) a.push('x'.repeat(1e6)); });
    brevane.mock.on('GET', '/gigabyte', () => { const b = new ArrayBuffer(1024 * 1024 * 1024); return b.byteLength; });
    brevane.mock.on('GET', '/deep', () => { const f = (n) => f(n + 1); f(0); });
    brevane.mock.on('GET', '/throw', () => { throw new TypeError('bad input'); });
    brevane.mock.on('GET', '/never', () => new Promise(() => {}));
    brevane.mock.on('GET', '/ok', (req, res) => { const { a = 1, ...rest } = { b: 2 }; res.send(\`ok \${a} \${rest.b}\`); });`;
  const runner = await startRunner({ scenarios: [{ name: 'sandboxed', script }] });
  t.after(() => runner.close());

  const reached = (await call(runner.base, '/reach')).json();
  for (const name of Object.keys(reach)) assert.ok(['undefined', 'threw'].includes(reached[name]), `${name}: ${reached[name]}`);

  // '/costly' grows strings inside built-in calls, between which the engine
  // rarely looks at its deadline: it ends out of memory, or, where that takes
  // longer than the time limit, its connection is cut and the script error
  // says so (the next test has a script that always gets stuck).
  const failing = [
    ['/import', /fs|module|import/i],
    ['/loop', /interrupted|time limit/],
    ['/async-loop', /interrupted|time limit/],
    ['/costly', /time limit|interrupted|out of memory/, /^the script ran past its time limit$/],
    ['/gigabyte', /out of memory/],
    ['/deep', /stack|too much recursion|out of memory/i],
    ['/throw', /TypeError: bad input/],
    ['/never', /never settled/],
  ];
  for (const [path, message, whenCut] of failing) {
    const mark = runner.mark();
    const r = await call(runner.base, path).catch((e) => {
      if (!whenCut) throw e;
      return null;
    });
    if (r) {
      assert.equal(r.status, 500, path);
      assert.equal(r.json().error, 'script-error');
    }
    const ev = await runner.next((e) => e.ev === 'script-error', mark);
    assert.match(ev.message, r ? message : whenCut, path);
    assert.equal(ev.path, path);
    // Each failure is the request's alone: the next one is served as usual.
    assert.equal((await call(runner.base, '/ok')).text, 'ok 1 2', `after ${path}`);
  }
});

test('a script stuck in one built-in call is ended past the time limit; the mock keeps its port and state', async (t) => {
  // includes() walks a sparse array of 2^32 - 1 slots without a look at the deadline.
  const stuck = 'const a = []; a.length = 2 ** 32 - 1; a.includes(1);';
  const script = `
    brevane.mock.on('GET', '/stuck', () => { ${stuck} });
    brevane.mock.on('POST', '/n', (req, res) => { brevane.state.set('n', (brevane.state.get('n') ?? 0) + 1); res.json(brevane.state.get('n')); });
    brevane.mock.on('GET', '/n', (req, res) => res.json(brevane.state.get('n') ?? 0));`;
  const runner = await startRunner({ scenarios: [{ name: 'stuck', script }] }, { env: { BREVANE_MOCK_RUNNER_THREADS: '2' } });
  t.after(() => runner.close());
  for (let i = 1; i <= 3; i++) assert.equal((await call(runner.base, '/n', { method: 'POST' })).json(), i);
  for (const round of [1, 2]) {
    const mark = runner.mark();
    await assert.rejects(call(runner.base, '/stuck'), TypeError);
    const ev = await runner.next((e) => e.ev === 'script-error', mark);
    assert.deepEqual([ev.scenario, ev.method, ev.path, ev.message], ['stuck', 'GET', '/stuck', 'the script ran past its time limit'], `round ${round}`);
    assert.equal((await call(runner.base, '/n')).json(), 3, `round ${round}`);
  }
  assert.equal((await call(runner.base, '/n', { method: 'POST' })).json(), 4);
  assert.deepEqual(
    runner.events.filter((e) => e.ev === 'fatal' || e.ev === 'ready').map((e) => e.ev),
    ['ready'],
  );

  // A top level that gets stuck leaves the scenario unloaded rather than hanging every start.
  const top = await startRunner({ scenarios: [{ name: 'top', script: `${stuck}\nbrevane.mock.on('GET', '/x', (req, res) => res.send('x'));` }] });
  t.after(() => top.close());
  const ev = await top.next((e) => e.ev === 'script-error');
  assert.deepEqual([ev.scenario, ev.phase, ev.message], ['top', 'load', 'the script ran past its time limit while loading']);
  const r = await call(top.base, '/x');
  assert.equal(r.status, 500);
  assert.equal(r.json().message, ev.message);
});

test('a script that fails to load answers 500 and says why', async (t) => {
  const runner = await startRunner({ scenarios: [{ name: 'broken', script: 'brevane.mock.on("GET", "/x", (' }] });
  t.after(() => runner.close());
  const ev = await runner.next((e) => e.ev === 'script-error');
  assert.equal(ev.scenario, 'broken');
  assert.equal(ev.phase, 'load');
  const r = await call(runner.base, '/x');
  assert.equal(r.status, 500);
  assert.equal(r.json().message, ev.message);

  const top = await startRunner({ scenarios: [{ script: 'while (true) {}' }] });
  t.after(() => top.close());
  assert.match((await top.next((e) => e.ev === 'script-error')).message, /interrupted|time limit/);
});
