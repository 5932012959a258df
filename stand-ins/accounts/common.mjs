// Shared pieces of the account stand-ins: a strict little HTTP toolkit, signed
// tokens, a state folder, fault switches and the delivery of deep links.
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

export const MAX_BODY = 1 << 20;

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(Object.assign(new Error('body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  const type = typeof body === 'string' ? 'text/html; charset=utf-8' : 'application/json';
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...headers });
  res.end(text);
}

export function redirect(res, location) {
  res.writeHead(302, { Location: location, 'Cache-Control': 'no-store' });
  res.end();
}

export function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

/** Reads a form body; refuses any other content type. */
export async function readForm(req) {
  const type = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/x-www-form-urlencoded') {
    throw Object.assign(new Error(`expected a form body, got "${type}"`), { status: 400, code: 'invalid_request' });
  }
  return new URLSearchParams(await readBody(req));
}

/** Reads a JSON object body; refuses any other content type or shape. */
export async function readJson(req) {
  const type = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') {
    throw Object.assign(new Error(`expected a JSON body, got "${type}"`), { status: 400 });
  }
  let v;
  try {
    v = JSON.parse(await readBody(req));
  } catch {
    throw Object.assign(new Error('body is not JSON'), { status: 400 });
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) throw Object.assign(new Error('body is not a JSON object'), { status: 400 });
  return v;
}

export function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');

export function signJwt(secret, claims) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(claims));
  const sig = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

/** The claims of a token this process signed and that has not expired, else null. */
export function verifyJwt(secret, token, now = Date.now()) {
  if (typeof token !== 'string') return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  const want = crypto.createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest();
  const got = Buffer.from(parts[2], 'base64url');
  if (got.length !== want.length || !crypto.timingSafeEqual(got, want)) return null;
  try {
    const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    if (typeof claims.exp !== 'number' || claims.exp * 1000 <= now) return null;
    return claims;
  } catch {
    return null;
  }
}

export const randomToken = (bytes = 24) => crypto.randomBytes(bytes).toString('base64url');

/** JSON state kept in one file of the state folder, written after each change. */
export class StateFile {
  constructor(dir, name, initial) {
    this.file = dir ? path.join(dir, `${name}.json`) : null;
    this.data = structuredClone(initial);
    if (this.file && fs.existsSync(this.file)) {
      try {
        this.data = { ...this.data, ...JSON.parse(fs.readFileSync(this.file, 'utf8')) };
      } catch {
        /* unreadable state starts afresh */
      }
    }
  }
  save() {
    if (!this.file) return;
    const tmp = `${this.file}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(this.data, null, 2), { mode: 0o600 });
    fs.renameSync(tmp, this.file);
  }
}

/**
 * Fault switches of one service, set from the command line or by a POST to
 * "/__control/faults" on the service (loopback only, like everything here).
 */
export class Faults {
  constructor(initial = {}) {
    this.map = { ...initial };
  }
  get(name) {
    return this.map[name];
  }
  async handle(req, res) {
    if (req.method === 'GET') return send(res, 200, this.map);
    const body = await readJson(req);
    for (const [k, v] of Object.entries(body)) {
      if (v === null) delete this.map[k];
      else this.map[k] = v;
    }
    return send(res, 200, this.map);
  }
}

/**
 * Hands a brevane:// link to the program: by starting the given program with
 * it (a running one takes it over), by the desktop's opener, or not at all.
 */
export function deliverDeepLink(link, how) {
  if (!how || how === 'none') return Promise.resolve('none');
  const [cmd, ...args] = how === 'xdg-open' ? ['xdg-open'] : [how];
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(cmd, [...args, link], { stdio: 'ignore', env: process.env });
    } catch {
      resolve('failed');
      return;
    }
    child.on('error', () => resolve('failed'));
    child.on('exit', (code) => resolve(code === 0 ? 'delivered' : 'failed'));
    setTimeout(() => resolve('pending'), 5000).unref();
  });
}

/** A loopback server with one handler; errors with a status become JSON answers. */
export function startServer(name, port, handler, faults) {
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://stand-in');
      if (url.pathname === '/__control/faults') return await faults.handle(req, res);
      if (faults.get('down')) {
        req.socket.destroy();
        return;
      }
      await handler(req, res, url);
    } catch (err) {
      if (res.headersSent) return res.end();
      send(res, err.status || 500, { error: err.code || 'server_error', message: err.message });
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve({ name, server, url: `http://127.0.0.1:${server.address().port}` });
    });
  });
}

export function page(title, inner) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<meta name="viewport" content="width=device-width,initial-scale=1">
<style>
:root{color-scheme:light dark;font-family:system-ui,sans-serif}
body{margin:0;min-height:100vh;display:grid;place-items:center;background:Canvas}
main{width:340px;padding:32px;border:1px solid #8884;border-radius:12px}
h1{font-size:20px;margin:0 0 16px}label{display:block;font-size:13px;margin:12px 0 4px}
input{width:100%;box-sizing:border-box;padding:8px;font:inherit}
button,a.button{margin-top:20px;width:100%;padding:10px;font:inherit;font-weight:600;background:#f97316;color:#fff;border:0;border-radius:6px;display:block;text-align:center;text-decoration:none}
.error{color:#dc2626;font-size:13px}.hint{color:#888;font-size:12px}
</style></head><body><main>${inner}</main></body></html>`;
}
