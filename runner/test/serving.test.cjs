'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startRunner, call, Runner, freePort, loadMessage } = require('./support.cjs');

const ex = (name, method, path, status, body, extra = {}) => ({
  name,
  request: { method, path, ...(extra.query ? { query: extra.query } : {}) },
  response: { status, body, ...(extra.headers ? { headers: extra.headers } : {}) },
});

const EXAMPLES = [
  ex('user-any', 'GET', '/users/{{id}}', 200, 'any user'),
  ex('user-me', 'GET', '/users/me', 200, 'me'),
  ex('user-missing', 'GET', '/users/{{id}}', 404, 'no such user'),
  ex('search-a', 'GET', '/search', 200, 'a results', { query: { q: 'a' } }),
  ex('search', 'GET', '/search', 200, 'all results'),
  ex('create', 'POST', '/users', 201, '{"ok":true}', { headers: { 'x-made': 'yes' } }),
  // As generated from a collection whose request was written with variables.
  ex('list', 'GET', '/users', 200, 'listed', { query: { _limit: '{{limit}}' } }),
  ex('page', 'GET', '/pages', 200, 'page', { query: { size: 'n{{size}}' } }),
  ex('report', 'GET', '/reports/{{id}}.csv', 200, 'csv'),
  // A request written with path parameters, as the app and imported Postman collections write them.
  ex('pet', 'GET', '/pets/:petId/photos/:n', 200, 'a photo'),
  ex('pet-first', 'GET', '/pets/:petId/photos/1', 200, 'the first photo'),
];

test('routes, captured params and example choice', async (t) => {
  const runner = await startRunner({
    scenarios: [
      {
        name: 'main',
        script: `
          brevane.mock.on('GET', '/orders/:orderId/items/:item', (req, res) => {
            const { orderId, item } = req.params;
            res.status(202).set('x-order', orderId).json({ orderId, item, q: req.query.x ?? null });
          });
          brevane.mock.on('POST', '/echo', async (req, res) => {
            await Promise.resolve();
            res.send(\`got \${req.body}\`);
          });
          brevane.mock.on('GET', '/delegate', (req, res) => brevane.mock.auto());
          brevane.mock.auto();`,
        examples: [...EXAMPLES, ex('delegated', 'GET', '/delegate', 200, 'from example')],
      },
    ],
  });
  t.after(() => runner.close());

  const r = await call(runner.base, '/orders/o%2F1/items/7?x=y');
  await runner.nextLog();
  assert.equal(r.status, 202);
  assert.equal(r.headers.get('x-order'), 'o/1');
  assert.deepEqual(r.json(), { orderId: 'o/1', item: '7', q: 'y' });

  const echo = await call(runner.base, '/echo', { method: 'POST', body: 'hello' });
  assert.deepEqual([echo.status, echo.text], [200, 'got hello']);
  assert.equal((await runner.nextLog()).entry.requestBody, 'hello');

  const cases = [
    // [path, init headers, status, body, matched example]
    ['/users/42', {}, 200, 'any user', 'user-any'],
    ['/users/me', {}, 200, 'me', 'user-me'],
    ['/users/42', { 'x-mock-response-code': '404' }, 404, 'no such user', 'user-missing'],
    ['/users/42', { 'x-mock-response-name': 'user-me' }, 200, 'me', 'user-me'],
    ['/search?q=a', {}, 200, 'a results', 'search-a'],
    ['/search?q=b', {}, 200, 'all results', 'search'],
    ['/delegate', {}, 200, 'from example', 'delegated'],
    ['/users?_limit=5&_sort=name', {}, 200, 'listed', 'list'],
    ['/users', {}, 200, 'listed', 'list'],
    ['/users?_limit=%7B%7Blimit%7D%7D', {}, 200, 'listed', 'list'],
    ['/pages?size=n10', {}, 200, 'page', 'page'],
    ['/pages?size=10', {}, 404, null, null],
    ['/pages', {}, 404, null, null],
    ['/reports/9.csv', {}, 200, 'csv', 'report'],
    ['/reports/9.json', {}, 404, null, null],
    ['/pets/7/photos/3', {}, 200, 'a photo', 'pet'],
    ['/pets/7/photos/1', {}, 200, 'the first photo', 'pet-first'],
    ['/pets/7/photos', {}, 404, null, null],
    ['/nothing/here', {}, 404, null, null],
  ];
  for (const [path, headers, status, body, matched] of cases) {
    const res = await call(runner.base, path, { headers });
    assert.equal(res.status, status, path);
    if (body !== null) assert.equal(res.text, body, path);
    const log = await runner.nextLog();
    assert.equal(log.entry.matchedExample, matched, path);
    assert.equal(log.entry.status, status);
    assert.equal(log.entry.scenario, 'main');
  }

  const created = await call(runner.base, '/users', { method: 'POST', body: '{"name":"x"}' });
  assert.deepEqual([created.status, created.headers.get('x-made'), created.text], [201, 'yes', '{"ok":true}']);
});

