'use strict';
// One serving thread of the mock runner. Every serving thread listens on the
// same socket (the first binds it, the others take its descriptor), holds its
// own copy of the scenario and runs the scenario's script itself, and answers
// the requests the kernel hands it. What must be one for the whole mock
// (state, the sequence of "sequential" answers, the rate limit's bucket)
// stays with the main thread, which these threads ask.
//
// The script engine checks its deadline only every so many operations, so a
// script stuck in one costly built-in call can outlast it. While this thread
// is inside the script it says so, and since when, in shared memory; the main
// thread watches that and replaces a thread stuck past the time limit.
//
// Log and state lines wait for the end of the current turn of the event loop
// and leave in one write; the answers of that turn go out after them, so a
// client that has its answer can count on the lines being on the runner's
// output already.
const http = require('node:http');
const https = require('node:https');
const { MessageChannel, parentPort, workerData } = require('node:worker_threads');
const { loadEngine, Guest, readAnswer } = require('./sandbox.cjs');
const { stateClient } = require('./shared_state.cjs');
const { splitPath, compileRoute, matchRoute, readExamples, chooseExample } = require('./match.cjs');
const { useOutputLock, writeOut } = require('./output.cjs');
const { createPlainServer } = require('./plain_http.cjs');

const BODY_LIMIT = 64 * 1024;
const HOST = '127.0.0.1';

useOutputLock(workerData.lock);

// ---- what the main thread watches ----------------------------------------------

// [0] since when (monotonic milliseconds, the same clock in every thread and
// one that stands still while the machine sleeps) this thread is inside the
// script, 0 when it is not; then the length and UTF-8 text of what it runs
// (see main.cjs).
const busySince = new Float64Array(workerData.watch, 0, 1);
const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;
const busyLength = new Int32Array(workerData.watch, 8, 1);
const busyText = Buffer.from(workerData.watch, 12);

// The text stays in the shared memory until another one replaces it: a route
// served again and again writes it once.
let entered = null;
function enter(what) {
  if (what !== entered) {
    busyLength[0] = busyText.write(what, 0);
    entered = what;
  }
  busySince[0] = monotonicMs();
}

function leave() {
  busySince[0] = 0;
}

// ---- output, one write per turn ---------------------------------------------

let lines = [];
let sends = []; // res, status, headers, payload; a null res is a socket to drop
let flushQueued = false;

function flush() {
  // Their answers, log and state lines leave with this flush.
  runScripts();
  flushQueued = false;
  const text = lines.join('');
  const out = sends;
  lines = [];
  sends = [];
  writeOut(text);
  // The lines of the state's changes are out: another thread may take it.
  state.release();
  for (let i = 0; i < out.length; i += 4) {
    const res = out[i];
    if (res === null) {
      out[i + 1].destroy();
      continue;
    }
    try {
      res.writeHead(out[i + 1], out[i + 2]);
      res.end(out[i + 3]);
    } catch {
      // Checked before it was logged; a socket gone meanwhile is all that is left.
      res.destroy();
    }
  }
}

function queueFlush() {
  if (!flushQueued) {
    flushQueued = true;
    setImmediate(flush);
  }
}

function queue(line) {
  lines.push(line);
  queueFlush();
}

const emit = (obj) => queue(JSON.stringify(obj) + '\n');

function send(res, status, headers, payload) {
  sends.push(res, status, headers, payload);
  queueFlush();
}

// ---- the main thread ---------------------------------------------------------

const asked = new Map();
let nextAsk = 1;

// Asks the main thread for what all serving threads share.
function ask(what, data) {
  const id = nextAsk++;
  return new Promise((resolve) => {
    asked.set(id, resolve);
    parentPort.postMessage({ t: 'ask', id, what, ...data });
  });
}

// ---- mock definition -------------------------------------------------------

const mock = {
  scenario: null, // {name, guest|null, loadError|null, routes, autoAll, examples}
  config: {},
};

