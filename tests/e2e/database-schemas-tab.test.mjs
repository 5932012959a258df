// The data-source editor's "Schemas" tab against a real PostgreSQL server the
// test starts: the schemas of the configured database are listed, two are
// left out, the choice is saved with the data source, and the explorer then
// shows only the ones kept, in both themes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, pageTheme, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { addDataSource, databaseWorkbench, explorerTree, fillGeneral, missingPostgres, newDataSource, saveDataSource } from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missingPostgres();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

const FIXTURE = `
CREATE SCHEMA shop AUTHORIZATION scram_user;
CREATE SCHEMA sales AUTHORIZATION scram_user;
CREATE SCHEMA audit AUTHORIZATION scram_user;
`;

describe('the data-source editor: Schemas tab', { skip: skip ?? false }, () => {
  const db = databaseWorkbench('database-schemas-tab', FIXTURE);

  it('saves the schemas chosen and the explorer shows only those', async () => {
    const { page } = db.s;
    await addDataSource(page, { name: 'Schema server', port: db.pg.port });
    const { tree, row, expand } = explorerTree(page);
    await expand('Schema server');
    await row('audit').waitFor({ timeout: 20000 });
    for (const name of ['shop', 'sales', 'public']) assert.equal(await row(name).count(), 1, name);

    await row('Schema server').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Properties… (F4)' }).click();
    const editor = page.getByRole('dialog', { name: 'Schema server' });
    await editor.getByRole('tab', { name: 'Schemas' }).click();
    await editor.getByLabel('Expand brevane_test').click();
    const databases = editor.getByRole('group', { name: 'Databases' });
    const schema = (name) => databases.getByRole('checkbox', { name, exact: true });
    await schema('audit').waitFor({ timeout: 20000 });
    await schema('audit').uncheck();
    await schema('sales').uncheck();
    assert.equal(await schema('shop').isChecked(), true);

    const first = await pageTheme(page);
    await themeShot(page, ARTIFACTS, 'database-schemas-tab');
    await toggleTheme(page);
    await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') !== t, first);
    await themeShot(page, ARTIFACTS, 'database-schemas-tab');

    // Another tab and back: the choices are the editor's until it is saved.
    await editor.getByRole('tab', { name: 'General' }).click();
    await editor.getByRole('tab', { name: 'Schemas' }).click();
    await editor.getByLabel('Expand brevane_test').click();
    await schema('shop').waitFor({ timeout: 20000 });
    assert.equal(await schema('audit').isChecked(), false);

    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.waitFor({ state: 'hidden' });
    await row('audit').waitFor({ state: 'detached', timeout: 20000 });
    await row('shop').waitFor();
    assert.equal(await row('sales').count(), 0);
    assert.equal(await row('public').count(), 1);
    assert.equal(await tree.getByRole('treeitem', { name: 'Schema server', exact: true }).count(), 1);
    assert.deepEqual(page.errors, []);
  });

  it('lists the schemas of a new data source by the settings typed, and shows its dot by its live session after the visit', async () => {
    const { page } = db.s;
    const editor = await newDataSource(page);
    await fillGeneral(editor, { name: 'Typed server', port: db.pg.port });
    // Not saved yet: the tab connects with what the form holds, as the connection test does.
    await editor.getByRole('tab', { name: 'Schemas' }).click();
    await editor.getByLabel('Expand brevane_test').click();
    const databases = editor.getByRole('group', { name: 'Databases' });
    await databases.getByRole('checkbox', { name: 'audit', exact: true }).waitFor({ timeout: 20000 });
    assert.equal(await databases.getByRole('checkbox', { name: 'shop', exact: true }).count(), 1);
    assert.equal(await editor.getByText('no database specified').count(), 0);
    await saveDataSource(editor);
    const { row, expand } = explorerTree(page);
    // The saved data source's row may be drawn again as the list takes the stored record;
    // an expand that landed on the row before that is made again, as a user would.
    await waitUntil('the saved data source open on its schemas', async () => {
      if ((await row('Typed server').getAttribute('aria-expanded')) !== 'true') await expand('Typed server');
      return (await row('audit').count()) > 0;
    }, 30000);
    const dot = row('Typed server').locator('.ex-dot');
    await page.waitForFunction((e) => e.style.backgroundColor.includes('success'), await dot.elementHandle(), { timeout: 20000 });
    assert.deepEqual(page.errors, []);
  });
});