test('a script answer arrives whole, NUL characters and all', async (t) => {
  const runner = await startRunner({
    scenarios: [
      {
        script: `
          brevane.mock.on('POST', '/echo', (req, res) => res.send('[' + req.body + ']'));
          brevane.mock.on('POST', '/later', async (req, res) => { await null; res.send('[' + req.body + ']'); });
          brevane.mock.on('GET', '/made', (req, res) => res.json({ text: 'a\\u0000b' }));`,
      },
    ],
  });
  t.after(() => runner.close());
  for (const [path, sent, answered] of [
    ['/echo', 'a\u0000b', '[a\u0000b]'],
    ['/echo', '\u0000', '[\u0000]'],
    ['/later', 'x\u0000\u0000y', '[x\u0000\u0000y]'],
    ['/echo', 'é\u0000ü', '[é\u0000ü]'],
    ['/echo', '', '[]'],
    // A request text larger than the buffer the guest keeps for it, then small ones again.
    ['/echo', 'é'.repeat(600_000) + '\u0000', `[${'é'.repeat(600_000)}\u0000]`],
    ['/later', 'small', '[small]'],
  ]) {
    const r = await call(runner.base, path, { method: 'POST', body: sent });
    const what = JSON.stringify(sent.slice(0, 20));
    assert.equal(r.status, 200, what);
    assert.ok(r.text === answered, `${what}: answered ${JSON.stringify(r.text.slice(0, 40))}… (${r.text.length} characters)`);
    const log = await runner.nextLog();
    // The log keeps bodies up to 64 KB whole.
    if (sent.length < 10_000) assert.deepEqual([log.entry.requestBody, log.entry.responseBody], [sent, answered]);
    else assert.equal(log.entry.truncated, true);
  }
  const made = await call(runner.base, '/made');
  assert.deepEqual(made.json(), { text: 'a\u0000b' });
});

test('responseMode decides among equally scored examples', async (t) => {
  const examples = [ex('one', 'GET', '/pick', 200, '1'), ex('two', 'GET', '/pick', 200, '2'), ex('three', 'GET', '/pick', 200, '3')];
  for (const [mode, check] of [
    [undefined, (seen) => assert.deepEqual(seen, ['1', '1', '1', '1'])],
    ['default', (seen) => assert.deepEqual(seen, ['1', '1', '1', '1'])],
    ['sequential', (seen) => assert.deepEqual(seen, ['1', '2', '3', '1'])],
    ['random', (seen) => assert.ok(seen.every((s) => ['1', '2', '3'].includes(s)))],
  ]) {
    const runner = await startRunner({
      scenarios: [{ script: 'brevane.mock.auto();', examples }],
      config: mode ? { responseMode: mode } : {},
    });
    const seen = [];
    for (let i = 0; i < 4; i++) seen.push((await call(runner.base, '/pick')).text);
    await runner.close();
    check(seen);
  }
});