// The state's owner, asked synchronously; held until the end of the turn.
const stateChannel = new MessageChannel();
const stateSignal = new SharedArrayBuffer(4);
parentPort.postMessage({ t: 'state-channel', port: stateChannel.port1, signal: stateSignal }, [stateChannel.port1]);
// Waiting for another thread to give the state back is not being stuck in the script.
let pausedAt = 0;
const state = stateClient(stateChannel.port2, stateSignal, {
  before() {
    pausedAt = busySince[0];
    busySince[0] = 0;
  },
  after() {
    if (pausedAt !== 0) busySince[0] = monotonicMs();
    pausedAt = 0;
  },
});

// A turn that runs many handlers on the state hands it over between two of
// them once it has held it this long, so that slow handlers on one thread
// keep no other thread waiting for the whole turn.
const HOLD_SLICE_MS = 5;

function handOverIfLong() {
  if (!state.holding || performance.now() - state.heldAt < HOLD_SLICE_MS) return;
  // The lines of its changes go first, as at the end of a turn.
  const text = lines.join('');
  lines = [];
  writeOut(text);
  state.release();
}

const stateLine = (session, key, text) =>
  queue(
    JSON.stringify(text === undefined ? { ev: 'state', session, key, deleted: true } : { ev: 'state', session, key, value: JSON.parse(text) }) + '\n',
  );

const hooks = {
  console: (level, text) => emit({ ev: 'console', level, message: text }),
  stateGet: (session, key) => {
    // Whatever the request does next (it may wait for a delay), the turn's end gives the state back.
    queueFlush();
    return state.get(session, key);
  },
  stateSet: (session, key, text) => {
    state.set(session, key, text);
    stateLine(session, key, text);
  },
  stateDelete: (session, key) => {
    state.remove(session, key);
    stateLine(session, key, undefined);
  },
};

// Builds the scenario's guest, running the script's top level; answers its
// load error or null. `msg.loadError` is the main thread's verdict on a script
// whose top level got stuck before: it is not run again.
async function applyLoad(msg) {
  mock.config = msg.config && typeof msg.config === 'object' && !Array.isArray(msg.config) ? msg.config : {};
  const variables = msg.variables && typeof msg.variables === 'object' ? msg.variables : {};
  const scenarios = Array.isArray(msg.scenarios) ? msg.scenarios : [];
  const chosen = scenarios.find((s) => s && s.id === msg.defaultScenarioId) ?? scenarios[0];
  const old = mock.scenario?.guest;
  if (!chosen) {
    runScripts();
    mock.scenario = null;
    old?.dispose();
    return null;
  }
  const scenario = {
    name: String(chosen.name ?? ''),
    guest: null,
    loadError: null,
    routes: [],
    autoAll: false,
    examples: readExamples(chosen.examples ?? '[]'),
  };
  const engine = await loadEngine();
  if (typeof msg.loadError === 'string') {
    scenario.loadError = msg.loadError;
  } else {
    enter('load');
    try {
      scenario.guest = new Guest(engine, String(chosen.script ?? ''), variables, hooks);
      scenario.routes = scenario.guest.routes.map(([m, p]) => compileRoute(m, p));
      scenario.autoAll = scenario.guest.autoAll;
    } catch (e) {
      scenario.loadError = e.message;
    } finally {
      leave();
    }
  }
  // Calls still waiting run on the scenario they came for.
  runScripts();
  mock.scenario = scenario;
  old?.dispose();
  // The script's own top level may have used the state: its lines go out and the state is free.
  flush();
  return scenario.loadError;
}

// ---- configuration effects --------------------------------------------------

const num = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);

