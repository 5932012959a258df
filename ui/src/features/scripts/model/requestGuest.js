/* global host, sendLog */
// The script object of request scripts as the engine runs it (the tail of the
// guest; the helpers' head, with `host` and `sendLog`, comes before it). The
// job arrives as text, the script's own function is built from text inside the
// engine, and the outcome goes back as text through host.done.
const job = JSON.parse(host.call('job', ''));
const failures = [];
const fail = (text) => {
  failures.push(text);
  throw new Error(text);
};
const hasOwn = (o, n) => Object.prototype.hasOwnProperty.call(o, n);

// A member the script object does not have must not read as undefined: a
// check written against another workbench's API (to.be.true, pm.globals)
// would then pass without checking anything. Every object of the script
// object answers its own members and fails, naming the member, on any other.
// `then` and `toJSON` stay unanswered so that awaiting or logging an
// assertion object keeps working.
const UNANSWERED = new Set(['then', 'toJSON']);
const guarded = (target, path, textOf) =>
  new Proxy(target, {
    get(t, key, receiver) {
      if (typeof key === 'symbol' || key in t) return Reflect.get(t, key, receiver);
      if (UNANSWERED.has(key)) return undefined;
      return fail(textOf(path ? `${path}.${key}` : key));
    },
  });
const assertion = (target, path) => guarded(target, path, (p) => `unsupported assertion '${p}'`);
const member = (target, path) => guarded(target, path, (p) => `unsupported script member '${p}'`);
// An assertion answers an object without members, so that a chain going on
// past it (.and.to...) fails too.
const leaves = (fns, path) => {
  const out = {};
  for (const [name, fn] of Object.entries(fns)) {
    out[name] = function (...args) {
      fn.apply(this, args);
      return assertion({}, `${path ? `${path}.` : ''}${name}()`);
    };
  }
  return out;
};
// HTTP header names are case-insensitive, so every lookup a script makes
// finds a header under any case: the name as stored when one is, else the
// first stored name equal to it in lower case.
const headerKey = (headers, name) => {
  if (typeof name !== 'string' || hasOwn(headers, name)) return name;
  const lower = name.toLowerCase();
  for (const k of Object.keys(headers)) if (k.toLowerCase() === lower) return k;
  return name;
};
// Header objects are plain name-to-value maps, so an unknown name reads as
// undefined; only the method names of other workbenches' header lists fail,
// and only while no header of that name exists. A header set under another
// case replaces the one stored, so that a request never carries it twice.
const HEADER_LIST_METHODS = new Set(job.headerListMethods || []);
const headerMap = (target, path) =>
  new Proxy(target, {
    get(t, key, receiver) {
      if (typeof key !== 'string') return Reflect.get(t, key, receiver);
      const k = headerKey(t, key);
      if (HEADER_LIST_METHODS.has(key) && !hasOwn(t, k)) fail(`unsupported script member '${path}.${key}'`);
      return hasOwn(t, k) ? t[k] : Reflect.get(t, key, receiver);
    },
    has: (t, key) => Reflect.has(t, headerKey(t, key)),
    set(t, key, value) {
      const k = headerKey(t, key);
      if (k !== key) delete t[k];
      t[key] = value;
      return true;
    },
    deleteProperty: (t, key) => delete t[headerKey(t, key)],
  });
// Names other workbenches give their scripts beside the script object.
for (const name of job.unsupportedGlobals || []) {
  Object.defineProperty(globalThis, name, {
    configurable: true,
    get: () => fail(`unsupported script member '${name}'`),
    set: () => {
      fail(`unsupported script member '${name}'`);
    },
  });
}
const asObject = (v) => (v !== null && typeof v === 'object' ? { ...v } : {});
const log = (level, ...values) => sendLog(level, values);
const callContext = (op, args) =>
  new Promise((resolve, reject) => host.callAsync('context', JSON.stringify({ op, args }), (text) => resolve(text === '' ? undefined : JSON.parse(text)), (e) => reject(new Error(e))));

function fallbackContext() {
  const unavailable = (member) => {
    const text = `brevane.${member} is not available outside of a script context (ctx was not provided).`;
    log('warn', text);
    return new Error(text);
  };
  const reader = { get: () => undefined, has: () => false };
  return {
    variables: { ...reader, toObject: () => ({}) },
    environment: {
      id: '',
      name: '',
      ...reader,
      set: () => {
        throw unavailable('environment.set');
      },
      unset: () => {
        throw unavailable('environment.unset');
      },
    },
    collectionVariables: {
      ...reader,
      set: () => {
        throw unavailable('collectionVariables.set');
      },
    },
    sendRequest: () => Promise.reject(unavailable('sendRequest')),
  };
}

