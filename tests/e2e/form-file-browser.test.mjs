// A form-data file part in the browser shell: "Select file" opens the
// browser's own file chooser (the program may run on another machine than the
// browser), and the send carries the chosen file's bytes and name beside a
// text part, to a loopback server that keeps the body it got. Screenshots of
// the form in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('form files in the browser shell', { skip: skip ?? false }, () => {
  let s;
  let page;
  let server;
  let base;
  const got = [];

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    server = createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        got.push({ headers: req.headers, body: Buffer.concat(chunks) });
        res.end('ok');
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    s = await openWorkbench({ name: 'form-file-browser', viewport: { width: 1400, height: 860 } });
    page = s.page;
  });
  after(async () => {
    await s?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('uploads a file chosen in the browser', async () => {
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/upload`);
    await page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name: 'Body' }).click();
    await page.getByRole('combobox', { name: 'Body type' }).click();
    await page.getByRole('option', { name: 'Form Data' }).click();
    const form = page.getByRole('table', { name: 'FORM DATA' });
    await form.getByLabel('FORM DATA key').first().fill('note');
    await form.getByLabel('FORM DATA value').first().fill('hello');
    await form.getByLabel('FORM DATA key').nth(1).fill('doc');
    await form.getByRole('combobox', { name: 'Part type' }).nth(1).click();
    await page.getByRole('option', { name: 'File' }).click();
    // Bytes that are not text, so nothing on the way may treat the file as text.
    const bytes = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0x0d, 0x0a, 0x41]);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 15000 }), form.getByRole('button', { name: 'Select file' }).click()]);
    await chooser.setFiles({ name: 'pic.png', mimeType: 'image/png', buffer: bytes });
    await form.getByText('pic.png').waitFor();

    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const req = await waitUntil('the upload', () => got[0], 15000);
    const boundary = /boundary=(\S+)/.exec(req.headers['content-type'])?.[1];
    assert.ok(req.headers['content-type'].startsWith('multipart/form-data; boundary='), req.headers['content-type']);
    const parts = req.body.toString('latin1').split(`--${boundary}`);
    const text = parts.find((p) => p.includes('name="note"'));
    assert.match(text, /\r\n\r\nhello\r\n$/);
    const file = parts.find((p) => p.includes('name="doc"'));
    assert.match(file, /filename="pic\.png"\r\nContent-Type: image\/png\r\n\r\n/);
    assert.deepEqual(Buffer.from(file.split('\r\n\r\n')[1].slice(0, -2), 'latin1'), bytes);
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);

    const first = await themeShot(page, ARTIFACTS, 'form-file-browser');
    await toggleTheme(page);
    await waitUntil('the other theme', async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    await themeShot(page, ARTIFACTS, 'form-file-browser');

    // After a reload the page no longer holds the file: the send says what to do.
    await page.reload();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText(/The file of the form field "doc" is no longer held by this page \(it was reloaded\): choose it again\./).waitFor({ timeout: 15000 });
    assert.equal(got.length, 1);
    assert.deepEqual(page.errors, []);
  });
});
