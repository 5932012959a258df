import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { runPostResponseScript, runPreRequestScript, setScriptEngine } from './sandbox';
import { inPageEngineForTests } from './model/inPageEngine';
import { findUnsupported } from './model/scriptSupport';

// Everyday assertion snippets, each the body of one test against a 404, run
// in the script engine: a test passes only when its check held, fails with
// the check's text when it did not, and fails naming the member when the
// script object has no such member. The import's scan of the script text
// must find exactly the members the run fails on.

beforeAll(() => setScriptEngine(inPageEngineForTests));
afterAll(() => setScriptEngine(null));

const request = { method: 'GET', url: 'http://127.0.0.1:9/users/1', headers: { accept: 'application/json' }, body: undefined };
const response = {
  status: 404,
  headers: { 'content-type': 'application/json; charset=utf-8', 'x-trace': 'abc-123' },
  body: '{"error":"not found","id":7,"tags":["a","b"],"owner":null}',
  elapsed_ms: 42,
  size: 58,
};

type Outcome = ['pass'] | ['fail', string | RegExp] | ['unsupported', string];
const PASS: Outcome = ['pass'];
const fail = (text: string | RegExp): Outcome => ['fail', text];
const unsupported = (text: string): Outcome => ['unsupported', text];

const SNIPPETS: [string, Outcome][] = [
  // The response assertions, holding and not.
  ['pm.response.to.have.status(404)', PASS],
  ['pm.response.to.have.status(200)', fail('expected status 404 to be 200')],
  ["pm.response.to.have.status('404')", fail("expected status 404 (a number) to be '404' (a text)")],
  ["pm.response.to.have.header('x-trace')", PASS],
  ["pm.response.to.have.header('X-Missing')", fail("expected header 'X-Missing' to exist")],
  // Header names match in any case, as HTTP has them.
  ["pm.response.to.have.header('Content-Type')", PASS],
  ["pm.response.to.have.header('CONTENT-TYPE').that().to.include('json')", PASS],
  ["pm.response.to.have.header('x').that('X-TRACE').to.include('abc')", PASS],
  ["pm.expect(pm.response.headers['Content-Type']).to.be.equal('application/json; charset=utf-8')", PASS],
  ["pm.expect('X-Trace' in pm.response.headers).to.be.equal(true)", PASS],
  ["pm.expect(pm.request.headers.Accept).to.be.equal('application/json')", PASS],
  ["pm.response.to.have.header('X-Trace').that('x-trace')", PASS],
  ["pm.response.to.have.header('content-type').that().to.include('json')", PASS],
  ["pm.response.to.have.header('content-type').that().to.include('xml')", fail("expected header to include 'xml'")],
  ["pm.response.to.have.header('x-none').that()", fail("expected header 'x-none' to exist")],
  ['pm.response.to.be.below(1000)', PASS],
  ['pm.response.to.be.below(10)', fail('expected response time 42 to be below 10')],
  ['pm.response.to.be.above(10)', PASS],
  ['pm.response.to.be.above(100)', fail('expected response time 42 to be above 100')],
  ["pm.response.to.include('not found')", PASS],
  ["pm.response.to.include('Alice')", fail("expected body to include 'Alice'")],
  // The value assertions, holding and not.
  ['pm.expect(pm.response.code).to.be.equal(404)', PASS],
  ['pm.expect(pm.response.code).to.be.equal(200)', fail('expected 404 to equal 200')],
  ['pm.expect(pm.response.responseTime).to.be.below(500)', PASS],
  ["pm.expect('7').to.be.above(9)", fail('expected 7 to be above 9')],
  ['pm.expect(pm.response.json().id).to.be.a("number")', PASS],
  ['pm.expect(pm.response.json().error).to.be.a("number")', fail('expected not found to be a number')],
  ["pm.expect(pm.response.json().tags).to.be.an('array')", PASS],
  ["pm.expect(pm.response.json().tags).to.be.an('object')", PASS],
  ["pm.expect(pm.response.json().owner).to.be.an('object')", fail('expected null to be an object')],
  ["pm.expect(pm.response.json().error).to.be.a('String')", PASS],
  ["pm.expect(pm.response.json()).to.have.property('error').to.be.equal('not found')", PASS],
  ["pm.expect(pm.response.json()).to.have.property('name')", fail("expected object to have property 'name'")],
  ['pm.expect({ status: 404 }).to.have.status(404)', PASS],
  ['pm.expect(pm.response).to.have.status(201)', fail('expected status 404 to be 201')],
  ["pm.expect({ status: 201 }).to.have.status('201')", fail("expected status 201 (a number) to be '201' (a text)")],
  ['pm.expect(1).to.be.a(5)', fail(/not a function/)],
  ['pm.expect(JSON.parse(pm.response.text()).tags.length).to.be.equal(2)', PASS],
  // Assertions of other workbenches, never passing silently.
  ['pm.expect(false).to.be.true', unsupported("unsupported assertion 'to.be.true'")],
  ['pm.response.to.be.ok', unsupported("unsupported assertion 'to.be.ok'")],
  ['pm.expect(null).to.exist', unsupported("unsupported assertion 'to.exist'")],
  ['pm.expect(pm.response.code).to.equal(404)', unsupported("unsupported assertion 'to.equal'")],
  ['pm.expect(pm.response.json()).to.eql({})', unsupported("unsupported assertion 'to.eql'")],
  ['pm.expect(pm.response.code).not.to.be.equal(200)', unsupported("unsupported assertion 'not'")],
  ["pm.expect(pm.response.json()).to.deep.include({ id: 7 })", unsupported("unsupported assertion 'to.deep'")],
  ["pm.expect(pm.response.text()).to.include('found')", unsupported("unsupported assertion 'to.include'")],
  ['pm.expect(pm.response.json().tags).to.have.lengthOf(2)', unsupported("unsupported assertion 'to.have.lengthOf'")],
  ['pm.expect(pm.response.code).to.be.oneOf([200, 404])', unsupported("unsupported assertion 'to.be.oneOf'")],
  ['pm.response.to.be.json', unsupported("unsupported assertion 'to.be.json'")],
  ["pm.response.to.have.jsonBody('id')", unsupported("unsupported assertion 'to.have.jsonBody'")],
  ['pm.response.to.have.status(404).and.to.be.json', unsupported("unsupported assertion 'to.have.status().and'")],
  ["pm.response.to.have.header('content-type').that().to.equal('x')", unsupported("unsupported assertion 'to.have.header().that().to.equal'")],
  ["pm.response.to.have.header('x-trace', 'abc-123')", unsupported("unsupported assertion 'to.have.header(name, value)'")],
  ["pm.expect(pm.response.json()).to.have.property('id', 8)", unsupported("unsupported assertion 'to.have.property(key, value)'")],
  ["pm.expect(1).to.be.a('strnig')", unsupported("unsupported type name 'strnig'")],
  ["pm.expect(true).to.be.a('boolean')", unsupported("unsupported type name 'boolean'")],
  // Members of other workbenches' script objects.
  ["pm.globals.set('a', 1)", unsupported("unsupported script member 'brevane.globals'")],
  ["pm.cookies.get('sid')", unsupported("unsupported script member 'brevane.cookies'")],
  ['pm.expect(pm.info.requestName).to.be.a("string")', unsupported("unsupported script member 'brevane.info'")],
  ["pm.variables.set('a', 1)", unsupported("unsupported script member 'brevane.variables.set'")],
  ["pm.expect(pm.response.headers.get('x-trace')).to.be.equal('abc-123')", unsupported("unsupported script member 'brevane.response.headers.get'")],
  ['pm.expect(pm.response.responseSize).to.be.below(100)', unsupported("unsupported script member 'brevane.response.responseSize'")],
  ["pm.expect(pm.environment.replaceIn('{{a}}')).to.be.a('string')", unsupported("unsupported script member 'brevane.environment.replaceIn'")],
  ["require('lodash')", unsupported("unsupported script member 'require'")],
  ["CryptoJS.MD5('a')", unsupported("unsupported script member 'CryptoJS'")],
  ["tests['status is 404'] = true", unsupported("unsupported script member 'tests'")],
  ["postman.setEnvironmentVariable('a', 'b')", unsupported("unsupported script member 'postman'")],
  // Text that merely looks like those members is left alone.
  ["const note = 'pm.globals and to.be.true'; // pm.cookies, require\npm.expect(note.length).to.be.above(3)", PASS],
  ['const tests = [1]; pm.expect(tests.length).to.be.equal(1)', PASS],
  // A test without any assertion passes, as it always did.
  ['const x = 1 + 1', PASS],
];

