// A secret environment variable used in a send never reaches the stored
// history: the real program in its browser shell sends to a loopback server
// that echoes what it got, and neither the History module (before and after
// a reload) nor the rows that load_history answers hold the value in the
// clear. Screenshots of the History module in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ACCOUNT_ID, BIN, CHROMIUM, WORKBENCH, missing, openWorkbench, shownPane, themeShot, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// Characters a URL encodes, so the percent-encoded form has to be masked too.
const SECRET = 'e2e-s3cret value/7781';
const FORMS = [SECRET, encodeURIComponent(SECRET), encodeURI(SECRET), 'e2e-s3cret'];

describe('secrets in history', { skip: skip ?? false }, () => {
  let s;
  let page;
  let server;
  let host;
  let workspace;
  const seen = [];

  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    // Echoes the URL and the headers it got: a server that repeats a secret is the case to guard.
    server = createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.setHeader('Content-Type', 'application/json');
      res.setHeader('X-Echo-Url', req.url);
      res.end(JSON.stringify({ url: req.url, headers: req.headers }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    host = `127.0.0.1:${server.address().port}`;
    s = await openWorkbench({ name: 'secrets-history', viewport: { width: 1400, height: 860 } });
    page = s.page;
    // Environments and history belong to the workspace the start makes for the account.
    await waitUntil('the account workspace', async () => ([workspace] = await invoke('load_workspaces', { accountId: ACCOUNT_ID })).length > 0, 10000);
    await page.getByRole('button', { name: /My Workspace/ }).waitFor({ timeout: 20000 });
  });
  after(async () => {
    await s?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('sends the secret, and keeps it masked in the History module and in the stored rows', async () => {
    await module('Environments');
    await page.getByRole('button', { name: 'New environment' }).click();
    const editor = shownPane(page).getByTestId('environment-editor');
    await editor.waitFor({ timeout: 10000 });
    await editor.getByLabel('Environment name').fill('Local');
    await editor.getByLabel('Variable name').nth(0).fill('host');
    await editor.getByLabel('Variable value').nth(0).fill(host);
    await editor.getByLabel('Variable name').nth(1).fill('key');
    await editor.getByLabel('Mark as secret').nth(1).check();
    await editor.getByLabel('Variable value').nth(1).fill(SECRET);
    await editor.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Local' }).waitFor();
    await page.getByRole('button', { name: 'Select environment' }).click();
    await page.getByRole('menuitem', { name: 'Local' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByLabel('Active environment').waitFor();

    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill('http://{{host}}/items/{{key}}?api={{key}}');
    await page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name: 'Headers' }).click();
    await page.getByRole('table', { name: 'HEADERS' }).getByLabel('HEADERS key').last().fill('X-Trace');
    await page.getByRole('table', { name: 'HEADERS' }).getByLabel('HEADERS value').first().fill('trace-{{key}}');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const got = await waitUntil('the echo', () => seen.find((r) => r.url.startsWith('/items/')), 15000);
    // The send itself carried the value, encoded in the path and the query, and as typed in the header.
    assert.equal(got.url, `/items/${encodeURI(SECRET)}?api=${encodeURIComponent(SECRET)}`);
    assert.equal(got.headers['x-trace'], `trace-${SECRET}`);
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);

    const entry = () => page.getByTestId('history-entry').filter({ hasText: `http://${host}/items/` });
    const shown = async () => {
      await module('History');
      await entry().first().waitFor({ timeout: 10000 });
      const text = await entry().first().innerText();
      assert.ok(text.includes(`http://${host}/items/[REDACTED]?api=[REDACTED]`), `the entry shows ${text}`);
      for (const f of FORMS) assert.ok(!text.includes(f), `the entry shows ${f}`);
    };
    await shown();
    assert.equal(await themeShot(page, ARTIFACTS, 'secrets-history'), 'dark');

    // What the store keeps, answered by the command the page loads it with.
    const rows = await waitUntil('the stored row', async () => {
      const list = await invoke('load_history', { workspaceId: workspace.id, limit: null });
      return list.some((r) => r.url.includes('/items/')) ? list : null;
    }, 10000);
    const row = rows.find((r) => r.url.includes('/items/'));
    assert.equal(row.url, `http://${host}/items/[REDACTED]?api=[REDACTED]`);
    assert.equal(row.request_headers.find((h) => h.key === 'X-Trace')?.value, 'trace-[REDACTED]');
    assert.equal(row.response_headers.find((h) => h.key.toLowerCase() === 'x-echo-url')?.value, '/items/[REDACTED]?api=[REDACTED]');
    assert.match(row.response_body, /\[REDACTED\]/);
    const stored = JSON.stringify(rows);
    for (const f of FORMS) assert.ok(!stored.includes(f), `the stored history holds ${f}`);

    // Loaded again from the store, in the other theme.
    await page.evaluate(() => localStorage.setItem('brevane-theme', 'light'));
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    await shown();
    assert.equal(await themeShot(page, ARTIFACTS, 'secrets-history'), 'light');
    assert.deepEqual(page.errors, []);
  });
});
