// Keys a user reaches for: Escape closes each dialog it is pressed in, and
// Control+K opens the command palette from inside a code editor without the
// editor taking the key.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

describe('dialog and palette keys', { skip: skip ?? false }, () => {
  let session;
  let page;
  const dialog = () => page.getByRole('dialog');
  const palette = () => page.getByPlaceholder('Type a command or search...');

  before(async () => {
    session = await openWorkbench({ name: 'dialog-keys' });
    page = session.page;
    await page.keyboard.press('Control+n');
    await shownPane(page).getByLabel('URL', { exact: true }).waitFor();
  });
  after(() => session?.close());

  const opens = [
    ['Import', () => page.getByRole('button', { name: 'Import', exact: true }).click()],
    ['Cookies', () => page.getByRole('button', { name: 'Cookies' }).click()],
    ['the command palette', () => page.keyboard.press('Control+k')],
  ];
  for (const [name, open] of opens) {
    it(`Escape closes ${name}`, async () => {
      await open();
      await dialog().first().waitFor();
      await page.keyboard.press('Escape');
      await dialog().first().waitFor({ state: 'detached', timeout: 15000 });
    });
  }

  it('Escape closes the export dialog of a collection', async () => {
    await page.getByRole('button', { name: 'New collection' }).click();
    const collection = page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: /^New Collection$/ });
    await collection.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Export', exact: true }).click();
    await dialog().getByRole('radio', { name: /^Postman/ }).check();
    await page.keyboard.press('Escape');
    await dialog().first().waitFor({ state: 'detached', timeout: 15000 });
  });

  it('Control+K opens the palette from inside a code editor, which keeps its text', async () => {
    await page.getByRole('tab', { name: /^Scripts/ }).click();
    const editor = page.getByRole('textbox', { name: 'Pre-request script', exact: true }).first();
    await editor.waitFor();
    await editor.focus();
    await page.keyboard.type('abc');
    const lines = editor.locator('xpath=ancestor::div[contains(@class, "monaco-editor")][1]').locator('.view-lines');
    const text = () => lines.innerText().then((t) => t.replace(/\u00a0/g, ' ').trim());
    // The editor draws its lines on a later frame than the key.
    await waitUntil('the typed text drawn', async () => (await text()) === 'abc');
    await page.keyboard.press('Control+k');
    await palette().waitFor();
    await page.keyboard.press('Escape');
    await palette().waitFor({ state: 'detached' });
    // No chord was started and no key reached the editor.
    await editor.focus();
    await page.keyboard.type('d');
    await waitUntil('the fourth key drawn', async () => (await text()) === 'abcd');
    assert.equal(await text(), 'abcd');
    assert.deepEqual(page.errors, []);
  });
});