async function rateLimited() {
  const rl = mock.config.rateLimit;
  if (!rl || typeof rl !== 'object' || !(num(rl.rps, 0) > 0)) return false;
  return !(await ask('token'));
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

// The example of a tied group, or a promise of it when the main thread keeps the sequence.
function pickByMode(group, key) {
  const mode = mock.config.responseMode;
  if (mode === 'random') return group[Math.floor(Math.random() * group.length)];
  if (mode === 'sequential') return ask('sequence', { key }).then((n) => group[n % group.length]);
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

// A request target the URL parser would leave as it is: no query, no
// percent-escape, no dot segment, nothing it escapes or rewrites.
const PLAIN_TARGET = /^\/(?:[A-Za-z0-9\-_~!$&'()*+,;=:@]|\/|\.(?<!\/\.))*$/;

// The path and query of a request target, as the URL parser reads them; a
// plain target, the usual case, skips the parser.
// `plain` says the path needs no escaping in JSON.
const NO_QUERY = Object.freeze({});
function readTarget(target) {
  if (PLAIN_TARGET.test(target)) return { pathname: target, query: NO_QUERY, plain: true };
  const url = new URL(target, 'http://mock');
  return { pathname: url.pathname, query: queryObject(url.searchParams), plain: false };
}

// JSON texts of the parts of a request and its answer that repeat from one
// request to the next, made once: a frozen headers object is one the plain
// listener or the script engine hands out again for the same header lines
// (plain_http.cjs, readAnswer).
const reused = (headers) => typeof headers === 'object' && headers !== null && !Array.isArray(headers) && Object.isFrozen(headers);
const headersText = new WeakMap();
function jsonOfHeaders(headers) {
  let text = headersText.get(headers);
  if (text === undefined) {
    text = JSON.stringify(headers);
    if (reused(headers)) headersText.set(headers, text);
  }
  return text;
}
const queryText = (query) => (query === NO_QUERY ? '{}' : JSON.stringify(query));
const pathText = (url) => (url.plain ? `"${url.pathname}"` : JSON.stringify(url.pathname));

// The time of the request for its log entry; many requests share a millisecond.
let stampAt = 0;
let stampText = '';
function timestampNow() {
  const now = Date.now();
  if (now !== stampAt) {
    stampAt = now;
    stampText = new Date(now).toISOString();
  }
  return stampText;
}

const proxied = (result) => ({ ...result, proxied: true });

// What the mock answers before delays: {status, headers, body, matchedExample,
// proxied}, or a promise of it when it must wait (a proxy, the main thread).
// Most answers are known at once and need no turn of the promise queue.
function answer(req, url, query, body) {
  const scenario = mock.scenario;
  const proxy = mock.config.proxy;
  const proxyOn = proxy && proxy.enabled === true && typeof proxy.target === 'string' && proxy.target !== '';
  if (proxyOn && proxy.passthroughUnmatched !== true) return proxyTo(proxy.target, req, body).then(proxied);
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
  const proxyTarget = proxyOn ? proxy.target : null;
  if (scenario) {
    for (let i = 0; i < scenario.routes.length; i++) {
      const params = matchRoute(scenario.routes[i], method, segments);
      if (!params) continue;
      // The text JSON.stringify makes of {method, path, params, query, headers, body}.
      const request =
        `{"method":${JSON.stringify(method)},"path":${pathText(url)},"params":${JSON.stringify(params)},"query":${queryText(query)},` +
        `"headers":${jsonOfHeaders(headers)},"body":${JSON.stringify(body.toString('utf8'))}}`;
      return new ScriptCall(scenario, i, request, req, url, method, segments, query, body, proxyTarget);
    }
  }
  return fromExamples(scenario, scenario?.autoAll ?? false, req, url, method, segments, query, body, proxyTarget);
}

// A handler call, run with the others of its turn (runScripts).
class ScriptCall {
  constructor(scenario, index, request, req, url, method, segments, query, body, proxyTarget) {
    this.scenario = scenario;
    this.index = index;
    this.request = request;
    this.req = req;
    this.url = url;
    this.method = method;
    this.segments = segments;
    this.query = query;
    this.body = body;
    this.proxyTarget = proxyTarget;
    this.onAnswer = null; // what the request does with the answer (serve)
  }

  // The answer, or a promise of it when the handler left it to the examples.
  run() {
    const { scenario, method, url } = this;
    try {
      enter(`${method} ${url.pathname}`);
      let out;
      try {
        out = readAnswer(scenario.guest.handle(this.index, this.request, String(this.req.headers['x-mock-session'] ?? '')));
      } finally {
        leave();
        handOverIfLong();
      }
      if (!out.auto) return { status: out.status || 200, headers: out.headers ?? {}, body: out.body ?? '' };
    } catch (e) {
      emit({ ev: 'script-error', scenario: scenario.name, method, path: url.pathname, message: e.message });
      return {
        status: 500,
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ error: 'script-error', message: e.message }),
      };
    }
    return fromExamples(scenario, true, this.req, url, method, this.segments, this.query, this.body, this.proxyTarget);
  }
}

// The handler calls of this turn. The engine's code and memory are large
// beside a small handler: called one after another they stay in the
// processor's caches, where a call between two requests' worth of other
// work finds them gone (about twice the time a call).
let scriptCalls = [];

function deferScript(call) {
  scriptCalls.push(call);
  queueFlush();
}

// Runs the handler calls waiting, in the order their requests came, each
// request then going on with its answer.
function runScripts() {
  while (scriptCalls.length > 0) {
    const calls = scriptCalls;
    scriptCalls = [];
    for (const call of calls) call.onAnswer(call.run());
  }
}

// The example a request gets (`autoWanted`: the scenario or its handler asked
// for examples), or else the proxy's answer or a 404.
function fromExamples(scenario, autoWanted, req, url, method, segments, query, body, proxyTarget) {
  const headers = req.headers;
  let ex = null;
  if (scenario && (autoWanted || headers['x-mock-response-name'] || headers['x-mock-response-code'])) {
    let tied = null;
    ex = chooseExample(scenario.examples, method, segments, query, headers, (group) => {
      tied = group;
      return null;
    });
    if (tied) ex = pickByMode(tied, `${method} ${url.pathname}`);
    if (ex && typeof ex.then === 'function') return ex.then((picked) => fromExample(req, body, url, method, proxyTarget, picked));
  }
  return fromExample(req, body, url, method, proxyTarget, ex);
}

// The answer of the example the request matched, or else of the proxy or a 404.
function fromExample(req, body, url, method, proxyTarget, ex) {
  if (ex) return { status: ex.status, headers: { ...ex.headers }, body: ex.body, matchedExample: ex.name };
  if (proxyTarget !== null) return proxyTo(proxyTarget, req, body).then(proxied);
  return {
    status: 404,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ error: 'No route or example matched', method, path: url.pathname }),
  };
}