// Requests a script sends and has not awaited: the run waits for them (and
// for their callbacks) before it ends, so a callback's variable writes count.
const outstanding = [];

// Answers of sendRequest as scripts expect them: json() and text() on top of
// the plain answer, and code as another name for the status.
const scriptResponse = (answer) => {
  const r = answer && typeof answer === 'object' ? { ...answer } : {};
  const body = r.body == null ? '' : String(r.body);
  if (r.code === undefined) r.code = r.status;
  if (r.responseTime === undefined) r.responseTime = r.elapsed_ms;
  if (r.text === undefined) r.text = () => body;
  if (r.json === undefined) {
    r.json = () => {
      try {
        return JSON.parse(body);
      } catch {
        return undefined;
      }
    };
  }
  return r;
};

function givenContext(ctx) {
  // The run's variables and the environment's and collection's own values,
  // each read back at once after a script writes it: an environment value
  // wins over a collection value in the run's variables, as it does when the
  // request is resolved.
  const vars = { ...ctx.variables };
  const env = { ...ctx.environment.values };
  const col = { ...ctx.collectionVariables };
  const hasEnvironment = !!ctx.environment.id;
  const readerOf = (map) => ({
    get: (n) => (hasOwn(map, n) ? map[n] : undefined),
    has: (n) => hasOwn(map, n),
    toObject: () => ({ ...map }),
  });
  const asText = (v) => (v === null || v === undefined ? '' : String(v));
  return {
    variables: readerOf(vars),
    environment: {
      id: ctx.environment.id,
      name: ctx.environment.name,
      ...readerOf(env),
      set: (n, v) => {
        if (hasEnvironment) {
          env[String(n)] = asText(v);
          vars[String(n)] = asText(v);
        }
        void callContext('environment.set', [n, v]).catch(() => {});
      },
      unset: (n) => {
        if (hasEnvironment) {
          delete env[String(n)];
          if (hasOwn(col, String(n))) vars[String(n)] = col[String(n)];
          else delete vars[String(n)];
        }
        void callContext('environment.unset', [n]).catch(() => {});
      },
    },
    collectionVariables: {
      ...readerOf(col),
      set: (n, v) => {
        if (ctx.hasCollection) {
          col[String(n)] = asText(v);
          if (!hasOwn(env, String(n))) vars[String(n)] = asText(v);
        }
        void callContext('collectionVariables.set', [n, v]).catch(() => {});
      },
    },
    sendRequest: (req, callback) => {
      const sent = callContext('sendRequest', [req]).then(scriptResponse);
      if (typeof callback !== 'function') {
        outstanding.push(
          sent.then(
            () => {},
            () => {},
          ),
        );
        return sent;
      }
      const done = sent.then(
        (res) => callback(null, res),
        (err) => callback(err, undefined),
      );
      outstanding.push(done);
      return done;
    },
  };
}

const brevane = { ...(job.context ? givenContext(job.context) : fallbackContext()) };
for (const name of ['variables', 'environment', 'collectionVariables']) brevane[name] = member(brevane[name], `brevane.${name}`);
const global = job.kind === 'global' ? {} : { ...(job.global || {}) };
const tests = [];

const req = job.request || { method: '', url: '', headers: {} };
const reqState = { method: String(req.method), url: String(req.url), headers: asObject(req.headers), body: req.body };
const sentHeaders = req.headers || {};
if (job.kind === 'pre') {
  let headers = headerMap(reqState.headers, 'brevane.request.headers');
  brevane.request = member(
    {
      get url() {
        return reqState.url;
      },
      set url(v) {
        reqState.url = String(v);
      },
      get method() {
        return reqState.method;
      },
      set method(v) {
        reqState.method = String(v);
      },
      get headers() {
        return headers;
      },
      set headers(v) {
        reqState.headers = asObject(v);
        headers = headerMap(reqState.headers, 'brevane.request.headers');
      },
      get body() {
        return reqState.body;
      },
      set body(v) {
        reqState.body = v;
      },
    },
    'brevane.request',
  );
} else if (job.kind === 'post') {
  const frozen = { method: reqState.method, url: reqState.url, body: reqState.body };
  const headers = headerMap(sentHeaders, 'brevane.request.headers');
  brevane.request = member(
    {
      get url() {
        return frozen.url;
      },
      set url(_v) {},
      get method() {
        return frozen.method;
      },
      set method(_v) {},
      get headers() {
        return headers;
      },
      set headers(_v) {},
      get body() {
        return frozen.body;
      },
      set body(_v) {},
    },
    'brevane.request',
  );
}

