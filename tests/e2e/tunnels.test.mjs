// Tunnels end to end: the real program publishes a local server through the
// share relay stand-in, and real clients (curl, Chromium) reach it through
// the public URL.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { createWriteStream } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { WebSocketServer } from 'ws';
import { openWorkbench, waitUntil } from './support.mjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

const run = promisify(execFile);
let relay, relayPort, relayState, local, localPort, session, page, scratch, publicUrl;
const seen = []; // requests the local server received: { method, url, headers }
const waiters = new Map(); // path -> resolve, for requests a test waits to arrive

const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
const ACCOUNT = 'e2e-user@team.example';

function localServer() {
  const server = http.createServer(async (req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers });
    waiters.get(req.url)?.(req);
    if (req.url.startsWith('/hello')) {
      res.writeHead(200, { 'content-type': 'application/json', 'x-multi': ['a', 'b'] });
      return res.end(JSON.stringify({ url: req.url, method: req.method }));
    }
    if (req.url === '/upload') {
      const hash = crypto.createHash('sha256');
      let n = 0;
      for await (const chunk of req) {
        hash.update(chunk);
        n += chunk.length;
      }
      return res.end(JSON.stringify({ bytes: n, sha256: hash.digest('hex') }));
    }
    if (req.url === '/chunked') {
      res.writeHead(200, { 'content-type': 'text/plain' });
      for (let i = 0; i < 20; i++) {
        if (!res.write(`part ${i}\n`)) await once(res, 'drain');
        await new Promise((r) => setImmediate(r));
      }
      return res.end('done\n');
    }
    if (req.url === '/events') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', 'access-control-allow-origin': '*' });
      let i = 0;
      const next = () => {
        res.write(`data: tick ${i++}\n\n`);
        if (i < 3) setImmediate(next);
      };
      next();
      return; // stays open until the client leaves
    }
    if (req.url === '/slow') return; // never answers: the client gives up
    if (req.url === '/big') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const chunk = Buffer.alloc(1024 * 1024, 97);
      for (let i = 0; i < 17; i++) if (!res.write(chunk)) await once(res, 'drain');
      return res.end();
    }
    res.writeHead(404);
    res.end();
  });
  const wss = new WebSocketServer({ server, handleProtocols: (protocols) => (protocols.has('chat') ? 'chat' : false) });
  wss.on('connection', (ws, req) => {
    ws.send(JSON.stringify({ protocol: ws.protocol, cookie: req.headers.cookie ?? null }));
    ws.on('message', (data, isBinary) => ws.send(isBinary ? data : `echo ${data}`, { binary: isBinary }));
  });
  return server;
}

async function tunnelStatus() {
  return invoke('tunnel_get_status', { id: 't1', accountId: ACCOUNT });
}

async function waitStatus(want) {
  let last;
  await waitUntil(`tunnel status ${want}`, async () => (last = await tunnelStatus()).status === want, 30000);
  return last;
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'brevane-tunnels-'));
  relayState = join(scratch, 'relay-names.json');
  relay = await startRelay({ stateFile: relayState });
  relayPort = relay.port;
  local = localServer();
  local.listen(0, '127.0.0.1');
  await once(local, 'listening');
  localPort = local.address().port;
  // Proxies from the environment must not carry local traffic: these lead nowhere.
  const nowhere = 'http://127.0.0.1:9';
  session = await openWorkbench({
    name: 'tunnels',
    env: { BREVANE_SHARE_SERVER: relay.url, HTTP_PROXY: nowhere, http_proxy: nowhere, ALL_PROXY: nowhere, all_proxy: nowhere },
  });
  page = session.page;
  await invoke('tunnel_save', {
    args: { id: 't1', accountId: ACCOUNT, name: 'API', localHost: 'localhost', localPort, requestedSubdomain: '', sortOrder: 0 },
  });
  const started = await invoke('tunnel_start', { id: 't1', accountId: ACCOUNT, accessToken: 'e2e-seeded-token' });
  assert.equal(started.status, 'connecting');
  const online = await waitStatus('online');
  publicUrl = online.publicUrl;
  assert.match(publicUrl, /^http:\/\/[a-z0-9]+\.localhost:\d+\/$/);
});

after(async () => {
  await session?.close();
  await relay?.close().catch(() => {});
  local?.closeAllConnections();
  local?.close();
  await rm(scratch, { recursive: true, force: true });
});

