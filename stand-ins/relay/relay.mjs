// A share relay on loopback. Desktop programs connect to /tunnel with their
// account's bearer token, register a subdomain and then receive every public
// request and WebSocket for it over that one WebSocket: a text message holds
// one control record (JSON), a binary message is a data frame (an 8-byte
// big-endian stream id, then the payload).
//
// The public front is the same port: http://<subdomain>.localhost:<port>/...
// or, for clients that cannot resolve *.localhost (wrk),
// http://127.0.0.1:<port>/t/<subdomain>/... with the prefix taken off.
//
// Public requests are read by the mock runner's lean HTTP/1.1 listener
// (plain requests with no body or a body of a stated length up to
// MAX_PLAIN_BODY); everything else, upgrades included, goes to Node's own
// server with the rest of its connection.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { createPlainServer } from '../../runner/plain_http.cjs';
import { TunnelSocket, frameHeadSize, putFrameHead } from './tunnel-socket.mjs';
import { drive } from './drive.mjs';

const MAX_MESSAGE = 64 * 1024 * 1024;
const CHUNK = 64 * 1024;
// A larger public body is streamed through Node's server, paced by the tunnel.
const MAX_PLAIN_BODY = 1024 * 1024;
// As Node's server: how long a public connection may idle between requests.
const KEEP_ALIVE_MS = 5000;
// Headers that belong to one hop: the relay frames both sides itself.
const HOP = new Set(['connection', 'keep-alive', 'proxy-connection', 'te', 'trailer', 'transfer-encoding', 'upgrade', 'proxy-authorization']);

function headerMap(rawHeaders, extra = {}) {
  const out = {};
  for (let i = 0; i < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    (out[name] ??= []).push(rawHeaders[i + 1]);
  }
  for (const [k, v] of Object.entries(extra)) (out[k] ??= []).push(v);
  return out;
}

// The account a token belongs to: the subject of a JWT, or the token itself.
function ownerOf(token) {
  const parts = token.split('.');
  if (parts.length === 3) {
    try {
      const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
      if (typeof claims.sub === 'string' && claims.sub) return claims.sub;
    } catch {
      /* not a JWT */
    }
  }
  return crypto.createHash('sha256').update(token).digest('hex').slice(0, 16);
}

function randomLabel() {
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const all = letters + '0123456789';
  let s = letters[crypto.randomInt(letters.length)];
  for (let i = 0; i < 7; i++) s += all[crypto.randomInt(all.length)];
  return s;
}

/**
 * opts: port (0: any), host ('127.0.0.1'), stateFile (reclaim keys kept across restarts),
 * acceptTokens (a list: only these tokens; otherwise any non-empty token).
 */