// Header checks made with to.have.header(name) alone: each is settled when
// its test (or the script body) ends, unless .that() took it over.
let headerChecks = [];
const settleHeaderChecks = () => {
  const open = headerChecks.filter((c) => !c.taken);
  headerChecks = [];
  for (const c of open) c.run();
};

// The status check compares type and value; when the two look alike, the
// message says which is a number and which a text.
const kindOf = (v) => (typeof v === 'number' ? 'a number' : typeof v === 'string' ? 'a text' : v === null ? 'null' : `a ${typeof v}`);
const statusMismatch = (actual, code) =>
  String(actual) === String(code) && typeof actual !== typeof code
    ? `expected status ${String(actual)} (${kindOf(actual)}) to be ${typeof code === 'string' ? `'${code}'` : String(code)} (${kindOf(code)})`
    : `expected status ${String(actual)} to be ${String(code)}`;

let resState = null;
if (job.kind === 'post') {
  const r = job.response || { status: 0, headers: {}, body: '', elapsed_ms: 0 };
  const start = { status: r.status, body: String(r.body == null ? '' : r.body), elapsed: Number(r.elapsed_ms) };
  const sharedHeaders = asObject(r.headers);
  resState = { status: r.status, headers: sharedHeaders, body: start.body };
  const state = resState;
  let shownHeaders = headerMap(sharedHeaders, 'brevane.response.headers');
  const headerExists = (key, shown) => {
    if (!hasOwn(sharedHeaders, headerKey(sharedHeaders, key))) fail(`expected header '${shown}' to exist`);
  };
  const to = assertion(
    {
      have: assertion(
        {
          ...leaves(
            {
              status: (code) => {
                if (start.status !== code) fail(statusMismatch(start.status, code));
              },
            },
            'to.have',
          ),
          header: function (name) {
            // A second argument would be another workbench's value check, which this one does not make.
            if (arguments.length > 1) fail("unsupported assertion 'to.have.header(name, value)'");
            const check = { taken: false, run: () => headerExists(name, name) };
            headerChecks.push(check);
            return assertion(
              {
                that: (other) => {
                  check.taken = true;
                  const key = other !== undefined ? other : name;
                  headerExists(key, name != null ? name : other);
                  const value = String(sharedHeaders[headerKey(sharedHeaders, key)]);
                  return assertion(
                    {
                      to: assertion(
                        leaves(
                          {
                            include: (text) => {
                              if (!value.includes(String(text))) fail(`expected header to include '${String(text)}'`);
                            },
                          },
                          'to.have.header().that().to',
                        ),
                        'to.have.header().that().to',
                      ),
                    },
                    'to.have.header().that()',
                  );
                },
              },
              'to.have.header()',
            );
          },
        },
        'to.have',
      ),
      be: assertion(
        leaves(
          {
            below: (ms) => {
              if (!(start.elapsed < ms)) fail(`expected response time ${start.elapsed} to be below ${ms}`);
            },
            above: (ms) => {
              if (!(start.elapsed > ms)) fail(`expected response time ${start.elapsed} to be above ${ms}`);
            },
          },
          'to.be',
        ),
        'to.be',
      ),
      ...leaves(
        {
          include: (text) => {
            if (!start.body.includes(String(text))) fail(`expected body to include '${String(text)}'`);
          },
        },
        'to',
      ),
    },
    'to',
  );
  brevane.response = member(
    {
      get status() {
        return state.status;
      },
      set status(v) {
        state.status = Number(v);
      },
      get headers() {
        return shownHeaders;
      },
      set headers(v) {
        state.headers = asObject(v);
        shownHeaders = headerMap(state.headers, 'brevane.response.headers');
      },
      get body() {
        return state.body;
      },
      set body(v) {
        state.body = String(v);
      },
      get responseTime() {
        return start.elapsed;
      },
      set responseTime(_v) {},
      get elapsed_ms() {
        return start.elapsed;
      },
      set elapsed_ms(_v) {},
      get size() {
        return r.size;
      },
      set size(_v) {},
      // What scripts written for other workbenches read most: the status as
      // code, and the body as text or parsed.
      get code() {
        return state.status;
      },
      set code(_v) {},
      text: () => state.body,
      json: () => JSON.parse(state.body),
      to,
    },
    'brevane.response',
  );
  brevane.test = (name, fn) => {
    tests.push({ name, fn });
  };
  const TYPE_NAMES = ['number', 'string', 'object', 'array'];
  const expect = (value) => {
    const typeCheck = (type) => {
      const t = type.toLowerCase();
      if (!TYPE_NAMES.includes(t)) fail(`unsupported type name '${type}'`);
      const ok =
        t === 'number'
          ? typeof value === 'number'
          : t === 'string'
            ? typeof value === 'string'
            : t === 'object'
              ? typeof value === 'object' && value !== null
              : Array.isArray(value);
      if (!ok) fail(`expected ${String(value)} to be ${t === 'object' || t === 'array' ? 'an' : 'a'} ${t}`);
    };
    return assertion(
      {
        to: assertion(
          {
            be: assertion(
              leaves(
                {
                below: (n) => {
                  if (!(Number(value) < n)) fail(`expected ${String(value)} to be below ${n}`);
                },
                above: (n) => {
                  if (!(Number(value) > n)) fail(`expected ${String(value)} to be above ${n}`);
                },
                a: typeCheck,
                an: typeCheck,
                equal: (other) => {
                  if (value !== other) fail(`expected ${JSON.stringify(value)} to equal ${JSON.stringify(other)}`);
                },
                },
                'to.be',
              ),
              'to.be',
            ),
            have: assertion(
              {
                property: function (key) {
                  // A second argument would be another workbench's value check, which this one does not make.
                  if (arguments.length > 1) fail("unsupported assertion 'to.have.property(key, value)'");
                  if (!(key in value)) fail(`expected object to have property '${key}'`);
                  return expect(value[key]);
                },
                ...leaves(
                  {
                    status: (code) => {
                      const s = value == null ? undefined : value.status;
                      if (s !== code) fail(statusMismatch(s, code));
                    },
                  },
                  'to.have',
                ),
              },
              'to.have',
            ),
          },
          'to',
        ),
      },
      '',
    );
  };
  brevane.expect = expect;
}

