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
});
