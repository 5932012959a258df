#!/usr/bin/env node
// The local stand-in of Brevane's download service: the release document
// /desktop/latest.json and the packages it names, served from a folder
// (with Range and If-Range, so interrupted downloads resume), on loopback.
// Prints one JSON line with its address once it listens.
//
//   node main.mjs --folder DIR [--port N] [--write FILE]
//
// The folder holds latest.json and the packages; without latest.json the
// document answers 204 (no update). make-release.sh fills it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

function parseArgs(argv) {
  const o = { port: 0 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--folder') o.folder = next();
    else if (a === '--port') o.port = Number(next());
    else if (a === '--write') o.write = next();
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.folder) throw new Error('--folder is required');
  return o;
}

function etagOf(stat) {
  return `"${crypto.createHash('sha1').update(`${stat.size}-${stat.mtimeMs}`).digest('hex').slice(0, 16)}"`;
}

function servePackage(req, res, file) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('no such package');
    return;
  }
  const etag = etagOf(stat);
  const headers = { ETag: etag, 'Accept-Ranges': 'bytes', 'Content-Type': 'application/gzip' };
  const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
  const ifRange = req.headers['if-range'];
  if (range && (!ifRange || ifRange === etag)) {
    const start = Number(range[1]);
    if (start >= stat.size) {
      res.writeHead(416, { ...headers, 'Content-Range': `bytes */${stat.size}` }).end();
      return;
    }
    res.writeHead(206, {
      ...headers,
      'Content-Range': `bytes ${start}-${stat.size - 1}/${stat.size}`,
      'Content-Length': stat.size - start,
    });
    fs.createReadStream(file, { start }).pipe(res);
    return;
  }
  res.writeHead(200, { ...headers, 'Content-Length': stat.size });
  fs.createReadStream(file).pipe(res);
}

export async function startReleases({ folder, port = 0 }) {
  const root = path.resolve(folder);
  fs.mkdirSync(root, { recursive: true });
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    if (url.pathname === '/desktop/latest.json') {
      const doc = path.join(root, 'latest.json');
      if (!fs.existsSync(doc)) {
        res.writeHead(204).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(doc));
      return;
    }
    const m = /^\/packages\/([^/]+)$/.exec(url.pathname);
    if (m) {
      const name = decodeURIComponent(m[1]);
      if (name.startsWith('.') || name.includes('/') || name.includes('\\')) {
        res.writeHead(404).end();
        return;
      }
      servePackage(req, res, path.join(root, name));
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    env: { BREVANE_UPDATE_URL: `${origin}/desktop/latest.json` },
    close: () => new Promise((r) => server.close(r)),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const o = parseArgs(process.argv.slice(2));
  const s = await startReleases(o);
  const line = JSON.stringify({ origin: s.origin, env: s.env });
  if (o.write) fs.writeFileSync(o.write, line);
  console.log(line);
}
