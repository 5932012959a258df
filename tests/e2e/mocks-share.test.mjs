// A running mock shared through the share relay stand-in: the share dialog
// publishes it, curl reaches it at the public URL, the share's traffic shows
// in the panel's Tunnel tab, and stopping the share closes the URL.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BIN, CHROMIUM, freePort, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { startRelay } from '../../stand-ins/relay/relay.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const run = promisify(execFile);

describe('mock sharing', { skip: skip ?? false }, () => {
  let relay, session, page;
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    relay = await startRelay({});
    session = await openWorkbench({ name: 'mock-share', signIn: true, env: { BREVANE_SHARE_SERVER: relay.url } });
    page = session.page;
  });
  after(async () => {
    await session?.close();
    await relay?.close();
  });

  it('publishes a running mock at a public URL and closes it again', async () => {
    await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Mocks', exact: true }).click();
    await page.getByRole('button', { name: 'New mock' }).click();
    await shownPane(page).getByTestId('mock-panel').waitFor();
    const share = page.getByRole('button', { name: 'Share', exact: true });
    assert.equal(await share.isDisabled(), true, 'a stopped mock cannot be shared');

    const port = await freePort();
    await page.getByRole('button', { name: 'Configure' }).click();
    await page.getByLabel('Preferred port').fill(String(port));
    await page.getByLabel('Preferred port').blur();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await shownPane(page).getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });

    await share.click();
    const dialog = page.getByRole('dialog', { name: 'Share this mock publicly' });
    await dialog.getByText('Leave empty to get a randomly-generated subdomain.').waitFor();
    await dialog.getByRole('button', { name: 'Share', exact: true }).click();
    const urlText = shownPane(page).getByTestId('mock-share-url');
    await urlText.waitFor({ timeout: 20000 });
    // The button shows the URL without its scheme and copies it whole.
    const shown = await urlText.innerText();
    await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    await urlText.click();
    await page.getByRole('tooltip', { name: 'Copied' }).waitFor();
    const publicUrl = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(publicUrl, /^http:\/\/[a-z0-9-]+\.localhost:\d+\/?$/);
    assert.equal(shown, publicUrl.slice('http://'.length));
    const base = publicUrl.endsWith('/') ? publicUrl : `${publicUrl}/`;

    const { stdout } = await run('curl', ['-s', `${base}health`]);
    assert.deepEqual(JSON.parse(stdout), { status: 'ok' });
    await page.getByRole('tab', { name: 'Tunnel' }).click();
    // The traffic view takes the panel's width; the relayed answer opens in the body viewer of the request screens.
    const relayed = page.getByRole('list', { name: 'Requests' }).getByRole('listitem').filter({ hasText: '/health' });
    await relayed.waitFor({ timeout: 10000 });
    await relayed.click();
    await shownPane(page).getByTestId('tunnel-body').getByText('"status": "ok"').waitFor({ timeout: 10000 });
    await themeShot(page, ARTIFACTS, 'mock-share');
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'mock-share');
    await toggleTheme(page);

    await page.getByRole('button', { name: 'Stop sharing' }).click();
    await share.waitFor();
    await waitUntil('the share to close', async () => {
      const r = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', `${base}health`]).catch(() => ({ stdout: '000' }));
      return r.stdout !== '200';
    }, 10000);
    assert.deepEqual(page.errors, []);
  });
});
