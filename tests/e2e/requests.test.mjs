// Sending requests in the real program's browser shell against the loopback
// test server: a POST with a JSON body and a pre-request script, the
// response's status, time, size, headers, formatted body, cookies, test
// results and script console; Control+Enter; cancelling a request that never
// answers; a failing connection; the script sandbox's isolation; the cookie
// dialog. Screenshots of both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createHttpServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, fillEditor as fillCode, freePort, missing, openWorkbench, pasteIntoEditor, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// A loopback server of its own: /echo answers the request it got as JSON
// (and sets the cookies named by sc=), /hold never answers, /large answers
// about 3 MB of JSON on one line.
const LARGE = JSON.stringify({ items: Array.from({ length: 60000 }, (_, i) => ({ id: i, name: `item ${i}`, ok: i % 2 === 0 })) });
async function startTestServer() {
  const srv = createHttpServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const u = new URL(req.url, 'http://x');
      if (u.pathname === '/hold') return;
      if (u.pathname === '/large') {
        res.setHeader('Content-Type', 'application/json');
        res.end(LARGE);
        return;
      }
      const sc = u.searchParams.getAll('sc');
      if (sc.length) res.setHeader('Set-Cookie', sc);
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ method: req.method, url: req.url, headers: req.rawHeaders, body: Buffer.concat(chunks).toString() }));
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { ports: Promise.resolve({ http: srv.address().port }), stop: () => { srv.closeAllConnections(); srv.close(); } };
}

