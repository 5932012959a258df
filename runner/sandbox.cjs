'use strict';
// Scenario scripts are other people's synced code. They run inside QuickJS
// compiled to WebAssembly: the guest's only reach outside its own heap is the
// handful of host functions installed below (state, console, the route list),
// so it has no file system, network, processes or environment to touch. Each
// call runs under a deadline (interrupt handler) and the runtime has a memory
// ceiling; a guest that hits either is thrown away and built again.
const { newQuickJSWASMModuleFromVariant } = require('quickjs-emscripten-core');
const releaseSync = require('@jitl/quickjs-wasmfile-release-sync');

const LIMITS = { timeMs: 1000, memoryBytes: 64 * 1024 * 1024, stackBytes: 1024 * 1024 };

let modulePromise = null;
function loadEngine() {
  modulePromise ??= newQuickJSWASMModuleFromVariant(releaseSync);
  return modulePromise;
}

// Guest-side prelude: the script interface lives inside the guest, so handler
// objects never cross the boundary; only JSON texts do.
const PRELUDE = `
'use strict';
(() => {
  const host = globalThis.__host;
  delete globalThis.__host;
  const routes = [];
  let autoAll = false;
  const fmt = (a) => a.map((v) => typeof v === 'string' ? v : (() => { try { return JSON.stringify(v); } catch { return String(v); } })()).join(' ');
  globalThis.console = {
    log: (...a) => host.console('log', fmt(a)),
    info: (...a) => host.console('info', fmt(a)),
    warn: (...a) => host.console('warn', fmt(a)),
    error: (...a) => host.console('error', fmt(a)),
    debug: (...a) => host.console('debug', fmt(a)),
  };
  const state = {
    get: (key) => { const t = host.stateGet(String(key)); return t === undefined ? undefined : JSON.parse(t); },
    set: (key, value) => { host.stateSet(String(key), JSON.stringify(value === undefined ? null : value)); },
    delete: (key) => { host.stateDelete(String(key)); },
  };
  let current = null;
  globalThis.brevane = Object.freeze({
    mock: Object.freeze({
      on(method, path, handler) {
        if (typeof handler !== 'function') throw new TypeError('brevane.mock.on needs a handler function');
        routes.push({ method: String(method).toUpperCase(), path: String(path), handler });
      },
      auto() {
        if (current) current.auto = true; else autoAll = true;
      },
    }),
    state: Object.freeze(state),
    variables: Object.freeze(JSON.parse(host.variables)),
  });
  // The answer as one text: status, auto (1 or 0) and the headers as JSON, a
  // line each, then the body as it stands (no second escaping of a JSON body).
  // The engine hands a text over up to its first NUL character, so a body
  // holding one goes as JSON, marked by a "j" after the auto digit.
  // The headers' JSON; the engine's JSON.stringify costs as much as a small
  // handler, so the headers most answers have (none, or res.json's own) are
  // known texts: the same JSON.stringify would make of them.
  const headersText = (h) => {
    if (h !== null && typeof h === 'object' && !Array.isArray(h) && h.toJSON === undefined) {
      const keys = Object.keys(h);
      if (keys.length === 0) return '{}';
      if (keys.length === 1 && keys[0] === 'content-type' && h['content-type'] === 'application/json') return '{"content-type":"application/json"}';
    }
    return JSON.stringify(h);
  };
  const finish = (res) => {
    const body = res.body;
    const text = body === undefined || body === null ? '' : String(body);
    const head = res.statusCode + '\\n' + (res.auto ? 1 : 0);
    if (text.indexOf('\\0') >= 0) return head + 'j\\n' + headersText(res.headers) + '\\n' + JSON.stringify(text);
    return head + '\\n' + headersText(res.headers) + '\\n' + text;
  };
  globalThis.__routes = () => JSON.stringify({ routes: routes.map((r) => [r.method, r.path]), auto: autoAll });
  // The answer's methods, shared by every answer rather than made for each.
  const answer = {
    status(code) { this.statusCode = Number(code) | 0; return this; },
    set(name, value) {
      if (typeof name === 'object' && name) { for (const k of Object.keys(name)) this.headers[String(k).toLowerCase()] = String(name[k]); }
      else this.headers[String(name).toLowerCase()] = String(value);
      return this;
    },
    json(value) { if (!('content-type' in this.headers)) this.headers['content-type'] = 'application/json'; this.body = JSON.stringify(value === undefined ? null : value); return this; },
    send(value) {
      if (value !== null && typeof value === 'object') return this.json(value);
      this.body = value === undefined ? '' : String(value); return this;
    },
  };
  function Answer() { this.statusCode = 200; this.headers = {}; this.body = undefined; this.auto = false; }
  Answer.prototype = answer;
  globalThis.__dispatch = (index, reqText) => {
    const res = new Answer();
    current = res;
    let out;
    try { out = routes[index].handler(JSON.parse(reqText), res); } catch (e) { current = null; throw e; }
    if (out && typeof out.then === 'function') return out.then(() => { current = null; return finish(res); }, (e) => { current = null; throw e; });
    current = null;
    return finish(res);
  };
})();
`;

class ScriptError extends Error {}

