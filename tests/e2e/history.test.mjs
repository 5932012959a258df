// Request history in the real program's browser shell: the history commands
// through the page's bridge on the real database, and the History module of
// the sidebar with its screenshots in both themes (artifacts/).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, launchBrowser, missing, seedAccount, startKeyring, startProgram } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('history', { skip: skip ?? false }, () => {
  let s;
  let home;
  let browser;
  let keyring;
  let program;
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-history-'));
    const env = { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: home };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    keyring = await startKeyring(home);
    Object.assign(env, keyring.env);
    browser = await launchBrowser();
    await seedAccount(browser.context);
    program = startProgram(env);
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(await program.url);
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    s = { page };
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    await keyring?.stop();
    if (home) await rm(home, { recursive: true, force: true });
  });

  const invoke = (cmd, args) =>
    s.page.evaluate(
      ([c, a]) =>
        window.__BREVANE__.invoke(c, a).then(
          (v) => ({ ok: true, v }),
          (e) => ({ ok: false, e: String(e) }),
        ),
      [cmd, args],
    );

  it('keeps sends per workspace, newest first, and refuses bad input without storing it', async () => {
    const sent = await invoke('add_history', {
      args: {
        workspaceId: 'w-e2e',
        method: 'POST',
        url: 'http://127.0.0.1:9/items',
        body: '{"a":1}',
        status: 201,
        responseBody: '{"id":1}',
        elapsedMs: 14,
        responseSize: 8,
        requestHeaders: [{ key: 'content-type', value: 'application/json' }],
        responseHeaders: [{ key: 'location', value: '/items/1' }],
      },
    });
    assert.equal(sent.ok, true, sent.e);
    const failed = await invoke('add_history', {
      args: { workspaceId: 'w-e2e', method: 'GET', url: 'http://127.0.0.1:1/', status: 0, error: 'connection refused' },
    });
    assert.equal(failed.ok, true, failed.e);
    const bad = await invoke('add_history', { args: { workspaceId: 'w-e2e', method: 'GET', url: 'u', elapsedMs: 1.5 } });
    assert.equal(bad.ok, false);
    assert.match(bad.e, /add_history.*expected i64/);

    const listed = await invoke('load_history', { workspaceId: 'w-e2e', limit: null });
    assert.equal(listed.ok, true, listed.e);
    assert.equal(listed.v.length, 2);
    const post = listed.v.find((r) => r.id === sent.v);
    assert.deepEqual(
      post.request_headers.map((h) => [h.key, h.value]),
      [['content-type', 'application/json']],
    );
    assert.equal(post.protocol, 'http');
    assert.equal(listed.v.find((r) => r.id === failed.v).error, 'connection refused');

    assert.equal((await invoke('delete_history', { id: failed.v })).ok, true);
    assert.equal((await invoke('load_history', { workspaceId: 'w-e2e' })).v.length, 1);
    assert.equal((await invoke('clear_history', { workspaceId: 'w-e2e' })).ok, true);
    assert.deepEqual((await invoke('load_history', { workspaceId: 'w-e2e' })).v, []);
  });

  it('shows the History module of the sidebar in both themes', async () => {
    const { page } = s;
    for (const mode of ['light', 'dark']) {
      await page.evaluate((m) => localStorage.setItem('brevane-theme', m), mode);
      await page.reload();
      await page.locator(WORKBENCH).waitFor();
      await page.getByRole('button', { name: 'History', exact: true }).click();
      await page.getByText('No history yet.').waitFor();
      await page.getByText('Recent', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Clear', exact: true }).count(), 0);
      await page.screenshot({ path: join(ARTIFACTS, `history-sidebar-${mode}.png`) });
    }
  });
});
