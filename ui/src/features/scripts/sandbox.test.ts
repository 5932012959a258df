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
      brevane.test('alone checks nothing', () => { response.to.have.header('Nope') });
      brevane.test('thrown', () => { throw 'plain' });
    `);
    expect(out.testResults).toEqual([
      { name: 'status', passed: true },
      { name: 'caught', passed: false, error: 'expected 1 to be above 5' },
      { name: 'header case', passed: false, error: "expected header 'Content-Type' to exist" },
      { name: 'lower header', passed: true },
      { name: 'alone checks nothing', passed: true },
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
    ['brevane.expect(1).to.be.a("boolean")', true],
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
