// Environment variables as a user types them, in the real program's browser
// shell: a name typed key by key into a new environment's empty row makes one
// variable, and the peek of the URL field shows an unknown name empty after a
// known one, adds what was typed for it to the active environment, and the
// environment tab that is open meanwhile shows the added variable beside its
// own unsaved edit and keeps both when saved. Screenshots of the editor and
// the peek in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('environment variables as typed', { skip: skip ?? false }, () => {
  let session;
  let page;
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const editor = () => shownPane(page).getByTestId('environment-editor');
  const names = () => editor().getByRole('textbox', { name: 'Variable name' }).evaluateAll((els) => els.map((e) => e.value));
  const values = () => editor().getByLabel('Variable value').evaluateAll((els) => els.map((e) => e.value));
  const stored = async () => {
    const accountId = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
    const [{ id: workspaceId }] = await invoke('load_workspaces', { accountId });
    const env = (await invoke('load_environments', { workspaceId })).find((e) => e.name === 'Staging');
    return env ? Object.fromEntries(env.variables.map((v) => [v.key, v.value])) : null;
  };
  // Moves the pointer onto one drawn reference of the URL field.
  const hoverRef = async (name) => {
    const box = await page.locator(`[data-var-name="${name}"]`).first().boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  };

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    session = await openWorkbench({ signIn: true, viewport: { width: 1400, height: 860 } });
    page = session.page;
  });
  after(async () => {
    await session?.close();
  });

  it('makes one variable of a name typed key by key into the empty row', async () => {
    await module('Environments');
    await page.getByRole('button', { name: 'New environment' }).click();
    await editor().waitFor({ timeout: 15000 });
    await editor().getByLabel('Environment name').fill('Staging');
    await editor().getByRole('textbox', { name: 'Variable name' }).first().click();
    await page.keyboard.type('baseUrl', { delay: 30 });
    assert.deepEqual(await names(), ['baseUrl', '']);
    // The focus stayed in the row being typed into, so Tab goes on to its value.
    await page.keyboard.press('Tab');
    await page.keyboard.type('https://staging.example', { delay: 10 });
    assert.deepEqual(await values(), ['https://staging.example', '']);
    await editor().getByRole('button', { name: 'Save' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Staging' }).waitFor();
    await waitUntil('the stored variable', async () => JSON.stringify(await stored()) === JSON.stringify({ baseUrl: 'https://staging.example' }), 5000);
    const first = await themeShot(page, ARTIFACTS, 'environment-typed-row');
    await toggleTheme(page);
    await waitUntil('the other theme', async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    await themeShot(page, ARTIFACTS, 'environment-typed-row');
  });

  it('peeks an unknown name empty after a known one and adds what was typed to the environment and its open tab', async () => {
    await page.getByRole('button', { name: 'Select environment' }).click();
    await page.getByRole('menuitem', { name: 'Staging' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByLabel('Active environment').waitFor();

    // The environment's tab stays open with an edit not saved yet.
    await editor().getByLabel('Variable value').first().click();
    await page.keyboard.press('End');
    await page.keyboard.type('/v2');
    const envTab = page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab', { name: /Staging/ });
    await envTab.waitFor();

    await page.getByRole('button', { name: 'New request' }).click();
    const url = shownPane(page).getByLabel('URL', { exact: true });
    await url.click();
    await page.keyboard.insertText('{{baseUrl}}/orders/{{nope}}');
    await page.keyboard.press('End');
    const peek = page.getByTestId('variable-peek');
    await hoverRef('baseUrl');
    await peek.waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId('variable-peek-scope').innerText(), 'Environment · Staging');
    assert.equal(await peek.getByLabel('Value').first().inputValue(), 'https://staging.example');

    await hoverRef('nope');
    await waitUntil('the peek of nope', async () => (await page.getByTestId('variable-peek-scope').innerText().catch(() => '')) === 'Unresolved', 5000);
    const field = peek.getByRole('textbox', { name: 'Value' });
    assert.equal(await field.inputValue(), '', 'the unknown name starts empty, not with the value peeked before');
    await field.click();
    await page.keyboard.type('42', { delay: 20 });
    const first = await themeShot(page, ARTIFACTS, 'environment-peek-unresolved');
    await peek.getByRole('button', { name: 'Add to environment "Staging"' }).click();
    await peek.waitFor({ state: 'hidden', timeout: 15000 });
    await waitUntil('nope stored', async () => (await stored())?.nope === '42', 5000);
    await waitUntil('nope drawn as resolved', async () => (await page.locator('[data-var-name="nope"]').first().getAttribute('data-var-class')) === 'resolved', 5000);

    await envTab.click();
    await editor().waitFor();
    await waitUntil('the added row in the open tab', async () => (await names()).join('|') === 'baseUrl|nope|', 5000);
    assert.deepEqual(await values(), ['https://staging.example/v2', '42', '']);
    await editor().getByRole('button', { name: 'Save' }).click();
    await waitUntil('both kept', async () => JSON.stringify(await stored()) === JSON.stringify({ baseUrl: 'https://staging.example/v2', nope: '42' }), 5000).catch(
      async (err) => {
        throw new Error(`${err.message}: stored ${JSON.stringify(await stored())}`);
      },
    );

    // The peek in the other theme.
    await toggleTheme(page);
    await waitUntil('the other theme', async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    await page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab').filter({ hasNotText: 'Staging' }).first().click();
    await shownPane(page).getByLabel('URL', { exact: true }).click();
    await page.keyboard.press('End');
    await page.keyboard.insertText('/{{later}}');
    await hoverRef('later');
    await waitUntil('the peek of later', async () => (await page.getByTestId('variable-peek-scope').innerText().catch(() => '')) === 'Unresolved', 5000);
    await page.getByTestId('variable-peek').getByRole('textbox', { name: 'Value' }).click();
    await page.keyboard.type('42');
    await themeShot(page, ARTIFACTS, 'environment-peek-unresolved');
    assert.deepEqual(page.errors, []);
  });
});
