// Refresh tokens that stop working, in the real program's browser shell
// against the stand-ins: the identity service refusing the app account's
// refresh puts "Session expired" on the sign-in screen, and signing in again
// as the same user brings the same workbench back; an OAuth 2.0 provider
// refusing a profile's refresh token stops the send with a message that asks
// for a new token, and "Get New Token" gets one through the system browser.
// Both sides hand out access tokens that live 20 s, so every use refreshes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, authorizationTab, fillPkceProfile, freePort, launchBrowser, missing, programHome, shownPane, signInThroughStandIns, startProgram, themeShot, waitUntil } from './support.mjs';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { startOAuthProvider } from '../../stand-ins/oauth-provider/main.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const SHORT_TTL = 20;

describe('expired refresh tokens', { skip: skip ?? false }, () => {
  const cleanups = [];
  let standIns;
  let provider;
  let env;
  let page;
  let opened;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    const place = await programHome('expiry');
    cleanups.push(place.close);
    standIns = await startStandIns({ state: join(place.home, 'stand-ins'), basePort: 0, deliver: 'none', accessTtl: SHORT_TTL });
    cleanups.push(() => standIns.close());
    provider = await startOAuthProvider({ port: 0, accessTtl: SHORT_TTL });
    cleanups.push(() => provider.close());
    // What the program hands the system browser lands in a file.
    await mkdir(join(place.home, 'bin'));
    opened = join(place.home, 'opened.txt');
    await writeFile(join(place.home, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    await chmod(join(place.home, 'bin', 'xdg-open'), 0o755);
    env = { ...place.env, ...standIns.env, PATH: `${join(place.home, 'bin')}:${process.env.PATH}` };
    const browser = await launchBrowser();
    cleanups.push(() => browser.close());
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    page = await browser.context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(await program.url);
    await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
    await signInThroughStandIns(page, standIns, env);
  });

  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  });

  const logFile = () => join(env.XDG_DATA_HOME, 'com.ravokin.brevane/logs/brevane.log');

  it('shows "Session expired" once the identity service refuses the refresh, and a new sign-in brings the workbench back', { timeout: 120000 }, async () => {
    // No page runs while the refresh tokens expire: a call the running page made
    // meanwhile would meet the refusal there, and its notice would go with the
    // reload.
    const address = page.url();
    await page.goto('about:blank');
    const expired = await (await fetch(`${standIns.urls.identity}/__control/expire-refresh-tokens`, { method: 'POST' })).json();
    assert.ok(expired.expired >= 1, 'the sign-in handed out a refresh token');
    // The next call to the team server refreshes first (the access token is
    // within a minute of its expiry) and is refused.
    await page.goto(address);
    // The notice is a toast that goes again after a few seconds: it is
    // watched for from the reload on, not only once the screen is read.
    const notice = page
      .getByText('Your session expired — please sign in again.')
      .waitFor({ timeout: 60000 })
      .then(() => null, (err) => err);
    await page.getByRole('heading', { name: 'Session expired' }).waitFor({ timeout: 30000 });
    await page.getByText('Sign in again to keep working.').waitFor();
    assert.equal(await page.locator(WORKBENCH).count(), 0);
    const missed = await notice;
    if (missed) throw missed;
    const first = await themeShot(page, ARTIFACTS, 'session-expired');
    await page.evaluate((t) => localStorage.setItem('brevane-theme', t), first === 'dark' ? 'light' : 'dark');
    await page.reload();
    await page.getByRole('heading', { name: 'Session expired' }).waitFor({ timeout: 30000 });
    assert.notEqual(await themeShot(page, ARTIFACTS, 'session-expired'), first);

    await signInThroughStandIns(page, standIns, env);
    assert.equal(await page.getByRole('heading', { name: 'Session expired' }).count(), 0);
    // Still one account: the same user on the same server.
    await page.getByRole('button', { name: 'Accounts' }).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    assert.equal(await menu.getByText(standIns.demo.email).count(), 1);
    await page.keyboard.press('Escape');
    const log = await readFile(logFile(), 'utf8');
    assert.ok(!log.includes(standIns.site.handed.at(-1).split('access_token=')[1].split('&')[0]), 'the access token reached the log');
  });

  it('asks for a new OAuth 2.0 token once the provider refuses the refresh token, and gets one', { timeout: 180000 }, async () => {
    const redirect = `http://127.0.0.1:${await freePort()}/callback`;
    // The page opens the provider's page in a new tab of the user's browser; the user signs in there.
    const signInAtProvider = async (click) => {
      const landed = page.context().waitForEvent('request', { predicate: (r) => r.url().startsWith(`${redirect}?`), timeout: 30000 });
      const { tab } = await authorizationTab(page.context(), provider.urls.authorize, click);
      // The provider remembers the user from the first sign-in and may skip its form;
      // the listener's page then closes its tab by itself.
      const form = tab.getByLabel('Username');
      await Promise.race([form.waitFor({ timeout: 15000 }), landed]).catch(() => {});
      if (!tab.isClosed() && (await form.count().catch(() => 0))) {
        await form.fill(provider.demo.username);
        await tab.getByLabel('Password').fill(provider.demo.password);
        await tab.getByRole('button', { name: 'Sign in' }).click();
      }
      await landed;
      await tab.close().catch(() => {});
    };
    const status = () => shownPane(page).getByTestId('response-status').textContent().catch(() => '');
    const stats = async () => (await fetch(`${provider.issuer}/stand-in/stats`)).json();

    await page.getByRole('button', { name: 'New request' }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(provider.urls.resource);
    await page.getByRole('tab', { name: 'Authorization' }).first().click();
    await page.getByLabel('Type').first().click();
    await page.getByRole('option', { name: 'OAuth 2.0' }).click();
    await page.getByRole('button', { name: 'New profile' }).click();
    const dialog = page.getByRole('dialog', { name: 'New OAuth 2.0 profile' });
    await fillPkceProfile(page, dialog, { name: 'Short-lived', provider, redirect, scope: 'api offline_access' });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'hidden' });

    const panel = shownPane(page).getByTestId('oauth2-token-panel');
    await signInAtProvider(() => panel.getByRole('button', { name: 'Get Access Token' }).click());
    await panel.getByRole('button', { name: 'Refresh' }).waitFor({ timeout: 15000 });

    // The token is within 30 s of its expiry: the send refreshes it first.
    const before = await stats();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the answer', async () => (await status()) === '200 OK', 15000);
    assert.equal((await stats()).grants.refresh_token - (before.grants.refresh_token ?? 0), 1);

    // The provider ends every refresh token: the send stops and says what to do.
    await provider.expireRefreshTokens();
    const sent = (await stats()).resource.length;
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText(/Token refresh failed: .*Use "Get New Access Token"\./).first().waitFor({ timeout: 15000 });
    assert.equal((await stats()).resource.length, sent, 'the request went out with a token that could not be renewed');
    const shown = await themeShot(page, ARTIFACTS, 'oauth-refresh-refused');
    await page.getByRole('button', { name: shown === 'dark' ? 'Light theme' : 'Dark theme' }).click();
    assert.notEqual(await themeShot(page, ARTIFACTS, 'oauth-refresh-refused'), shown);

    await signInAtProvider(() => panel.getByRole('button', { name: 'Get New Token' }).click());
    // The redirect has landed; the program then trades the code for the token:
    // the send goes once the panel holds it.
    await panel.getByText('Waiting for the sign-in in the new browser tab.').waitFor({ state: 'hidden', timeout: 15000 });
    await waitUntil('the new token', () => panel.getByRole('button', { name: 'Get New Token' }).isEnabled(), 15000);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await waitUntil('the answer with the new token', async () => (await status()) === '200 OK', 15000);
    await page.getByText('"usr_demo"').first().waitFor();
    assert.deepEqual(page.errors, []);
  });
});
