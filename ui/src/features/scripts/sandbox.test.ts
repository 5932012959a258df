import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { runGlobalScript, runPostResponseScript, runPreRequestScript, setScriptEngine } from './sandbox';
import { inPageEngineForTests } from './model/inPageEngine';
import { rewritePmPrefix } from './model/rewrite';

// The script rules, run in the script engine on the test's own thread
// because test runners have no workers; the isolation of the real sandbox is
// tested in the browser (e2e).

beforeAll(() => setScriptEngine(inPageEngineForTests));
afterAll(() => setScriptEngine(null));

const req = () => ({ method: 'GET', url: 'http://h/a', headers: { 'X-A': '1' } as Record<string, string>, body: undefined });
const res = { status: 200, headers: { 'content-type': 'application/json' }, body: '{"id":7,"list":[]}', elapsed_ms: 42, size: 18 };

describe('rewriting pm. to brevane.', () => {
  it.each([
    ['pm.request.headers.x = 1', 'brevane.request.headers.x = 1'],
    ["const s = 'pm.keep'; pm.test", "const s = 'pm.keep'; brevane.test"],
    ['// pm.comment\npm.x /* pm.y */', '// pm.comment\nbrevane.x /* pm.y */'],
    ['`pm.t ${pm.v} pm.u`', '`pm.t ${brevane.v} pm.u`'],
    ['npm.x; a.pm.y', 'npm.x; a.brevane.y'],
    ['"a\\"pm.b"; pm.c', '"a\\"pm.b"; brevane.c'],
    // Regular expression literals are kept as written, and a quote in one hides nothing.
    ['const q = /"/;\npm.x', 'const q = /"/;\nbrevane.x'],
    ['s.match(/"/) && pm.x', 's.match(/"/) && brevane.x'],
    ["s.replace(/'/g, '');\npm.x", "s.replace(/'/g, '');\nbrevane.x"],
    ['x = /pm.x/g; pm.y', 'x = /pm.x/g; brevane.y'],
    ['(/pm\\./).test(s) && pm.z', '(/pm\\./).test(s) && brevane.z'],
    ['/[/"]pm.a/.test(s); pm.b', '/[/"]pm.a/.test(s); brevane.b'],
    ['if (ok) return /`/.test(pm.q)', 'if (ok) return /`/.test(brevane.q)'],
    ['f(a, /pm./)', 'f(a, /pm./)'],
    // A slash after a value divides.
    ['a / b / pm.c', 'a / b / brevane.c'],
    ['n = (a + 1) / 2 / pm.d', 'n = (a + 1) / 2 / brevane.d'],
    ['x[0] / pm.e / 2', 'x[0] / brevane.e / 2'],
    ['"s".length / pm.f', '"s".length / brevane.f'],
    ['`t` / pm.g', '`t` / brevane.g'],
    ['a /* c */ / pm.h', 'a /* c */ / brevane.h'],
  ])('%j', (src, out) => expect(rewritePmPrefix(src)).toBe(out));
});

describe('pre-request scripts', () => {
  it('change the request through pm. and brevane. alike', async () => {
    const out = await runPreRequestScript(
      "pm.request.headers['X-B'] = '2'; request.method = 'post'; brevane.request.url += '?q=1';",
      req(),
      vi.fn(),
      {},
    );
    expect(out).toEqual({ method: 'post', url: 'http://h/a?q=1', headers: { 'X-A': '1', 'X-B': '2' }, body: undefined });
  });
  it('find, replace and delete headers under any case of their names', async () => {
    const run = (script: string) => runPreRequestScript(script, req(), vi.fn(), {});
    expect((await run("request.headers['x-a'] = request.headers['X-a'] + '0'")).headers).toEqual({ 'x-a': '10' });
    expect((await run("delete request.headers['X-A']; request.headers.b = String('x-A' in request.headers)")).headers).toEqual({ b: 'false' });
    expect((await run("request.headers['X-B'] = String('x-a' in request.headers)")).headers).toEqual({ 'X-A': '1', 'X-B': 'true' });
  });
  it.each([
    ['a throw after a change', "request.url = 'x'; throw new Error('boom')", 'boom'],
    ['a syntax error', 'const request = 1;', 'SyntaxError'],
  ])('drop their changes on %s and log the error', async (_n, script, fragment) => {
    const log = vi.fn();
    const input = req();
    expect(await runPreRequestScript(script, input, log, {})).toEqual(input);
    expect(log).toHaveBeenCalledWith('error', 'Pre-request script error:', expect.anything());
    expect(String(log.mock.calls[0][2])).toContain(fragment);
  });
  it('see the global object and wait for timers at top level', async () => {
    const global = await runGlobalScript('global.token = "t1"', vi.fn());
    const out = await runPreRequestScript("await new Promise(r => setTimeout(r, 20)); request.headers.T = global.token", req(), vi.fn(), global);
    expect(out.headers.T).toBe('t1');
  });
  it('without a context read nothing and refuse to set', async () => {
    const log = vi.fn();
    const out = await runPreRequestScript(
      "request.headers.v = String(brevane.variables.get('x')) + brevane.variables.has('x'); brevane.environment.set('a', 1)",
      req(),
      log,
      {},
    );
    expect(out.headers.v).toBeUndefined(); // the script failed, its changes dropped
    const text = 'brevane.environment.set is not available outside of a script context (ctx was not provided).';
    expect(log).toHaveBeenCalledWith('warn', text);
    expect(log).toHaveBeenCalledWith('error', 'Pre-request script error:', `Error: ${text}`);
  });
  it('end at the time limit and at cancel', async () => {
    const log = vi.fn();
    const input = req();
    expect(await runPreRequestScript('await new Promise(() => {})', input, log, {}, null, { timeoutMs: 50 })).toEqual(input);
    expect(log).toHaveBeenCalledWith('error', 'Pre-request script error:', 'Script timed out after 0 s');
    const c = new AbortController();
    const p = runPreRequestScript('await new Promise(() => {})', input, vi.fn(), {}, null, { signal: c.signal });
    c.abort();
    await expect(p).rejects.toThrow('Request cancelled');
  });
});

