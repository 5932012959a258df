// The local server the tunnel benchmark publishes: a short answer at /, and
// /download?bytes=N streams N bytes in 64 KiB chunks as fast as the reader takes them.
import http from 'node:http';

const chunk = Buffer.alloc(64 * 1024, 120);
const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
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
  res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '13' });
  res.end('hello, world\n');
});
server.keepAliveTimeout = 60_000;
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
