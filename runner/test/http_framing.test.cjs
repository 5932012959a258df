'use strict';
// The mock's HTTP/1.1 framing as a client on a raw socket sees it: answers in
// the order of the requests however they were sent, bodies of a stated length
// in any number of pieces, HEAD and 204 without a body, the end of a
// connection where the client asks for it, and the requests the runner hands
// to Node's own server (chunked bodies, Expect, HTTP/1.0, bad heads) served on
// the same connection after the plain ones.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startRunner } = require('./support.cjs');
const { reader } = require('./http_answers.cjs');

const SCRIPT = `
  brevane.mock.on('GET', '/n/:n', (req, res) => res.send('n=' + req.params.n));
  brevane.mock.on('POST', '/echo', (req, res) => res.set('x-length', String(req.body.length)).send('[' + req.body + ']'));
  brevane.mock.on('GET', '/empty', (req, res) => res.status(204).send('ignored'));
  brevane.mock.on('GET', '/framed', (req, res) => res.set({ 'content-length': '2', connection: 'close' }).send('ok'));
  brevane.mock.on('GET', '/chunked', (req, res) => res.set('transfer-encoding', 'chunked').send('in chunks'));
  brevane.mock.on('GET', '/latin', (req, res) => res.set('x-name', 'caf\\u00e9').send('é'));
`;

async function connect(runner) {
  const socket = net.connect(Number(new URL(runner.base).port), '127.0.0.1');
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  return { socket, answers: reader(socket) };
}