describe('post-response scripts and tests', () => {
  const run = (script: string, log = vi.fn()) => runPostResponseScript(script, req(), res, log, {});

  it('record tests in order, with the first failure text, also when caught', async () => {
    const out = await run(`
      brevane.test('status', () => response.to.have.status(200));
      brevane.test('caught', () => { try { brevane.expect(1).to.be.above(5) } catch (e) {} });
      brevane.test('header case', () => response.to.have.header('Content-Type').that());
      brevane.test('lower header', () => response.to.have.header('content-type').that().to.include('json'));
      brevane.test('alone checks it exists', () => { response.to.have.header('Nope') });
      brevane.test('thrown', () => { throw 'plain' });
    `);
    expect(out.testResults).toEqual([
      { name: 'status', passed: true },
      { name: 'caught', passed: false, error: 'expected 1 to be above 5' },
      { name: 'header case', passed: true },
      { name: 'lower header', passed: true },
      { name: 'alone checks it exists', passed: false, error: "expected header 'Nope' to exist" },
      { name: 'thrown', passed: false, error: 'plain' },
    ]);
  });

  it('assert on the response as it arrived, and answer the changed copy', async () => {
    const out = await run(`
      response.status = '201'; response.body = 5;
      brevane.test('still 200', () => response.to.have.status(200));
      brevane.test('body', () => response.to.include('"id":7'));
      brevane.test('time', () => { response.to.be.below(100); response.to.be.above(1000) });
    `);
    expect(out.modifiedResponse).toEqual({ status: 201, headers: res.headers, body: '5' });
    expect(out.testResults.map((t) => [t.passed, t.error])).toEqual([
      [true, undefined],
      [true, undefined],
      [false, 'expected response time 42 to be above 1000'],
    ]);
  });

  it('still run registered tests after a top-level assertion ends the body', async () => {
    const log = vi.fn();
    const out = await run("brevane.test('first', () => {}); brevane.expect(2).to.be.equal(3); brevane.test('never', () => {})", log);
    expect(out.testResults).toEqual([{ name: 'first', passed: true }]);
    expect(log).toHaveBeenCalledWith('error', 'Post-response script error:', 'Error: expected 2 to equal 3');
  });

  it.each([
    ['brevane.expect([]).to.be.an("object")', true],
    ['brevane.expect(1).to.be.a("boolean")', false],
    ['brevane.expect(null).to.be.an("object")', false],
    ['brevane.expect("x").to.be.a("string")', true],
    ['brevane.expect({a:{b:2}}).to.have.property("a").to.have.property("b").to.be.equal(2)', true],
    ['brevane.expect({}).to.have.property("zz")', false],
    ['brevane.expect({status: 404}).to.have.status(404)', true],
  ])('value assertion %s', async (assertion, passed) => {
    const out = await run(`brevane.test('t', () => ${assertion})`);
    expect(out.testResults[0].passed).toBe(passed);
  });

  it('pass console calls on in order with their level', async () => {
    const log = vi.fn();
    await run("console.log('a', 1); console.warn('b'); console.info('c'); console.error('d')", log);
    expect(log.mock.calls).toEqual([['log', 'a', 1], ['warn', 'b'], ['info', 'c'], ['error', 'd']]);
  });
});

