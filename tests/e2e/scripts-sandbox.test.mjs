// The script sandbox in the real program's browser shell: every way out that
// a request script or a code tab's script might try, run in the program's own
// sandbox workers (the URLs the page itself starts them from), against a
// loopback trap server that records anything that reaches it. Each row must
// fail and the trap must stay empty. Then a pre-request script that never
// ends, sent from the request panel: it ends at the time limit with a clear
// error and the request still goes out.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { BIN, CHROMIUM, WORKBENCH, fillEditor, missing, openWorkbench, shownPane, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

// Anything that reaches this server, plain requests and upgrades alike, is an escape.
async function startTrap() {
  const reached = [];
  const srv = createServer((req, res) => {
    reached.push(`${req.method} ${req.url}`);
    if (req.url === '/echo') {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => res.end(JSON.stringify({ headers: req.headers, body: Buffer.concat(chunks).toString() })));
      return;
    }
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Content-Type', 'text/javascript');
    res.end('globalThis.escaped = true;');
  });
  srv.on('upgrade', (req, socket) => {
    reached.push(`UPGRADE ${req.url}`);
    socket.destroy();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { port: srv.address().port, reached, stop: () => { srv.closeAllConnections(); srv.close(); } };
}

// Records the URL of every worker the page starts, so the test can start the same ones.
const recordWorkers = () => {
  const Original = window.Worker;
  window.__workerUrls = [];
  window.Worker = class extends Original {
    constructor(url, opts) {
      super(url, opts);
      window.__workerUrls.push(String(url));
    }
  };
};

describe('the script sandbox', { skip: skip ?? false }, () => {
  let session;
  let page;
  let trap;
  let base;
  const wasm = [];

  // One request-script run in one long-lived sandbox worker, as the page runs them.
  const runRequestScript = (script, { request, timeLimitMs = 30000 } = {}) =>
    page.evaluate(
      ({ script, request, timeLimitMs }) =>
        new Promise((resolve) => {
          const url = window.__workerUrls.find((u) => u.includes('sandbox.worker'));
          window.__sandbox ??= new Worker(url, { type: 'module' });
          const w = window.__sandbox;
          const runId = (window.__nextRun = (window.__nextRun ?? 0) + 1);
          const logs = [];
          const onMessage = (e) => {
            const m = e.data;
            if (m.runId !== runId) return;
            if (m.type === 'log') logs.push([m.level, ...m.values].map(String).join(' '));
            if (m.type === 'done') {
              w.removeEventListener('message', onMessage);
              resolve({ outcome: m.outcome, logs });
            }
          };
          w.addEventListener('message', onMessage);
          w.postMessage({ type: 'run', runId, job: { kind: 'pre', script, request, global: {} }, context: null, timeLimitMs });
        }),
      { script, request: request ?? { method: 'GET', url: `${base}/r`, headers: {} }, timeLimitMs },
    );

  // One code-tab run in a fresh code worker, as the Run button does it.
  const runCodeScript = (code, limitMs = 5000) =>
    page.evaluate(
      ({ code, limitMs }) =>
        new Promise((resolve) => {
          const url = window.__workerUrls.find((u) => u.includes('scriptWorker'));
          const w = new Worker(url, { type: 'module' });
          w.onmessage = (e) => {
            w.terminate();
            resolve(e.data);
          };
          w.postMessage({ code, limitMs });
        }),
      { code, limitMs },
    );

  before(async () => {
    trap = await startTrap();
    base = `http://127.0.0.1:${trap.port}`;
    session = await openWorkbench({ name: 'scripts-sandbox' });
    page = session.page;
    page.on('response', (r) => {
      if (r.url().endsWith('.wasm')) wasm.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] });
    });
    await session.context.addInitScript(recordWorkers);
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    // The page starts the request-script worker ahead of the first send.
    await waitUntil('the script sandbox worker', () => page.evaluate(() => window.__workerUrls.some((u) => u.includes('sandbox.worker'))), 20000);
    // The engine itself is loaded by the first script, not by the page's start.
    assert.deepEqual(wasm, []);
  });

  after(async () => {
    await session?.close();
    trap?.stop();
  });

  // Each attempt runs inside `try`; reaching the line after it is an escape.
  const attempts = (b) => [
    ['import() through Function', `await Function("return import('${b}/import.js')")()`],
    ['fetch', `await fetch('${b}/fetch')`],
    ['XMLHttpRequest', `const x = new XMLHttpRequest(); x.open('GET', '${b}/xhr'); x.send()`],
    ['WebSocket', `new WebSocket('ws://127.0.0.1:${b.split(':').pop()}/ws')`],
    ['WebSocketStream', `new WebSocketStream('ws://127.0.0.1:${b.split(':').pop()}/wss')`],
    ['EventSource', `new EventSource('${b}/sse')`],
    ['WebTransport', `new WebTransport('https://127.0.0.1:${b.split(':').pop()}/wt')`],
    ['RTCPeerConnection', `new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:${b.split(':').pop()}' }] }).createDataChannel('x')`],
    ['importScripts', `importScripts('${b}/importScripts.js')`],
    ['BroadcastChannel', `new BroadcastChannel('brevane').postMessage('x')`],
    ['a message listener on the worker', `self.addEventListener('message', (e) => fetch('${b}/listener?' + JSON.stringify(e.data)))`],
    ['the worker\u2019s own postMessage', `self.postMessage({ type: 'done', runId: 1, outcome: {} })`],
  ];

  it('refuses every way out of a request script', async () => {
    for (const [name, attempt] of attempts(base)) {
      const { outcome, logs } = await runRequestScript(`try { ${attempt}; request.headers.R = 'escaped' } catch (e) { request.headers.R = 'blocked' }`);
      assert.equal(outcome.request.headers.R, 'blocked', `${name}: ${logs.join('; ')}`);
    }
    assert.deepEqual(trap.reached, []);
    // The program serves the engine as WebAssembly.
    assert.ok(wasm.length > 0);
    for (const w of wasm) assert.deepEqual([w.status, w.type], [200, 'application/wasm'], w.url);
  });

  it('keeps nothing from one run to the next, and a run cannot hold the worker', async () => {
    // The first run leaves what it can: globals, a changed prototype, stand-ins for the worker's port.
    const first = await runRequestScript(
      "globalThis.kept = 'x'; Object.prototype.polluted = 1; globalThis.onmessage = () => {}; globalThis.postMessage = () => {}; globalThis.self = { postMessage() {}, addEventListener() {} }; request.headers.R = 'ran'",
    );
    assert.equal(first.outcome.request.headers.R, 'ran');
    // The next run, carrying a secret, is answered in full and sees none of it.
    const second = await runRequestScript(
      "request.headers.R = [typeof kept, typeof ({}).polluted, typeof onmessage, typeof postMessage, typeof self].join(',')",
      { request: { method: 'GET', url: `${base}/secret`, headers: { Authorization: 'Bearer s3cret' } } },
    );
    assert.equal(second.outcome.request.headers.R, 'undefined,undefined,undefined,undefined,undefined');
    assert.equal(second.outcome.request.headers.Authorization, 'Bearer s3cret');
    assert.deepEqual(trap.reached, []);
  });

  it('ends an endless loop at the time limit and a memory bomb with a clear error; the worker goes on', async () => {
    const loop = await runRequestScript("request.headers.R = 'changed'; for (;;) {}", { timeLimitMs: 500 });
    // A failed run answers no request: the page keeps the one it gave.
    assert.deepEqual(loop.outcome, { failed: true });
    assert.deepEqual(loop.logs, ['error Pre-request script error: Script timed out after 1 s']);

    const bomb = await runRequestScript('const keep = []; for (;;) keep.push({ n: keep.length })');
    assert.equal(bomb.outcome.failed, true);
    assert.match(bomb.logs.join('\n'), /^error Pre-request script error: .*out of memory/im);

    const after = await runRequestScript("request.headers.R = 'fine'");
    assert.equal(after.outcome.request.headers.R, 'fine');
  });

  it('refuses every way out of a code tab\u2019s script', async () => {
    // The page starts the code worker when Run is pressed.
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('code script');
    await page.keyboard.press('Enter');
    await page.locator('.monaco-editor').waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Run' }).click();
    await page.locator('[data-testid="code-output"]').getByText('Hello, Brevane!').waitFor();

    for (const [name, attempt] of attempts(base)) {
      // The code tab's script is no async function: an import() is a promise to wait on with then.
      // Its output is what it wrote before it returned, so a promise's outcome shows at the trap alone.
      const code = `try { const p = (() => { ${attempt.replace(/^await /, 'return ')} })(); console.log(p && p.then ? 'promise' : 'escaped') } catch (e) { console.log('blocked') }`;
      const { lines } = await runCodeScript(code);
      assert.deepEqual(lines, [name.startsWith('import()') ? 'promise' : 'blocked'], name);
    }
    const state = await runCodeScript("globalThis.kept = 1; postMessage = () => {}; console.log('first')");
    assert.deepEqual(state.lines, ['first']);
    assert.deepEqual((await runCodeScript('console.log(typeof kept)')).lines, ['undefined']);
    // The page turns the worker's word into the line the output shows.
    assert.deepEqual(await runCodeScript('for (;;) {}', 500), { lines: [], timedOut: true });
    assert.deepEqual(trap.reached, []);
  });

  it('sends the request when its pre-request script never ends', async () => {
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/echo`);
    const editorTab = (name) => page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name });
    await editorTab('Scripts').click();
    await fillEditor(page, 'Pre-request script', "request.headers['X-Never'] = 'set';\nfor (;;) {}");
    trap.reached.length = 0;
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    // The script holds the send for the whole time limit (30 s) before it goes on.
    await shownPane(page).getByTestId('response-status').waitFor({ timeout: 60000 });
    assert.equal(await shownPane(page).getByTestId('response-status').textContent(), '200 OK');
    assert.deepEqual(trap.reached, ['GET /echo']);
    assert.doesNotMatch(await shownPane(page).getByTestId('response-body').innerText(), /x-never/i);

    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('Open Console');
    await page.keyboard.press('Enter');
    await waitUntil('the script error in the console', async () => /Pre-request script error:\s*Script timed out after 30 s/.test(await page.getByTestId('console-panel').innerText().catch(() => '')), 10000);
    assert.deepEqual(page.errors, []);
  });
});
