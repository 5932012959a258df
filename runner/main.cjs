'use strict';
// The mock runner: serves one mock on loopback. The desktop program writes
// JSON lines to standard input (load, reload, set-config, clear-state,
// shutdown); every served request, state change, script output and failure
// goes back as one JSON line on standard output.
const http = require('node:http');
const https = require('node:https');
const readline = require('node:readline');
const { GuestHost } = require('./guest_host.cjs');
const { splitPath, compileRoute, matchRoute, readExamples, chooseExample } = require('./match.cjs');

const BODY_LIMIT = 64 * 1024;
const HOST = '127.0.0.1';

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function parsePort(argv) {
  const i = argv.indexOf('--port');
  const text = i >= 0 ? argv[i + 1] : undefined;
  if (text === undefined) return { port: 4500 };
  if (!/^\d+$/.test(text) || Number(text) < 1 || Number(text) > 65535)
    return { error: `--port must be a whole number from 1 to 65535, got ${JSON.stringify(text)}` };
  return { port: Number(text) };
}

// ---- mock definition -------------------------------------------------------

const mock = {
  id: '',
  scenario: null, // {name, guest|null, loadError|null, routes, autoAll, examples}
  config: {},
  variables: {},
  state: new Map(), // session -> Map(key -> JSON text)
  sequence: new Map(), // example group -> next index, for responseMode "sequential"
  bucket: null,
};

function sessionMap(session, create) {
  let m = mock.state.get(session);
  if (!m && create) {
    m = new Map();
    mock.state.set(session, m);
  }
  return m;
}

const hooks = {
  console: (level, text) => emit({ ev: 'console', level, message: text }),
  stateChanged: (session, key, text) => {
    if (text === undefined) emit({ ev: 'state', session, key, deleted: true });
    else emit({ ev: 'state', session, key, value: JSON.parse(text) });
  },
};

async function applyLoad(msg) {
  mock.id = String(msg.mockId ?? '');
  mock.config = msg.config && typeof msg.config === 'object' && !Array.isArray(msg.config) ? msg.config : {};
  mock.variables = msg.variables && typeof msg.variables === 'object' ? msg.variables : {};
  mock.state = new Map();
  for (const [session, values] of Object.entries(msg.state ?? {})) {
    if (!values || typeof values !== 'object') continue;
    const m = sessionMap(session, true);
    for (const [k, v] of Object.entries(values)) m.set(k, JSON.stringify(v));
  }
  mock.sequence = new Map();
  mock.bucket = null;
  const scenarios = Array.isArray(msg.scenarios) ? msg.scenarios : [];
  const chosen = scenarios.find((s) => s && s.id === msg.defaultScenarioId) ?? scenarios[0];
  // The old guest keeps serving what it already took until the new one is up.
  const old = mock.scenario?.guest;
  if (!chosen) {
    mock.scenario = null;
    old?.retire();
    return;
  }
  const scenario = {
    name: String(chosen.name ?? ''),
    guest: null,
    loadError: null,
    routes: [],
    autoAll: false,
    examples: readExamples(chosen.examples ?? '[]'),
  };
  const guest = new GuestHost(String(chosen.script ?? ''), mock.variables, mock.state, hooks);
  await guest.start();
  scenario.guest = guest;
  scenario.routes = guest.routes.map(([m, p]) => compileRoute(m, p));
  scenario.autoAll = guest.autoAll;
  if (guest.loadError !== null) {
    scenario.loadError = guest.loadError;
    emit({ ev: 'script-error', scenario: scenario.name, phase: 'load', message: guest.loadError });
  }
  mock.scenario = scenario;
  old?.retire();
}

// ---- configuration effects --------------------------------------------------

const num = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);

function rateLimited() {
  const rl = mock.config.rateLimit;
  if (!rl || typeof rl !== 'object' || !(num(rl.rps, 0) > 0)) return false;
  const rps = rl.rps;
  // A bucket always holds at least one request, or a slow rate would refuse all.
  const burst = Math.max(1, num(rl.burst, rps) > 0 ? num(rl.burst, rps) : rps);
  const now = performance.now();
  const b = mock.bucket ?? (mock.bucket = { tokens: burst, at: now });
  b.tokens = Math.min(burst, b.tokens + ((now - b.at) / 1000) * rps);
  b.at = now;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return false;
  }
  return true;
}

function delayFor(overlay) {
  let ms = Math.max(0, num(mock.config.delayMs, 0));
  const jitter = Math.max(0, num(mock.config.jitterMs, 0));
  if (jitter > 0) ms = Math.max(0, ms + (Math.random() * 2 - 1) * jitter);
  const chaos = mock.config.chaos;
  if (chaos && num(chaos.slowRate, 0) > 0 && Math.random() < chaos.slowRate) ms += Math.max(0, num(chaos.slowMs, 0));
  if (ms > 0) overlay.delayed = true;
  return ms;
}

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin || '*',
    'access-control-allow-methods': 'GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS',
    'access-control-allow-headers': req.headers['access-control-request-headers'] || '*',
    'access-control-allow-credentials': 'true',
  };
}