describe('assertion snippets, each its own test against a 404', () => {
  it.each(SNIPPETS)('%s', async (snippet, [kind, text]) => {
    const script = `pm.test('t', () => {\n${snippet}\n})`;
    const log = vi.fn();
    const out = await runPostResponseScript(script, request, response, log, {});
    expect(log).not.toHaveBeenCalledWith('error', expect.anything(), expect.anything());
    const [result] = out.testResults;
    if (kind === 'pass') expect(result).toEqual({ name: 't', passed: true });
    else {
      expect(result.passed).toBe(false);
      if (text instanceof RegExp) expect(result.error).toMatch(text);
      else expect(result.error).toBe(text);
    }
    // The import's scan names what the run fails on, and nothing else.
    expect(findUnsupported(script, 'post')).toEqual(kind === 'unsupported' ? [text] : []);
  });
});

describe('failing outside tests and in the other kinds', () => {
  it('an unsupported member at the top level ends the script body with its text', async () => {
    const log = vi.fn();
    const out = await runPostResponseScript("pm.test('first', () => {}); pm.response.to.be.ok; pm.test('never', () => {})", request, response, log, {});
    expect(out.testResults).toEqual([{ name: 'first', passed: true }]);
    expect(log).toHaveBeenCalledWith('error', 'Post-response script error:', "Error: unsupported assertion 'to.be.ok'");
  });
  it('a header checked alone at the top level is checked when the body ends', async () => {
    const log = vi.fn();
    await runPostResponseScript("response.to.have.header('x-gone')", request, response, log, {});
    expect(log).toHaveBeenCalledWith('error', 'Post-response script error:', "Error: expected header 'x-gone' to exist");
  });
  it.each([
    ["pm.test('x', () => {})", "unsupported script member 'brevane.test'"],
    ['pm.request.headers.add({ key: "a", value: "b" })', "unsupported script member 'brevane.request.headers.add'"],
    ['pm.request.auth = 1; pm.request.addHeader("a")', "unsupported script member 'brevane.request.addHeader'"],
  ])('a pre-request script using %s fails naming it and sends the request unchanged', async (script, text) => {
    const log = vi.fn();
    const out = await runPreRequestScript(script, request, log, {});
    expect(out).toEqual(request);
    expect(log).toHaveBeenCalledWith('error', 'Pre-request script error:', `Error: ${text}`);
    expect(findUnsupported(script, 'pre')).toEqual([text]);
  });
  it('keeps test names that read like members, and header maps keep their own entries', async () => {
    const out = await runPostResponseScript(
      "pm.test('pm.globals', () => pm.expect(pm.response.headers.get).to.be.equal('me')); pm.test(`uses ${'pm.cookies'}`, () => {})",
      request,
      { ...response, headers: { get: 'me' } },
      vi.fn(),
      {},
    );
    expect(out.testResults).toEqual([
      { name: 'pm.globals', passed: true },
      { name: 'uses pm.cookies', passed: true },
    ]);
  });
});
