// A Postman collection written for another tool, as a new user brings it: its
// scripts use assertions and members our script object does not have. The
// import summary lists them before the first send; a send against a 404 shows
// every such test failed with the member named, the false assertions failed
// and only the real check passed. A mock made from the collection answers the
// example that was captured with {{limit}} in its query to a request with a
// real value. Screenshots of the summary and the results go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, startShownMock, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// Every user is missing; the list answers what it was asked for.
async function startApi() {
  const srv = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    if (req.url.startsWith('/users/')) {
      res.statusCode = 404;
      res.end('{"error":"not found"}');
      return;
    }
    res.end(JSON.stringify({ url: req.url }));
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { port: srv.address().port, stop: () => { srv.closeAllConnections(); srv.close(); } };
}

const TESTS = [
  ["false is true", 'pm.expect(false).to.be.true', "unsupported assertion 'to.be.true'"],
  ['response ok', 'pm.response.to.be.ok', "unsupported assertion 'to.be.ok'"],
  ['null exists', 'pm.expect(null).to.exist', "unsupported assertion 'to.exist'"],
  ['missing header', "pm.response.to.have.header('x-missing')", "expected header 'x-missing' to exist"],
  ['misspelt type', "pm.expect(1).to.be.a('strnig')", "unsupported type name 'strnig'"],
  ['globals', "pm.globals.set('seen', 1)", "unsupported script member 'brevane.globals'"],
  ['is 404', 'pm.response.to.have.status(404)', null],
];

function collection(base) {
  const users = { raw: '{{base}}/users?_limit={{limit}}', host: ['{{base}}'], path: ['users'], query: [{ key: '_limit', value: '{{limit}}' }] };
  return {
    info: { name: 'Probe', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    variable: [{ key: 'base', value: base }, { key: 'limit', value: '2' }],
    item: [
      {
        name: 'Missing user',
        event: [{ listen: 'test', script: { exec: TESTS.map(([name, check]) => `pm.test(${JSON.stringify(name)}, () => { ${check}; });`) } }],
        request: { method: 'GET', url: '{{base}}/users/0' },
      },
      {
        name: 'List users',
        request: { method: 'GET', url: users },
        response: [{ name: 'Two users', code: 200, header: [{ key: 'Content-Type', value: 'application/json' }], body: '[{"id":1},{"id":2}]', originalRequest: { method: 'GET', url: users } }],
      },
    ],
  };
}

describe('a collection of another tool: its scripts and its mock', { skip: skip ?? false }, () => {
  let session;
  let page;
  let api;
  let dir;
  const dialog = () => page.getByRole('dialog');
  const treeItem = (name) => page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: name }).first();

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-probe-'));
    api = await startApi();
    await writeFile(join(dir, 'probe.postman_collection.json'), JSON.stringify(collection(`http://127.0.0.1:${api.port}`)));
    session = await openWorkbench({ name: 'scripts-import' });
    page = session.page;
    // The workbench is drawn before the start-up steps make a workspace active, and an import
    // without one is refused: the tests begin once the switcher names it.
    await page.getByTestId('workspace-switcher').getByText('My Workspace').waitFor();
  });
  after(async () => {
    await session?.close();
    api?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('lists the scripts that will fail before the first send', async () => {
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog().getByRole('button', { name: /^Postman/ }).click()]);
    await chooser.setFiles(join(dir, 'probe.postman_collection.json'));
    const listed = page.getByRole('list', { name: 'Unsupported in scripts' });
    await listed.waitFor({ timeout: 15000 });
    const text = await listed.innerText();
    assert.match(text, /^Missing user · post-response: /);
    for (const member of ["unsupported assertion 'to.be.true'", "unsupported assertion 'to.be.ok'", "unsupported assertion 'to.exist'", "unsupported type name 'strnig'", "unsupported script member 'brevane.globals'"])
      assert.ok(text.includes(member), `${member} is listed`);
    // A real check is not listed.
    assert.ok(!text.includes('x-missing'));
    await themeShot(page, ARTIFACTS, 'import-unsupported-scripts');
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'import-unsupported-scripts');
    await toggleTheme(page);
    await dialog().getByRole('button', { name: 'Done' }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('fails every test that checks nothing real, naming what is missing', async () => {
    await treeItem('Probe').getByRole('button', { name: 'Expand' }).click();
    await treeItem('Missing user').click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await shownPane(page).getByTestId('response-status').filter({ hasText: '404' }).waitFor({ timeout: 20000 });
    await page.getByRole('tab', { name: /Test Results/ }).click();
    const results = shownPane(page).getByTestId('test-results');
    await results.waitFor();
    const text = await results.innerText();
    assert.match(text, /^1 \/ 7 tests passed/);
    for (const [name, , error] of TESTS) {
      assert.ok(text.includes(name), `${name} is shown`);
      if (error) assert.ok(text.includes(error), `${name} fails with ${error}`);
    }
    await themeShot(page, ARTIFACTS, 'script-test-results');
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'script-test-results');
    await toggleTheme(page);
  });

  it('mocks the collection, answering the example captured with {{limit}} to a real limit', async () => {
    await treeItem('Probe').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Mock this collection', exact: true }).click();
    const base = await startShownMock(page);
    const get = async (path) => {
      const res = await fetch(`${base}${path}`);
      return [res.status, await res.text()];
    };
    assert.deepEqual(await get('/users?_limit=5&_sort=name'), [200, '[{"id":1},{"id":2}]']);
    assert.deepEqual(await get('/users'), [200, '[{"id":1},{"id":2}]']);
    const [status] = await get('/orders');
    assert.equal(status, 404);
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Stopped' }).waitFor({ timeout: 10000 });
    assert.deepEqual(page.errors, []);
  });
});