function pickByMode(group, key) {
  const mode = mock.config.responseMode;
  if (mode === 'random') return group[Math.floor(Math.random() * group.length)];
  if (mode === 'sequential') {
    const i = mock.sequence.get(key) ?? 0;
    mock.sequence.set(key, i + 1);
    return group[i % group.length];
  }
  return group[0];
}

function proxyTo(target, req, body) {
  return new Promise((resolve) => {
    let url;
    try {
      const base = new URL(target);
      url = new URL(base.pathname.replace(/\/$/, '') + req.url, base.origin);
    } catch {
      resolve({ status: 502, headers: { 'content-type': 'text/plain' }, body: 'proxy target is not a valid URL' });
      return;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') {
      resolve({ status: 502, headers: { 'content-type': 'text/plain' }, body: 'proxy target must be http or https' });
      return;
    }
    const headers = { ...req.headers, host: url.host };
    delete headers['x-mock-session'];
    delete headers['x-mock-response-name'];
    delete headers['x-mock-response-code'];
    const out = (url.protocol === 'https:' ? https : http).request(url, { method: req.method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const h = { ...res.headers };
        delete h['transfer-encoding'];
        delete h['content-length'];
        delete h.connection;
        resolve({ status: res.statusCode, headers: h, body: Buffer.concat(chunks) });
      });
      res.on('error', (e) => resolve({ status: 502, headers: { 'content-type': 'text/plain' }, body: `proxy failed: ${e.message}` }));
    });
    out.on('error', (e) => resolve({ status: 502, headers: { 'content-type': 'text/plain' }, body: `proxy failed: ${e.message}` }));
    out.end(body);
  });
}

// ---- serving ---------------------------------------------------------------

function queryObject(searchParams) {
  const q = {};
  for (const [k, v] of searchParams) q[k] = v;
  return q;
}

// What the mock answers before delays: {status, headers, body, matchedExample, proxied}.
async function answer(req, url, query, body) {
  const scenario = mock.scenario;
  const proxy = mock.config.proxy;
  const proxyOn = proxy && proxy.enabled === true && typeof proxy.target === 'string' && proxy.target !== '';
  if (proxyOn && proxy.passthroughUnmatched !== true)
    return { ...(await proxyTo(proxy.target, req, body)), proxied: true };
  const method = req.method.toUpperCase();
  const segments = splitPath(url.pathname);
  const headers = req.headers;
  if (scenario && scenario.loadError !== null) {
    return {
      status: 500,
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ error: 'script-error', message: scenario.loadError }),
    };
  }
  let autoWanted = scenario?.autoAll ?? false;
  if (scenario) {
    for (let i = 0; i < scenario.routes.length; i++) {
      const params = matchRoute(scenario.routes[i], method, segments);
      if (!params) continue;
      const request = {
        method,
        path: url.pathname,
        params,
        query,
        headers,
        body: body.toString('utf8'),
      };
      try {
        const out = await scenario.guest.handle(i, request, String(headers['x-mock-session'] ?? ''));
        if (out.auto) {
          autoWanted = true;
          break;
        }
        return { status: out.status || 200, headers: out.headers ?? {}, body: out.body ?? '' };
      } catch (e) {
        emit({ ev: 'script-error', scenario: scenario.name, method, path: url.pathname, message: e.message });
        return {
          status: 500,
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ error: 'script-error', message: e.message }),
        };
      }
    }
  }
  if (scenario && (autoWanted || headers['x-mock-response-name'] || headers['x-mock-response-code'])) {
    const ex = chooseExample(scenario.examples, method, segments, query, headers, (group) =>
      pickByMode(group, `${method} ${url.pathname}`),
    );
    if (ex) return { status: ex.status, headers: { ...ex.headers }, body: ex.body, matchedExample: ex.name };
  }
  if (proxyOn) return { ...(await proxyTo(proxy.target, req, body)), proxied: true };
  return {
    status: 404,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ error: 'No route or example matched', method, path: url.pathname }),
  };
}

