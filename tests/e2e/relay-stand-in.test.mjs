// The share relay stand-in's tunnel WebSocket over a raw loopback socket, so
// the test decides how frames are cut: pieces of a frame across writes,
// fragments, pings, frames a server must refuse, and the frame-length forms.
// Its public side over raw sockets too, so the test decides how requests
// come: several at once on one connection, a body in pieces.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import { reader } from '../../runner/test/http_answers.cjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

let relay;
before(async () => {
  relay = await startRelay();
});
after(async () => {
  await relay?.close();
});

// One client frame, masked as a client must (or not, to see it refused).
function clientFrame(opcode, payload, { fin = true, masked = true } = {}) {
  const data = Buffer.from(payload);
  const len = data.length;
  const ext = len < 126 ? 0 : len < 65536 ? 2 : 8;
  const head = Buffer.alloc(2 + ext + (masked ? 4 : 0));
  head[0] = (fin ? 0x80 : 0) | opcode;
  head[1] = (masked ? 0x80 : 0) | (ext === 0 ? len : ext === 2 ? 126 : 127);
  if (ext === 2) head.writeUInt16BE(len, 2);
  if (ext === 8) head.writeBigUInt64BE(BigInt(len), 2);
  if (!masked) return Buffer.concat([head, data]);
  const mask = crypto.randomBytes(4);
  mask.copy(head, 2 + ext);
  const out = Buffer.from(data);
  for (let i = 0; i < out.length; i++) out[i] ^= mask[i & 3];
  return Buffer.concat([head, out]);
}

// The head of a binary message of 1 TiB.
function overLimitHead() {
  const head = Buffer.alloc(14);
  head[0] = 0x82;
  head[1] = 0x80 | 127;
  head.writeBigUInt64BE(BigInt(2 ** 40), 2);
  return head;
}

const text = (o) => clientFrame(0x1, JSON.stringify(o));
const dataFrame = (id, payload) => {
  const head = Buffer.alloc(8);
  head.writeBigUInt64BE(BigInt(id));
  return clientFrame(0x2, Buffer.concat([head, Buffer.from(payload)]));
};

// A tunnel connection: the handshake, then every server frame as it is parsed.
async function connect() {
  const sock = net.connect(relay.port, '127.0.0.1');
  sock.setNoDelay(true);
  await new Promise((resolve, reject) => sock.once('connect', resolve).once('error', reject));
  const key = crypto.randomBytes(16).toString('base64');
  sock.write(
    `GET /tunnel HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer t-${key}\r\n\r\n`,
  );
  const frames = [];
  const waiters = [];
  let buf = Buffer.alloc(0);
  let handshake = null;
  let ended = false;
  const wake = () => waiters.splice(0).forEach((w) => w());
  sock.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    if (!handshake) {
      const at = buf.indexOf('\r\n\r\n');
      if (at < 0) return;
      handshake = buf.subarray(0, at).toString('latin1');
      buf = buf.subarray(at + 4);
    }
    while (buf.length >= 2) {
      assert.equal(buf[1] & 0x80, 0, 'a server frame is not masked');
      let len = buf[1] & 0x7f;
      let at = 2;
      if (len === 126) [len, at] = [buf.length >= 4 ? buf.readUInt16BE(2) : Infinity, 4];
      else if (len === 127) [len, at] = [buf.length >= 10 ? Number(buf.readBigUInt64BE(2)) : Infinity, 10];
      if (buf.length < at + len) break;
      frames.push({ opcode: buf[0] & 0x0f, fin: !!(buf[0] & 0x80), lengthForm: at, payload: buf.subarray(at, at + len) });
      buf = buf.subarray(at + len);
    }
    wake();
  });
  sock.on('close', () => {
    ended = true;
    wake();
  });
  const next = async (what = () => true) => {
    while (true) {
      const i = frames.findIndex(what);
      if (i >= 0) return frames.splice(i, 1)[0];
      if (ended) throw new Error('the connection ended first');
      await new Promise((r) => waiters.push(r));
    }
  };
  const closed = async () => {
    while (!ended) await new Promise((r) => waiters.push(r));
  };
  const control = async (type) => JSON.parse((await next((f) => f.opcode === 0x1 && JSON.parse(f.payload).type === type)).payload);
  await new Promise((r) => (handshake ? r() : waiters.push(r)));
  return { sock, next, control, closed, handshake: () => handshake, key };
}

