// The overview of a folder in the real program's browser shell: opened from
// the tree, with its breadcrumb, renamed in place, its Markdown text filled
// in with the folder's live values and completed in the editor, and a folder
// script written by the autosave and found again after a reload. Screenshots
// of both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, fillEditor, missing, pasteIntoEditor, openWorkbench, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('the overview of a folder', { skip: skip ?? false }, () => {
  let session;
  let page;

  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const row = (name) => tree().getByRole('treeitem').filter({ hasText: new RegExp(`^${name}$`) });
  const overview = () => page.getByTestId('collection-overview');
  const pageTab = (name) => overview().getByRole('tab', { name, exact: true });
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const saved = () => overview().getByText('Saved', { exact: true }).waitFor({ timeout: 10000 });
  const shot = (base) => themeShot(page, ARTIFACTS, base);

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    session = await openWorkbench({ name: 'overview' });
    page = session.page;
  });

  after(async () => {
    await session?.close();
  });

  it('opens from the tree, renames in place, fills in and completes its text, and keeps a script over a reload', async () => {
    await module('Collections');
    await page.getByRole('button', { name: 'New collection' }).click();
    await row('New Collection').waitFor();
    await page.getByRole('button', { name: 'New folder' }).click();
    await row('New Folder').click();

    // The folder's page: where it sits, and its sub-tabs without Variables (a folder has none).
    const crumbs = overview().getByRole('navigation', { name: 'Breadcrumb' });
    await crumbs.waitFor();
    assert.equal((await crumbs.innerText()).replace(/\s+/g, ''), 'NewCollection/NewFolder');
    assert.deepEqual(await overview().getByRole('tablist', { name: 'Folder' }).getByRole('tab').allInnerTexts(), [
      'Overview',
      'Authorization',
      'Scripts',
      'Settings',
    ]);

    // Click the name, type another, Enter: the page, the tree and the tab bar take it.
    await overview().getByRole('heading', { name: 'New Folder' }).click();
    const name = overview().getByRole('textbox', { name: 'Name' });
    await name.fill('Payments');
    await name.press('Enter');
    await overview().getByRole('heading', { name: 'Payments' }).waitFor();
    await row('Payments').waitFor();
    await page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab', { name: /Payments/ }).waitFor();

    // The text, edited beside its preview: the folder's values are filled in.
    await overview().getByRole('button', { name: 'Edit and preview' }).click();
    await fillEditor(page, 'Description', '# {{$collection.name}}\n\nPath: {{$collection.path}}, children: {{$collection.children.count}}\n\n');
    const preview = overview().getByTestId('overview-preview');
    await preview.getByRole('heading', { name: 'Payments', level: 1 }).waitFor();
    await preview.getByText('Path: New Collection / Payments, children: 0').waitFor();

    // Typing an open "{{" and part of a name offers the folder's values; Enter takes one.
    await page.keyboard.type('Type: {{$collection.ty');
    const suggestion = page.locator('.suggest-widget').getByText('{{$collection.type}}');
    await suggestion.waitFor({ timeout: 10000 });
    await page.keyboard.press('Enter');
    await preview.getByText('Type: Folder', { exact: true }).waitFor();
    await saved();
    await shot('overview-text');
    // The editor keeps Control+K for itself: the palette is opened from outside it.
    await pageTab('Overview').focus();
    await toggleTheme(page);
    await preview.getByText('Type: Folder', { exact: true }).waitFor();
    await shot('overview-text');

    // A folder script: written by the autosave, and there again after a reload.
    await pageTab('Scripts').click();
    await overview().getByRole('tab', { name: 'Pre-request', selected: true }).waitFor();
    // A script pasted from another workbench names the script object in code only.
    await pasteIntoEditor(page, 'Pre-request script', "console.log('from the folder', 'pm.kept', typeof pm.environment);");
    await saved();
    await shot('overview-scripts');
    await pageTab('Settings').click();
    await overview().getByText(/^Defaults for every request of this type in this folder\./).waitFor();
    await shot('overview-settings');
    await pageTab('Settings').focus();
    await toggleTheme(page);
    await shot('overview-settings');

    await page.reload();
    await module('Collections');
    await row('Payments').click({ timeout: 15000 });
    await pageTab('Settings').waitFor();
    assert.equal(await pageTab('Settings').getAttribute('aria-selected'), 'true', 'the chosen sub-tab is kept');
    await pageTab('Scripts').click();
    const script = overview().locator('.monaco-editor .view-lines');
    await waitUntil('the folder script back in its editor', async () => (await script.innerText()).replace(/\u00a0/g, ' ').includes("console.log('from the folder', 'pm.kept', typeof brevane.environment);"), 15000);
    await pageTab('Overview').click();
    await overview().getByTestId('overview-preview').getByText('Type: Folder', { exact: true }).waitFor();

    // The breadcrumb's collection entry opens the collection's page, which has Variables.
    await overview().getByRole('navigation', { name: 'Breadcrumb' }).getByRole('button', { name: 'New Collection' }).click();
    await overview().getByRole('heading', { name: 'New Collection' }).waitFor();
    await pageTab('Variables').click();
    await overview().getByText('No variables. Add key-value pairs to use in requests (e.g.').waitFor();
    await shot('overview-variables-empty');

    // Two variables, one of them secret: its value is masked until revealed.
    const table = overview().getByRole('table', { name: 'Collection variables' });
    for (const [key, value] of [['baseUrl', 'http://127.0.0.1:8080'], ['token', 'abc123']]) {
      await overview().getByRole('button', { name: 'Add' }).click();
      await table.getByRole('textbox', { name: 'Key' }).last().fill(key);
      await table.getByRole('textbox', { name: 'Value' }).last().fill(value);
    }
    await table.getByRole('checkbox', { name: 'Mark as secret' }).last().check();
    assert.equal(await table.getByRole('textbox', { name: 'Value' }).last().inputValue(), '••••••');
    await table.getByRole('textbox', { name: 'Description' }).last().fill('Issued by the test server');
    await saved();
    // From the last field the keyboard reaches the row's delete button, which shows its focus.
    await page.keyboard.press('Tab');
    await shot('overview-variables');
    await toggleTheme(page);
    await table.getByRole('textbox', { name: 'Description' }).last().focus();
    await page.keyboard.press('Tab');
    await shot('overview-variables');
    assert.deepEqual(page.errors, []);
  });
});
