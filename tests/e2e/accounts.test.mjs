// Sign-in against the local stand-ins of the account services, in the real
// program's browser shell: the sign-in screen, the identity service's page,
// the link handed back through a second launch, the account menu and
// sign-out. Screenshots of both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { BIN, CHROMIUM, WORKBENCH, missing, openSignedIn, signInThroughStandIns, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('accounts', { skip: skip ?? false }, () => {
  let s;
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    s = await openSignedIn();
  });
  after(async () => {
    await s?.close();
  });

  const log = () => {
    const file = join(s.env.XDG_DATA_HOME, 'com.ravokin.brevane/logs/brevane.log');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };
  const theme = (page, mode) =>
    page.evaluate((m) => {
      localStorage.setItem('brevane-theme', m);
    }, mode);
  const deliver = (link) =>
    new Promise((r) => spawn(BIN, [link], { env: s.env, stdio: 'ignore' }).once('exit', r));

  it('signs the demo account in through the stand-ins and keeps its tokens out of the page and the log', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Accounts' }).click();
    const menu = page.getByRole('menu');
    await menu.getByText('Log out this account').waitFor();
    // The profile comes from the identity service's profile endpoint.
    await menu.getByText('Demo User').waitFor();
    for (const mode of ['dark', 'light']) {
      await page.keyboard.press('Escape');
      await theme(page, mode);
      await page.reload();
      await page.locator(WORKBENCH).waitFor();
      await page.getByRole('button', { name: 'Accounts' }).click();
      await menu.getByText('Log out this account').waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `account-menu-${mode}.png`) });
    }
    await page.keyboard.press('Escape');
    const saved = await page.evaluate(() => localStorage.getItem('brevane-app-auth'));
    assert.doesNotMatch(saved, /accessToken|refreshToken/);
    const text = log();
    assert.match(text, /accepted: adding account/);
    assert.match(text, /tryParse url=brevane:\/\/auth-callback\?/);
    assert.doesNotMatch(text, /access_token=/);
  });

  it('refuses a sign-in link that no sign-in of this run asked for, also the same link again', async () => {
    const { page } = s;
    const link = s.standIns.site.handed.at(-1);
    await deliver(link);
    await waitUntil('the replayed link to be refused', () => /reject: nonce state=\S+ expected=null/.test(log()), 10000);
    const forged = 'brevane://auth-callback?access_token=forged&state=guess';
    await deliver(forged);
    await waitUntil('the forged link to be refused', () => log().split('\n').filter((l) => l.includes('expected=null')).length >= 2, 10000);
    const accounts = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.accounts.length);
    assert.equal(accounts, 1);
  });

  it('signs out to the sign-in screen, which looks right in both themes, and signs in again', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Accounts' }).click();
    await page.getByRole('menuitem', { name: 'Log out this account' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign out' });
    await dialog.getByText('Its local data on this device').waitFor();
    await dialog.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign in to Brevane').waitFor();
    assert.equal(await page.locator(WORKBENCH).count(), 0);
    for (const mode of ['light', 'dark']) {
      await theme(page, mode);
      await page.reload();
      await page.getByText('An account is required to use Brevane.').waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `sign-in-${mode}.png`) });
    }
    // The second account of the stand-in signs in the same way.
    await signInThroughStandIns(page, s.standIns, s.env, { email: s.standIns.demo.second });
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state);
    assert.equal(saved.accounts.length, 1);
    assert.equal(saved.activeAccountId, saved.accounts[0].id);
  });

  it('asks once whose local-only workspaces they are, and moves them to the chosen account', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Accounts' }).click();
    await page.getByRole('menuitem', { name: 'Log out this account' }).click();
    await page.getByRole('dialog', { name: 'Sign out' }).getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign in to Brevane').waitFor();
    await page.evaluate(() =>
      window.__BREVANE__.invoke('save_workspace', { args: { id: 'ws-before-accounts', name: 'Old work', visibility: 'personal' } }),
    );
    await signInThroughStandIns(page, s.standIns, s.env);
    const dialog = page.getByRole('dialog', { name: 'Whose local data is this?' });
    await dialog.getByText('Keep unattached (local only)').waitFor();
    await page.keyboard.press('Escape');
    await page.screenshot({ path: join(ARTIFACTS, 'local-data-claim-dark.png') });
    await dialog.getByLabel('Demo User').check();
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const { owner, answered } = await page.evaluate(async () => {
      const b = window.__BREVANE__;
      const id = JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId;
      const mine = await b.invoke('load_workspaces', { accountId: id });
      return { owner: JSON.stringify(mine).includes('ws-before-accounts'), answered: await b.invoke('get_settings', { key: 'local_data_claim_resolved' }) };
    });
    assert.equal(owner, true);
    assert.equal(answered, '1');
  });

  it('signs in to company servers by directory login and by OIDC, and asks before an invitation joins a team', async () => {
    const { page } = s;
    const { company_ldap: ldapUrl, company_oidc: oidcUrl } = s.standIns.urls;
    const openCompany = async () => {
      await page.getByRole('button', { name: 'Accounts' }).click();
      await page.getByRole('menuitem', { name: 'Sign in with company SSO' }).click();
      const d = page.getByRole('dialog').filter({ hasText: 'Sign in with company SSO' });
      await d.getByLabel('Company server').waitFor();
      return d;
    };

    // A plain-http address off this machine is refused before anything is sent;
    // a server without a discovery document (one that does not answer, or the
    // directory server while it answers 404 there) is offered the standard sign-in.
    let dialog = await openCompany();
    await dialog.getByLabel('Company server').fill('http://corp.example');
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByText('This server address uses plain http; use an https:// address').waitFor();
    await dialog.getByLabel('Company server').fill('http://127.0.0.1:1');
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByText('This server uses standard sign-in.').waitFor({ timeout: 20000 });
    await dialog.getByRole('button', { name: 'Back' }).click();
    const ldapFaults = (body) => fetch(`${ldapUrl}/__control/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    assert.equal((await ldapFaults({ discovery_status: 404 })).status, 200);
    await dialog.getByLabel('Company server').fill(ldapUrl);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByText('This server uses standard sign-in.').waitFor({ timeout: 20000 });
    assert.equal(await dialog.getByText(/Couldn't read/).count(), 0, 'no error is shown for it');
    await dialog.getByRole('button', { name: 'Back' }).click();
    assert.equal((await ldapFaults({ discovery_status: null })).status, 200);

    // Directory login against the server itself.
    await dialog.getByLabel('Company server').fill(`${ldapUrl}/`);
    await dialog.getByLabel('Company server').press('Enter');
    await dialog.getByLabel('Username').waitFor();
    await dialog.getByRole('button', { name: 'Sign in' }).click();
    await dialog.getByText('Enter your username and password.').waitFor();
    await dialog.getByLabel('Username').fill('demo');
    await dialog.getByLabel('Password').fill('wrong');
    await dialog.getByLabel('Password').press('Enter');
    await dialog.getByText('Invalid username or password').waitFor();
    await dialog.getByLabel('Password').fill(s.standIns.demo.password);
    await dialog.getByRole('button', { name: 'Sign in' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator(WORKBENCH).waitFor();
    await page.getByRole('button', { name: 'Accounts' }).click();
    await page.getByRole('menu').getByText('Dana Demo').waitFor();
    await page.getByRole('menu').getByText('dana@acme.local · Acme Directory').waitFor();
    await page.keyboard.press('Escape');

    // OIDC: the server's login page opens in the browser and hands a key back by a link.
    dialog = await openCompany();
    await dialog.getByLabel('Company server').fill(oidcUrl);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByText('This server signs in through').waitFor();
    const tab = page.context().waitForEvent('page', { timeout: 20000 });
    await dialog.getByRole('button', { name: 'Continue with Acme SSO' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const login = await tab;
    await login.waitForLoadState();
    assert.ok(login.url().startsWith(`${oidcUrl}/oidc/login?state=`));
    // The opened page has no way back to the program's page or its commands.
    assert.deepEqual(await login.evaluate(() => [window.opener === null, typeof window.__BREVANE__]), [true, 'undefined']);
    await login.getByLabel('Username').fill('demo');
    await login.getByLabel('Password').fill(s.standIns.demo.password);
    await login.getByRole('button', { name: 'Continue' }).click();
    const link = await login.locator('#open-brevane').getAttribute('href');
    await login.close();
    assert.match(link, /^brevane:\/\/auth-callback\?key=/);
    await deliver(link);
    await waitUntil('the company account to be added', async () => {
      const st = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state);
      return st.accounts.some((a) => a.companyAuth?.mode === 'oidc' && a.id === st.activeAccountId);
    }, 20000);
    assert.match(log(), /accepted: finishing company OIDC login/);
    assert.doesNotMatch(log(), /key=/);

    // An invitation link names its server and team and waits for a yes.
    await deliver(`brevane://invite?server=${encodeURIComponent(oidcUrl)}&token=${s.standIns.demo.inviteToken}`);
    const ask = page.getByRole('dialog').filter({ hasText: 'Join a team?' });
    await ask.getByText('Acme Corp / Platform').waitFor({ timeout: 20000 });
    await page.screenshot({ path: join(ARTIFACTS, 'invite-confirm-team.png') });
    await ask.getByRole('button', { name: 'Join' }).click();
    await ask.waitFor({ state: 'hidden' });
    await waitUntil('the invitation to be accepted', () => s.standIns.oidc.state.data.invites.some((i) => i.token === s.standIns.demo.inviteToken), 10000);

    for (const mode of ['light', 'dark']) {
      await theme(page, mode);
      await page.reload();
      await page.locator(WORKBENCH).waitFor();
      dialog = await openCompany();
      await dialog.getByLabel('Company server').fill('http://corp.example');
      await dialog.getByRole('button', { name: 'Continue' }).click();
      await dialog.getByText('plain http').waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `company-sign-in-error-${mode}.png`) });
      await dialog.getByLabel('Company server').fill(ldapUrl);
      await dialog.getByRole('button', { name: 'Continue' }).click();
      await dialog.getByLabel('Username').fill('demo');
      await page.screenshot({ path: join(ARTIFACTS, `company-sign-in-ldap-${mode}.png`) });
      await dialog.getByRole('button', { name: 'Back' }).click();
      await dialog.getByLabel('Company server').fill(oidcUrl);
      await dialog.getByRole('button', { name: 'Continue' }).click();
      await dialog.getByText('This server signs in through').waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `company-sign-in-oidc-${mode}.png`) });
      await dialog.getByRole('button', { name: 'Back' }).click();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await deliver(`brevane://invite?server=${encodeURIComponent(oidcUrl)}&token=${s.standIns.demo.inviteToken}`);
      await ask.getByText('on the server').waitFor({ timeout: 20000 });
      await page.screenshot({ path: join(ARTIFACTS, `invite-confirm-${mode}.png`) });
      await ask.getByRole('button', { name: 'Not now' }).click();
      await ask.waitFor({ state: 'hidden' });
    }
  });
});