const consoleObj = {
  log: (...v) => log('log', ...v),
  warn: (...v) => log('warn', ...v),
  error: (...v) => log('error', ...v),
  info: (...v) => log('info', ...v),
};

const outcomeOf = (failed) => {
  if (job.kind === 'global') return { global, failed };
  if (job.kind === 'pre') {
    return { global, failed, request: failed ? { ...req, headers: { ...req.headers } } : { ...reqState, headers: { ...reqState.headers } } };
  }
  return { global, failed };
};

const AsyncFunction = (async () => {}).constructor;
(async () => {
  let failed = false;
  try {
    const fn = new AsyncFunction('brevane', 'console', 'global', job.source);
    await fn(member(brevane, 'brevane'), consoleObj, global);
    while (outstanding.length) await outstanding.shift();
    settleHeaderChecks();
  } catch (err) {
    failed = true;
    log('error', job.errorPrefix, err);
  }
  const outcome = outcomeOf(failed);
  if (job.kind === 'post') {
    const results = [];
    for (let i = 0; i < tests.length; i++) {
      const t = tests[i];
      failures.length = 0;
      headerChecks = [];
      try {
        await t.fn();
        settleHeaderChecks();
        results.push(failures.length === 0 ? { name: t.name, passed: true } : { name: t.name, passed: false, error: failures[0] });
      } catch (err) {
        results.push({ name: t.name, passed: false, error: err instanceof Error ? err.message : String(err) });
      }
    }
    outcome.modifiedResponse = { status: resState.status, headers: { ...resState.headers }, body: resState.body };
    outcome.testResults = results;
    outcome.requestHeaders = { ...sentHeaders };
  }
  let text;
  try {
    text = JSON.stringify(outcome);
  } catch (err) {
    log('error', job.errorPrefix, err);
    text = JSON.stringify({ failed: true });
  }
  host.done(text);
})();
