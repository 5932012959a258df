'use strict';
// Loopback test server for the native HTTP client. Built-in modules only.
// Usage: node server.js [--cert file --key file]
// Prints one JSON line {"http":port,"h2c":port,"https":port,"h2":port} once listening.
const http = require('node:http');
const https = require('node:https');
const http2 = require('node:http2');
const zlib = require('node:zlib');
const fs = require('node:fs');

const args = process.argv.slice(2);
const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', () => resolve(Buffer.concat(chunks)));
  });
}

const seen = [];  // every request, for tests that look at a whole chain

async function handle(req, res) {
  const u = new URL(req.url, 'http://x');
  const q = u.searchParams;
  const body = await readBody(req);
  const record = {
    method: req.method, url: req.url, httpVersion: req.httpVersion,
    headers: req.rawHeaders, body: body.toString('latin1'),
  };
  if (u.pathname !== '/seen' && u.pathname !== '/reset') seen.push(record);
  const p = u.pathname;
  const setCookies = q.getAll('sc');
  if (setCookies.length) res.setHeader('Set-Cookie', setCookies);

  if (p === '/seen') { res.setHeader('Content-Type', 'application/json'); return res.end(JSON.stringify(seen)); }
  if (p === '/reset') { seen.length = 0; return res.end('ok'); }
  if (p === '/echo') { res.setHeader('Content-Type', 'application/json'); return res.end(JSON.stringify(record)); }
  if (p === '/redirect') {
    // Location is written raw so tests can send odd values.
    res.statusCode = Number(q.get('status') || 302);
    if (q.has('to')) res.setHeader('Location', q.get('to'));
    if (q.has('rawto')) res.setHeader('Location', Buffer.from(q.get('rawto'), 'base64').toString('latin1'));
    return res.end('redirect body that must not be read');
  }
  if (p.startsWith('/chain/')) {
    const n = Number(p.slice(7));
    res.setHeader('Set-Cookie', [`c${n}=1; Path=/`]);
    if (n > 0) { res.statusCode = 302; res.setHeader('Location', `/chain/${n - 1}`); return res.end(); }
    res.setHeader('Content-Type', 'application/json');
    return res.end(JSON.stringify(record));
  }
  if (p === '/status') { res.statusCode = Number(q.get('code')); if (q.has('to')) res.setHeader('Location', q.get('to')); return res.end('s'); }
  if (p === '/repeat-headers') {
    res.setHeader('X-A', ['1', '2']);
    res.setHeader('Set-Cookie', ['a=1', 'b=2']);
    res.setHeader('X-Bin', Buffer.from([0x41, 0xe9]).toString('latin1'));
    return res.end('');
  }
  if (p === '/encoded') {
    // ?chain=gzip,br applies gzip then br; the header lists them in that order.
    const chain = (q.get('chain') || '').split(',').filter(Boolean);
    let data = Buffer.from(q.get('text') || 'hello decoded world');
    for (const c of chain) {
      if (c === 'gzip') data = zlib.gzipSync(data);
      else if (c === 'deflate') data = zlib.deflateSync(data);
      else if (c === 'rawdeflate') data = zlib.deflateRawSync(data);
      else if (c === 'br') data = zlib.brotliCompressSync(data);
      else if (c === 'corrupt') data = Buffer.from('not compressed at all');
      else if (c === 'truncate') data = data.subarray(0, data.length - 6);
    }
    res.setHeader('Content-Encoding', q.get('header') ?? chain.filter((c) => c !== 'corrupt' && c !== 'truncate').map((c) => c === 'rawdeflate' ? 'deflate' : c).join(', '));
    return res.end(data);
  }
  if (p === '/bomb') {
    // A small gzip body that expands to `mb` MiB of zeros.
    const mb = Number(q.get('mb') || 2);
    res.setHeader('Content-Encoding', 'gzip');
    const gz = zlib.createGzip({ level: 9 });
    gz.pipe(res);
    const chunk = Buffer.alloc(1 << 20);
    let left = mb;
    const push = () => { while (left > 0) { left--; if (!gz.write(chunk)) { gz.once('drain', push); return; } } gz.end(); };
    return push();
  }
  if (p === '/bytes') { return res.end(Buffer.from([0xff, 0xfe, 0x00, 0x41])); }
  if (p === '/big') {
    const n = Number(q.get('bytes') || 1024);
    res.setHeader('Content-Length', n);
    const chunk = Buffer.alloc(64 * 1024, 0x61);
    let left = n;
    const push = () => { while (left > 0) { const k = Math.min(left, chunk.length); left -= k; if (!res.write(chunk.subarray(0, k))) { res.once('drain', push); return; } } res.end(); };
    return push();
  }
  if (p === '/slow-body') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.write('start');
    const t = setInterval(() => res.write('.'), 100);
    res.on('close', () => clearInterval(t));
    return;
  }
  if (p === '/hold') { req.socket.on('close', () => {}); return; }  // never answers
  res.statusCode = 404;
  res.end('not found');
}

const ports = {};
let pending = 1;
const done = () => { if (--pending === 0) process.stdout.write(JSON.stringify(ports) + '\n'); };
const onReq = (req, res) => { handle(req, res).catch((e) => { res.statusCode = 500; res.end(String(e)); }); };

const plain = http.createServer(onReq);
plain.listen(0, '127.0.0.1', () => { ports.http = plain.address().port; done(); });
pending += 1;
const h2c = http2.createServer({}, onReq);  // cleartext HTTP/2 with prior knowledge
h2c.listen(0, '127.0.0.1', () => { ports.h2c = h2c.address().port; done(); });

const cert = opt('--cert'), key = opt('--key');
if (cert && key) {
  const tls = { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
  pending += 2;
  const s = https.createServer({ ...tls, ALPNProtocols: ['http/1.1'] }, onReq);
  s.listen(0, '127.0.0.1', () => { ports.https = s.address().port; done(); });
  const h2 = http2.createSecureServer({ ...tls, allowHTTP1: true }, onReq);
  h2.listen(0, '127.0.0.1', () => { ports.h2 = h2.address().port; done(); });
}
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