describe('the relay stand-in tunnel WebSocket', () => {
  it('answers the handshake with the accept key and takes frames however they are cut', async () => {
    const register = (sub) => JSON.stringify({ type: 'register', subdomain: sub });
    const cases = [
      ['one byte a write', (sub) => [...text(JSON.parse(register(sub)))].map((b) => Buffer.from([b]))],
      ['fragments with a ping between', (sub) => {
        const t = register(sub);
        return [
          clientFrame(0x1, t.slice(0, 5), { fin: false }),
          clientFrame(0x9, 'between'),
          clientFrame(0x0, t.slice(5, 9), { fin: false }),
          clientFrame(0x0, t.slice(9)),
        ];
      }],
      ['two frames in one write', (sub) => [Buffer.concat([clientFrame(0xa, 'unasked pong'), text(JSON.parse(register(sub)))])]],
    ];
    for (const [i, [name, writes]] of cases.entries()) {
      const c = await connect();
      const accept = crypto.createHash('sha1').update(`${c.key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
      assert.match(c.handshake(), /^HTTP\/1\.1 101 /, name);
      assert.ok(c.handshake().includes(`Sec-WebSocket-Accept: ${accept}`), name);
      const sub = `cut-${i}`;
      for (const w of writes(sub)) {
        c.sock.write(w);
        await new Promise((r) => setImmediate(r));
      }
      if (name.includes('ping')) assert.equal(String((await c.next((f) => f.opcode === 0xa)).payload), 'between', name);
      assert.equal((await c.control('registered')).subdomain, sub, name);
      c.sock.destroy();
    }
  });

  it('refuses frames a server must not take, with the close code that says why', async () => {
    const cases = [
      ['an unmasked frame', clientFrame(0x1, '{}', { masked: false }), 1002],
      ['a continuation with nothing to continue', clientFrame(0x0, 'x'), 1002],
      ['an unknown opcode', clientFrame(0x3, 'x'), 1002],
      ['a fragmented ping', clientFrame(0x9, 'x', { fin: false }), 1002],
      // Only the head is sent: the announced size alone is refused.
      ['a message over the limit', overLimitHead(), 1009],
    ];
    for (const [name, bytes, code] of cases) {
      const c = await connect();
      c.sock.write(bytes);
      const close = await c.next((f) => f.opcode === 0x8);
      assert.equal(close.payload.readUInt16BE(0), code, name);
      await c.closed();
    }
  });

  it('carries a public request and its answer with every frame-length form', async () => {
    const c = await connect();
    c.sock.write(text({ type: 'register', subdomain: 'lengths' }));
    await c.control('registered');
    const cases = [
      ['short', 'a'.repeat(10)],
      ['16-bit length', 'b'.repeat(1000)],
      ['64-bit length', 'c'.repeat(70000)],
    ];
    const forms = new Set();
    for (const [name, body] of cases) {
      const path = `/p/${name.replace(/\W/g, '-')}?${'q'.repeat(body.length > 500 ? 300 : 1)}`;
      const answer = fetch(`${relay.prefixUrl('lengths')}${path.slice(1)}`, { method: 'POST', body });
      const req = await c.control('req');
      assert.equal(req.path, path, name);
      let got = '';
      while (got.length < body.length) {
        const f = await c.next((x) => x.opcode === 0x2);
        forms.add(f.lengthForm);
        assert.equal(Number(f.payload.readBigUInt64BE(0)), req.id, name);
        got += f.payload.subarray(8).toString();
      }
      assert.equal(got, body, name);
      await c.control('req_end');
      c.sock.write(
        Buffer.concat([
          text({ type: 'res', id: req.id, status: 201, headers: { 'content-type': ['text/plain'], connection: ['close'] } }),
          dataFrame(req.id, body.toUpperCase()),
          text({ type: 'res_end', id: req.id }),
        ]),
      );
      const res = await answer;
      assert.equal(res.status, 201, name);
      assert.equal(await res.text(), body.toUpperCase(), name);
    }
    // The head sizes of a 7-bit and a 16-bit length (how large the pieces
    // of a public body are is the public side's; the 64-bit form comes back
    // from this client, in the last answer).
    assert.ok(forms.has(2) && forms.has(4), [...forms].join());
    c.sock.destroy();
  });

  it('serves no more once the program closes its side, and says so to the public', async () => {
    const c = await connect();
    c.sock.write(text({ type: 'register', subdomain: 'leaving' }));
    await c.control('registered');
    assert.ok(relay.live().includes('leaving'));
    c.sock.end(clientFrame(0x8, Buffer.from([0x03, 0xe8])));
    const close = await c.next((f) => f.opcode === 0x8);
    assert.equal(close.payload.readUInt16BE(0), 1000);
    await c.closed();
    const res = await fetch(relay.prefixUrl('leaving'));
    assert.equal(res.status, 404);
    assert.ok(!relay.live().includes('leaving'));
  });
});

describe('the relay stand-in public side', () => {
  // A registered tunnel and a public connection to it.
  async function tunnelAndClient(sub) {
    const c = await connect();
    c.sock.write(text({ type: 'register', subdomain: sub }));
    await c.control('registered');
    const client = net.connect(relay.port, '127.0.0.1');
    await new Promise((resolve, reject) => client.once('connect', resolve).once('error', reject));
    return { c, client, answers: reader(client) };
  }
  const answer = (id, status, headers, pieces, end = true) =>
    Buffer.concat([
      text({ type: 'res', id, status, headers }),
      ...pieces.map((p) => dataFrame(id, p)),
      ...(end ? [text({ type: 'res_end', id })] : []),
    ]);

  it('answers requests sent together in their order, however the program answers them', async () => {
    const { c, client, answers } = await tunnelAndClient('pipes');
    client.write(
      'GET /t/pipes/a?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kept: yes\r\n\r\n' +
        'POST /t/pipes/b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello' +
        'HEAD /t/pipes/c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
    );
    const [a, b, h] = [await c.control('req'), await c.control('req'), await c.control('req')];
    assert.deepEqual([a.method, a.path, a.no_body, a.headers['x-kept'], a.headers.host], ['GET', '/a?x=1', true, ['yes'], ['127.0.0.1']]);
    assert.deepEqual(a.headers['x-forwarded-for'], ['127.0.0.1']);
    assert.deepEqual([b.method, b.path, b.no_body], ['POST', '/b', undefined]);
    const up = await c.next((f) => f.opcode === 0x2);
    assert.equal(String(up.payload.subarray(8)), 'hello');
    assert.equal(h.method, 'HEAD');
    // The last first, the second in pieces with no stated length, the first last.
    c.sock.write(answer(h.id, 200, { 'content-length': ['7'] }, []));
    // The pong says the relay has taken the answer's first part on its own.
    c.sock.write(Buffer.concat([answer(b.id, 201, { 'content-type': ['text/plain'], 'transfer-encoding': ['chunked'] }, ['x'], false), clientFrame(0x9, 'b')]));
    await c.next((f) => f.opcode === 0xa);
    c.sock.write(Buffer.concat([dataFrame(b.id, 'yz'), text({ type: 'res_end', id: b.id })]));
    c.sock.write(answer(a.id, 200, { 'content-type': ['text/plain'] }, ['o', 'k']));
    const got = [await answers.next(), await answers.next(), await answers.next(true)];
    assert.deepEqual(got.map((g) => [g.status, g.body]), [[200, 'ok'], [201, 'xyz'], [200, '']]);
    assert.equal(got[0].headers['content-length'], '2', 'a whole answer states its length');
    assert.equal(got[1].headers['transfer-encoding'], 'chunked', 'one in pieces is chunked by the relay');
    assert.equal(got[2].headers['content-length'], '7', 'a HEAD answer keeps the length it names');
    // The connection serves on.
    client.write('GET /t/pipes/again HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    const again = await c.control('req');
    c.sock.write(answer(again.id, 204, {}, []));
    assert.equal((await answers.next()).status, 204);
    client.destroy();
    c.sock.destroy();
  });

  it('streams a large body up before the client has sent it all', async () => {
    const { c, client, answers } = await tunnelAndClient('upload');
    const body = crypto.randomBytes(4 * 1024 * 1024);
    const half = body.length / 2;
    client.write(`PUT /t/upload/file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${body.length}\r\n\r\n`);
    client.write(body.subarray(0, half));
    const req = await c.control('req');
    const pieces = [];
    let have = 0;
    // Half the body reaches the program while the other half is unsent.
    while (have < half) {
      const f = await c.next((x) => x.opcode === 0x2);
      pieces.push(f.payload.subarray(8));
      have += f.payload.length - 8;
    }
    client.write(body.subarray(half));
    while (have < body.length) {
      const f = await c.next((x) => x.opcode === 0x2);
      pieces.push(f.payload.subarray(8));
      have += f.payload.length - 8;
    }
    await c.control('req_end');
    assert.ok(Buffer.concat(pieces).equals(body));
    c.sock.write(answer(req.id, 200, {}, ['stored']));
    assert.equal((await answers.next()).body, 'stored');
    client.destroy();
    c.sock.destroy();
  });

  it('passes an answer larger than every buffer on the way whole and in order', async () => {
    const { c, client, answers } = await tunnelAndClient('download');
    client.write('GET /t/download/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    const req = await c.control('req');
    await c.control('req_end');
    const pieces = Array.from({ length: 256 }, (_, i) => String(i).padStart(8, '.').repeat(8192));
    const length = pieces.reduce((n, p) => n + p.length, 0);
    c.sock.write(answer(req.id, 200, { 'content-length': [String(length)] }, pieces));
    const got = await answers.next();
    assert.equal(got.status, 200);
    assert.equal(got.body.length, length);
    assert.ok(got.body === pieces.join(''), 'the pieces came in order');
    client.destroy();
    c.sock.destroy();
  });

  it('cancels the request of a public client that leaves before its answer', async () => {
    const { c, client } = await tunnelAndClient('leaver');
    client.write('GET /t/leaver/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    const req = await c.control('req');
    client.destroy();
    assert.equal((await c.control('cancel')).id, req.id);
    c.sock.destroy();
  });
});

describe('the relay stand-in as a client of its own tunnel', () => {
  it('keeps the asked number of requests in flight and counts the answers', async () => {
    const c = await connect();
    c.sock.write(text({ type: 'register', subdomain: 'driven' }));
    await c.control('registered');
    const refused = await fetch(`http://127.0.0.1:${relay.port}/_relay/drive?sub=nobody&n=4&ms=100`);
    assert.equal(refused.status, 400);
    const run = fetch(`http://127.0.0.1:${relay.port}/_relay/drive?sub=driven&n=3&ms=300`).then((r) => r.json());
    // The three in flight come before any is answered; every answer brings the next.
    const first = [await c.control('req'), await c.control('req'), await c.control('req')];
    assert.deepEqual(
      first.map((r) => [r.method, r.path, r.no_body]),
      Array(3).fill(['GET', '/', true]),
    );
    const answer = (req) => c.sock.write(Buffer.concat([text({ type: 'res', id: req.id, status: 200, headers: {} }), dataFrame(req.id, 'ok'), text({ type: 'res_end', id: req.id })]));
    first.forEach(answer);
    let answered = first.length;
    // Until the run ends (and its socket with it).
    const answering = (async () => {
      for (;;) {
        answer(await c.control('req'));
        answered++;
      }
    })().catch(() => {});
    const result = await run;
    assert.equal(result.failed, 0);
    // Each answer counted once, the ones still in flight at the end too.
    assert.equal(result.requests, answered, JSON.stringify(result));
    assert.ok(answered > 3, 'answers brought more requests');
    c.sock.destroy();
    await answering;
  });
});