// The logged part of a body (a Buffer or a text).
function cut(body) {
  if (typeof body === 'string') {
    // A text of up to BODY_LIMIT / 3 characters is at most BODY_LIMIT bytes.
    if (body.length <= BODY_LIMIT / 3 || Buffer.byteLength(body) <= BODY_LIMIT) return { text: body, truncated: false };
    body = Buffer.from(body);
  }
  if (body.length <= BODY_LIMIT) return { text: body.toString('utf8'), truncated: false };
  return { text: body.subarray(0, BODY_LIMIT).toString('utf8'), truncated: true };
}

// Waits `ms` or longer. A timer counts from the time the event loop read at
// the start of its turn, and a turn that ran a script has lasted a while by
// then, so one timer alone can end early.
async function sleep(ms) {
  const until = performance.now() + ms;
  for (let left = ms; left > 0; left = until - performance.now()) await new Promise((r) => setTimeout(r, Math.ceil(left)));
}

// Throws what writeHead would throw for these headers, before anything is logged.
function checkHeaders(headers) {
  for (const name of Object.keys(headers)) {
    http.validateHeaderName(name);
    http.validateHeaderValue(name, headers[name]);
  }
}

// As checkHeaders, once for a frozen headers object handed out again (readAnswer).
const checked = new WeakSet();
function checkHeadersOnce(headers) {
  if (checked.has(headers)) return;
  checkHeaders(headers);
  if (reused(headers)) checked.add(headers);
}

const QUIET = '{"delayed":false,"injected":false,"rateLimited":false,"proxied":false,"dropped":false}';
const overlayText = (o) => (o.delayed || o.injected || o.rateLimited || o.proxied || o.dropped ? JSON.stringify(o) : QUIET);