test('curl reaches the local server through the public URL, with hop-by-hop headers dropped', async () => {
  const { stdout } = await run('curl', ['-s', '-i', '-H', 'Connection: keep-alive, x-secret', '-H', 'X-Secret: 1', '-H', 'X-Kept: yes', `${publicUrl}hello?x=1`]);
  const [head, body] = stdout.split('\r\n\r\n');
  assert.match(head, /^HTTP\/1.1 200/);
  assert.match(head, /x-multi: a/i);
  assert.deepEqual(JSON.parse(body), { url: '/hello?x=1', method: 'GET' });
  const got = seen.findLast((r) => r.url === '/hello?x=1');
  assert.equal(got.headers['x-kept'], 'yes');
  assert.equal(got.headers['x-secret'], undefined, 'a header the Connection header names stays on its hop');
  // The Host the public client called reaches the local server as it was sent.
  assert.equal(got.headers.host, new URL(publicUrl).host);
  assert.equal(got.headers['x-forwarded-host'], undefined);
  assert.equal(got.headers['x-forwarded-for'], '127.0.0.1');
});

test('a 50 MB body is streamed up and chunked answers come back whole', async () => {
  const file = join(scratch, 'upload.bin');
  const out = createWriteStream(file);
  const hash = crypto.createHash('sha256');
  for (let i = 0; i < 50; i++) {
    const chunk = crypto.randomBytes(1024 * 1024);
    hash.update(chunk);
    if (!out.write(chunk)) await once(out, 'drain');
  }
  out.end();
  await once(out, 'finish');
  const { stdout } = await run('curl', ['-s', '-X', 'POST', '--data-binary', `@${file}`, `${publicUrl}upload`], { maxBuffer: 1 << 20 });
  assert.deepEqual(JSON.parse(stdout), { bytes: 50 * 1024 * 1024, sha256: hash.digest('hex') });
  const chunked = await run('curl', ['-s', `${publicUrl}chunked`]);
  assert.equal(chunked.stdout, Array.from({ length: 20 }, (_, i) => `part ${i}\n`).join('') + 'done\n');
});

test('Chromium gets server-sent events and a WebSocket echo with text, binary and a subprotocol', async () => {
  const events = await page.evaluate(async (url) => {
    const es = new EventSource(url);
    const got = [];
    await new Promise((resolve, reject) => {
      es.onmessage = (e) => {
        got.push(e.data);
        if (got.length === 3) resolve();
      };
      es.onerror = () => reject(new Error('event stream failed'));
    });
    es.close();
    return got;
  }, `${publicUrl}events`);
  assert.deepEqual(events, ['tick 0', 'tick 1', 'tick 2']);

  const ws = await page.evaluate(async (url) => {
    const sock = new WebSocket(url, ['chat']);
    sock.binaryType = 'arraybuffer';
    const messages = [];
    const next = () => new Promise((resolve) => sock.addEventListener('message', (e) => resolve(e.data), { once: true }));
    await new Promise((resolve, reject) => {
      sock.onopen = resolve;
      sock.onerror = () => reject(new Error('websocket failed'));
    });
    const hello = await next();
    messages.push(hello);
    sock.send('hi');
    messages.push(await next());
    sock.send(new Uint8Array([0, 1, 2, 255]));
    const bin = await next();
    messages.push(typeof bin === 'string' ? `text:${bin}` : Array.from(new Uint8Array(bin)));
    const protocol = sock.protocol;
    sock.close();
    return { protocol, messages };
  }, publicUrl.replace('http://', 'ws://') + 'socket');
  assert.equal(ws.protocol, 'chat');
  assert.equal(JSON.parse(ws.messages[0]).protocol, 'chat');
  assert.equal(ws.messages[1], 'echo hi', 'a text message stays text both ways');
  assert.deepEqual(ws.messages[2], [0, 1, 2, 255]);
  await waitUntil('the passthrough to close', async () => (await tunnelStatus()).wsActive === 0, 10000);
  const status = await tunnelStatus();
  assert.ok(status.wsOpened >= 1);
});

test('a client that gives up cancels the request at a slow local target', async () => {
  const arrived = new Promise((resolve) => waiters.set('/slow', resolve));
  const client = http.get(`http://127.0.0.1:${relayPort}/t/${new URL(publicUrl).hostname.split('.')[0]}/slow`);
  client.on('error', () => {});
  const req = await arrived;
  req.on('error', () => {});
  const closed = new Promise((resolve) => req.on('close', resolve));
  client.destroy();
  await closed; // the program dropped its connection to the local target
  await waitUntil('the cancelled request to be counted', async () => (await tunnelStatus()).failed >= 1, 10000);
});