function errorText(ctx, handle) {
  const v = ctx.dump(handle);
  if (v && typeof v === 'object') {
    const msg = v.message ?? JSON.stringify(v);
    return v.name && v.name !== 'Error' ? `${v.name}: ${msg}` : String(msg);
  }
  return String(v);
}

const encoder = new TextEncoder();
const LARGE_REQUEST_BYTES = 1024 * 1024;

// The guest's __dispatch as every request calls it, through the engine's own
// entry points: the wrapper's handles, scopes and buffers made and freed for
// each call cost about as much as a small handler itself. The request text
// goes through one buffer of the engine's memory kept for the purpose, the
// route's index is a number made once, and the answer text is read straight
// from the engine's memory.
class DispatchCall {
  constructor(ctx, fn, routeCount) {
    this.ctx = ctx;
    this.m = ctx.module;
    this.ptr = ctx.ctx.value;
    this.fn = fn;
    this.undefinedPtr = ctx.undefined.value;
    this.indexes = Array.from({ length: routeCount }, (_, i) => ctx.newNumber(i));
    // Two argument pointers, then the request text.
    this.size = 4096;
    this.buffer = this.m._malloc(this.size);
    if (!this.buffer) throw new ScriptError('the script engine is out of memory');
  }

  shrink() {
    this.m._free(this.buffer);
    this.size = 4096;
    this.buffer = this.m._malloc(this.size);
    this.argv = null;
    if (!this.buffer) this.size = 0;
  }

  dispose() {
    for (const h of this.indexes) h.dispose();
    this.fn.dispose();
    this.m._free(this.buffer);
  }

  // A text answer, or the handle of what else __dispatch answered (a promise).
  call(index, text) {
    const m = this.m;
    // At most 3 bytes per UTF-16 unit, and the NUL after them.
    const need = 8 + text.length * 3 + 1;
    if (need > this.size) {
      m._free(this.buffer);
      this.size = Math.max(need, this.size * 2);
      this.buffer = m._malloc(this.size);
      this.argv = null;
      if (!this.buffer) {
        this.size = 0;
        throw new ScriptError('the script engine is out of memory');
      }
    }
    const at = this.buffer + 8;
    let heap = m.HEAPU8;
    const { written } = encoder.encodeInto(text, heap.subarray(at, this.buffer + this.size - 1));
    heap[at + written] = 0;
    const ctx = this.ptr;
    const str = m._QTS_NewString(ctx, at);
    heap = m.HEAPU8; // the engine's memory may have grown
    if (this.argv?.buffer !== heap.buffer) this.argv = new Uint32Array(heap.buffer, this.buffer, 2);
    const argv = this.argv;
    argv[0] = this.indexes[index].value;
    argv[1] = str;
    const result = m._QTS_Call(ctx, this.fn.value, this.undefinedPtr, 2, this.buffer);
    m._QTS_FreeValuePointer(ctx, str);
    // The text of a large request is not kept in the engine's memory for good.
    if (this.size > LARGE_REQUEST_BYTES) this.shrink();
    const error = m._QTS_ResolveException(ctx, result);
    if (error) {
      m._QTS_FreeValuePointer(ctx, result);
      const handle = this.ctx.memory.heapValueHandle(error);
      const message = errorText(this.ctx, handle);
      handle.dispose();
      throw new ScriptError(message);
    }
    if (m._QTS_PromiseState(ctx, result) >= 0) return this.ctx.memory.heapValueHandle(result);
    const chars = m._QTS_GetString(ctx, result);
    heap = m.HEAPU8;
    const end = heap.indexOf(0, chars);
    const out = Buffer.from(heap.buffer, chars, end - chars).toString('utf8');
    m._QTS_FreeCString(ctx, chars);
    m._QTS_FreeValuePointer(ctx, result);
    return out;
  }
}

// One guest per scenario script. `hooks` gives it state and console.
class Guest {
  constructor(engine, script, variables, hooks) {
    this.engine = engine;
    this.script = script;
    this.variables = variables;
    this.hooks = hooks;
    this.session = '';
    this.build();
  }

  build() {
    const rt = this.engine.newRuntime();
    rt.setMemoryLimit(LIMITS.memoryBytes);
    rt.setMaxStackSize(LIMITS.stackBytes);
    this.deadline = Infinity;
    rt.setInterruptHandler(() => Date.now() > this.deadline);
    const ctx = rt.newContext();
    this.rt = rt;
    this.ctx = ctx;
    const host = ctx.newObject();
    // A host function answers a guest handle or nothing at all.
    const fn = (name, body) => {
      const f = ctx.newFunction(name, (...args) => {
        const out = body(...args.map((a) => ctx.getString(a)));
        return out !== null && typeof out === 'object' ? out : undefined;
      });
      ctx.setProp(host, name, f);
      f.dispose();
    };
    fn('console', (level, text) => this.hooks.console(level, text));
    fn('stateGet', (key) => {
      const v = this.hooks.stateGet(this.session, key);
      return v === undefined ? undefined : ctx.newString(v);
    });
    fn('stateSet', (key, text) => this.hooks.stateSet(this.session, key, text));
    fn('stateDelete', (key) => this.hooks.stateDelete(this.session, key));
    const vars = ctx.newString(JSON.stringify(this.variables ?? {}));
    ctx.setProp(host, 'variables', vars);
    vars.dispose();
    ctx.setProp(ctx.global, '__host', host);
    host.dispose();
    this.run(() => ctx.evalCode(PRELUDE, 'prelude.js'));
    this.run(() => ctx.evalCode(this.script, 'scenario.js'));
    const listed = JSON.parse(this.call('__routes', []));
    this.routes = listed.routes;
    this.autoAll = listed.auto;
    this.dispatch = new DispatchCall(ctx, ctx.getProp(ctx.global, '__dispatch'), this.routes.length);
  }