export async function startRelay(opts = {}) {
  const host = opts.host ?? '127.0.0.1';
  // subdomain -> { owner, key }
  let names = {};
  if (opts.stateFile && fs.existsSync(opts.stateFile)) names = JSON.parse(fs.readFileSync(opts.stateFile, 'utf8'));
  const saveNames = () => {
    if (opts.stateFile) fs.writeFileSync(opts.stateFile, JSON.stringify(names));
  };
  const live = new Map(); // subdomain -> Tunnel
  const log = [];
  let port = 0;

  class Tunnel {
    constructor(ws, owner) {
      this.ws = ws;
      this.owner = owner;
      this.subdomain = null;
      this.nextId = 1;
      this.streams = new Map(); // id -> stream
      this.textNext = new Set(); // ids whose next data frame is a text message
      // What is sent in one turn of the event loop ("req" and "req_end" of
      // the requests that came in together, from every public connection
      // read in that turn, the answers' "cancel"s) is framed into one buffer
      // and leaves in one write once the turn's reads are done, not a write
      // or two a message. Every entry is a whole message, so the WebSocket's own
      // frames (a pong, the close) can only come between two of them.
      this.out = []; // [opcode, text or Buffer, stream id or -1]
      this.outCallbacks = [];
      this.flushing = false;
      // Answers that got a head or body in this read, written once it is done.
      this.dirty = [];
    }
    queue(opcode, data, id, cb) {
      this.out.push(opcode, data, id);
      if (cb) this.outCallbacks.push(cb);
      if (this.flushing) return;
      this.flushing = true;
      setImmediate(() => this.flushOut());
    }
    flushOut() {
      this.flushing = false;
      const out = this.out;
      const callbacks = this.outCallbacks;
      this.out = [];
      this.outCallbacks = [];
      if (this.ws.readyState !== 1) {
        for (const cb of callbacks) cb(new Error('closed'));
        return;
      }
      const lengths = new Array(out.length / 3);
      let total = 0;
      for (let i = 0; i < out.length; i += 3) {
        const data = out[i + 1];
        const length = typeof data === 'string' ? Buffer.byteLength(data) : data.length + 8;
        lengths[i / 3] = length;
        total += frameHeadSize(length) + length;
      }
      const buf = Buffer.allocUnsafe(total);
      let at = 0;
      for (let i = 0; i < out.length; i += 3) {
        const data = out[i + 1];
        const id = out[i + 2];
        at += putFrameHead(buf, at, out[i], lengths[i / 3]);
        if (typeof data === 'string') {
          at += buf.write(data, at, 'utf8');
        } else {
          buf.writeUInt32BE(Math.floor(id / 2 ** 32), at);
          buf.writeUInt32BE(id >>> 0, at + 4);
          at += 8;
          at += data.copy(buf, at);
        }
      }
      this.ws.write(buf, callbacks.length ? (err) => callbacks.forEach((cb) => cb(err)) : undefined);
    }
    send(control) {
      if (this.ws.readyState !== 1) return;
      this.queue(0x1, JSON.stringify(control), -1);
    }
    sendFrame(id, payload, cb) {
      if (this.ws.readyState !== 1) return cb?.(new Error('closed'));
      this.queue(0x2, payload, id, cb);
    }
    // The tunnel's socket paused while a public client reads slower than the
    // program sends: back-pressure reaches the program through TCP.
    pauseFor(res) {
      if (res.pausedTunnel) return;
      res.pausedTunnel = true;
      const sock = this.ws.socket;
      sock.pause();
      const resume = () => {
        res.pausedTunnel = false;
        res.off('drain', resume);
        res.off('close', resume);
        sock.resume();
      };
      res.on('drain', resume);
      res.on('close', resume);
    }
    // An answer's head and the body that came with it leave in one write to
    // the public client: the program sends "res", the first data frame and
    // often "res_end" together, so they are taken in one read and written
    // once this read is done (with the end, when it came too).
    flushSoon(s) {
      if (s.flushing) return;
      s.flushing = true;
      if (this.dirty.push(s) > 1) return;
      process.nextTick(() => {
        const dirty = this.dirty;
        this.dirty = [];
        for (const d of dirty) {
          d.flushing = false;
          if (!d.ended) this.flush(d, false);
        }
      });
    }
    flush(s, end) {
      const { res } = s;
      if (res.destroyed) {
        s.ended = true;
        return;
      }
      if (s.head) {
        res.writeHead(s.head.status, s.head.headers);
        s.head = null;
        s.headWritten = true;
      }
      const body = s.body;
      s.body = [];
      if (end) {
        s.ended = true;
        if (!s.headWritten) res.writeHead(502);
        if (body.length === 0) res.end();
        else res.end(body.length === 1 ? body[0] : Buffer.concat(body));
        return;
      }
      if (body.length > 0 && !res.write(body.length === 1 ? body[0] : Buffer.concat(body))) this.pauseFor(res);
    }
    onMessage(data, isBinary) {
      if (isBinary) {
        if (data.length < 8) return;
        const id = data.readUInt32BE(0) * 2 ** 32 + data.readUInt32BE(4);
        const payload = data.subarray(8);
        const s = this.streams.get(id);
        if (!s) return;
        if (s.kind === 'http') {
          if (s.ended || s.res.writableEnded) return;
          s.body.push(payload);
          this.flushSoon(s);
        } else if (s.kind === 'ws' && s.client) {
          const text = this.textNext.delete(id);
          s.client.send(text ? payload.toString('utf8') : payload, { binary: !text });
        }
        return;
      }
      let c;
      try {
        c = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      const s = this.streams.get(c.id);
      switch (c.type) {
        case 'res':
          if (s?.kind !== 'http' || s.head || s.headWritten || s.res.headersSent) return;
          {
            const headers = c.headers !== null && typeof c.headers === 'object' ? c.headers : {};
            for (const k in headers) if (HOP.has(k.toLowerCase())) delete headers[k];
            s.head = { status: c.status ?? 502, headers };
            this.flushSoon(s);
          }
          break;
        case 'res_end':
          if (s?.kind !== 'http') return;
          this.streams.delete(c.id);
          if (!s.ended) this.flush(s, true);
          break;
        case 'ws_ok':
          if (s?.kind === 'ws' && s.pending) s.pending(null, c.headers ?? {});
          break;
        case 'ws_fail':
          if (s?.kind === 'ws' && s.pending) s.pending(c.status || 502);
          this.streams.delete(c.id);
          break;
        case 'ws_text':
          if (s?.kind === 'ws') this.textNext.add(c.id);
          break;
        case 'ws_close':
          if (s?.kind !== 'ws') return;
          this.streams.delete(c.id);
          s.client?.close(1000);
          if (s.pending) s.pending(502);
          break;
        default:
          break;
      }
    }
    closed() {
      if (this.subdomain && live.get(this.subdomain) === this) live.delete(this.subdomain);
      for (const s of this.streams.values()) {
        if (s.kind === 'http') {
          s.ended = true;
          if (!s.res.headersSent) s.res.writeHead(502, { 'content-type': 'text/plain' }).end('tunnel closed\n');
          else s.res.destroy();
        } else {
          s.client?.terminate();
          s.pending?.(502);
        }
      }
      this.streams.clear();
    }
  }

  function register(t, c) {
    if (t.subdomain) return; // one registration per connection
    const asked = typeof c.subdomain === 'string' && c.subdomain ? c.subdomain.toLowerCase() : '';
    if (asked) {
      const known = names[asked];
      if (c.key && (!known || known.key !== c.key)) return t.send({ type: 'error', code: 'key_unknown', message: 'reclaim key not known' });
      if (known && known.owner !== t.owner) return t.send({ type: 'error', code: 'owner_mismatch', message: 'subdomain belongs to another account' });
      if (!/^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/.test(asked)) return t.send({ type: 'error', code: 'invalid_subdomain', message: `not a subdomain label: ${asked}` });
      const other = live.get(asked);
      if (other) other.ws.terminate(); // the newer connection of the same owner takes over
    } else if (c.key) {
      return t.send({ type: 'error', code: 'key_unknown', message: 'a key needs its subdomain' });
    }
    let sub = asked;
    while (!sub) {
      const s = randomLabel();
      if (!names[s]) sub = s;
    }
    const key = names[sub]?.key ?? crypto.randomBytes(16).toString('hex');
    names[sub] = { owner: t.owner, key };
    saveNames();
    t.subdomain = sub;
    live.set(sub, t);
    log.push({ event: 'registered', subdomain: sub, agent: c.agent ?? '' });
    t.send({ type: 'registered', subdomain: sub, key, url: `http://${sub}.localhost:${port}/` });
  }

  // Which tunnel a public request is for, and its path on the local side.
  function route(host, url) {
    const hostHeader = (host ?? '').toLowerCase().replace(/:\d+$/, '');
    if (hostHeader.endsWith('.localhost')) {
      const sub = hostHeader.slice(0, -'.localhost'.length);
      return { tunnel: live.get(sub), path: url, sub };
    }
    const m = /^\/t\/([a-z0-9-]+)(\/.*|\?.*)?$/.exec(url);
    if (m) return { tunnel: live.get(m[1]), path: m[2] ? (m[2].startsWith('?') ? `/${m[2]}` : m[2]) : '/', sub: m[1] };
    return null;
  }

  // The tunnel a public request goes to, once the relay's own answers
  // (its state, its greeting, no tunnel online) are ruled out; null when
  // one of them went to `res`.
  function tunnelFor(url, host, res) {
    if (url === '/_relay/state') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ live: [...live.keys()], log }));
      return null;
    }
    if (url.startsWith('/_relay/drive?')) {
      const q = new URL(url, 'http://relay').searchParams;
      const t = live.get(q.get('sub') ?? '');
      const n = Number(q.get('n') ?? 64);
      const ms = Number(q.get('ms') ?? 5000);
      if (!t || !(n >= 1 && n <= 4096) || !(ms >= 1 && ms <= 600_000)) {
        res.writeHead(400, { 'content-type': 'text/plain' });
        res.end('drive needs sub (a live tunnel), n (1-4096) and ms (1-600000)\n');
        return null;
      }
      drive(t, openStream, { n, ms, host: host ?? '' }).then((result) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(result));
      });
      return null;
    }
    const r = route(host, url);
    if (!r) {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('share relay stand-in\n');
      return null;
    }
    if (!r.tunnel) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end(`no tunnel online for ${r.sub}\n`);
      return null;
    }
    return r;
  }

  // Sends a public request's "req" and files its answer; its id.
  function openStream(t, method, path, headers, noBody, res) {
    const id = t.nextId++;
    t.streams.set(id, { kind: 'http', res, head: null, headWritten: false, body: [], flushing: false, ended: false });
    t.send({ type: 'req', id, method, path, headers, ...(noBody ? { no_body: true } : {}) });
    res.on('close', () => {
      if (t.streams.get(id)?.res === res) {
        t.streams.delete(id);
        t.send({ type: 'cancel', id });
      }
    });
    return id;
  }

  const tunnelSockets = new Set();
  const publicWs = new WebSocketServer({
    noServer: true,
    maxPayload: MAX_MESSAGE,
    perMessageDeflate: false,
    handleProtocols: (protocols, req) => req.chosenProtocol ?? false,
  });

  // The requests the lean listener does not read: their bodies stream up as
  // they come, each piece held back until the tunnel has taken the one before.
  const server = http.createServer((req, res) => {
    const r = tunnelFor(req.url, req.headers.host, res);
    if (!r) return;
    const t = r.tunnel;
    const length = req.headers['content-length'];
    const noBody = req.headers['transfer-encoding'] === undefined && (length === undefined || length === '0');
    const headers = headerMap(req.rawHeaders, { 'x-forwarded-for': req.socket.remoteAddress ?? '' });
    const id = openStream(t, req.method, r.path, headers, noBody, res);
    const sendChunk = (chunk) => {
      for (let off = 0; off < chunk.length; off += CHUNK) {
        req.pause();
        t.sendFrame(id, chunk.subarray(off, off + CHUNK), () => req.resume());
      }
    };
    if (noBody) {
      req.resume();
      t.send({ type: 'req_end', id });
    } else {
      req.on('data', sendChunk);
      req.on('end', () => t.send({ type: 'req_end', id }));
    }
  });

  server.on('upgrade', (req, socket, head) => {
    if (req.url === '/tunnel' || req.url.startsWith('/tunnel?')) {
      const auth = req.headers.authorization ?? '';
      const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
      if (!token || (opts.acceptTokens && !opts.acceptTokens.includes(token))) {
        socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
        return;
      }
      const ws = TunnelSocket.accept(req, socket, head, MAX_MESSAGE);
      if (!ws) return;
      tunnelSockets.add(ws);
      const t = new Tunnel(ws, ownerOf(token));
      log.push({ event: 'connected', owner: t.owner });
      ws.onmessage = (data, isBinary) => {
        if (!t.subdomain) {
          if (isBinary) return;
          let c;
          try {
            c = JSON.parse(data.toString('utf8'));
          } catch {
            return;
          }
          if (c.type === 'register') register(t, c);
          return;
        }
        t.onMessage(data, isBinary);
      };
      ws.onclose = () => {
        tunnelSockets.delete(ws);
        t.closed();
      };
      return;
    }
    const r = route(req.headers.host, req.url);
    if (!r?.tunnel) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const t = r.tunnel;
    const id = t.nextId++;
    const s = { kind: 'ws', client: null, pending: null };
    t.streams.set(id, s);
    socket.on('error', () => {});
    const early = () => {
      if (t.streams.get(id) === s && !s.client) {
        t.streams.delete(id);
        t.send({ type: 'cancel', id });
      }
    };
    socket.once('close', early);
    s.pending = (status, headers) => {
      s.pending = null;
      socket.off('close', early);
      if (status) {
        socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Error'}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
        return;
      }
      req.chosenProtocol = headers['sec-websocket-protocol']?.[0];
      publicWs.handleUpgrade(req, socket, head, (client) => {
        s.client = client;
        client.on('message', (data, isBinary) => {
          if (!isBinary) t.send({ type: 'ws_text', id });
          t.sendFrame(id, Buffer.isBuffer(data) ? data : Buffer.from(data));
        });
        client.on('close', () => {
          if (t.streams.get(id) === s) {
            t.streams.delete(id);
            t.send({ type: 'ws_close', id });
          }
        });
        client.on('error', () => {});
      });
    };
    t.send({ type: 'ws_open', id, path: r.path, headers: headerMap(req.rawHeaders, { 'x-forwarded-for': req.socket.remoteAddress ?? '' }) });
  });

  // Plain requests, each one's body whole: it leaves in the turn it came in.
  const plain = createPlainServer(
    server,
    (req, res, body) => {
      const r = tunnelFor(req.url, req.headers.host, res);
      if (!r) return;
      const t = r.tunnel;
      const headers = {};
      for (const name in req.headers) headers[name] = [req.headers[name]];
      (headers['x-forwarded-for'] ??= []).push(req.socket.remoteAddress ?? '');
      const id = openStream(t, req.method, r.path, headers, body.length === 0, res);
      for (let off = 0; off < body.length; off += CHUNK) t.sendFrame(id, body.subarray(off, off + CHUNK));
      t.send({ type: 'req_end', id });
    },
    // A public client that ends its side has left: what it asked is cancelled.
    { keepAliveMs: KEEP_ALIVE_MS, maxBody: MAX_PLAIN_BODY, halfOpen: false },
  );
  // Every public connection, the ones handed to Node's server and the tunnels' too.
  const sockets = new Set();
  plain.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  await new Promise((resolve, reject) => {
    plain.once('error', reject);
    plain.listen(opts.port ?? 0, host, resolve);
  });
  port = plain.address().port;
  return {
    port,
    url: `ws://${host}:${port}/tunnel`,
    publicUrl: (sub) => `http://${sub}.localhost:${port}/`,
    prefixUrl: (sub) => `http://${host}:${port}/t/${sub}/`,
    live: () => [...live.keys()],
    log,
    // Ends the session of a subdomain as a relay that will serve it no longer.
    expire(sub) {
      live.get(sub)?.send({ type: 'error', code: 'session_expired', message: 'session limit reached' });
    },
    async close() {
      for (const t of live.values()) t.ws.terminate();
      for (const c of tunnelSockets) c.terminate();
      for (const c of publicWs.clients) c.terminate();
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => plain.close(resolve));
    },
  };
}
