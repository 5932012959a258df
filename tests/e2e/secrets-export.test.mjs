// "Export" without secrets in the real program's browser shell: a collection
// stored with credential headers, auth tokens and a secret variable is
// exported through the tree's Export dialog, and the file holds none of the
// credentials while every {{...}} reference stays as written; with "Include
// secrets" ticked the same file keeps them. Screenshots of the dialog in
// both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ACCOUNT_ID, BIN, CHROMIUM, WORKBENCH, missing, openWorkbench, themeShot, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

const CREDENTIALS = ['e2e-live-bearer-1', 'e2e-api-key-2', 'sid=e2e-cookie-3', 'e2e-folder-token-4', 'e2e-basic-pw-5', 'e2e-secret-var-6'];

const header = (key, value, sortOrder) => ({ key, value, description: null, enabled: true, sortOrder });

describe('export without secrets', { skip: skip ?? false }, () => {
  let s;
  let page;
  let dir;

  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  const dialog = () => page.getByRole('dialog');
  const treeItem = (name) => page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: name }).first();

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-secrets-export-'));
    s = await openWorkbench({ name: 'secrets-export', viewport: { width: 1400, height: 900 } });
    page = s.page;
    let workspace;
    await waitUntil('the account workspace', async () => ([workspace] = await invoke('load_workspaces', { accountId: ACCOUNT_ID })).length > 0, 10000);
    const item = (id, name, parentId, kind, sortOrder, data) => ({ id, workspaceId: workspace.id, parentId, kind, name, sortOrder, data });
    await invoke('save_items', {
      args: [
        item('e2e-col', 'Vaulted API', null, 'folder', 0, {
          auth: { authType: 'bearer', bearerToken: 'e2e-folder-token-4', basicUsername: null, basicPassword: null, oauth2ProfileId: null },
          variables: [
            { key: 'host', value: '127.0.0.1:9', secret: false, enabled: true, sortOrder: 0, description: null },
            { key: 'token', value: 'e2e-secret-var-6', secret: true, enabled: true, sortOrder: 1, description: null },
          ],
          scripts: [],
        }),
        item('e2e-orders', 'Orders', 'e2e-col', 'http', 0, {
          method: 'GET',
          url: 'http://{{host}}/orders',
          headers: [
            header('Authorization', 'Bearer e2e-live-bearer-1', 0),
            header('X-Api-Key', 'e2e-api-key-2', 1),
            header('Cookie', 'sid=e2e-cookie-3', 2),
            header('Proxy-Authorization', 'Bearer {{token}}', 3),
            header('X-Tenant', '{{tenant}}', 4),
          ],
          auth: { authType: 'basic', basicUsername: '{{user}}', basicPassword: 'e2e-basic-pw-5', oauth2ProfileId: null },
        }),
      ],
    });
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    await treeItem('Vaulted API').waitFor({ timeout: 20000 });
  });
  after(async () => {
    await s?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const exportFile = async ({ includeSecrets, shot }) => {
    await treeItem('Vaulted API').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Export', exact: true }).click();
    await dialog().getByRole('radio', { name: /^Brevane/ }).check();
    const box = dialog().getByRole('checkbox', { name: 'Include secrets' });
    if (includeSecrets) await box.check();
    const note = await dialog().innerText();
    if (shot) {
      await page.waitForFunction(() =>
        [...document.querySelectorAll('.MuiDialog-container, .MuiBackdrop-root')].every((e) => getComputedStyle(e).opacity === '1'),
      );
      await themeShot(page, ARTIFACTS, 'secrets-export-dialog');
    }
    const [download] = await Promise.all([page.waitForEvent('download'), dialog().getByRole('button', { name: 'Export' }).click()]);
    const path = join(dir, `${includeSecrets ? 'with' : 'without'}-${download.suggestedFilename()}`);
    await download.saveAs(path);
    await dialog().waitFor({ state: 'detached' });
    const text = await readFile(path, 'utf8');
    return { note, text, doc: JSON.parse(text) };
  };

  it('leaves credentials out, keeps references, and says so', async () => {
    const { note, text, doc } = await exportFile({ includeSecrets: false, shot: true });
    assert.match(note, /credential headers \(Authorization, Cookie, API keys\) and secret variable values are left empty/);
    for (const c of CREDENTIALS) assert.ok(!text.includes(c), `the file holds ${c}`);
    const [folder, request] = doc.nodes;
    assert.deepEqual(folder.data.variables.map((v) => [v.key, v.value, v.secret]), [
      ['host', '127.0.0.1:9', false],
      ['token', '', true],
    ]);
    assert.equal(folder.data.auth.bearerToken, null);
    assert.equal(request.data.url, 'http://{{host}}/orders');
    assert.deepEqual(request.data.headers.map((h) => [h.key, h.value]), [
      ['Authorization', ''],
      ['X-Api-Key', ''],
      ['Cookie', ''],
      ['Proxy-Authorization', 'Bearer {{token}}'],
      ['X-Tenant', '{{tenant}}'],
    ]);
    assert.deepEqual([request.data.auth.basicUsername, request.data.auth.basicPassword], ['{{user}}', null]);
    assert.deepEqual(page.errors, []);
  });

  it('keeps every credential when secrets are included, in the other theme too', async () => {
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('theme');
    await page.keyboard.press('Enter');
    const { note, text } = await exportFile({ includeSecrets: true, shot: true });
    assert.match(note, /written into the file as they are/);
    for (const c of CREDENTIALS) assert.ok(text.includes(c), `the file lacks ${c}`);
    assert.deepEqual(page.errors, []);
  });
});