const get = (path, extra = '') => `GET ${path} HTTP/1.1\r\nHost: mock\r\n${extra}\r\n`;
const post = (path, body) => `POST ${path} HTTP/1.1\r\nHost: mock\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
const chunkedPost = (path, pieces) =>
  `POST ${path} HTTP/1.1\r\nHost: mock\r\nTransfer-Encoding: chunked\r\n\r\n${pieces.map((p) => `${Buffer.byteLength(p).toString(16)}\r\n${p}\r\n`).join('')}0\r\n\r\n`;

test('answers on one connection follow the order of its requests', async (t) => {
  // Random delays make later requests finish first.
  const runner = await startRunner({ scenarios: [{ script: SCRIPT }], config: { jitterMs: 40 } });
  t.after(() => runner.close());
  const { socket, answers } = await connect(runner);
  t.after(() => socket.destroy());
  const requests = [
    // [request text, HEAD?, status, body]
    [get('/n/1'), false, 200, 'n=1'],
    [post('/echo', 'héllo'), false, 200, '[héllo]'],
    // No route takes HEAD: the 404 comes without its body.
    [`HEAD /n/2 HTTP/1.1\r\nHost: mock\r\n\r\n`, true, 404, ''],
    [get('/empty'), false, 204, ''],
    [get('/n/3'), false, 200, 'n=3'],
    [post('/echo', ''), false, 200, '[]'],
    // Node's server reads this one and those after it.
    [chunkedPost('/echo', ['ab', 'cd']), false, 200, '[abcd]'],
    [get('/n/4'), false, 200, 'n=4'],
    [post('/echo', 'xyz'), false, 200, '[xyz]'],
  ];
  socket.write(requests.map((r) => r[0]).join(''));
  for (const [text, head, status, body] of requests) {
    const a = await answers.next(head);
    assert.ok(a, `no answer to ${text.split('\r\n')[0]}`);
    assert.deepEqual([a.status, a.body], [status, body], text.split('\r\n')[0]);
  }
  // The connection stays open for more.
  socket.write(get('/n/5'));
  assert.equal((await answers.next()).body, 'n=5');
});

test('requests sent at once run their handlers one after another, each on its own request and answer', async (t) => {
  // Requests read in one go have their handlers called together: none may
  // see what another did to its request or answer, a failing one fails
  // alone, the state counts every step, and one that asks for the examples
  // gets them.
  const script = `
    let calls = 0;
    brevane.mock.on('POST', '/touch/:id', (req, res) => {
      const seen = JSON.parse(JSON.stringify({ n: ++calls, params: req.params, query: req.query, headers: req.headers['x-added'] ?? null, body: req.body, answer: res.headers }));
      req.params.added = 1; req.query.added = 1; req.headers['x-added'] = 'yes'; req.body = 'changed';
      res.set('x-added', 'yes');
      res.json(seen);
    });
    brevane.mock.on('GET', '/throw', () => { throw new TypeError('bad input'); });
    brevane.mock.on('GET', '/count', (req, res) => { const n = (brevane.state.get('n') ?? 0) + 1; brevane.state.set('n', n); res.send(String(n)); });
    brevane.mock.on('GET', '/example', () => brevane.mock.auto());
  `;
  const examples = [{ name: 'canned', request: { method: 'GET', path: '/example' }, response: { status: 201, body: 'canned' } }];
  const runner = await startRunner({ scenarios: [{ script, examples }] }, { env: { BREVANE_MOCK_RUNNER_THREADS: '1' } });
  t.after(() => runner.close());
  const { socket, answers } = await connect(runner);
  t.after(() => socket.destroy());
  const touched = (n, id, body) => JSON.stringify({ n, params: { id }, query: {}, headers: null, body, answer: {} });
  const scriptError = JSON.stringify({ error: 'script-error', message: 'TypeError: bad input' });
  const requests = [
    // [request text, status, body, header x-added]
    [post('/touch/1', 'one'), 200, touched(1, '1', 'one'), 'yes'],
    [post('/touch/2', 'two'), 200, touched(2, '2', 'two'), 'yes'],
    [get('/count'), 200, '1', undefined],
    [get('/throw'), 500, scriptError, undefined],
    [get('/example'), 201, 'canned', undefined],
    [get('/count'), 200, '2', undefined],
    [get('/throw'), 500, scriptError, undefined],
    // A failure leaves a fresh guest behind: the script's top level ran again.
    [post('/touch/3', ''), 200, touched(1, '3', ''), 'yes'],
  ];
  socket.write(requests.map((r) => r[0]).join(''));
  for (const [text, status, body, added] of requests) {
    const a = await answers.next(false);
    assert.ok(a, `no answer to ${text.split('\r\n')[0]}`);
    assert.deepEqual([a.status, a.body, a.headers['x-added']], [status, body, added], text.split('\r\n')[0]);
  }
  const failures = runner.events.filter((e) => e.ev === 'script-error');
  assert.deepEqual(
    failures.map((e) => [e.path, e.message]),
    [
      ['/throw', 'TypeError: bad input'],
      ['/throw', 'TypeError: bad input'],
    ],
  );
});

test('bodies in pieces, the end of a connection and what Node serves', async (t) => {
  const runner = await startRunner({ scenarios: [{ script: SCRIPT }] });
  t.after(() => runner.close());

  await t.test('a body of a stated length sent in pieces', async () => {
    const { socket, answers } = await connect(runner);
    const body = 'x'.repeat(100_000) + 'é';
    const text = post('/echo', body);
    for (let at = 0; at < text.length; at += 7919) {
      socket.write(text.slice(at, at + 7919));
      await new Promise((resolve) => setImmediate(resolve));
    }
    const a = await answers.next();
    assert.equal(a.headers['x-length'], String(body.length));
    assert.equal(a.body, `[${body}]`);
    socket.destroy();
  });

  // [what is sent, answers wanted ([status, body]), the connection then ends?]
  const cases = [
    ['Connection: close', get('/n/1', 'Connection: close\r\n') + get('/n/2'), [[200, 'n=1']], true],
    ['a script that frames its own answer', get('/framed') + get('/n/2'), [[200, 'ok']], true],
    ['a chunked answer from the script', get('/chunked') + get('/n/2'), [[200, 'in chunks'], [200, 'n=2']], false],
    ['HTTP/1.0', 'GET /n/1 HTTP/1.0\r\n\r\n', [[200, 'n=1']], true],
    ['no Host header', 'GET /n/1 HTTP/1.1\r\n\r\n', [[400, '']], true],
    ['a folded header line', get('/n/1', 'X-A: 1\r\n  2\r\n'), [[400, '']], true],
    ['a header twice', get('/n/1', 'X-A: 1\r\nx-a: 2\r\n') + get('/n/2'), [[200, 'n=1'], [200, 'n=2']], false],
    ['plain requests, then one with Expect', get('/n/1') + `POST /echo HTTP/1.1\r\nHost: mock\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok`, [[200, 'n=1'], [100, ''], [200, '[ok]']], false],
    ['a head past 16 KB', get('/n/1', `X-Big: ${'b'.repeat(17 * 1024)}\r\n`), [[431, '']], true],
  ];
  for (const [name, text, wanted, ends] of cases) {
    await t.test(name, async () => {
      const { socket, answers } = await connect(runner);
      socket.write(text);
      for (const [status, body] of wanted) {
        const a = await answers.next();
        assert.ok(a, `no answer ${status}`);
        assert.deepEqual([a.status, a.body], [status, body]);
      }
      if (ends) await answers.closed;
      else {
        socket.write(get('/n/9'));
        assert.equal((await answers.next()).body, 'n=9');
      }
      socket.destroy();
    });
  }

  await t.test('a client that half-closes after its requests gets every answer', async () => {
    const { socket, answers } = await connect(runner);
    socket.end(get('/n/1') + get('/n/2'));
    assert.equal((await answers.next()).body, 'n=1');
    assert.equal((await answers.next()).body, 'n=2');
    await answers.closed;
  });

  await t.test('header values leave as Latin-1, the body as UTF-8', async () => {
    const { socket, answers } = await connect(runner);
    socket.write(get('/latin'));
    const a = await answers.next();
    assert.equal(a.raw.includes('x-name: café'), true, a.raw);
    assert.equal(a.body, 'é');
    assert.match(a.headers['content-length'], /^2$/);
    assert.equal(a.headers.connection, 'keep-alive');
    socket.destroy();
  });
});

// The listener's streamed answers as the relay stand-in writes them: in
// pieces, chunked without a stated length, and pacing a writer whose client
// does not read (`write` false, then 'drain' once the client reads), also
// for an answer held behind an earlier one on its connection.
test('streamed answers wait for a client that does not read', async (t) => {
  const http = require('node:http');
  const { createPlainServer } = require('../plain_http.cjs');
  const piece = Buffer.alloc(64 * 1024, 'p');
  const MAX_PIECES = 2048; // 128 MiB: far past what the sockets hold
  const responses = [];
  const waiting = [];
  const server = createPlainServer(http.createServer(), (req, res) => {
    responses.push(res);
    waiting.splice(0).forEach((w) => w());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const nextResponse = async (n) => {
    while (responses.length < n) await new Promise((r) => waiting.push(r));
    return responses[n - 1];
  };
  // Writes pieces until the answer asks to wait; how many it took.
  const fill = (res) => {
    for (let i = 1; i <= MAX_PIECES; i++) if (!res.write(piece)) return i;
    return MAX_PIECES + 1;
  };

  const cases = [
    // [name, requests sent, the answer streamed (1-based), answers before it]
    ['the first answer', ['/a'], 1, []],
    ['an answer behind one not ended yet', ['/a', '/b'], 2, [1]],
  ];
  for (const [name, paths, streamed, before] of cases) {
    await t.test(name, async () => {
      responses.length = 0;
      const socket = net.connect(server.address().port, '127.0.0.1');
      await new Promise((resolve) => socket.once('connect', resolve));
      socket.pause(); // reads nothing until told
      socket.write(paths.map((p) => `GET ${p} HTTP/1.1\r\nHost: mock\r\n\r\n`).join(''));
      const res = await nextResponse(streamed);
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const pieces = fill(res);
      assert.ok(pieces <= MAX_PIECES, `${name}: write never asked to wait`);
      const drained = new Promise((resolve) => res.once('drain', resolve));
      for (const n of before) responses[n - 1].writeHead(200, {}).end(`answer ${n}`);
      const answers = reader(socket);
      socket.resume();
      await drained;
      res.end('end');
      for (const n of before) assert.equal((await answers.next()).body, `answer ${n}`, name);
      const a = await answers.next();
      assert.equal(a.headers['transfer-encoding'], 'chunked', name);
      assert.equal(a.body.length, pieces * piece.length + 3, name);
      assert.ok(a.body.endsWith('pend'), name);
      socket.destroy();
    });
  }
});

// A request still coming when the connection has been idle for the keep-alive
// time goes to Node's server with what was read of it, and is answered once
// the rest comes; only a connection with nothing read is ended.
test('a request that comes slower than the keep-alive time is served whole', async (t) => {
  const http = require('node:http');
  const { createPlainServer } = require('../plain_http.cjs');
  const node = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => res.end(`node ${req.url} [${Buffer.concat(chunks)}]`));
  });
  const server = createPlainServer(node, (req, res, body) => res.writeHead(200, {}).end(`plain ${req.url} [${body}]`), { keepAliveMs: 100 });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const cases = [
    // [name, what comes first, the rest]
    ['a head in two parts', 'GET /h HTTP/1.1\r\nHo', 'st: mock\r\n\r\n', 'node /h []'],
    ['a body in two parts', 'POST /b HTTP/1.1\r\nHost: mock\r\nContent-Length: 10\r\n\r\n12345', '67890', 'node /b [1234567890]'],
  ];
  for (const [name, first, rest, body] of cases) {
    await t.test(name, async () => {
      const socket = net.connect(server.address().port, '127.0.0.1');
      await new Promise((resolve) => socket.once('connect', resolve));
      const answers = reader(socket);
      const handed = new Promise((resolve) => node.once('connection', resolve));
      let served = false;
      const ended = answers.closed.then(() => served || assert.fail(`${name}: the connection ended with the request half read`));
      socket.write(first);
      await Promise.race([handed, ended]);
      socket.write(rest);
      assert.equal((await answers.next()).body, body, name);
      served = true;
      socket.destroy();
      await ended;
    });
  }
  await t.test('nothing read: the connection ends', async () => {
    const socket = net.connect(server.address().port, '127.0.0.1');
    const answers = reader(socket);
    await answers.closed;
  });
});
