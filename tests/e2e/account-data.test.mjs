// An owner's local data as it changes hands in the real program: local data
// with an OAuth 2.0 profile and its kept token claimed for the signed-in
// account through the claim dialog (the token still authorises the next
// send), and the deletion of an account's data stopping its running tunnel
// (published through the share relay stand-in).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import { promisify } from 'node:util';
import { BIN, CHROMIUM, WORKBENCH, missing, openWorkbench, signInThroughStandIns, waitUntil } from './support.mjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

const run = promisify(execFile);
const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

describe('account data', { skip: skip ?? false }, () => {
  let s, page, relay, local;
  const seen = []; // { url, authorization } of every request the local server got

  const invoke = (cmd, args) =>
    page.evaluate(
      ([c, a]) =>
        window.__BREVANE__.invoke(c, a).then(
          (v) => ({ ok: true, v }),
          (e) => ({ ok: false, e: String(e) }),
        ),
      [cmd, args],
    );
  const must = async (cmd, args) => {
    const r = await invoke(cmd, args);
    assert.equal(r.ok, true, `${cmd}: ${r.e}`);
    return r.v;
  };
  const activeAccount = () => page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);

  before(async () => {
    relay = await startRelay({});
    local = http.createServer((req, res) => {
      seen.push({ url: req.url, authorization: req.headers.authorization ?? null });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ ok: true }));
    });
    local.listen(0, '127.0.0.1');
    await once(local, 'listening');
    s = await openWorkbench({ name: 'account-data', signIn: true, env: { BREVANE_SHARE_SERVER: relay.url } });
    page = s.page;
  });

  after(async () => {
    await s?.close();
    await relay?.close().catch(() => {});
    local?.close();
  });

  it('claims local data with a kept OAuth 2.0 token, and the next send still carries that token', async () => {
    // Signed out, the device gets a workspace of its own: a profile, its kept token and a request that uses it.
    await page.getByRole('button', { name: 'Accounts' }).click();
    await page.getByRole('menuitem', { name: 'Log out this account' }).click();
    await page.getByRole('dialog', { name: 'Sign out' }).getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign in to Brevane').waitFor();
    const url = `http://127.0.0.1:${local.address().port}/kept`;
    await must('save_workspace', { args: { id: 'ws-local', name: 'Before sign-in', visibility: 'personal' } });
    await must('set_settings', { key: 'active_workspace_local', value: 'ws-local' });
    await must('save_oauth2_profile', {
      args: {
        id: 'p-local',
        workspaceId: 'ws-local',
        name: 'Kept profile',
        grantType: 'client_credentials',
        authUrl: '',
        tokenUrl: 'http://127.0.0.1:1/token',
        clientId: 'c',
        redirectUri: '',
        clientAuth: 'basic',
        headerPrefix: 'Bearer',
        useBrowser: false,
      },
    });
    await must('oauth2_save_tokens', {
      args: { profileId: 'p-local', accessToken: 'kept-access-token', tokenType: 'Bearer', obtainedAt: Date.now(), expiresAt: Date.now() + 3600_000 },
    });
    await must('save_items', {
      args: [
        { id: 'col-local', workspaceId: 'ws-local', parentId: null, kind: 'folder', name: 'Kept', sortOrder: 0, data: {} },
        {
          id: 'req-local',
          workspaceId: 'ws-local',
          parentId: 'col-local',
          kind: 'http',
          name: 'Uses the kept token',
          sortOrder: 0,
          data: { method: 'GET', url, auth: { authType: 'oauth2', oauth2ProfileId: 'p-local' } },
        },
      ],
    });

    await signInThroughStandIns(page, s.standIns, s.env);
    const dialog = page.getByRole('dialog', { name: 'Whose local data is this?' });
    await dialog.getByText('Keep unattached (local only)').waitFor();
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.waitFor({ state: 'hidden' });

    const account = await activeAccount();
    const tokens = await must('oauth2_get_tokens', { workspaceId: 'ws-local' });
    assert.deepEqual(
      tokens.map((t) => [t.profile_id, t.access_token]),
      [['p-local', 'kept-access-token']],
      'the kept token opens after the move',
    );
    assert.equal((await must('vault_has_key', { accountId: null })), false, "the signed-out state's key went with its data");
    assert.ok((await must('load_workspaces', { accountId: account })).some((w) => w.id === 'ws-local'));

    // The moved request is sent from its tab in the moved workspace: the kept token authorises it.
    if (!(await page.getByRole('tree', { name: 'Collections' }).getByText('Kept', { exact: true }).count())) {
      await must('set_settings', { key: `active_workspace_${account}`, value: 'ws-local' });
      await page.reload();
      await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    }
    const tree = page.getByRole('tree', { name: 'Collections' });
    const request = tree.getByRole('treeitem').filter({ hasText: 'Uses the kept token' });
    await tree.getByRole('treeitem').filter({ hasText: 'Kept' }).first().waitFor();
    if (!(await request.count())) await tree.getByRole('treeitem').filter({ hasText: 'Kept' }).first().getByRole('button', { name: 'Expand' }).click();
    await request.click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the send to reach the local server', () => seen.some((r) => r.url === '/kept'), 15000);
    assert.equal(seen.find((r) => r.url === '/kept').authorization, 'Bearer kept-access-token');
  });

  it("deleting an account's data stops its running tunnel", async () => {
    const account = await activeAccount();
    await must('tunnel_save', {
      args: { id: 't-gone', accountId: account, name: 'API', localHost: '127.0.0.1', localPort: local.address().port, requestedSubdomain: '', sortOrder: 0 },
    });
    await must('tunnel_start', { id: 't-gone', accountId: account, accessToken: 'e2e-seeded-token' });
    let online;
    await waitUntil('the tunnel to be online', async () => (online = await must('tunnel_get_status', { id: 't-gone', accountId: account })).status === 'online', 30000);
    const before = (await run('curl', ['-s', `${online.publicUrl}published`])).stdout;
    assert.equal(before, JSON.stringify({ ok: true }));

    await must('delete_account_data', { accountId: account });
    assert.deepEqual(await must('tunnel_status_all', { accountId: account }), {}, 'no tunnel of the account is left running');
    const count = seen.length;
    await run('curl', ['-s', '-o', '/dev/null', `${online.publicUrl}after`]);
    assert.equal(seen.length, count, 'the public URL no longer reaches the local server');
  });
});
