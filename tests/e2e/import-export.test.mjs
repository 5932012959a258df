// Import and export in the real program's browser shell: a Postman collection
// picked in the Import dialog shows its warnings, scripts and local-file fields,
// lands in the tree, and its requests send to a loopback server (the one that
// uploads a file asks first); the collection then exports as our own file and
// as a Postman collection, both read back. Pasted cURL commands that weaken
// security are listed apart, and an imported header is sent as it was.
// Screenshots of the dialog in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, animationsSettled, missing, openSignedIn, shownPane, startProgram, waitUntil, workspaceReady } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// Answers every request with what it got, so the test sees what was sent.
async function startEchoServer() {
  const seen = [];
  const srv = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString();
      seen.push({ method: req.method, url: req.url, body, headers: req.headers });
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ method: req.method, url: req.url, body }));
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { port: srv.address().port, seen, stop: () => { srv.closeAllConnections(); srv.close(); } };
}

function collection(base, secretFile) {
  return {
    info: { name: 'E2E Shop', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    variable: [{ key: 'token', value: 'abc', type: 'secret' }],
    item: [
      {
        name: 'Orders',
        auth: { type: 'apikey', apikey: [{ key: 'key', value: 'X-Key' }] },
        item: [
          {
            name: 'Get order',
            event: [{ listen: 'test', script: { exec: ['pm.test("ok", () => pm.response.to.have.status(200));'] } }],
            request: { method: 'GET', header: [{ key: 'X-Case', value: 'import' }], url: `${base}/orders/7?view=full` },
          },
          {
            name: 'Upload receipt',
            request: {
              method: 'POST',
              body: { mode: 'formdata', formdata: [{ key: 'receipt', type: 'file', src: secretFile }] },
              url: `${base}/upload`,
            },
          },
        ],
      },
    ],
  };
}

describe('import and export', { skip: skip ?? false }, () => {
  /** A screenshot named after the theme it shows, once the dialog has finished appearing. */
  const shot = async (name) => {
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.MuiDialog-container, .MuiBackdrop-root')].every((e) => getComputedStyle(e).opacity === '1'),
    );
    await animationsSettled(page);
    const theme = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${theme}.png`) });
  };
  let session;
  let server;
  let page;
  let dir;
  let secretFile;

  const dialog = () => page.getByRole('dialog');
  const treeItem = (name) => page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: name }).first();

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-import-'));
    secretFile = join(dir, 'receipt.txt');
    await writeFile(secretFile, 'receipt-contents-42');
    server = await startEchoServer();
    await writeFile(join(dir, 'shop.postman_collection.json'), JSON.stringify(collection(`http://127.0.0.1:${server.port}`, secretFile)));
    session = await openSignedIn();
    page = session.page;
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    await page.setViewportSize({ width: 1400, height: 900 });
    // Imports go into the active workspace: the start creates one for a new account, and may
    // first ask whose the device's earlier local data is.
    await workspaceReady(page);
  });

  after(async () => {
    await session?.close();
    server?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('imports a Postman collection through the dialog and shows what it brought', async () => {
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    await dialog().getByText('Choose a source: a JSON file (Brevane, Postman, Insomnia), a Markdown file, or pasted cURL.').waitFor();
    await shot('import-dialog');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog().getByRole('button', { name: /^Postman/ }).click()]);
    await chooser.setFiles(join(dir, 'shop.postman_collection.json'));

    const summary = page.getByTestId('import-summary');
    try {
      await summary.waitFor({ timeout: 15000 });
    } catch (err) {
      await page.screenshot({ path: '/tmp/ie-fail.png' });
      throw new Error(`no summary; dialog says: ${await dialog().innerText().catch(() => '(none)')}; errors: ${page.errors.join(' | ')}`, { cause: err });
    }
    const text = await summary.innerText();
    assert.match(text, /Imported 2 folders, 2 requests\./);
    assert.match(text, /Imported 1 collection variable\(s\)\. 1 marked as secret\./);
    assert.match(text, /Folder "Orders": API Key auth has no folder-level equivalent in Brevane and was dropped\./);
    assert.match(text, /Request "Upload receipt": form-data file field "receipt" references a machine-local path\./);
    assert.ok(text.includes(secretFile), 'the local file is listed');
    assert.match(text, /Get order · post-response/);
    assert.ok(text.includes('brevane.test("ok"'), 'the script is shown after the rewrite');
    await shot('import-summary');
    // In a window of the smallest height the summary scrolls and "Done" stays whole in view and takes a click at its middle.
    await page.setViewportSize({ width: 1400, height: 600 });
    const fit = await dialog().evaluate((paper) => {
      const done = [...paper.querySelectorAll('button')].find((b) => b.textContent === 'Done');
      const p = paper.getBoundingClientRect();
      const d = done.getBoundingClientRect();
      let scroller = paper.querySelector('[data-testid="import-summary"]');
      while (scroller && scroller !== paper && !(scroller.scrollHeight > scroller.clientHeight && getComputedStyle(scroller).overflowY === 'auto')) scroller = scroller.parentElement;
      const hit = document.elementFromPoint(d.left + d.width / 2, d.top + d.height / 2);
      return { inPaper: d.top >= p.top && d.bottom <= p.bottom, inWindow: d.bottom <= innerHeight, hit: done.contains(hit), contentScrolls: !!scroller && scroller !== paper };
    });
    assert.deepEqual(fit, { inPaper: true, inWindow: true, hit: true, contentScrolls: true });
    await shot('import-summary-600');
    await page.setViewportSize({ width: 1400, height: 900 });
    await dialog().getByRole('button', { name: 'Done' }).click();
    await dialog().waitFor({ state: 'detached' });

    await treeItem('E2E Shop').waitFor();
    await treeItem('E2E Shop').getByRole('button', { name: 'Expand' }).click();
    await treeItem('Orders').getByRole('button', { name: 'Expand' }).click();
    await treeItem('Get order').waitFor();
    await treeItem('Upload receipt').waitFor();
  });

  it('sends an imported request, and asks before one reads a file the import named', async () => {
    const urlIs = (end) =>
      waitUntil(`the tab of ${end}`, async () => (await shownPane(page).getByLabel('URL', { exact: true }).inputValue().catch(() => '')).endsWith(end), 10000);
    await treeItem('Get order').click();
    await urlIs('/orders/7');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 20000);
    const got = server.seen.find((r) => r.url.startsWith('/orders/7'));
    assert.equal(got?.method, 'GET');
    assert.equal(got?.url, '/orders/7?view=full');

    await treeItem('Upload receipt').click();
    await urlIs('/upload');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await dialog().getByText('Send a local file?').waitFor();
    assert.ok((await dialog().innerText()).includes(secretFile));
    await shot('file-read-dialog');
    await dialog().getByRole('button', { name: "Don't send" }).click();
    await shownPane(page).getByTestId('request-failed').waitFor();
    assert.match(await shownPane(page).getByTestId('request-failed').innerText(), /Not sent: reading .* was not confirmed/);
    assert.equal(server.seen.filter((r) => r.url === '/upload').length, 0);

    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await dialog().getByRole('button', { name: 'Send the file' }).click();
    await waitUntil('the upload', () => server.seen.find((r) => r.url === '/upload'), 20000);
    assert.match(server.seen.find((r) => r.url === '/upload').body, /receipt-contents-42/);
    // Allowed once, the request no longer asks.
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the second upload', () => server.seen.filter((r) => r.url === '/upload').length === 2, 20000);
    assert.equal(await dialog().count(), 0);
  });

  it('exports the collection as our own file and as a Postman collection, and reads both back', async () => {
    const exportAs = async (format) => {
      await treeItem('E2E Shop').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Export', exact: true }).click();
      await dialog().getByRole('radio', { name: format }).check();
      const [download] = await Promise.all([page.waitForEvent('download'), dialog().getByRole('button', { name: 'Export' }).click()]);
      const path = join(dir, download.suggestedFilename());
      await download.saveAs(path);
      await dialog().waitFor({ state: 'detached' });
      return { name: download.suggestedFilename(), doc: JSON.parse(await readFile(path, 'utf8')) };
    };

    const ours = await exportAs(/^Brevane/);
    assert.equal(ours.name, 'E2E Shop.brevane.json');
    assert.equal(ours.doc.brevaneExportVersion, 2);
    assert.deepEqual(ours.doc.nodes.map((n) => [n.name, n.kind]), [
      ['E2E Shop', 'folder'],
      ['Orders', 'folder'],
      ['Get order', 'http'],
      ['Upload receipt', 'http'],
    ]);
    // The secret collection variable left the program empty.
    assert.deepEqual(ours.doc.nodes[0].data.variables.map((v) => [v.key, v.value, v.secret]), [['token', '', true]]);
    assert.match(ours.doc.nodes[2].data.url, /\/orders\/7$/);

    // Before the file is written, the dialog says what a Postman file cannot carry.
    await treeItem('E2E Shop').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Export', exact: true }).click();
    await dialog().getByRole('radio', { name: /^Postman/ }).check();
    const leftOut = dialog().getByRole('list', { name: 'Left out of the Postman file' });
    await leftOut.waitFor();
    assert.deepEqual((await leftOut.getByRole('listitem').allInnerTexts()).sort(), ['1 form or URL-encoded body', '1 script', '1 variable']);
    await shot('postman-export-left-out');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'detached' });

    const postman = await exportAs(/^Postman/);
    assert.equal(postman.doc.info.name, 'E2E Shop');
    // The exported collection is the file's one top item; its variable is not written.
    assert.deepEqual(postman.doc.item.map((i) => i.name), ['E2E Shop']);
    assert.equal(postman.doc.variable, undefined);
    assert.equal(postman.doc.item[0].item[0].name, 'Orders');
    const get = postman.doc.item[0].item[0].item[0];
    assert.equal(get.name, 'Get order');
    assert.match(get.request.url, new RegExp(`^http://127\\.0\\.0\\.1:${server.port}/orders/7\\?view=full$`));
    assert.ok(get.request.header.some((h) => h.key === 'X-Case' && h.value === 'import'));
    assert.deepEqual(page.errors, []);
  });

  it('looks finished in the other theme too', async () => {
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('theme');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('Import');
    await page.keyboard.press('Enter');
    await dialog().getByRole('button', { name: /^cURL/ }).waitFor();
    await shot('import-dialog');
    await dialog().getByRole('button', { name: /^cURL/ }).click();
    await dialog().getByLabel('curl commands').fill(`curl -X GET http://127.0.0.1:${server.port}/ping -d x=1 -Z`);
    await dialog().getByRole('button', { name: 'Import', exact: true }).click();
    await page.getByTestId('import-summary').waitFor({ timeout: 15000 });
    assert.match(await page.getByTestId('import-summary').innerText(), /option -Z is not supported and was ignored/);
    await shot('import-summary');
    await dialog().getByRole('button', { name: 'Done' }).click();
    await treeItem('Imported (cURL)').waitFor();
  });

  it('lists a cURL import that weakens security apart, keeps consecutive commands apart, and sends an imported header as it was', async () => {
    const base = `http://127.0.0.1:${server.port}`;
    const importCurl = async (text) => {
      await page.getByRole('button', { name: 'Import', exact: true }).click();
      await dialog().getByRole('button', { name: /^cURL/ }).click();
      await dialog().getByLabel('curl commands').fill(text);
      await dialog().getByRole('button', { name: 'Import', exact: true }).click();
      await page.getByTestId('import-summary').waitFor({ timeout: 15000 });
    };
    const switchTheme = async () => {
      await page.keyboard.press('Control+k');
      await page.getByPlaceholder('Type a command or search...').fill('theme');
      await page.keyboard.press('Enter');
    };
    const securityShown = async () => {
      const security = page.getByTestId('import-summary').getByRole('list', { name: 'Security' });
      assert.equal(await security.getByRole('listitem').count(), 1);
      assert.match(await security.innerText(), /-k turns certificate verification off/);
    };

    // Two consecutive lines, no blank line between them.
    await importCurl(`curl -k https://127.0.0.1:${server.port}/secure\ncurl ${base}/accept -H 'accept: application/json'`);
    assert.match(await page.getByTestId('import-summary').innerText(), /Imported 1 folder, 2 requests\./);
    await securityShown();
    await shot('import-security');
    await dialog().getByRole('button', { name: 'Done' }).click();
    await dialog().waitFor({ state: 'detached' });

    await switchTheme();
    await importCurl(`curl -k https://127.0.0.1:${server.port}/secure`);
    await securityShown();
    await shot('import-security');
    await dialog().getByRole('button', { name: 'Done' }).click();
    await dialog().waitFor({ state: 'detached' });

    const folders = page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: 'Imported (cURL)' });
    for (let i = 0; i < (await folders.count()); i++) {
      const expand = folders.nth(i).getByRole('button', { name: 'Expand' });
      if ((await expand.count()) > 0) await expand.click();
    }
    await treeItem(`${base}/accept`).click();
    await waitUntil('the tab', async () => (await shownPane(page).getByLabel('URL', { exact: true }).inputValue().catch(() => '')).endsWith('/accept'), 10000);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the request', () => server.seen.find((r) => r.url === '/accept'), 20000);
    // The imported header went out alone: no default Accept beside it.
    assert.equal(server.seen.find((r) => r.url === '/accept').headers.accept, 'application/json');
    assert.deepEqual(page.errors, []);
  });

  it('asks before reading a file that our own export names and nobody chose on this machine', async () => {
    // A colleague's export names a file of theirs; allowing another file here allows nothing of it.
    const theirs = join(dir, 'colleague-key.pem');
    await writeFile(theirs, 'colleague-private-key');
    const text = (await readFile(join(dir, 'E2E Shop.brevane.json'), 'utf8'))
      .replaceAll(JSON.stringify(secretFile).slice(1, -1), JSON.stringify(theirs).slice(1, -1))
      .replaceAll('Upload receipt', 'Upload shared')
      .replace('"E2E Shop"', '"Shared Shop"');
    assert.ok(text.includes('colleague-key.pem'), 'the export names the file');
    await writeFile(join(dir, 'shared.brevane.json'), text);
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('Import');
    await page.keyboard.press('Enter');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog().getByRole('button', { name: /^Brevane/ }).click()]);
    await chooser.setFiles(join(dir, 'shared.brevane.json'));
    await page.getByTestId('import-summary').waitFor({ timeout: 15000 });
    await dialog().getByRole('button', { name: 'Done' }).click();
    await dialog().waitFor({ state: 'detached' });
    await treeItem('Shared Shop').getByRole('button', { name: 'Expand' }).click();
    const folders = page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: /Orders/ });
    await waitUntil('the shared folder', async () => (await folders.count()) === 2, 10000);
    const closed = folders.getByRole('button', { name: 'Expand' });
    while ((await closed.count()) > 0) await closed.first().click();
    await treeItem('Upload shared').click();
    // Send sends the tab shown: the request's own, once it has opened.
    await page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab', { name: /Upload shared/, selected: true }).waitFor();
    await waitUntil('the tab of /upload', async () => (await shownPane(page).getByLabel('URL', { exact: true }).inputValue().catch(() => '')).endsWith('/upload'));
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await dialog().getByText('Send a local file?').waitFor();
    const asked = await dialog().innerText();
    assert.ok(asked.includes(theirs) && !asked.includes(secretFile), asked);
    await shot('file-read-dialog');
    await dialog().getByRole('button', { name: "Don't send" }).click();
    await shownPane(page).getByTestId('request-failed').waitFor();
    assert.ok(!server.seen.some((r) => (r.body ?? '').includes('colleague-private-key')));
  });

  // Last, as it ends the program: kill -9 while an import stores its items.
  it('says at the next start that the last import did not finish, and which collection it was building', { timeout: 120000 }, async () => {
    const REQUESTS = 3000;
    const big = {
      info: { name: 'Unfinished Import', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: Array.from({ length: REQUESTS }, (_, i) => ({ name: `Call ${i}`, request: { method: 'GET', url: `http://127.0.0.1:9/${i}` } })),
    };
    await writeFile(join(dir, 'big.postman_collection.json'), JSON.stringify(big));
    const call = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
    const accountId = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
    const storedCalls = async () => {
      let n = 0;
      for (const w of await call('load_workspaces', { accountId })) {
        const tree = await call('load_item_tree', { workspaceId: w.id });
        n += (tree?.rows ?? []).filter((r) => String(r[tree.fields.indexOf('name')]).startsWith('Call ')).length;
      }
      return n;
    };

    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog().getByRole('button', { name: /^Postman/ }).click()]);
    await chooser.setFiles(join(dir, 'big.postman_collection.json'));
    await waitUntil('the import under way', async () => (await storedCalls()) >= 20, 30000);
    const gone = new Promise((r) => session.program.child.once('exit', r));
    session.program.child.kill('SIGKILL');
    await gone;
    assert.ok((await readFile(join(session.env.XDG_DATA_HOME, 'com.ravokin.brevane', 'brevane.db'))).length > 0);

    const again = startProgram(session.env);
    try {
      // The new start may listen on the same port: only the secret in the hash differs, which alone loads nothing.
      await page.goto('about:blank');
      await page.goto(await again.url);
      const notice = page.getByTestId('unfinished-import-notice');
      await notice.waitFor({ timeout: 30000 });
      assert.match(await notice.innerText(), /The last import did not finish: Brevane ended while it was building the collection "Unfinished Import"/);
      await shot('unfinished-import-notice');
      const stored = await storedCalls();
      assert.ok(stored > 0 && stored < REQUESTS, `${stored} of ${REQUESTS} stored`);
      await notice.getByRole('button', { name: 'Close' }).click();
      await notice.waitFor({ state: 'detached' });
      assert.ok(!(await call('get_settings', { key: 'import_in_progress' })), 'the mark is gone once dismissed');
    } finally {
      await again.stop();
    }
  });
});
