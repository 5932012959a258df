// A PostgreSQL data source added in the Databases list, tested, saved with its
// password, and a console on it running statements against a real server the
// test starts: one that reads rows, one that fails, and the rest not run; the
// statements that ran in the console's history, and the console saved.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, repoRoot, themeShot, toggleTheme } from './support.mjs';

const CLUSTER = join(repoRoot, 'src/infrastructure/db_client/test_support/pg_cluster.sh');
const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('PostgreSQL 15', '/usr/lib/postgresql/15/bin/initdb');
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('a database console', { skip: skip ?? false }, () => {
  let dir;
  let port;
  let s;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-pg-'));
    execFileSync('bash', [CLUSTER, 'start', dir], { stdio: 'inherit' });
    port = /^plain_port=(\d+)$/m.exec(await readFile(join(dir, 'env'), 'utf8'))[1];
    s = await openWorkbench({ name: 'database-console' });
  });
  after(async () => {
    await s?.close();
    if (dir) execFileSync('bash', [CLUSTER, 'stop', dir], { stdio: 'inherit' });
    await rm(dir, { recursive: true, force: true }).catch(() => {});
  });

  it('adds a data source, tests it, and runs statements in a console until the first that fails', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Databases' }).first().click();
    await page.getByRole('button', { name: 'New data source' }).click();
    const editor = page.getByRole('dialog', { name: 'New Data Source' });
    await editor.getByLabel('Name', { exact: true }).fill('Test server');
    await editor.getByLabel('Host', { exact: true }).fill('127.0.0.1');
    await editor.getByLabel('Port', { exact: true }).fill(port);
    await editor.getByLabel('Database', { exact: true }).fill('brevane_test');
    await editor.getByLabel('User', { exact: true }).fill('scram_user');
    await editor.getByLabel('Password', { exact: true }).fill('scram-pass');
    await editor.getByRole('button', { name: 'Test connection' }).click();
    const result = editor.getByTestId('ds-test-result');
    await result.waitFor({ timeout: 30000 });
    if (!/^Connected — PostgreSQL 15/.test((await result.innerText()).trim())) {
      // A failed test shows its reason when opened.
      await result.click();
      assert.fail(await editor.innerText());
    }
    await themeShot(page, ARTIFACTS, 'database-editor');
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.waitFor({ state: 'hidden' });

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

    // The history lists the statements that ran, newest first, and finds one by its text.
    await page.getByTestId('sql-console').getByRole('button', { name: 'History', exact: true }).click();
    const history = page.getByTestId('console-history');
    await history.getByText('select * from no_such_table').waitFor({ timeout: 20000 });
    const entries = async () => (await history.locator('pre').allTextContents()).map((t) => t.trim());
    assert.deepEqual(await entries(), ['select * from no_such_table', 'select g as n, g * 2 as twice from generate_series(1, 3) g']);
    assert.match(await history.getByRole('button', { name: /no_such_table/ }).innerText(), /^select \* from no_such_table\s+error \d+ms/);
    await history.getByLabel('Search history…').fill('SERIES');
    await history.getByLabel('Search history…').press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="console-history"] pre').length === 1, null, { timeout: 20000 });
    assert.deepEqual(await entries(), ['select g as n, g * 2 as twice from generate_series(1, 3) g']);
    await themeShot(page, ARTIFACTS, 'database-console-history');
    await history.getByRole('button', { name: 'Close' }).click();

    // Saved under the name asked for, the console is listed under its data source.
    page.once('dialog', (d) => void d.accept('Report queries'));
    await page.getByRole('button', { name: 'Save console (Ctrl+S)' }).click();
    await page.getByRole('treeitem', { name: 'Report queries' }).waitFor({ timeout: 20000 });
    assert.equal(await page.getByRole('tab', { name: /Report queries/ }).getByLabel('Unsaved changes').count(), 0);
    await themeShot(page, ARTIFACTS, 'database-console');
    await page.getByTestId('console-status').click();
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'database-console');
    assert.deepEqual(page.errors, []);
  });
});