function cut(buf) {
  if (buf.length <= BODY_LIMIT) return { text: buf.toString('utf8'), truncated: false };
  return { text: buf.subarray(0, BODY_LIMIT).toString('utf8'), truncated: true };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function serve(req, res, body) {
  const started = performance.now();
  const timestamp = new Date().toISOString();
  const url = new URL(req.url, 'http://mock');
  const query = queryObject(url.searchParams);
  const overlay = { delayed: false, injected: false, rateLimited: false, proxied: false, dropped: false };
  const config = mock.config;
  let result;
  const cors = config.cors === true;
  if (cors && req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
    result = { status: 204, headers: {}, body: '' };
  } else if (rateLimited()) {
    overlay.rateLimited = true;
    result = {
      status: 429,
      headers: { 'content-type': 'application/json', 'retry-after': '1' },
      body: '{"error":"rate limit exceeded"}',
    };
  } else if (config.chaos && num(config.chaos.dropRate, 0) > 0 && Math.random() < config.chaos.dropRate) {
    overlay.dropped = true;
    result = null;
  } else if (num(config.errorRate, 0) > 0 && Math.random() < config.errorRate) {
    overlay.injected = true;
    const status = Number.isInteger(config.errorStatus) && config.errorStatus >= 100 && config.errorStatus <= 599 ? config.errorStatus : 500;
    result = { status, headers: { 'content-type': 'application/json' }, body: '{"error":"injected error"}' };
  } else {
    result = await answer(req, url, query, body);
    if (result.proxied) overlay.proxied = true;
  }
  const wait = result ? delayFor(overlay) : 0;
  if (wait > 0) await sleep(wait);
  let status = 0;
  let headers = {};
  let payload = Buffer.alloc(0);
  if (result) {
    status = result.status >= 100 && result.status <= 599 ? result.status : 500;
    headers = { ...result.headers };
    if (cors) Object.assign(headers, corsHeaders(req));
    payload = Buffer.isBuffer(result.body) ? result.body : Buffer.from(String(result.body ?? ''), 'utf8');
    try {
      res.writeHead(status, headers);
      res.end(payload);
    } catch (e) {
      // A header value the script made up that HTTP cannot carry.
      status = 500;
      emit({ ev: 'script-error', scenario: mock.scenario?.name ?? '', message: `bad response: ${e.message}` });
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end('bad response from the mock script');
    }
  } else {
    req.socket.destroy();
  }
  const reqBody = cut(body);
  const resBody = cut(payload);
  emit({
    ev: 'log',
    entry: {
      timestamp,
      method: req.method,
      path: url.pathname,
      query,
      status,
      durationMs: Math.round((performance.now() - started) * 100) / 100,
      scenario: mock.scenario?.name ?? null,
      matchedExample: result?.matchedExample ?? null,
      overlay,
      requestHeaders: req.headers,
      requestBody: reqBody.text,
      responseHeaders: headers,
      responseBody: result ? resBody.text : undefined,
      truncated: reqBody.truncated || resBody.truncated,
    },
  });
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    const onError = (e) => {
      server.off('listening', onListening);
      reject(e);
    };
    const onListening = () => {
      server.off('error', onError);
      resolve(server.address().port);
    };
    server.once('error', onError);
    server.once('listening', onListening);
    server.listen(port, HOST);
  });
}

async function main() {
  const wanted = parsePort(process.argv.slice(2));
  if (wanted.error) {
    emit({ ev: 'fatal', message: wanted.error });
    process.exit(2);
  }
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      serve(req, res, Buffer.concat(chunks)).catch((e) => {
        emit({ ev: 'fatal', message: `request failed: ${e && e.stack ? e.stack : e}` });
        if (!res.headersSent) res.writeHead(500);
        res.end();
      });
    });
  });
  server.keepAliveTimeout = 65_000;
  let loaded = false;
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  // Lines are handled one after another: a reload never overlaps a load.
  let queue = Promise.resolve();
  const handle = async (line) => {
    const text = line.trim();
    if (text === '') return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      emit({ ev: 'fatal', message: 'input line is not JSON' });
      return;
    }
    switch (msg.op) {
      case 'load':
      case 'reload':
        await applyLoad(msg);
        if (!loaded) {
          loaded = true;
          let port;
          try {
            port = await listen(server, wanted.port);
          } catch (e) {
            if (e.code !== 'EADDRINUSE' && e.code !== 'EACCES') throw e;
            port = await listen(server, 0);
          }
          emit({ ev: 'ready', port, requestedPort: wanted.port });
        }
        break;
      case 'set-config':
        mock.config = msg.config && typeof msg.config === 'object' && !Array.isArray(msg.config) ? msg.config : {};
        mock.bucket = null;
        break;
      case 'clear-state':
        {
          const session = msg.session === null || msg.session === undefined ? null : String(msg.session);
          if (session === null) mock.state.clear();
          else mock.state.delete(session);
          mock.scenario?.guest?.clearState(session);
        }
        break;
      case 'shutdown':
        process.exit(0);
        break;
      default:
        break;
    }
  };
  lines.on('line', (line) => {
    queue = queue.then(() => handle(line)).catch((e) => {
      emit({ ev: 'fatal', message: e && e.message ? e.message : String(e) });
      process.exit(1);
    });
  });
  lines.on('close', () => {
    queue.then(() => process.exit(0));
  });
}

main().catch((e) => {
  emit({ ev: 'fatal', message: e && e.message ? e.message : String(e) });
  process.exit(1);
});