let scenarioOf = null;
let scenarioJson = 'null';
function scenarioText() {
  const scenario = mock.scenario;
  if (scenario !== scenarioOf) {
    scenarioOf = scenario;
    scenarioJson = JSON.stringify(scenario?.name ?? null);
  }
  return scenarioJson;
}

// Serves one request: a promise while it waits for something (the rate
// limit, a proxy, a delay), else nothing. The usual answer, known at once,
// is sent and logged within this call, with no promise made for it: on the
// static route a promise and its turn cost as much as a tenth of the request.
function serve(req, res, body) {
  const started = performance.now();
  const timestamp = timestampNow();
  const url = readTarget(req.url);
  const overlay = { delayed: false, injected: false, rateLimited: false, proxied: false, dropped: false };
  const config = mock.config;
  const cors = config.cors === true;
  const go = (result) => answered(req, res, body, started, timestamp, url, overlay, cors, result);
  const fail = (e) => failed(res, e);
  if (cors && req.method === 'OPTIONS' && req.headers['access-control-request-method']) return go({ status: 204, headers: {}, body: '' });
  if (config.rateLimit) {
    return rateLimited().then((limited) => {
      if (!limited) return overlaid(req, url, body, config, overlay, go, fail);
      overlay.rateLimited = true;
      return go({
        status: 429,
        headers: { 'content-type': 'application/json', 'retry-after': '1' },
        body: '{"error":"rate limit exceeded"}',
      });
    });
  }
  return overlaid(req, url, body, config, overlay, go, fail);
}

// The request past the rate limit: dropped, answered with an injected error,
// or answered by the mock (now, once the turn's handlers ran, or later).
function overlaid(req, url, body, config, overlay, go, fail) {
  if (config.chaos && num(config.chaos.dropRate, 0) > 0 && Math.random() < config.chaos.dropRate) {
    overlay.dropped = true;
    return go(null);
  }
  if (num(config.errorRate, 0) > 0 && Math.random() < config.errorRate) {
    overlay.injected = true;
    const status = Number.isInteger(config.errorStatus) && config.errorStatus >= 100 && config.errorStatus <= 599 ? config.errorStatus : 500;
    return go({ status, headers: { 'content-type': 'application/json' }, body: '{"error":"injected error"}' });
  }
  const result = answer(req, url, url.query, body);
  if (result instanceof ScriptCall) {
    // Called from the turn's flush, which nothing here may break off.
    result.onAnswer = (got) => {
      try {
        const out = typeof got.then === 'function' ? got.then(go) : go(got);
        if (out !== undefined) out.catch(fail);
      } catch (e) {
        fail(e);
      }
    };
    deferScript(result);
    return undefined;
  }
  if (typeof result.then === 'function') return result.then(go);
  return go(result);
}

// Sends the answer (null: drop the connection) and logs the request, after
// the configured delay if any; a promise only then.
function answered(req, res, body, started, timestamp, url, overlay, cors, result) {
  if (result?.proxied) overlay.proxied = true;
  const wait = result ? delayFor(overlay) : 0;
  if (wait > 0) return sleep(wait).then(() => sendAndLog(req, res, body, started, timestamp, url, overlay, cors, result));
  return sendAndLog(req, res, body, started, timestamp, url, overlay, cors, result);
}

