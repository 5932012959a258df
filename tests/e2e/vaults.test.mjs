// Vaults and kept results in the real program's browser shell, signed in
// through the account stand-ins with a real keyring: a local vault made in its
// dialog and tab, its secret used as {{vault:...}} in a request sent to a
// loopback server and kept masked in history, the database and a snapshot; a
// snapshot saved from the response and reopened from the tree; an outside
// vault read through the HashiCorp Vault stand-in; the recovery key shown,
// and imported on a "new device" (the same data with an empty keyring) to
// unlock the vault again. Screenshots of every vault screen in both themes go
// to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, animationsSettled, missing, openWorkbench, pageTheme, shownPane, signInThroughStandIns, startKeyring, startProgram, waitUntil } from './support.mjs';
import { startHashicorp } from '../../stand-ins/secret-stores/servers.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const SECRET = 'tok-9f2c41d7e8';
const HC_SECRET = 'hc-secret-1';

describe('vaults and kept results', { skip: skip ?? false }, () => {
  let session;
  let page;
  let server;
  let base;
  let hashicorp;
  let recoveryKey;
  const seen = [];
  const cleanups = [];

  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const vaultItem = (name) => page.getByRole('list', { name: 'Vaults' }).getByRole('listitem').filter({ hasText: name });
  const invoke = (cmd, args) =>
    page.evaluate(
      ([c, a]) => window.__BREVANE__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })),
      [cmd, args],
    );
  const theme = () => pageTheme(page);
  const switchTheme = async () => {
    const was = await theme();
    await page.getByRole('button', { name: /^Switch to (light|dark) theme$/ }).click();
    await waitUntil('the other theme', async () => (await theme()) !== was, 5000);
  };
  // One screenshot in each theme, ending in the theme it started in.
  const shots = async (name, locator = page) => {
    for (let i = 0; i < 2; i++) {
      await page.mouse.move(900, 820);
      await animationsSettled(page);
      await locator.screenshot({ path: join(ARTIFACTS, `vaults-${name}-${await theme()}.png`) });
      await switchTheme();
    }
  };
  // A dialog keeps the page behind it inert: it is opened once in each theme
  // and left open the second time.
  const dialogShots = async (name, open, dialog, close) => {
    for (let i = 0; i < 2; i++) {
      await open();
      await dialog.waitFor();
      await animationsSettled(page);
      await dialog.screenshot({ path: join(ARTIFACTS, `vaults-${name}-${await theme()}.png`) });
      if (i === 1) return;
      await close();
      await dialog.waitFor({ state: 'hidden' });
      await switchTheme();
    }
  };
  const cancel = (dialog) => () => dialog.getByRole('button', { name: 'Cancel' }).click();
  const closes = async (dialog) => {
    try {
      await dialog.waitFor({ state: 'hidden', timeout: 10000 });
    } catch {
      assert.fail(`the dialog stayed open: ${await dialog.innerText()}`);
    }
  };
  const sendAndWait = async () => {
    const before = seen.length;
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the request at the server', () => seen.length > before, 15000);
    await waitUntil('the status', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);
    return seen.at(-1);
  };
  const dbText = async (env) => {
    const dir = join(env.XDG_DATA_HOME, 'com.ravokin.brevane');
    let text = '';
    for (const f of await readdir(dir)) if (f.startsWith('brevane.db')) text += (await readFile(join(dir, f))).toString('latin1');
    return text;
  };

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    server = createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.setHeader('Content-Type', 'application/json');
      // The echo hands the secret back: what is kept of it must be masked.
      res.end(JSON.stringify({ url: req.url, token: req.headers['x-token'] ?? null }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    hashicorp = await startHashicorp({ token: 'hvs.e2e-token', mounts: { secret: { 'app/api': { API_KEY: HC_SECRET, PORT: 8080 } } } });
    session = await openWorkbench({ signIn: true, viewport: { width: 1400, height: 860 } });
    page = session.page;
  });

  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await session?.close();
    await hashicorp?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('keeps a secret in a local vault, sends it as {{vault:...}} and keeps it masked', async () => {
    await module('Vault');
    await page.getByText('No vaults yet. Use the + above.').waitFor({ timeout: 10000 });
    const dialog = page.getByRole('dialog', { name: 'New vault' });
    await dialogShots('dialog-local', () => page.getByRole('button', { name: 'New vault' }).click(), dialog, cancel(dialog));
    await dialog.getByText('Secrets are stored encrypted on this device.').waitFor();
    await dialog.getByLabel('Name').fill('Team secrets');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await closes(dialog);

    // The new vault's tab: one row typed, then saved.
    await page.getByText('Secret values are encrypted at rest and masked here by default.').waitFor();
    await page.getByLabel('Secret key').first().fill('API_TOKEN');
    await page.getByLabel('Secret value').first().click();
    await page.getByLabel('Secret value').first().fill(SECRET);
    assert.equal(await page.getByLabel('Secret key').count(), 2, 'an empty row follows the filled one');
    await page.getByRole('button', { name: 'Hide' }).first().click();
    assert.equal(await page.getByLabel('Secret value').first().inputValue(), '•'.repeat(SECRET.length));
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Vault saved.').waitFor();
    await vaultItem('Team secrets').waitFor();
    await shots('tab-local');

    // The secret is in the database only as ciphertext.
    assert.ok(!(await dbText(session.env)).includes(SECRET), 'the secret is not in the database in the clear');

    // A request saved to a collection uses it by key and by vault name.
    await module('Collections');
    await page.getByRole('button', { name: 'New collection' }).click();
    await tree().getByRole('treeitem').filter({ hasText: 'New Collection' }).waitFor();
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/echo?t={{vault:API_TOKEN}}`);
    await page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name: 'Headers' }).click();
    const headers = page.getByRole('table', { name: 'HEADERS' });
    const at = (await headers.getByLabel('HEADERS key').count()) - 1;
    await headers.getByLabel('HEADERS key').nth(at).fill('X-Token');
    await headers.getByLabel('HEADERS value').nth(at).fill('{{vault:Team secrets.API_TOKEN}}');
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save to collection' });
    await save.getByRole('option', { name: 'New Collection' }).click();
    await save.getByRole('button', { name: 'Save' }).click();
    await save.waitFor({ state: 'hidden' });

    const got = await sendAndWait();
    assert.equal(got.url, `/echo?t=${SECRET}`);
    assert.equal(got.headers['x-token'], SECRET);

    // History shows the send with the secret masked, in memory and in the database.
    await module('History');
    const history = page.getByRole('list', { name: 'Request history' });
    await history.getByTestId('history-entry').first().waitFor({ timeout: 10000 });
    const shown = await history.innerText();
    assert.ok(shown.includes('/echo?t=[REDACTED]'), shown);
    assert.ok(!shown.includes(SECRET), shown);
    const accountId = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
    const workspaces = await invoke('load_workspaces', { accountId });
    assert.equal(workspaces.ok, true, workspaces.e);
    let kept = '';
    for (const w of workspaces.v) {
      const rows = await invoke('load_history', { workspaceId: w.id, limit: null });
      assert.equal(rows.ok, true, rows.e);
      kept += JSON.stringify(rows.v);
    }
    assert.match(kept, /\/echo\?t=\[REDACTED\]/);
    assert.ok(!kept.includes(SECRET), kept);
    assert.ok(!(await dbText(session.env)).includes(SECRET), 'no secret in the database after the send');
    assert.deepEqual(page.errors, []);
  });

  it('saves the response as a snapshot and reopens it from the tree', async () => {
    await module('Collections');
    await page.getByRole('button', { name: 'Save snapshot' }).click();
    await page.getByText('Snapshot saved').waitFor();
    const request = tree().getByRole('treeitem').filter({ hasText: /^GET/ }).first();
    if ((await request.count()) === 0) await tree().getByRole('treeitem').filter({ hasText: 'New Collection' }).getByRole('button', { name: 'Expand' }).click();
    await request.getByRole('button', { name: 'Expand' }).click();
    const snapshot = tree().getByRole('treeitem').filter({ hasText: /^200 · / });
    await snapshot.waitFor();
    assert.equal(await snapshot.getAttribute('aria-level'), '3');
    await snapshot.getByRole('button').first().click();
    // A read-only tab with the frozen request and response.
    const openTabs = page.getByRole('tablist', { name: 'Open tabs' });
    const snapshotTabs = async () => ((await openTabs.innerText()).match(/200 ·/g) ?? []).length;
    await waitUntil('the snapshot tab', async () => (await snapshotTabs()) === 1, 10000);
    await waitUntil('the frozen response', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 10000);
    assert.equal(await shownPane(page).getByLabel('URL', { exact: true }).inputValue(), `${base}/echo?t={{vault:API_TOKEN}}`);
    assert.equal(await page.getByRole('button', { name: 'Save snapshot' }).count(), 0, 'no snapshot of a snapshot');
    // The body is formatted off the main thread: it may show a moment after the status.
    const body = await waitUntil('the frozen body', async () => {
      const text = await shownPane(page).getByTestId('response-body').innerText().catch(() => '');
      return text.includes('[REDACTED]') ? text : null;
    }, 10000);
    assert.ok(!body.includes(SECRET), body);
    await shots('snapshot');

    // What syncs holds no secret.
    const list = await page.evaluate(() => {
      const id = document.querySelector('[role="tree"] [data-node-type="request"]').getAttribute('data-node-id');
      return window.__BREVANE__.invoke('list_snapshots', { requestId: id });
    });
    assert.equal(list.length, 1);
    const full = await invoke('get_snapshot', { id: list[0].id });
    assert.equal(full.ok, true, full.e);
    assert.ok(!full.v.data.includes(SECRET), full.v.data);
    assert.ok(full.v.data.includes('{{vault:API_TOKEN}}'));

    // Opening it again, from another tab, shows the same tab instead of a second one.
    const other = openTabs.getByRole('tab').filter({ hasNotText: /200 ·/ }).first();
    await other.click();
    await waitUntil('the other tab shown', async () => (await other.getAttribute('aria-selected')) === 'true', 10000);
    await snapshot.getByRole('button').first().click();
    await waitUntil('the snapshot tab shown again', async () => (await openTabs.getByRole('tab').filter({ hasText: /200 ·/ }).first().getAttribute('aria-selected')) === 'true', 10000);
    assert.equal(await snapshotTabs(), 1);
  });

  it('reads an outside vault through the HashiCorp Vault stand-in and sends its secret', async () => {
    // "New Vault" of the palette works with the sidebar closed, and opens it on the vault list.
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('New Vault');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'New vault' });
    await dialog.waitFor();
    await dialog.getByLabel('Name').fill('Ops');
    await dialog.getByLabel('Type').click();
    await page.getByRole('option', { name: 'HashiCorp Vault' }).click();
    await dialog.getByLabel(/^Address/).fill(hashicorp.url);
    await dialog.getByLabel(/^Path/).fill('app/api');
    await dialog.getByLabel('Vault token').fill('hvs.wrong');
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    await dialog.getByText(/HashiCorp Vault request failed.*403/).waitFor({ timeout: 10000 });
    await dialog.getByLabel('Vault token').fill('hvs.e2e-token');
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    await dialog.getByText('Connected successfully.').waitFor({ timeout: 10000 });
    await animationsSettled(page);
    await dialog.screenshot({ path: join(ARTIFACTS, `vaults-dialog-hashicorp-${await theme()}.png`) });
    await dialog.getByRole('button', { name: 'Create' }).click();
    await closes(dialog);
    await vaultItem('Ops').waitFor();

    const table = page.getByRole('table', { name: 'Vault secrets' });
    await table.getByText('API_KEY').waitFor({ timeout: 10000 });
    assert.ok(!(await table.innerText()).includes(HC_SECRET), 'masked until revealed');
    await table.getByRole('button', { name: 'Reveal' }).first().click();
    await table.getByText(HC_SECRET).waitFor();
    await table.getByRole('button', { name: 'Hide' }).first().click();
    assert.equal(hashicorp.requests.at(-1).headers['x-vault-token'], 'hvs.e2e-token');
    await shots('tab-hashicorp');
    await shots('sidebar', page.getByRole('list', { name: 'Vaults' }));
    const edit = page.getByRole('dialog', { name: 'Edit vault' });
    const openEdit = async () => {
      await vaultItem('Ops').hover();
      await vaultItem('Ops').getByRole('button', { name: 'Vault actions' }).click();
      await page.getByRole('menuitem', { name: 'Edit' }).click();
      await edit.getByText('•••• saved — leave blank to keep').waitFor();
    };
    await dialogShots('dialog-hashicorp-edit', openEdit, edit, cancel(edit));
    // Blank credential fields keep the stored one, for the test as for the save.
    await edit.getByRole('button', { name: 'Test connection' }).click();
    await edit.getByText('Connected successfully.').waitFor({ timeout: 10000 });
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.waitFor({ state: 'hidden' });

    // The credential is in the keyring, not in the database.
    assert.ok(!(await dbText(session.env)).includes('hvs.e2e-token'));

    // A send reads it from the five-minute cache: no further request to the store.
    const reads = hashicorp.requests.length;
    await module('Collections');
    await tree().getByRole('treeitem').filter({ hasText: /^GET/ }).first().click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/outside?k={{vault:Ops.API_KEY}}`);
    const got = await sendAndWait();
    assert.equal(got.url, `/outside?k=${HC_SECRET}`);
    assert.equal(hashicorp.requests.length, reads);
    await shownPane(page).getByLabel('URL', { exact: true }).fill(`${base}/echo?t={{vault:API_TOKEN}}`);
    await page.keyboard.press('Control+s');
  });

  it("never follows an outside store's redirect to another origin with its token or client secret", async () => {
    // A store that answers every request with a redirect to a second server:
    // 302 for the reads, 307 (which repeats the POST and its form) for the posts.
    const elsewhere = [];
    const other = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        elsewhere.push({ url: req.url, headers: req.headers, body });
        res.end('{}');
      });
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    const otherOrigin = `http://127.0.0.1:${other.address().port}`;
    const redirector = createServer((req, res) => {
      req.resume();
      res.writeHead(req.method === 'POST' ? 307 : 302, { Location: `${otherOrigin}${req.url}` });
      res.end();
    });
    await new Promise((r) => redirector.listen(0, '127.0.0.1', r));
    const store = `http://127.0.0.1:${redirector.address().port}`;
    cleanups.push(async () => {
      other.closeAllConnections();
      redirector.closeAllConnections();
      await new Promise((r) => other.close(r));
      await new Promise((r) => redirector.close(r));
    });
    await page.evaluate((url) => localStorage.setItem('brevane-vault-endpoints', JSON.stringify({ awsSecretsManager: url, azureLogin: url })), store);

    const kinds = [
      ['HashiCorp Vault', { '^Address': store, '^Path': 'app/api', 'Vault token': 'hvs.leak' }],
      ['Infisical', { '^Site URL': store, 'Workspace ID': 'p1', '^Environment': 'dev', 'Access token': 'inf.leak' }],
      ['AWS Secrets Manager', { '^Region': 'us-east-1', 'Access key ID': 'AKIDLEAK', 'Secret access key': 'aws-leak' }],
      ['Azure Key Vault', { '^Vault URI': store, 'Tenant ID': 't1', 'Client ID': 'c1', 'Client secret': 'azure-leak' }],
    ];
    for (const [kind, fields] of kinds) {
      await page.keyboard.press('Control+k');
      await page.getByPlaceholder('Type a command or search...').fill('New Vault');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'New vault' });
      await dialog.waitFor();
      await dialog.getByLabel('Name').fill(`Redirected ${kind}`);
      await dialog.getByLabel('Type').click();
      await page.getByRole('option', { name: kind }).click();
      for (const [label, value] of Object.entries(fields)) await dialog.getByLabel(new RegExp(label)).fill(value);
      await dialog.getByRole('button', { name: 'Test connection' }).click();
      await dialog
        .getByText(`the server redirected to another origin (${otherOrigin}); the request was not sent there`)
        .waitFor({ timeout: 10000 });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'hidden' });
    }
    assert.deepEqual(elsewhere, []);
    await page.evaluate(() => localStorage.removeItem('brevane-vault-endpoints'));
  });

  it('shows the recovery key, and a device without the key imports it to open the vault', async () => {
    await module('Vault');
    await vaultItem('Team secrets').click();
    const dialog = page.getByRole('dialog', { name: 'Recovery key' });
    const field = dialog.getByRole('textbox');
    const openKey = async () => {
      await page.getByRole('button', { name: 'Show recovery key' }).click();
      await dialog.getByText('Keep this key safe.', { exact: false }).waitFor();
      await waitUntil('the key', async () => (await field.inputValue()) !== 'Loading...', 10000);
    };
    await dialogShots('recovery-key', openKey, dialog, () => dialog.getByRole('button', { name: 'Close', exact: true }).click());
    assert.doesNotMatch(await field.inputValue(), /^[A-Za-z0-9+/=]{40,}$/, 'hidden until revealed');
    await dialog.getByRole('button', { name: 'Reveal' }).click();
    recoveryKey = await field.inputValue();
    assert.equal(Buffer.from(recoveryKey, 'base64').length, 32);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();

    // The same data on a machine whose keyring never held the key.
    await session.program.stop();
    const home2 = await mkdtemp(join(tmpdir(), 'brevane-e2e-vault-keyring-'));
    cleanups.push(() => rm(home2, { recursive: true, force: true }));
    const keyring = await startKeyring(home2);
    cleanups.push(() => keyring.stop());
    const env = { ...session.env, ...keyring.env };
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    // The program comes back on the port it used last, so its address differs
    // only after "#": leave the page first, or the browser keeps the old page.
    await page.goto('about:blank');
    await page.goto(await program.url);
    // The data folder keeps the page's accounts, but this keyring has none of
    // their tokens: the account is asked to sign in again.
    await page.getByText('Session expired').waitFor({ timeout: 20000 });
    await signInThroughStandIns(page, session.standIns, env);

    // The snapshot tab of the last run gets its frozen response back.
    await page.getByRole('tablist', { name: 'Open tabs' }).getByText(/^200 · /).click();
    await waitUntil('the restored response', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 10000);

    await module('Vault');
    await vaultItem('Team secrets').click();
    const bar = page.getByText('Recovery key missing — import your key to unlock this vault');
    await bar.waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true, 'no saving over secrets that did not load');
    await shots('missing-key');
    const importer = page.getByRole('dialog', { name: 'Import recovery key' });
    await dialogShots('import-key', () => page.getByRole('button', { name: 'Import key' }).click(), importer, cancel(importer));
    await importer.getByLabel('Base64 recovery key').fill(`  ${recoveryKey}\n`);
    await importer.getByRole('button', { name: 'Import', exact: true }).click();
    await importer.waitFor({ state: 'hidden' });
    await waitUntil('the secrets', async () => (await page.getByLabel('Secret key').first().inputValue().catch(() => '')) === 'API_TOKEN', 10000);
    await page.getByRole('button', { name: 'Reveal' }).first().click();
    assert.equal(await page.getByLabel('Secret value').first().inputValue(), SECRET);
    assert.deepEqual(page.errors, []);
  });
});
