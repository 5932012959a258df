// The personal access tokens of the account menu, in the real program's
// browser shell against the stand-in team server: creating (shown once),
// listing, revoking, a revocation the server refuses, and a server that does
// not offer them. Screenshots of both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, missing, openSignedIn } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const P = { 'X-Brevane-Protocol': '2' };

describe('personal access tokens', { skip: skip ?? false }, () => {
  let s;
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    s = await openSignedIn();
  });
  after(async () => {
    await s?.close();
  });

  const openTokens = async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Accounts' }).click();
    await page.getByRole('menuitem', { name: 'Personal access tokens…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Personal access tokens' });
    await dialog.waitFor();
    return dialog;
  };
  const create = async (dialog, name, days) => {
    await dialog.getByRole('button', { name: 'New token' }).click();
    await dialog.getByLabel('Name').fill(name);
    await dialog.getByLabel('Expires in (days)').fill(days);
    await dialog.getByRole('button', { name: 'Create token' }).click();
    await dialog.getByText("Copy this token now — it won't be shown again.", { exact: false }).waitFor();
    return dialog.getByRole('textbox').inputValue();
  };
  const row = (dialog, name) => dialog.getByTestId('pat-row').filter({ hasText: name });

  it('creates a token that is shown once, lists it, and revokes it; a refused revocation keeps the row', async () => {
    const { page } = s;
    let dialog = await openTokens();
    await dialog.getByText('No personal access tokens').waitFor();
    await dialog.getByRole('button', { name: 'New token' }).click();
    // Blanks are no name.
    await dialog.getByLabel('Name').fill('   ');
    assert.equal(await dialog.getByRole('button', { name: 'Create token' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    const token = await create(dialog, 'GitHub Actions', '90');
    assert.match(token, /^bvp_/);
    await page.screenshot({ path: join(ARTIFACTS, 'personal-tokens-created.png') });
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'hidden' });

    // Opened again: the token is listed, its text is not shown again.
    dialog = await openTokens();
    await row(dialog, 'GitHub Actions').waitFor();
    assert.equal(await dialog.getByText(token).count(), 0);
    const shown = await row(dialog, 'GitHub Actions').textContent();
    assert.match(shown, new RegExp(`${token.slice(0, 8)}…`));
    assert.match(shown, /read & write/);
    assert.match(shown, /last used never/);
    assert.doesNotMatch(shown, /expires never/);

    // Without a number of days the token never expires.
    await create(dialog, 'Nightly', '');
    await dialog.getByRole('button', { name: 'Done' }).click();
    dialog = await openTokens();
    await row(dialog, 'Nightly').waitFor();
    assert.match(await row(dialog, 'Nightly').textContent(), /expires never · last used never/);
    for (const mode of ['light', 'dark']) {
      await page.keyboard.press('Escape');
      await page.evaluate((m) => localStorage.setItem('brevane-theme', m), mode);
      await page.reload();
      await page.locator(WORKBENCH).waitFor();
      dialog = await openTokens();
      await row(dialog, 'Nightly').waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `personal-tokens-list-${mode}.png`) });
    }

    // Revoked elsewhere first (with the token itself): the server refuses the
    // revocation here, and the row stays with the server's message.
    const auth = { ...P, Authorization: `Bearer ${token}` };
    const listed = await (await fetch(`${s.standIns.urls.server}/api/me/tokens`, { headers: auth })).json();
    const id = listed.find((t) => t.name === 'GitHub Actions').id;
    assert.equal((await fetch(`${s.standIns.urls.server}/api/me/tokens/${id}`, { method: 'DELETE', headers: auth })).status, 204);
    await row(dialog, 'GitHub Actions').getByRole('button', { name: 'Revoke' }).click();
    await dialog.getByText('No such token').waitFor();
    assert.equal(await row(dialog, 'GitHub Actions').count(), 1);

    await row(dialog, 'Nightly').getByRole('button', { name: 'Revoke' }).click();
    await row(dialog, 'Nightly').waitFor({ state: 'detached' });
    assert.equal(await row(dialog, 'GitHub Actions').count(), 1);
    await dialog.getByRole('button', { name: 'Close' }).click();
  });

  it('offers no tokens on a server whose capabilities leave them out', async () => {
    const { page } = s;
    s.standIns.team.faults.map.capabilities = ['share_subdomains'];
    try {
      await page.reload();
      await page.locator(WORKBENCH).waitFor();
      await page.getByRole('button', { name: 'Accounts' }).click();
      const item = page.getByRole('menuitem', { name: 'Personal access tokens…' });
      await page.waitForFunction(
        () => [...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent.includes('Personal access tokens') && e.getAttribute('aria-disabled') === 'true'),
        null,
        { timeout: 20000 },
      );
      assert.equal(await page.getByRole('menuitem', { name: 'Reserved subdomains…' }).getAttribute('aria-disabled'), null);
      await item.hover({ force: true });
      await page.getByRole('tooltip', { name: 'Not available on this server' }).waitFor();
      await page.screenshot({ path: join(ARTIFACTS, 'account-menu-no-tokens.png') });
      await page.keyboard.press('Escape');
    } finally {
      delete s.standIns.team.faults.map.capabilities;
    }
  });
});
