// A mock made from a Postman collection as a colleague would hand it over:
// the shape an OpenAPI import gives, with a `{{baseUrl}}` host, `:petId`
// path parameters and saved example responses. Imported through the Import
// dialog, mocked with "Mock this collection" and started, the mock answers
// each example as it was saved, whatever value the path parameter takes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, startShownMock } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const run = promisify(execFile);

async function curl(url, ...args) {
  const { stdout } = await run('curl', ['-s', '-D', '-', ...args, url]);
  const [head, ...rest] = stdout.split('\r\n\r\n');
  const lines = head.split('\r\n');
  const headers = Object.fromEntries(lines.slice(1).map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
  return { status: Number(lines[0].split(' ')[1]), headers, body: rest.join('\r\n\r\n') };
}

const url = (raw, path, extra = {}) => ({ raw, host: ['{{baseUrl}}'], path, ...extra });
const petsUrl = url('{{baseUrl}}/pets?limit=10', ['pets'], { query: [{ key: 'limit', value: '10', description: 'How many items to return' }] });
const petUrl = url('{{baseUrl}}/pets/:petId', ['pets', ':petId'], { variable: [{ key: 'petId', value: '1', description: '(Required) The id of the pet' }] });
const json = [{ key: 'Content-Type', value: 'application/json' }];
const PETSTORE = {
  info: {
    _postman_id: '6b0b5f2e-41c3-4c55-9a51-3f2c4d1e0a01',
    name: 'Swagger Petstore',
    schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json',
    _exporter_id: '1234567',
  },
  item: [
    {
      name: 'pets',
      item: [
        {
          name: 'List all pets',
          request: { method: 'GET', header: [{ key: 'Accept', value: 'application/json' }], url: petsUrl },
          response: [
            {
              name: 'A paged array of pets',
              originalRequest: { method: 'GET', header: [], url: petsUrl },
              status: 'OK',
              code: 200,
              _postman_previewlanguage: 'json',
              header: [...json, { key: 'x-next', value: '/pets?page=2' }],
              cookie: [],
              body: '[\n {\n  "id": 1,\n  "name": "Rex"\n }\n]',
            },
            {
              name: 'unexpected error',
              originalRequest: { method: 'GET', header: [], url: petsUrl },
              status: 'Internal Server Error',
              code: 500,
              _postman_previewlanguage: 'json',
              header: json,
              cookie: [],
              body: '{\n "code": 500,\n "message": "boom"\n}',
            },
          ],
        },
        {
          name: 'Info for a specific pet',
          request: { method: 'GET', header: [], url: petUrl },
          response: [
            {
              name: 'Expected response to a valid request',
              originalRequest: { method: 'GET', header: [], url: petUrl },
              status: 'OK',
              code: 200,
              _postman_previewlanguage: 'json',
              header: json,
              cookie: [],
              body: '{\n "id": 1,\n "name": "Rex",\n "tag": "dog"\n}',
            },
          ],
        },
        {
          name: 'Create a pet',
          request: {
            method: 'POST',
            header: [],
            body: { mode: 'raw', raw: '{"name":"Tom"}', options: { raw: { language: 'json' } } },
            url: url('{{baseUrl}}/pets', ['pets']),
          },
          response: [
            {
              name: 'Null response',
              originalRequest: { method: 'POST', header: [], url: url('{{baseUrl}}/pets', ['pets']) },
              status: 'Created',
              code: 201,
              _postman_previewlanguage: 'text',
              header: [],
              cookie: [],
              body: '',
            },
          ],
        },
      ],
    },
  ],
  variable: [{ key: 'baseUrl', value: 'http://petstore.example/v1', type: 'string' }],
};

describe('a mock of an imported Postman collection', { skip: skip ?? false }, () => {
  let session;
  let page;
  let dir;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-postman-mock-'));
    // Tabs, as the exporter indents.
    await writeFile(join(dir, 'Swagger Petstore.postman_collection.json'), JSON.stringify(PETSTORE, null, '\t'));
    session = await openWorkbench({ name: 'mocks-postman' });
    page = session.page;
  });
  after(async () => {
    await session?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('answers every saved example, the path parameter matching any value', async () => {
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('dialog').getByRole('button', { name: /^Postman/ }).click()]);
    await chooser.setFiles(join(dir, 'Swagger Petstore.postman_collection.json'));
    const collection = page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: /^Swagger Petstore$/ });
    await collection.waitFor({ timeout: 15000 });
    await collection.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Mock this collection', exact: true }).click();

    const base = await startShownMock(page);
    const panel = shownPane(page).getByTestId('mock-panel').filter({ visible: true });
    assert.equal(await panel.getByRole('textbox', { name: 'Mock name' }).inputValue(), 'Swagger Petstore Mock');

    const list = await curl(`${base}/pets?limit=10`);
    assert.equal(list.status, 200);
    assert.equal(list.headers['content-type'], 'application/json');
    assert.equal(list.headers['x-next'], '/pets?page=2');
    assert.deepEqual(JSON.parse(list.body), [{ id: 1, name: 'Rex' }]);

    for (const id of ['1', '42', 'rex']) {
      const pet = await curl(`${base}/pets/${id}`);
      assert.equal(pet.status, 200, `/pets/${id}`);
      assert.deepEqual(JSON.parse(pet.body), { id: 1, name: 'Rex', tag: 'dog' });
    }
    assert.equal((await curl(`${base}/pets/1/photos`)).status, 404);

    const created = await curl(`${base}/pets`, '-X', 'POST', '-H', 'content-type: application/json', '-d', '{"name":"Tom"}');
    assert.deepEqual([created.status, created.body], [201, '']);

    // The saved error example, chosen by its status or by its name.
    for (const pick of ['x-mock-response-code: 500', 'x-mock-response-name: unexpected error']) {
      const failed = await curl(`${base}/pets?limit=10`, '-H', pick);
      assert.equal(failed.status, 500, pick);
      assert.deepEqual(JSON.parse(failed.body), { code: 500, message: 'boom' });
    }

    await shownPane(page).getByTestId('mock-log-row').filter({ hasText: '/pets/rex' }).first().waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await panel.getByTestId('mock-status').filter({ hasText: 'Stopped' }).waitFor({ timeout: 10000 });
    assert.deepEqual(page.errors, []);
  });
});
