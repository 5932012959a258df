// A PostgreSQL data source added in the Databases list, tested, saved with its
// password, and a console on it running statements against a real server the
// test starts: one that reads rows, one that fails, and the rest not run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, themeShot, toggleTheme } from './support.mjs';
import { addDataSource, missingPostgres, startPostgres } from './databases.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missingPostgres();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('a database console', { skip: skip ?? false }, () => {
  let pg;
  let s;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    pg = await startPostgres();
    s = await openWorkbench({ name: 'database-console' });
  });
  after(async () => {
    await s?.close();
    await pg?.stop();
  });

  it('adds a data source, tests it, and runs statements in a console until the first that fails', async () => {
    const { page } = s;
    await addDataSource(page, { name: 'Test server', port: pg.port, beforeSave: () => themeShot(page, ARTIFACTS, 'database-editor') });

    // The password was kept: the console's session opens without asking.
    await page.getByRole('treeitem', { name: 'Test server' }).click();
    await page.getByRole('button', { name: 'New console' }).click();
    const run = page.getByRole('button', { name: 'Execute statement (Ctrl+Enter)' });
    await page.waitForFunction(() => {
      const b = document.querySelector('button[aria-label="Execute statement (Ctrl+Enter)"]');
      return b && !b.disabled;
    }, null, { timeout: 20000 });
    assert.equal(await page.getByTestId('console-connect-error').count(), 0);

    await page.locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+a');
    await page.keyboard.insertText('select g as n, g * 2 as twice from generate_series(1, 3) g;\nselect * from no_such_table;\nselect 3;');
    await page.getByRole('button', { name: 'More execute options' }).click();
    await page.getByRole('menuitem', { name: /Execute all/ }).click();
    const results = page.getByTestId('console-results');
    await results.getByRole('tab', { name: /^2: Error/ }).waitFor({ timeout: 20000 });
    assert.deepEqual(
      (await results.getByRole('tab').allTextContents()).map((t) => t.trim()),
      ['Result 1 · 3 rows', '2: Error', 'Output (2)'],
    );
    await results.getByRole('tab', { name: /^Result 1/ }).click();
    const grid = page.getByTestId('db-result-grid');
    assert.deepEqual(await grid.getByRole('row').nth(2).getByRole('gridcell').allTextContents(), ['3', '6']);
    await results.getByRole('tab', { name: /^2: Error/ }).click();
    assert.match(await page.getByTestId('console-error').innerText(), /\[42P01\] relation "no_such_table" does not exist/);
    assert.ok(await run.isEnabled());
    await themeShot(page, ARTIFACTS, 'database-console');
    await page.getByTestId('console-status').click();
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'database-console');
    assert.deepEqual(page.errors, []);
  });
});