  dispose() {
    try {
      this.dispatch?.dispose();
      this.dispatch = null;
      this.ctx.dispose();
      this.rt.dispose();
    } catch {
      // A guest that ran out of memory can leave handles behind; its heap goes with the runtime.
    }
  }

  // Runs one evaluation under the deadline, settling a promise it returns.
  run(evaluate) {
    this.deadline = Date.now() + LIMITS.timeMs;
    try {
      const result = evaluate();
      if (result.error) {
        const text = errorText(this.ctx, result.error);
        result.error.dispose();
        throw new ScriptError(text);
      }
      return this.settle(result.value);
    } catch (e) {
      if (e instanceof ScriptError) throw e;
      throw new ScriptError(e && e.message ? e.message : String(e));
    } finally {
      this.deadline = Infinity;
    }
  }

  // The text a result handle settles to (running the guest's pending jobs
  // while it is a promise), or undefined when it is no text; disposes it.
  settle(handle) {
    const ctx = this.ctx;
    if (ctx.typeof(handle) === 'object') {
      let s = ctx.getPromiseState(handle);
      if (!s.notAPromise) {
        while (s.type === 'pending') {
          const jobs = this.rt.executePendingJobs();
          if (jobs.error) {
            const text = errorText(ctx, jobs.error);
            jobs.error.dispose();
            handle.dispose();
            throw new ScriptError(text);
          }
          s = ctx.getPromiseState(handle);
          if (s.type === 'pending' && jobs.value === 0) {
            handle.dispose();
            throw new ScriptError('the handler returned a promise that never settled');
          }
        }
        handle.dispose();
        if (s.type === 'rejected') {
          const text = errorText(ctx, s.error);
          s.error.dispose();
          throw new ScriptError(text);
        }
        handle = s.value;
      }
    }
    const out = ctx.typeof(handle) === 'string' ? ctx.getString(handle) : undefined;
    handle.dispose();
    return out;
  }

  call(name, args) {
    const ctx = this.ctx;
    return this.run(() => {
      const f = ctx.getProp(ctx.global, name);
      const handles = args.map((a) => (typeof a === 'number' ? ctx.newNumber(a) : ctx.newString(a)));
      try {
        return ctx.callFunction(f, ctx.undefined, ...handles);
      } finally {
        f.dispose();
        for (const h of handles) h.dispose();
      }
    });
  }

  // Runs route `index` for one request given as JSON text; answers the JSON
  // text of {status, headers, body, auto}. A failure throws ScriptError and
  // leaves a fresh guest behind.
  handle(index, requestText, session) {
    this.session = session;
    this.deadline = Date.now() + LIMITS.timeMs;
    try {
      const out = this.dispatch.call(index, requestText);
      return typeof out === 'string' ? out : this.settle(out);
    } catch (e) {
      this.deadline = Infinity;
      if (!(e instanceof ScriptError)) e = new ScriptError(e && e.message ? e.message : String(e));
      // After an interrupt or out-of-memory the guest's heap is not trusted.
      this.dispose();
      try {
        this.build();
      } catch {
        this.routes = [];
      }
      throw e;
    } finally {
      this.deadline = Infinity;
    }
  }
}

// The headers of the last answer read, as text and frozen object: a route
// answers with the same headers again and again, read once for them all.
let lastHeadersText = null;
let lastHeaders = null;

// The answer text of a handler (see the prelude's finish) as {status, headers, body, auto}.
// The headers are frozen, handed out again for an answer with the same ones.
function readAnswer(text) {
  if (typeof text !== 'string') throw new ScriptError('the script engine gave no answer');
  const a = text.indexOf('\n');
  const b = text.indexOf('\n', a + 1);
  const c = text.indexOf('\n', b + 1);
  if (a < 0 || b < 0 || c < 0) throw new ScriptError('the script engine gave no answer');
  const body = text.slice(c + 1);
  const headersText = text.slice(b + 1, c);
  if (headersText !== lastHeadersText) {
    lastHeaders = Object.freeze(JSON.parse(headersText));
    lastHeadersText = headersText;
  }
  return {
    status: Number(text.slice(0, a)),
    auto: text.charCodeAt(a + 1) === 49, // "1"
    headers: lastHeaders,
    body: b - a === 3 ? JSON.parse(body) : body, // "0j" or "1j": a body that went as JSON
  };
}

module.exports = { loadEngine, Guest, ScriptError, LIMITS, readAnswer };
