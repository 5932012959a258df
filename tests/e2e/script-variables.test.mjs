// Request scripts sent with the Send button reach the variables, as scripts
// imported from other workbenches expect: in the real program's browser shell,
// an environment with user=ada, a login request whose pre-request script reads
// it and sets a stamp the same request carries, and whose test stores the
// token of the answer; the next request sends that token. The open environment
// tab shows what the scripts wrote, and the stored environment holds it.
// Screenshots of the environment tab in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ACCOUNT_ID, BIN, CHROMIUM, fillEditor, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('scripts of the Send button', { skip: skip ?? false }, () => {
  let s;
  let page;
  let server;
  let host;
  const seen = [];

  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const editorTab = (name) => page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name });
  const status = () => shownPane(page).getByTestId('response-status').textContent().catch(() => '');

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    // A login that hands out a token per call, and an endpoint that wants it.
    let issued = 0;
    server = createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.setHeader('Content-Type', 'application/json');
      if (req.url.startsWith('/login')) res.end(JSON.stringify({ token: `tok-${++issued}` }));
      else res.end(JSON.stringify({ authorization: req.headers.authorization ?? null }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    host = `127.0.0.1:${server.address().port}`;
    s = await openWorkbench({ name: 'script-variables', viewport: { width: 1400, height: 860 } });
    page = s.page;
    await page.getByRole('button', { name: /My Workspace/ }).waitFor({ timeout: 20000 });
  });
  after(async () => {
    await s?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('reads the environment, writes into it and chains a token to the next request', async () => {
    await module('Environments');
    await page.getByRole('button', { name: 'New environment' }).click();
    const editor = shownPane(page).getByTestId('environment-editor');
    await editor.waitFor({ timeout: 10000 });
    await editor.getByLabel('Environment name').fill('Local');
    await editor.getByLabel('Variable name').nth(0).fill('host');
    await editor.getByLabel('Variable value').nth(0).fill(host);
    await editor.getByLabel('Variable name').nth(1).fill('user');
    await editor.getByLabel('Variable value').nth(1).fill('ada');
    await editor.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Local' }).waitFor();
    await page.getByRole('button', { name: 'Select environment' }).click();
    await page.getByRole('menuitem', { name: 'Local' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByLabel('Active environment').waitFor();

    // The login: the stamp its pre-request script sets goes out with it, and its test keeps the token.
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill('http://{{host}}/login/{{stamp}}');
    await editorTab('Scripts').click();
    await fillEditor(page, 'Pre-request script', "pm.environment.set('stamp', pm.environment.get('user') + '-' + pm.variables.get('user').length);");
    await page.getByRole('button', { name: 'Post-response', exact: true }).click();
    await fillEditor(
      page,
      'Post-response script',
      "pm.test('keeps the token', function () { pm.response.to.have.status(200); pm.environment.set('token', pm.response.json().token); });",
    );
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the login answer', async () => (await status()) === '200 OK', 15000);
    assert.equal(seen.at(-1).url, '/login/ada-3');

    // The next request carries the token the test stored.
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill('http://{{host}}/me');
    await editorTab('Headers').click();
    await page.getByRole('table', { name: 'HEADERS' }).getByLabel('HEADERS key').last().fill('Authorization');
    await page.getByRole('table', { name: 'HEADERS' }).getByLabel('HEADERS value').first().fill('Bearer {{token}}');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the answer of /me', () => seen.some((r) => r.url === '/me'), 15000);
    assert.equal(seen.find((r) => r.url === '/me').headers.authorization, 'Bearer tok-1');

    // The environment keeps what the scripts wrote, in the store and in its open tab.
    const [workspace] = await invoke('load_workspaces', { accountId: ACCOUNT_ID });
    const stored = await waitUntil('the stored values', async () => {
      const [env] = (await invoke('load_environments', { workspaceId: workspace.id })).filter((e) => e.name === 'Local');
      const vars = Object.fromEntries((env?.variables ?? []).map((v) => [v.key, v.value]));
      return vars.token === 'tok-1' ? vars : null;
    }, 10000);
    assert.deepEqual(stored, { host, user: 'ada', stamp: 'ada-3', token: 'tok-1' });
    await module('Environments');
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Local' }).click();
    await waitUntil('the written values in the tab', async () => {
      const values = await editor.getByLabel('Variable value').evaluateAll((els) => els.map((e) => e.value));
      return values.includes('tok-1') && values.includes('ada-3');
    }, 10000);
    const first = await themeShot(page, ARTIFACTS, 'script-variables-environment');
    await toggleTheme(page);
    await waitUntil('the other theme', async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    await themeShot(page, ARTIFACTS, 'script-variables-environment');

    // Nothing said a script context was missing.
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('Open Console');
    await page.keyboard.press('Enter');
    await page.getByTestId('console-panel').waitFor();
    assert.doesNotMatch(await page.getByTestId('console-panel').innerText(), /not available outside of a script context|script error/i);
    assert.deepEqual(page.errors, []);
  });
});