describe('sending requests', { skip: skip ?? false }, () => {
  let session;
  let server;
  let base;
  let page;

  const fillEditor = (label, text) => fillCode(page, label, text);
  const editorTab = (name) => page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name });
  const responseTab = (name) => shownPane(page).getByTestId('response-panel').getByRole('tab', { name });
  // Screenshots are named by the theme the page really shows.
  const shot = (base) => themeShot(page, ARTIFACTS, base);

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    server = await startTestServer();
    base = `http://127.0.0.1:${(await server.ports).http}`;
    session = await openWorkbench({ signIn: true });
    page = session.page;
  });

  after(async () => {
    await session?.close();
    server?.stop();
  });

  it('sends a POST with a JSON body and scripts, and shows what came back', async () => {
    await page.getByRole('button', { name: 'New request' }).click();
    await page.getByLabel('Method').click();
    await page.getByRole('option', { name: 'POST' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/echo?sc=sess%3Dabc%3B%20Path%3D%2F`);
    // The query typed in the URL became a parameter row.
    await page.getByRole('table', { name: 'QUERY PARAMS' }).getByLabel('QUERY PARAMS value').first().waitFor();

    await editorTab('Body').click();
    await page.getByLabel('Body type').click();
    await page.getByRole('option', { name: /^Raw/ }).click();
    await fillEditor('Request body', '{"name":"brevane","n":[1,2]}');

    await editorTab('Scripts').click();
    // Pasted from another workbench: the script object is renamed in code, not in strings.
    await pasteIntoEditor(
      page,
      'Pre-request script',
      "pm.request.headers['X-From-Script'] = 'yes'; // pm.request\n" +
        "console.log('reach', typeof fetch, typeof XMLHttpRequest, typeof WebSocket, typeof importScripts, typeof window, typeof __BREVANE__, typeof indexedDB);",
    );
    const preLines = page.locator('.monaco-editor', { has: page.getByRole('textbox', { name: 'Pre-request script' }) }).locator('.view-lines');
    await waitUntil('the converted paste', async () => (await preLines.innerText()).replace(/\u00a0/g, ' ').startsWith("brevane.request.headers['X-From-Script'] = 'yes'; // pm.request"), 5000);
    await page.getByRole('button', { name: 'Post-response' }).click();
    await fillEditor(
      'Post-response script',
      "brevane.test('is 200', () => response.to.have.status(200));\n" +
        "brevane.test('saw the script header', () => brevane.expect(JSON.parse(response.body).headers.includes('X-From-Script')).to.be.equal(true));\n" +
        "brevane.test('fails on purpose', () => response.to.have.status(201));\n" +
        "console.info('post done', JSON.parse(response.body).method);",
    );

    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').count()) > 0, 20000);
    if ((await shownPane(page).getByTestId('request-failed').count()) > 0) assert.fail(await shownPane(page).getByTestId('request-failed').innerText());
    assert.equal(await shownPane(page).getByTestId('response-status').textContent(), '200 OK');
    assert.match(await shownPane(page).getByTestId('response-time').textContent(), /^\d+ ms$/);
    assert.match(await shownPane(page).getByTestId('response-size').textContent(), /^\d+(\.\d)? (B|KB)$/);
    // The JSON body is formatted with an indent of two.
    await waitUntil('the formatted body', async () => (await shownPane(page).getByTestId('response-body').innerText()).replace(/\u00a0/g, ' ').includes('"method": "POST"'), 10000);
    assert.equal(await shownPane(page).getByTestId('test-badge').textContent(), '2/3');
    assert.equal(await shot('requests-response'), 'dark');

    await responseTab('Headers').click();
    assert.match(await shownPane(page).getByTestId('response-headers').innerText(), /content-type:\s*application\/json/);
    await responseTab('Cookies').click();
    assert.match(await shownPane(page).getByTestId('response-cookies').innerText(), /sess=abc/);
    await responseTab(/Test Results/).click();
    const tests = await shownPane(page).getByTestId('test-results').innerText();
    assert.match(tests, /2 \/ 3 tests passed/);
    assert.match(tests, /expected status 200 to be 201/);

    // The console holds both scripts' output; the sandbox reached nothing of the page.
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('Open Console');
    await page.keyboard.press('Enter');
    const consoleText = await waitUntil('the script console', async () => {
      const t = await page.getByTestId('console-panel').innerText().catch(() => '');
      return t.includes('post done') ? t : null;
    }, 10000);
    assert.match(consoleText, /reach undefined undefined undefined undefined undefined undefined undefined/);
    assert.match(consoleText, /post done POST/);
    assert.deepEqual(page.errors, []);
  });

  it('sends with Control+Enter, cancels a request that never answers, and explains a refused connection', async () => {
    await editorTab('Scripts').click();
    await fillEditor('Post-response script', '');
    await page.getByRole('button', { name: 'Pre-request' }).click();
    await fillEditor('Pre-request script', '');
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/hold`);
    await shownPane(page).getByLabel('URL', { exact: true }).press('Control+Enter');
    await page.getByRole('button', { name: 'Cancel' }).waitFor({ timeout: 15000 });
    await page.getByRole('progressbar', { name: 'Loading response' }).waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await shownPane(page).getByTestId('request-failed').waitFor({ timeout: 10000 });
    assert.match(await shownPane(page).getByTestId('request-failed').innerText(), new RegExp(`Request error to ${base}/hold: Request cancelled`));
    // A send that never had an answer shows the code 0, 0 ms and 0 B beside the failure.
    assert.equal(await shownPane(page).getByTestId('response-status').textContent(), '0');
    assert.equal(await shownPane(page).getByTestId('response-time').textContent(), '0 ms');
    assert.equal(await shownPane(page).getByTestId('response-size').textContent(), '0 B');

    const closed = `http://127.0.0.1:${await freePort()}/`;
    await shownPane(page).getByLabel('URL', { exact: true }).fill(closed);
    await page.keyboard.press('Control+Enter');
    await waitUntil(
      'the refused message',
      async () => (await shownPane(page).getByTestId('request-failed').innerText()).includes(`Failed to connect to ${closed}. Server unreachable or not responding (connection refused).`),
      15000,
    );
  });

  it('lists and deletes the cookie the server set', async () => {
    await page.getByRole('button', { name: 'Cookies' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('sess', { exact: true }).waitFor({ timeout: 15000 });
    await shot('requests-cookies');
    await dialog.getByRole('button', { name: 'Delete' }).first().click();
    await dialog.getByText('No cookies. Send a request to receive Set-Cookie, or add allowed domains above.').waitFor();
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
  });

  it('shows a large answer a screenful of rows at a time and finds text in all of it', async () => {
    const body = shownPane(page).getByTestId('large-body');
    const row = (n) => body.locator(`[data-row="${n}"]`);
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/large`);
    await page.keyboard.press('Control+Enter');
    await responseTab('Body').click();
    await row(0).waitFor({ timeout: 30000 });
    assert.equal(await shownPane(page).getByTestId('response-status').textContent(), '200 OK');
    // Formatted off the page's thread: one value a line, indented by two.
    assert.match((await row(1).innerText()).replace(/\u00a0/g, ' '), /^2\s+ {2}"items": \[$/);
    assert.ok((await body.locator('[data-row]').count()) < 100, 'only the rows in sight are in the page');
    await shot('requests-large-body');

    // Find reaches the last item, far below what is drawn, and scrolls it into sight.
    await page.getByRole('button', { name: 'Search' }).click();
    await page.getByLabel('Find in response body').fill('ITEM 59999');
    await page.keyboard.press('Enter');
    await waitUntil('the last item in sight', async () => (await body.innerText()).includes('"name": "item 59999"'), 15000);
    // Another format lays the body out again: Raw is the one line as it came, in pieces.
    await page.getByRole('button', { name: 'Raw' }).click();
    await waitUntil('the raw body', async () => ((await row(0).innerText().catch(() => '')).includes('{"items":[{"id":0,"name":"item 0","ok":true}')), 15000);
    assert.equal(await row(0).locator('span').first().innerText(), '1');
    assert.deepEqual(page.errors, []);
  });

  it('looks finished in the light theme too', async () => {
    await toggleTheme(page);
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/echo`);
    await page.keyboard.press('Control+Enter');
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').textContent()) === '200 OK', 15000);
    await editorTab('Settings').click();
    assert.equal(await shot('requests-settings'), 'light');
    await editorTab('Headers').click();
    await shot('requests-response');
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/large`);
    await page.keyboard.press('Control+Enter');
    await shownPane(page).getByTestId('large-body').locator('[data-row="0"]').waitFor({ timeout: 30000 });
    assert.equal(await shot('requests-large-body'), 'light');
  });
});
