// The local server the tunnel benchmark publishes: a short answer at /, and
// /download?bytes=N streams N bytes in 64 KiB chunks as fast as the reader takes them.
// `/_bench/set?rps=N&mixed=1` (asked by the benchmark itself, straight to this
// server) paces the answers at / to about N a second (0: as fast as asked) and
// makes them differ from one to the next (status and length), so the page's
// rows are not all alike.
import http from 'node:http';

const chunk = Buffer.alloc(64 * 1024, 120);
// The answers of a mixed run, in turn: what a view lists differs row by row.
const MIXED = [
  [200, 'hello, world\n'],
  [201, 'created\n'],
  [404, 'no such thing here\n'],
  [204, ''],
  [302, 'see elsewhere\n'],
  [500, 'it broke\n'],
];
let interval = 0; // ms between answers, 0 unpaced
let next = 0; // when the next paced answer is due
let mixed = false;
let turn = 0;
// How far behind its schedule a paced answer may go and still be caught up
// on: a timer fires a millisecond late or more, and the answers due meanwhile
// go at once, so the rate holds on average.
const CATCH_UP_MS = 5;

const answer = (res) => {
  const [status, body] = mixed ? MIXED[turn++ % MIXED.length] : MIXED[0];
  res.writeHead(status, { 'content-type': 'text/plain', 'content-length': String(Buffer.byteLength(body)) });
  res.end(body);
};

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/_bench/set') {
    const rps = Number(url.searchParams.get('rps') ?? 0);
    interval = rps > 0 ? 1000 / rps : 0;
    next = 0;
    mixed = url.searchParams.get('mixed') === '1';
    res.writeHead(204).end();
    return;
  }
  if (url.pathname === '/download') {
    let left = Number(url.searchParams.get('bytes') ?? 0);
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(left) });
    while (left > 0) {
      const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= piece.length;
      if (!res.write(piece)) await new Promise((r) => res.once('drain', r));
    }
    return res.end();
  }
  if (!interval) return answer(res);
  const now = performance.now();
  const due = Math.max(next, now - CATCH_UP_MS);
  next = due + interval;
  if (due <= now) answer(res);
  else setTimeout(() => answer(res), due - now);
});
server.keepAliveTimeout = 60_000;
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