test('state is kept per session, reported, cleared and reloaded', async (t) => {
  const runner = await startRunner({
    scenarios: [
      {
        script: `
          brevane.mock.on('POST', '/count', (req, res) => {
            const hits = (brevane.state.get('hits') ?? 0) + 1;
            brevane.state.set('hits', hits);
            res.json({ hits });
          });
          brevane.mock.on('DELETE', '/count', (req, res) => { brevane.state.delete('hits'); res.status(204).send(); });
          brevane.mock.on('GET', '/count', (req, res) => res.json({ hits: brevane.state.get('hits') ?? null }));`,
      },
    ],
    state: { '': { hits: 10 }, alice: { hits: 1 } },
  });
  t.after(() => runner.close());
  const post = async (session) =>
    (await call(runner.base, '/count', { method: 'POST', headers: session ? { 'x-mock-session': session } : {} })).json().hits;

  assert.equal(await post(), 11);
  assert.equal(await post('alice'), 2);
  assert.equal(await post('bob'), 1);
  assert.equal(await post(), 12);
  const ev = await runner.next((e) => e.ev === 'state' && e.session === 'bob');
  assert.deepEqual(ev, { ev: 'state', session: 'bob', key: 'hits', value: 1 });

  const mark = runner.mark();
  await call(runner.base, '/count', { method: 'DELETE', headers: { 'x-mock-session': 'alice' } });
  assert.deepEqual(await runner.next((e) => e.ev === 'state', mark), { ev: 'state', session: 'alice', key: 'hits', deleted: true });
  assert.equal(await post('alice'), 1);

  // The clear comes on standard input and a request over a socket: nothing orders the two, so the
  // test waits until a read sees the clear before counting again.
  const peek = async (session) =>
    (await call(runner.base, '/count', { headers: session ? { 'x-mock-session': session } : {} })).json().hits;
  const cleared = async (session) => {
    while ((await peek(session)) !== null) await new Promise((r) => setImmediate(r));
  };
  runner.send({ op: 'clear-state', session: 'bob' });
  await cleared('bob');
  assert.equal(await post('bob'), 1);
  assert.equal(await post(), 13);
  runner.send({ op: 'clear-state', session: null });
  await cleared();
  assert.equal(await peek('alice'), null);
  assert.equal(await post(), 1);
  assert.equal(await post('alice'), 1);
});

test('reload while serving swaps the scenario without dropping the listener', async (t) => {
  const scenario = (n) => ({ script: `brevane.mock.on('GET', '/v', (req, res) => res.send('v${n}'));` });
  const runner = await startRunner({ scenarios: [scenario(1)] });
  t.after(() => runner.close());
  const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
  const get = () =>
    new Promise((resolve, reject) => {
      http.get(runner.base + '/v', { agent }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve(`${res.statusCode} ${body}`));
      }).on('error', reject);
    });
  // Requests keep flowing over kept-alive connections while the reload lands.
  const inFlight = Array.from({ length: 20 }, get);
  runner.send(loadMessage({ op: 'reload', scenarios: [{ name: 'other', script: '' }, scenario(2)], defaultScenarioId: 's1' }));
  for (const answer of await Promise.all(inFlight)) assert.match(answer, /^200 v[12]$/);
  let answer;
  do answer = await get();
  while (answer === '200 v1');
  assert.equal(answer, '200 v2');
  agent.destroy();
  // A reload keeps the port: no second "ready" comes.
  assert.equal(runner.events.filter((e) => e.ev === 'ready').length, 1);
});

test('the command line: port range, busy port, end of input and shutdown', async () => {
  for (const bad of ['0', '70000', '-1', 'abc']) {
    const r = new Runner(['--port', bad]);
    const fatal = await r.next((e) => e.ev === 'fatal');
    assert.match(fatal.message, /1 to 65535/);
    assert.equal((await r.exited).code, 2);
  }

  const busy = http.createServer();
  const port = await freePort();
  await new Promise((resolve) => busy.listen(port, '127.0.0.1', resolve));
  const r = new Runner(['--port', String(port)]);
  r.send(loadMessage({ scenarios: [] }));
  const ready = await r.next((e) => e.ev === 'ready');
  assert.equal(ready.requestedPort, port);
  assert.notEqual(ready.port, port);
  assert.equal((await call(`http://127.0.0.1:${ready.port}`, '/x')).status, 404);
  r.send({ op: 'shutdown' });
  assert.equal((await r.exited).code, 0);
  busy.close();

  const ended = await startRunner({ scenarios: [] });
  assert.equal((await ended.close()).code, 0);

  // Several serving threads end together, at once after they began to
  // listen, by a shutdown or by the end of the input, without tripping over
  // the socket they share.
  for (let i = 0; i < 8; i++) {
    const r = await startRunner({ scenarios: [] }, { env: { BREVANE_MOCK_RUNNER_THREADS: '4' } });
    if (i % 2) r.send({ op: 'shutdown' });
    assert.deepEqual(await (i % 2 ? r.exited : r.close()), { code: 0, signal: null }, r.stderr);
  }
});