function sendAndLog(req, res, body, started, timestamp, url, overlay, cors, result) {
  const query = url.query;
  let status = 0;
  let headers = {};
  // A text body stays a text: the answer then leaves in one write with its head.
  let payload = '';
  if (result) {
    status = result.status >= 100 && result.status <= 599 ? result.status : 500;
    // Nothing writes to the answer's headers after this: without CORS they go as they are.
    headers = !cors && reused(result.headers) ? result.headers : Object.assign({ ...result.headers }, cors ? corsHeaders(req) : {});
    payload = Buffer.isBuffer(result.body) ? result.body : String(result.body ?? '');
    try {
      checkHeadersOnce(headers);
    } catch (e) {
      // A header value the script made up that HTTP cannot carry.
      emit({ ev: 'script-error', scenario: mock.scenario?.name ?? '', message: `bad response: ${e.message}` });
      status = 500;
      headers = { 'content-type': 'text/plain' };
      payload = 'bad response from the mock script';
    }
    send(res, status, headers, payload);
  } else {
    send(null, req.socket);
  }
  const reqBody = cut(body);
  const resBody = cut(payload);
  // The text JSON.stringify makes of the entry, key for key, made by hand:
  // the generic walk over the entry cost about twice as much. The method is a
  // token and the timestamp an ISO date, neither with anything to escape.
  const j = JSON.stringify;
  queue(
    `{"ev":"log","entry":{"timestamp":"${timestamp}","method":"${req.method}","path":${pathText(url)},"query":${queryText(query)},` +
      `"status":${status},"durationMs":${Math.round((performance.now() - started) * 100) / 100},` +
      `"scenario":${scenarioText()},"matchedExample":${j(result?.matchedExample ?? null)},"overlay":${overlayText(overlay)},` +
      `"requestHeaders":${jsonOfHeaders(req.headers)},"requestBody":${j(reqBody.text)},"responseHeaders":${jsonOfHeaders(headers)},` +
      (result ? `"responseBody":${j(resBody.text)},` : '') +
      `"truncated":${reqBody.truncated || resBody.truncated}}}\n`,
  );
}

function failed(res, e) {
  emit({ ev: 'fatal', message: `request failed: ${e && e.stack ? e.stack : e}` });
  if (!res.headersSent) send(res, 500, {}, '');
}

function onRequest(req, res, body) {
  try {
    const out = serve(req, res, body);
    if (out !== undefined) out.catch((e) => failed(res, e));
  } catch (e) {
    failed(res, e);
  }
}

// Node's server, for the connections the plain listener hands over (plain_http.cjs).
const nodeServer = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => onRequest(req, res, Buffer.concat(chunks)));
});
nodeServer.keepAliveTimeout = 65_000;
const server = createPlainServer(nodeServer, onRequest);

function listen(target) {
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
    if (typeof target === 'number') server.listen(target, HOST);
    else server.listen(target);
  });
}

// Binds the asked port, or any free one when it is taken or refused.
async function bind(port) {
  let got;
  try {
    got = await listen(port);
  } catch (e) {
    if (e.code !== 'EADDRINUSE' && e.code !== 'EACCES') throw e;
    got = await listen(0);
  }
  return { port: got, fd: server._handle.fd };
}

// Resolves once the event loop has polled since now: a descriptor handed to
// the loop is registered only at the start of its next poll, and a thread
// that parks before that would register it while being ended, after another
// thread's end has closed it.
const polled = () => new Promise((resolve) => setImmediate(() => setImmediate(resolve)));

async function command(msg) {
  switch (msg.what) {
    case 'load':
      return applyLoad(msg.load);
    case 'config':
      mock.config = msg.config;
      return null;
    case 'bind': {
      const bound = await bind(msg.port);
      await polled();
      return bound;
    }
    case 'share':
      // The bound socket of the first thread: accepting from it here too
      // spreads the connections over the threads.
      await listen({ fd: msg.fd });
      await polled();
      return null;
    default:
      return null;
  }
}

// The listening socket is one descriptor for all serving threads, and a
// thread that ends closes it under the others, which the event loop does not
// survive. So a thread never ends on its own: asked to stop, or failing, it
// tells the main thread and waits to be ended with the whole process.
function park() {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
}

process.on('uncaughtException', (e) => {
  parentPort.postMessage({ t: 'crashed', message: e && e.stack ? e.stack : String(e) });
  park();
});

parentPort.on('message', (msg) => {
  if (msg.t === 'park') {
    parentPort.postMessage({ t: 'parked' });
    park();
  } else if (msg.t === 'answer') {
    const resolve = asked.get(msg.id);
    asked.delete(msg.id);
    resolve?.(msg.value);
  } else if (msg.t === 'command') {
    command(msg).then(
      (value) => parentPort.postMessage({ t: 'done', id: msg.id, value }),
      (e) => parentPort.postMessage({ t: 'done', id: msg.id, error: e && e.message ? e.message : String(e), code: e?.code }),
    );
  }
});
