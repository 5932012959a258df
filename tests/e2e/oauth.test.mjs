// OAuth 2.0 for requests in the real program's browser shell, against the
// provider stand-in: a profile with authorization code and PKCE made in the
// editor of a folder's Authorization tab, its token got through a new tab of
// the user's browser and the loopback listener, a request in the folder that inherits
// it and sends "Authorization: Bearer ...", a 401 answered by one refresh and
// one resend, and a client-credentials profile on a request of its own.
// The page opens the authorization page in a new tab of its own browser; the
// program's own opener (a stand-in for xdg-open that writes down what it is
// given) is never run. Screenshots of the profile editor in both themes go to
// artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, authorizationTab, fillPkceProfile, freePort, missing, openWorkbench, shownPane, waitUntil } from './support.mjs';
import { startOAuthProvider } from '../../stand-ins/oauth-provider/main.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('OAuth 2.0 profiles and tokens', { skip: skip ?? false }, () => {
  let provider;
  let session;
  let page;
  let fakeBin;
  let opened;
  let redirect;

  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const row = (name) => tree().getByRole('treeitem').filter({ hasText: new RegExp(`^(GET|POST)?${name}$`) });
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const status = () => shownPane(page).getByTestId('response-status').textContent().catch(() => '');
  const stats = async () => (await fetch(`${provider.issuer}/stand-in/stats`)).json();

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    provider = await startOAuthProvider({ port: 0 });
    redirect = `http://127.0.0.1:${await freePort()}/callback`;
    // What the program hands the system browser lands in a file the test reads.
    fakeBin = await mkdtemp(join(tmpdir(), 'brevane-e2e-open-'));
    opened = join(fakeBin, 'opened.txt');
    await writeFile(join(fakeBin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    await chmod(join(fakeBin, 'xdg-open'), 0o755);
    session = await openWorkbench({ signIn: true, env: { PATH: `${fakeBin}:${process.env.PATH}` } });
    page = session.page;
  });

  after(async () => {
    await session?.close();
    await provider?.close();
    if (fakeBin) await rm(fakeBin, { recursive: true, force: true });
  });

  /** Plays the user in the tab the page opened: signs in at the provider and lands on the listener's page. */
  async function signInInNewTab(click) {
    const { tab, url } = await authorizationTab(session.context, provider.urls.authorize, click);
    const q = url.searchParams;
    assert.equal(q.get('code_challenge_method'), 'S256');
    assert.equal(q.get('redirect_uri'), redirect);
    await tab.getByLabel('Username').fill(provider.demo.username);
    await tab.getByLabel('Password').fill(provider.demo.password);
    const landed = session.context.waitForEvent('request', { predicate: (r) => r.url().startsWith(`${redirect}?`), timeout: 15000 });
    await tab.getByRole('button', { name: 'Sign in' }).click();
    await landed;
    await tab.close().catch(() => {});
  }

  it('gets a token with authorization code and PKCE through the system browser, and a request in the folder inherits it', async () => {
    await module('Collections');
    await page.getByRole('button', { name: 'New collection' }).click();
    await row('New Collection').waitFor();
    await page.getByRole('button', { name: 'New folder' }).click();
    await row('New Folder').waitFor();
    await row('New Folder').click();
    await page.getByTestId('collection-overview').getByRole('tab', { name: 'Authorization' }).click();
    const panel = page.getByTestId('node-auth-panel');
    await panel.getByLabel('Type').click();
    await page.getByRole('option', { name: 'OAuth 2.0' }).click();
    await panel.getByRole('button', { name: 'New profile' }).click();

    const dialog = page.getByRole('dialog', { name: 'New OAuth 2.0 profile' });
    await dialog.waitFor();
    await fillPkceProfile(page, dialog, { name: 'Stand-in PKCE', provider, redirect, scope: 'api' });
    // The browser version says sign-in goes through the system browser.
    await dialog.getByText('sign-in always opens in the system browser').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'oauth-profile-editor-dark.png') });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'hidden' });

    await panel.getByText('Token not yet received.').waitFor();
    await signInInNewTab(() => panel.getByRole('button', { name: 'Get Access Token' }).click());
    await panel.getByText(/expires in \d+m/).waitFor({ timeout: 15000 }).catch(async (err) => {
      throw new Error(`${err.message}\npanel: ${await panel.innerText()}`);
    });
    assert.equal(await panel.getByRole('button', { name: 'Get New Token' }).count(), 1);
    assert.equal(await readFile(opened, 'utf8').catch(() => ''), '', 'the program ran its own opener');
    assert.equal(await panel.getByRole('button', { name: 'Refresh' }).count(), 1);
    await page.screenshot({ path: join(ARTIFACTS, 'oauth-folder-token-dark.png') });

    // A request saved into the folder inherits the folder's profile.
    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(provider.urls.resource);
    await page.keyboard.press('Control+s');
    const save = page.getByRole('dialog', { name: 'Save to collection' });
    await save.getByRole('option', { name: 'New Folder' }).click();
    await save.getByRole('button', { name: 'Save' }).click();
    await save.waitFor({ state: 'hidden' });
    await page.getByRole('tab', { name: 'Authorization' }).first().click();
    await page.getByText('OAuth 2.0 profile:').waitFor();
    assert.equal(await page.getByText('Stand-in PKCE').count() > 0, true);

    const before = await stats();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the answer', async () => (await status()) === '200 OK', 15000);
    await page.getByText('"usr_demo"').first().waitFor();
    const after = await stats();
    assert.deepEqual(after.resource.slice(before.resource.length).map((r) => r.ok), [true]);
    assert.deepEqual(page.errors, []);
  });

  it('answers a 401 with one refresh and one resend', async () => {
    const before = await stats();
    assert.equal((await fetch(`${provider.issuer}/stand-in/expire-access-tokens`, { method: 'POST' })).status, 200);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the resent answer', async () => {
      const s = await stats();
      return s.resource.length >= before.resource.length + 2 && (await status()) === '200 OK';
    }, 15000);
    const after = await stats();
    assert.deepEqual(after.resource.slice(before.resource.length).map((r) => r.ok), [false, true]);
    assert.equal((after.grants.refresh_token ?? 0) - (before.grants.refresh_token ?? 0), 1);
  });

  it('gets a client-credentials token for a request of its own, without a browser', async () => {
    await page.getByRole('tab', { name: 'Authorization' }).first().click();
    await page.getByLabel('Type').first().click();
    await page.getByRole('option', { name: 'OAuth 2.0' }).click();
    await page.getByRole('button', { name: 'New profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'New OAuth 2.0 profile' });
    await dialog.getByLabel('Name').fill('Service');
    await dialog.getByRole('region', { name: 'General' }).getByRole('combobox').click();
    await page.getByRole('option', { name: 'Client Credentials' }).click();
    assert.equal(await dialog.getByLabel('Auth URL').count(), 0);
    await dialog.getByLabel('Token URL').fill(provider.urls.token);
    await dialog.getByLabel('Client ID').fill(provider.demo.clients.service.id);
    await dialog.getByLabel('Client Secret', { exact: true }).fill(provider.demo.clients.service.secret);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const tokenPanel = shownPane(page).getByTestId('oauth2-token-panel');
    await tokenPanel.getByRole('button', { name: 'Get Access Token' }).click();
    await tokenPanel.getByText(/expires in/).waitFor({ timeout: 15000 });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText(`"${provider.demo.clients.service.id}"`).first().waitFor({ timeout: 15000 });
    assert.equal(await status(), '200 OK');
    assert.deepEqual(page.errors, []);
  });

  it('shows the profile editor in the light theme too', async () => {
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('theme');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Edit profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit OAuth 2.0 profile' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Add param' }).first().click();
    await page.screenshot({ path: join(ARTIFACTS, 'oauth-profile-editor-light.png') });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.screenshot({ path: join(ARTIFACTS, 'oauth-request-token-light.png') });
  });
});