describe('the script engine', () => {
  // A pre-request script reports what it found as the header R.
  const probe = async (script: string, opts = {}) => {
    const log = vi.fn();
    const out = await runPreRequestScript(script, req(), log, {}, null, opts);
    return { r: out.headers.R, log };
  };
  const errors = (log: ReturnType<typeof vi.fn>) => log.mock.calls.filter((c) => c[0] === 'error').map((c) => String(c[2]));

  it('offers no web object and no way to load code', async () => {
    const names = ['fetch', 'XMLHttpRequest', 'WebSocket', 'WebSocketStream', 'EventSource', 'WebTransport', 'RTCPeerConnection', 'importScripts', 'BroadcastChannel', 'Worker', 'SharedWorker', 'self', 'postMessage', 'addEventListener', 'onmessage', 'window', 'document', 'navigator', 'location', 'indexedDB', 'caches', 'close', 'host'];
    const { r } = await probe(`request.headers.R = ${JSON.stringify(names)}.filter((n) => typeof globalThis[n] !== 'undefined').join(',') || 'none'`);
    expect(r).toBe('none');
    const loaded = await probe(
      "try { await Function(\"return import('http://127.0.0.1:9/x.js')\")(); request.headers.R = 'loaded' } catch (e) { request.headers.R = 'refused' }",
    );
    expect(loaded.r).toBe('refused');
  });

  it('starts every run afresh', async () => {
    await probe("globalThis.leak = 'x'; Object.prototype.polluted = 1; JSON.parse = () => 'hijacked'");
    const { r } = await probe("request.headers.R = [typeof leak, typeof ({}).polluted, JSON.parse('1')].join(',')");
    expect(r).toBe('undefined,undefined,1');
  });

  it.each([
    ['a busy loop', 'for (;;) {}'],
    ['a loop that catches the interrupt', 'for (;;) { try { for (;;) {} } catch (e) {} }'],
    ['a promise that never settles', 'await new Promise(() => {})'],
    ['a chain of promise jobs', 'const spin = () => Promise.resolve().then(spin); await spin()'],
  ])('ends %s at the time limit', async (_n, script) => {
    const { r, log } = await probe(`request.headers.R = 'changed'; ${script}`, { timeoutMs: 300 });
    expect(r).toBeUndefined();
    expect(errors(log)).toEqual(['Script timed out after 0 s']);
  });

  // The bomb takes some seconds to fill the engine's memory.
  it('ends a memory bomb with a clear error, and the next run works', { timeout: 600_000 }, async () => {
    // The memory limit must end it, however slow the machine: the time limit is put out of the way.
    const { log } = await probe('const keep = []; for (;;) keep.push({ n: keep.length })', { timeoutMs: 590_000 });
    expect(errors(log).join('\n')).toMatch(/out of memory/i);
    expect((await probe("request.headers.R = 'fine'")).r).toBe('fine');
  });

  it('leaves room for a script that parses a body of some megabytes', async () => {
    const body = JSON.stringify({ items: Array.from({ length: 60000 }, (_, i) => ({ id: i, name: `item ${i}`, ok: i % 2 === 0 })) });
    const log = vi.fn();
    const out = await runPostResponseScript("brevane.test('parsed', () => brevane.expect(JSON.parse(response.body).items.length).to.be.equal(60000))", req(), { ...res, body }, log, {});
    expect(out.testResults).toEqual([{ name: 'parsed', passed: true }]);
  });

  it('gives scripts timers, text encoding, Base64 and crypto', async () => {
    const { r, log } = await probe(`
      const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');
      const ticks = await new Promise((done) => { let n = 0; const id = setInterval(() => { if (++n === 3) { clearInterval(id); done(n) } }, 1) });
      const t = setTimeout(() => { throw new Error('cleared timer ran') }, 0); clearTimeout(t);
      const sha = hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')));
      const bytes = Array.from(new TextEncoder().encode('é€😀')).join(' ');
      const back = new TextDecoder().decode(new Uint8Array([0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xff]));
      const rnd = crypto.getRandomValues(new Uint8Array(8)).length;
      request.headers.R = [ticks, sha, bytes, back, btoa('user:pa55'), atob('dXNlcjpwYTU1'), rnd, /^[0-9a-f-]{36}$/.test(crypto.randomUUID())].join('|');
    `);
    expect(errors(log)).toEqual([]);
    expect(r).toBe(
      [3, 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad', '195 169 226 130 172 240 159 152 128', 'é€\ufffd', 'dXNlcjpwYTU1', 'user:pa55', 8, true].join('|'),
    );
  });

  it('resolves calls of a given context through the host', async () => {
    const sent: unknown[] = [];
    const context = {
      variables: { get: () => undefined, has: () => false, toObject: () => ({ v: 'from-vars' }) },
      environment: { id: 'e', name: 'Env', get: () => undefined, has: () => false, set: (n: string, v: unknown) => void sent.push(['env', n, v]), unset: () => {}, toObject: () => ({ a: '1' }) },
      collectionVariables: { get: () => undefined, has: () => false, set: () => {} },
      sendRequest: async (r: unknown) => {
        sent.push(['send', r]);
        return { code: 201, json: { ok: true } };
      },
    };
    const out = await runPreRequestScript(
      "const res = await brevane.sendRequest({ url: 'http://127.0.0.1:9/x' }); brevane.environment.set('b', 2); request.headers.R = [res.code, res.json.ok, brevane.variables.get('v'), brevane.environment.get('a'), brevane.environment.get('b')].join(',')",
      req(),
      vi.fn(),
      {},
      context,
    );
    expect(out.headers.R).toBe('201,true,from-vars,1,2');
    expect(sent).toEqual([['send', { url: 'http://127.0.0.1:9/x' }], ['env', 'b', 2]]);
  });
});