test('replay sends a logged request again, straight to the local target', async () => {
  const rec = await invoke('tunnel_replay', {
    id: 't1',
    accountId: ACCOUNT,
    request: { method: 'GET', path: '/hello?again=1', headers: { 'x-replay': ['1'] }, body: null },
  });
  assert.equal(rec.replayed, true);
  assert.equal(rec.status, 200);
  assert.equal(rec.path, '/hello');
  assert.equal(rec.query, 'again=1');
  assert.equal(JSON.parse(rec.responseBody).url, '/hello?again=1');
  const big = await invoke('tunnel_replay', { id: 't1', accountId: ACCOUNT, request: { method: 'GET', path: '/big', headers: {} } });
  assert.equal(big.status, 200);
  assert.match(big.error, /over 16 MiB/);
  const refused = await invoke('tunnel_replay', {
    id: 't1',
    accountId: 'someone-else',
    request: { method: 'GET', path: '/', headers: {}, body: null },
  }).catch((e) => String(e));
  assert.match(refused, /tunnel not found/);
});

test('the relay killed and back: the tunnel reconnects under the same public URL', async () => {
  await relay.close();
  await waitUntil('the tunnel to notice', async () => (await tunnelStatus()).status !== 'online', 60000);
  relay = await startRelay({ stateFile: relayState, port: relayPort });
  const back = await waitStatus('online');
  assert.equal(back.publicUrl, publicUrl, 'the reclaim key brings the same subdomain back');
  const { stdout } = await run('curl', ['-s', `${publicUrl}hello?back=1`]);
  assert.equal(JSON.parse(stdout).url, '/hello?back=1');
});

test('localhost reaches a server that listens on ::1 only', async () => {
  const v6 = http.createServer((req, res) => res.end('v6 ' + req.url));
  v6.listen(0, '::1');
  await once(v6, 'listening');
  try {
    await invoke('tunnel_save', {
      args: { id: 't6', accountId: ACCOUNT, name: 'v6', localHost: 'localhost', localPort: v6.address().port, requestedSubdomain: 'v6only', sortOrder: 1 },
    });
    await invoke('tunnel_start', { id: 't6', accountId: ACCOUNT, accessToken: 'e2e-seeded-token' });
    await waitUntil('the second tunnel', async () => (await invoke('tunnel_get_status', { id: 't6', accountId: ACCOUNT })).status === 'online', 30000);
    const { stdout } = await run('curl', ['-s', `http://v6only.localhost:${relayPort}/x`]);
    assert.equal(stdout, 'v6 /x');
    await invoke('tunnel_stop', { id: 't6', accountId: ACCOUNT });
  } finally {
    v6.close();
  }
});


test('a local server that drops idle connections at once gives no stray 502s', async () => {
  const eager = http.createServer((req, res) => res.end('fresh'));
  eager.keepAliveTimeout = 1;
  eager.listen(0, '127.0.0.1');
  await once(eager, 'listening');
  try {
    await invoke('tunnel_save', {
      args: { id: 't7', accountId: ACCOUNT, name: 'eager', localHost: '127.0.0.1', localPort: eager.address().port, requestedSubdomain: 'eager', sortOrder: 2 },
    });
    await invoke('tunnel_start', { id: 't7', accountId: ACCOUNT, accessToken: 'e2e-seeded-token' });
    await waitUntil('the eager tunnel', async () => (await invoke('tunnel_get_status', { id: 't7', accountId: ACCOUNT })).status === 'online', 30000);
    const codes = [];
    for (let i = 0; i < 30; i++) {
      const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', `http://eager.localhost:${relayPort}/n${i}`]);
      codes.push(stdout);
    }
    assert.deepEqual([...new Set(codes)], ['200']);
  } finally {
    await invoke('tunnel_stop', { id: 't7', accountId: ACCOUNT });
    eager.close();
  }
});

test('a tunnel that gave up starts again, and two quick starts leave one engine a stop ends', async () => {
  await invoke('tunnel_save', {
    args: { id: 't8', accountId: ACCOUNT, name: 'again', localHost: '127.0.0.1', localPort, requestedSubdomain: 'again', sortOrder: 3 },
  });
  await invoke('tunnel_start', { id: 't8', accountId: ACCOUNT, accessToken: '' });
  const status = () => invoke('tunnel_get_status', { id: 't8', accountId: ACCOUNT });
  await waitUntil('the unsigned start to give up', async () => (await status()).status === 'error', 10000);
  assert.equal((await status()).message, 'not signed in');
  await page.evaluate(
    ([id, accountId]) =>
      Promise.all([1, 2].map(() => window.__BREVANE__.invoke('tunnel_start', { id, accountId, accessToken: 'e2e-seeded-token' }))),
    ['t8', ACCOUNT],
  );
  await waitUntil('the restarted tunnel', async () => (await status()).status === 'online', 30000);
  assert.ok(relay.live().includes('again'));
  await invoke('tunnel_stop', { id: 't8', accountId: ACCOUNT });
  await waitUntil('the relay to lose the tunnel', async () => !relay.live().includes('again'), 10000);
  assert.equal(relay.log.filter((e) => e.event === 'registered' && e.subdomain === 'again').length, 1, 'one engine registered');
});
