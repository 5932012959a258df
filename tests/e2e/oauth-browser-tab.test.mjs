// The sign-in wait of an OAuth 2.0 profile in the real program's browser
// shell, against the provider stand-in: "Get Access Token" opens the
// authorization page in a new tab of the user's browser, the panel offers
// "Cancel" while the program waits for the redirect, and the wait belongs to
// its profile alone: another profile of the same folder gets its token
// meanwhile. Cancel ends the wait at once (the loopback port is free again,
// no error is shown) and the next try signs in. Screenshots of the waiting
// panel in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { connect } from 'node:net';
import { join } from 'node:path';
import { BIN, CHROMIUM, authorizationTab, fillPkceProfile, freePort, missing, openWorkbench, themeShot, toggleTheme } from './support.mjs';
import { startOAuthProvider } from '../../stand-ins/oauth-provider/main.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

/** Whether something listens on the loopback port. */
const listening = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

describe('the sign-in wait of an OAuth 2.0 profile in the browser shell', { skip: skip ?? false }, () => {
  let provider;
  let session;
  let page;
  let redirect;
  let port;

  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const row = (name) => tree().getByRole('treeitem').filter({ hasText: new RegExp(`^${name}$`) });
  const panel = () => page.getByTestId('node-auth-panel');
  const tokenPanel = () => panel().getByTestId('oauth2-token-panel');
  const choose = async (name) => {
    await panel().getByLabel('Profile').click();
    await page.getByRole('option', { name, exact: true }).click();
  };
  const openedBy = async (click) => (await authorizationTab(session.context, provider.urls.authorize, click)).tab;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    provider = await startOAuthProvider({ port: 0 });
    port = await freePort();
    redirect = `http://127.0.0.1:${port}/callback`;
    session = await openWorkbench({ name: 'oauth-browser-tab' });
    page = session.page;

    await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Collections', exact: true }).click();
    await page.getByRole('button', { name: 'New collection' }).click();
    await row('New Collection').waitFor();
    await page.getByRole('button', { name: 'New folder' }).click();
    await row('New Folder').waitFor();
    await row('New Folder').click();
    await page.getByTestId('collection-overview').getByRole('tab', { name: 'Authorization' }).click();
    await panel().getByLabel('Type').click();
    await page.getByRole('option', { name: 'OAuth 2.0' }).click();

    await panel().getByRole('button', { name: 'New profile' }).click();
    let dialog = page.getByRole('dialog', { name: 'New OAuth 2.0 profile' });
    await fillPkceProfile(page, dialog, { name: 'Interactive', provider, redirect, scope: 'api' });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'hidden' });

    await panel().getByRole('button', { name: 'New profile' }).click();
    dialog = page.getByRole('dialog', { name: 'New OAuth 2.0 profile' });
    await dialog.getByLabel('Name').fill('Service');
    await dialog.getByRole('region', { name: 'General' }).getByRole('combobox').click();
    await page.getByRole('option', { name: 'Client Credentials' }).click();
    await dialog.getByLabel('Token URL').fill(provider.urls.token);
    await dialog.getByLabel('Client ID').fill(provider.demo.clients.service.id);
    await dialog.getByLabel('Client Secret', { exact: true }).fill(provider.demo.clients.service.secret);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'hidden' });
  });

  after(async () => {
    await session?.close();
    await provider?.close();
  });

  it('opens the authorization page in a new tab and, while it waits, leaves the other profile free', async () => {
    await choose('Interactive');
    const tab = await openedBy(() => tokenPanel().getByRole('button', { name: 'Get Access Token' }).click());
    await tab.getByLabel('Username').waitFor();
    assert.ok(await listening(port), 'the loopback listener waits for the redirect');
    await tokenPanel().getByRole('button', { name: 'Cancel' }).waitFor();
    assert.equal(await tokenPanel().getByRole('button', { name: 'Get Access Token' }).isDisabled(), true);
    await page.bringToFront();
    const first = await themeShot(page, ARTIFACTS, 'oauth-sign-in-wait');
    await toggleTheme(page);
    await page.waitForFunction((was) => document.documentElement.getAttribute('data-theme') !== was, first);
    await themeShot(page, ARTIFACTS, 'oauth-sign-in-wait');

    // The other profile of the folder gets its token while the first still waits.
    await choose('Service');
    const other = tokenPanel().getByRole('button', { name: 'Get Access Token' });
    assert.equal(await other.isEnabled(), true);
    assert.equal(await tokenPanel().getByRole('button', { name: 'Cancel' }).count(), 0);
    await other.click();
    await tokenPanel().getByText(/expires in/).waitFor({ timeout: 15000 });

    await choose('Interactive');
    await tokenPanel().getByRole('button', { name: 'Cancel' }).waitFor();
    await tab.close();
  });

  it('ends the wait at once on Cancel, and the next try signs in', async () => {
    await tokenPanel().getByRole('button', { name: 'Cancel' }).click();
    await tokenPanel().getByRole('button', { name: 'Get Access Token', disabled: false }).waitFor({ timeout: 15000 });
    assert.equal(await tokenPanel().getByRole('button', { name: 'Cancel' }).count(), 0);
    assert.equal(await tokenPanel().getByRole('alert').count(), 0, 'a cancel is no error');
    assert.equal(await listening(port), false, 'the loopback port is free again');

    const tab = await openedBy(() => tokenPanel().getByRole('button', { name: 'Get Access Token' }).click());
    await tab.getByLabel('Username').fill(provider.demo.username);
    await tab.getByLabel('Password').fill(provider.demo.password);
    await tab.getByRole('button', { name: 'Sign in' }).click();
    await tokenPanel().getByText(/expires in \d+m/).waitFor({ timeout: 15000 });
    assert.equal(await tokenPanel().getByRole('button', { name: 'Get New Token', disabled: false }).count(), 1);
    await tab.close().catch(() => {});
    assert.deepEqual(page.errors, []);
  });
});