// One request on a connection of its own: the serving threads take turns
// at accepting, so such requests land on all of them.
function fresh(base, pathText, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request(base + pathText, { method, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('state, "sequential" answers and the rate limit are one for the whole mock across serving threads', async (t) => {
  // The top level runs on every thread's guest, each taking the state in turn.
  const script = `
    if (brevane.state.get('n') === undefined) brevane.state.set('n', 0);
    brevane.mock.on('POST', '/count', (req, res) => {
      const n = (brevane.state.get('n') ?? 0) + 1;
      brevane.state.set('n', n);
      res.json({ n });
    });
    brevane.mock.on('GET', '/count', (req, res) => res.json({ n: brevane.state.get('n') ?? 0 }));
    brevane.mock.auto();`;
  const examples = ['a', 'b', 'c'].map((name) => ex(name, 'GET', '/seq', 200, name));
  const runner = await startRunner(
    { scenarios: [{ script, examples }], config: { responseMode: 'sequential' } },
    { env: { BREVANE_MOCK_RUNNER_THREADS: '4' } },
  );
  t.after(() => runner.close());
  const count = async (method) => JSON.parse((await fresh(runner.base, '/count', method)).text).n;
  assert.equal(await count('GET'), 0);

  // What one request wrote, the next one reads, whichever thread takes it.
  for (let i = 1; i <= 12; i++) {
    assert.equal(await count('POST'), i);
    assert.equal(await count('GET'), i);
  }
  // Read-and-write handlers at once lose no step.
  const many = await Promise.all(Array.from({ length: 60 }, () => count('POST')));
  assert.deepEqual([...many].sort((a, b) => a - b), Array.from({ length: 60 }, (_, i) => 13 + i));
  assert.equal(await count('GET'), 72);
  const last = await runner.next((e) => e.ev === 'state' && e.value === 72);
  assert.deepEqual([last.session, last.key], ['', 'n']);
  assert.deepEqual(runner.events.filter((e) => e.ev === 'script-error'), []);

  const seq = [];
  for (let i = 0; i < 7; i++) seq.push((await fresh(runner.base, '/seq')).text);
  assert.deepEqual(seq, ['a', 'b', 'c', 'a', 'b', 'c', 'a']);

  // A bucket of three with next to no refill lets three requests through in all.
  const limited = await startRunner(
    { scenarios: [{ script: 'brevane.mock.auto();', examples }], config: { rateLimit: { rps: 0.001, burst: 3 } } },
    { env: { BREVANE_MOCK_RUNNER_THREADS: '4' } },
  );
  t.after(() => limited.close());
  const statuses = await Promise.all(Array.from({ length: 12 }, () => fresh(limited.base, '/seq').then((r) => r.status)));
  assert.deepEqual([statuses.filter((s) => s === 200).length, statuses.filter((s) => s === 429).length], [3, 9]);
});

test('a log entry carries bodies up to 64 KB whole and cuts longer ones', async (t) => {
  const runner = await startRunner({
    scenarios: [{ script: "brevane.mock.on('POST', '/echo/:n/:ch', (req, res) => res.send(req.params.ch.repeat(Number(req.params.n))));" }],
  });
  t.after(() => runner.close());
  const cases = [
    // [characters, character, request body bytes, truncated]
    [65536, 'x', 10, false],
    [65537, 'x', 10, true],
    [32768, 'é', 10, false], // 65,536 bytes
    [32769, 'é', 10, true],
    [21000, '€', 10, false], // 63,000 bytes in 21,000 characters
    [10, 'x', 70000, true],
  ];
  for (const [n, ch, sent, truncated] of cases) {
    const r = await call(runner.base, `/echo/${n}/${encodeURIComponent(ch)}`, { method: 'POST', body: 'y'.repeat(sent) });
    assert.equal(r.text, ch.repeat(n));
    const { entry } = await runner.nextLog();
    assert.equal(entry.truncated, truncated, `${n} × ${ch}, ${sent} bytes sent`);
    assert.equal(Buffer.byteLength(entry.responseBody), Math.min(65536, Buffer.byteLength(ch.repeat(n))));
    assert.equal(entry.requestBody.length, Math.min(sent, 65536));
  }
});

test('a request target reads as the URL parser reads it, in routes and in the log', async (t) => {
  const runner = await startRunner({
    scenarios: [{ script: "brevane.mock.on('GET', '/echo/:rest', (req, res) => res.json({ path: req.path, query: req.query }));" }],
  });
  t.after(() => runner.close());
  const targets = [
    '/echo/plain',
    '/echo/a.b',
    '/echo/x/../b',
    '/echo/./c',
    '/echo/%2e%2e',
    '/echo/caf%C3%A9',
    '/echo/a%20b?x=1&x=2&y=%C3%A9',
    '/echo/q?',
    "/echo/it's",
    '/echo/a"b',
    '/echo/a{b}',
    '/echo/a..b',
  ];
  for (const target of targets) {
    const url = new URL(target, 'http://mock');
    const query = Object.fromEntries(url.searchParams);
    const got = await new Promise((resolve, reject) => {
      // Sent as it stands: http.request does not rewrite a path.
      const req = http.request(`${runner.base}/`, { path: target }, (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      });
      req.on('error', reject);
      req.end();
    });
    const { entry } = await runner.nextLog();
    assert.deepEqual([entry.path, entry.query], [url.pathname, query], target);
    if (got.status === 200) assert.deepEqual(JSON.parse(got.text), { path: url.pathname, query }, target);
    else assert.equal(got.status, 404, target);
  }
});

test('headers repeated on a kept connection, and the headers of answers, reach the script and the log as sent', async (t) => {
  const runner = await startRunner({
    scenarios: [
      {
        name: 'main',
        script: `
          brevane.mock.on('GET', '/echo', (req, res) => res.json(req.headers));
          const shapes = [
            (res) => res.json({ ok: 1 }),
            (res) => res.send('plain'),
            (res) => res.set('content-type', 'application/json').set('x-more', 'y').send('{}'),
            (res) => res.set('content-type', 'text/plain').send('t'),
            (res) => { res.headers = ['a']; res.send('list'); },
            (res) => { res.headers = null; res.send('none'); },
          ];
          brevane.mock.on('GET', '/shape/:n', (req, res) => shapes[Number(req.params.n)](res));`,
      },
    ],
  });
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  t.after(() => {
    agent.destroy();
    return runner.close();
  });
  const get = (path, headers = {}) =>
    new Promise((resolve, reject) => {
      http
        .get(runner.base + path, { agent, headers }, (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (d) => (text += d));
          res.on('end', () => resolve({ headers: res.headers, text, socket: res.socket }));
        })
        .on('error', reject);
    });
  const host = new URL(runner.base).host;
  // One connection; the same head again, a changed one, none of its own, the first again.
  const sockets = new Set();
  for (const sent of [{ 'x-a': '1' }, { 'x-a': '1' }, { 'x-a': '2', 'x-b': 'b' }, {}, { 'x-a': '1' }]) {
    const r = await get('/echo', sent);
    sockets.add(r.socket);
    const expected = { host, ...sent, connection: 'keep-alive' };
    assert.deepEqual(JSON.parse(r.text), expected, JSON.stringify(sent));
    assert.deepEqual((await runner.nextLog()).entry.requestHeaders, expected, JSON.stringify(sent));
  }
  assert.equal(sockets.size, 1);
  const shapes = [
    { 'content-type': 'application/json' },
    {},
    { 'content-type': 'application/json', 'x-more': 'y' },
    { 'content-type': 'text/plain' },
    { 0: 'a' },
    {},
  ];
  // Twice round, so that answers with the same headers as the one before are among them.
  for (const round of [0, 1])
    for (const [n, want] of shapes.entries()) {
      const r = await get(`/shape/${n}`);
      const entry = (await runner.nextLog()).entry;
      assert.deepEqual(entry.responseHeaders, want, `shape ${n}, round ${round}`);
      for (const [name, value] of Object.entries(want)) assert.equal(r.headers[name], value, `shape ${n}, round ${round}`);
      assert.equal(entry.status, 200);
    }
});
