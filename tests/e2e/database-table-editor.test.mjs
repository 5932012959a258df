// The table data editor against a real PostgreSQL server the test starts: a
// table opened from the explorer, its rows filtered, counted and sorted, a
// cell edited, a row added and one deleted, the statements previewed and
// submitted in one transaction, a change the server refuses marking its row,
// and closing the tab with pending edits asking first, in both themes; a new
// row of a table with defaults shows them and leaves them to the server; an
// array is edited in the form the grid shows it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BIN, CHROMIUM, SHOWN_PANE, missing, shownPane, themeShot, toggleTheme, waitForEqual } from './support.mjs';
import { addDataSource, databaseWorkbench, explorerTree, missingPostgres } from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missingPostgres();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

const FIXTURE = `
CREATE SCHEMA shop;
CREATE TABLE shop.customers (id serial PRIMARY KEY, name text NOT NULL, email text UNIQUE, note text);
INSERT INTO shop.customers (name, email) SELECT 'Customer ' || g, 'c' || g || '@shop.example' FROM generate_series(1, 120) g;
ANALYZE shop.customers;
CREATE TABLE shop.notes (id serial PRIMARY KEY, body text, made date NOT NULL DEFAULT '2026-01-01', pinned boolean);
CREATE TABLE shop.films (id integer PRIMARY KEY, features text[]);
INSERT INTO shop.films VALUES (1, '{"Deleted Scenes","Behind the Scenes"}');
`;

/** The text a code editor in `scope` shows (it writes blanks as no-break spaces). */
const editorText = async (scope) => (await scope.locator('.monaco-editor .view-lines').innerText()).replace(/\u00a0/g, ' ');

describe('the table data editor', { skip: skip ?? false }, () => {
  const db = databaseWorkbench('database-table-editor', FIXTURE);

  it('edits, adds and deletes rows, previews their statements and submits them', async () => {
    const { page } = db.s;
    await addDataSource(page, { name: 'Shop server', port: db.pg.port });
    const { row, expand } = explorerTree(page);
    await expand('Shop server');
    await row('shop').waitFor({ timeout: 20000 });
    await expand('shop');
    await expand('Tables');
    await row('customers').dblclick();

    const editor = shownPane(page).getByTestId('table-data-editor');
    const grid = editor.getByRole('grid');
    const range = editor.getByTestId('table-range');
    await grid.getByRole('row').first().waitFor({ timeout: 20000 });
    assert.match(await range.innerText(), /^1–100 of ~120$/);
    await editor.getByRole('button', { name: 'Count exact total rows' }).click();
    await page.waitForFunction((pane) => document.querySelector(`${pane} [data-testid="table-range"]`)?.textContent === '1–100 of 120', SHOWN_PANE);

    // Five rows, newest id first from a header click (ascending, then descending).
    await editor.getByLabel('WHERE', { exact: true }).fill('id <= 5');
    await editor.getByLabel('WHERE', { exact: true }).press('Enter');
    await page.waitForFunction((pane) => document.querySelector(`${pane} [data-testid="table-range"]`)?.textContent?.startsWith('1–5 '), SHOWN_PANE);
    const header = (name) => grid.getByRole('columnheader').filter({ hasText: name }).first();
    await header('id').click();
    await header('id').click();
    await grid.getByLabel('sorted descending').waitFor();
    assert.equal(await editor.getByLabel('ORDER BY', { exact: true }).inputValue(), '"id" DESC');
    const cells = (i) => grid.getByRole('row').nth(i).getByRole('gridcell');
    // The header shows the order at once; the rows come with the server's answer.
    await waitForEqual('the rows newest first', () => cells(0).allInnerTexts(), ['5', 'Customer 5', 'c5@shop.example', 'NULL']);

    // Row 4 (id 2) gets a new name, a new row is added, row 3 (id 3) is deleted.
    await cells(3).nth(1).dblclick();
    await grid.getByLabel('Edit name').fill('Alice');
    await grid.getByLabel('Edit name').press('Enter');
    await editor.getByRole('button', { name: 'Add row' }).click();
    // The serial key is the server's to fill: shown as DEFAULT and left out of the INSERT below.
    assert.deepEqual(await cells(5).allInnerTexts(), ['DEFAULT', 'NULL', 'NULL', 'NULL']);
    await cells(5).nth(1).dblclick();
    await grid.getByLabel('Edit name').fill("Zed's");
    await grid.getByLabel('Edit name').press('Enter');
    await grid.getByRole('row').nth(2).locator('> div').first().click();
    await editor.getByRole('button', { name: 'Delete selected rows' }).click();
    const submit = editor.getByRole('button', { name: 'Submit (3)' });
    await submit.waitFor();

    const preview = async (theme) => {
      await editor.getByRole('button', { name: 'Preview SQL' }).click();
      const dialog = page.getByRole('dialog', { name: 'Preview SQL' });
      await dialog.locator('.monaco-editor .view-lines').waitFor({ timeout: 20000 });
      await page.waitForFunction(() => document.querySelector('[role="dialog"] .monaco-editor .view-lines')?.textContent.includes('INSERT'));
      const text = await editorText(dialog);
      assert.match(text, /^DELETE FROM "shop"\."customers" WHERE "id" = CAST\('3' AS integer\) RETURNING /m);
      assert.match(text, /UPDATE "shop"\."customers" SET "name" = CAST\('Alice' AS text\) WHERE "id" = CAST\('2' AS integer\)/);
      assert.match(text, /INSERT INTO "shop"\."customers" \("name"\) VALUES \(CAST\('Zed''s' AS text\)\)/);
      assert.equal(await themeShot(page, ARTIFACTS, 'database-table-editor-preview'), theme);
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'hidden' });
    };
    const first = await (async () => {
      const t = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      await preview(t);
      return t;
    })();
    await themeShot(page, ARTIFACTS, 'database-table-editor');
    await toggleTheme(page);
    await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') !== t, first);
    const second = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    await preview(second);
    await themeShot(page, ARTIFACTS, 'database-table-editor');

    await submit.click();
    await editor.getByRole('button', { name: 'Submit', exact: true }).waitFor({ timeout: 20000 });
    await page.getByText('Applied 3 changes').waitFor();
    assert.equal(db.pg.psql('SELECT string_agg(id || \':\' || name, \',\' ORDER BY id) FROM shop.customers WHERE id <= 5 OR id > 120'), "1:Customer 1,2:Alice,4:Customer 4,5:Customer 5,121:Zed's");
    // The page is read again: ids 5, 4, 2 and 1 match.
    await page.waitForFunction((pane) => document.querySelector(`${pane} [data-testid="table-range"]`)?.textContent?.startsWith('1–4 '), SHOWN_PANE);
    assert.deepEqual(await cells(2).allInnerTexts(), ['2', 'Alice', 'c2@shop.example', 'NULL']);

    // A change the server refuses: nothing is applied, the row is marked and the server's words are shown.
    await cells(1).nth(2).dblclick();
    await grid.getByLabel('Edit email').fill('c1@shop.example');
    await grid.getByLabel('Edit email').press('Enter');
    await editor.getByRole('button', { name: 'Submit (1)' }).click();
    const failure = editor.getByTestId('table-apply-error');
    await failure.waitFor({ timeout: 20000 });
    assert.match(await failure.innerText(), /duplicate key value violates unique constraint "customers_email_key"\nKey \(email\)=\(c1@shop\.example\) already exists\./);
    assert.equal(db.pg.psql('SELECT email FROM shop.customers WHERE id = 4'), 'c4@shop.example');
    await themeShot(page, ARTIFACTS, 'database-table-editor-failed');

    // Closing the tab with the edit still pending asks first; discarding closes it.
    await page.getByRole('tab', { name: /customers/ }).getByRole('button', { name: 'Close tab' }).click();
    const ask = page.getByRole('dialog', { name: 'Unsaved changes' });
    await ask.waitFor();
    assert.match(await ask.innerText(), /"customers" has pending row edits that haven't been submitted\./);
    await ask.getByRole('button', { name: 'Discard' }).click();
    await shownPane(page).getByTestId('table-data-editor').waitFor({ state: 'detached' });
    assert.deepEqual(page.errors, []);
  });

  it('shows the defaults of a new row and leaves them to the server', async () => {
    const { page } = db.s;
    const { row } = explorerTree(page);
    await row('notes').waitFor({ timeout: 20000 });
    await row('notes').dblclick();
    const editor = shownPane(page).getByTestId('table-data-editor');
    const grid = editor.getByRole('grid');
    await editor.getByRole('button', { name: 'Add row' }).click();
    const cells = grid.getByRole('row').nth(0).getByRole('gridcell');
    await cells.first().waitFor();
    assert.deepEqual(await cells.allInnerTexts(), ['DEFAULT', 'NULL', 'DEFAULT', 'NULL']);
    await cells.nth(1).dblclick();
    await grid.getByLabel('Edit body').fill('first note');
    await grid.getByLabel('Edit body').press('Enter');

    await editor.getByRole('button', { name: 'Preview SQL' }).click();
    const dialog = page.getByRole('dialog', { name: 'Preview SQL' });
    await page.waitForFunction(() => document.querySelector('[role="dialog"] .monaco-editor .view-lines')?.textContent.includes('INSERT'), null, { timeout: 20000 });
    assert.match(await editorText(dialog), /INSERT INTO "shop"\."notes" \("body"\) VALUES \(CAST\('first note' AS text\)\)/);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
    await editor.getByRole('button', { name: 'Submit (1)' }).click();
    await page.getByText('Applied 1 change').waitFor({ timeout: 20000 });
    assert.equal(db.pg.psql("SELECT id || '|' || body || '|' || made || '|' || coalesce(pinned::text, 'null') FROM shop.notes"), '1|first note|2026-01-01|null');
    assert.deepEqual(page.errors, []);
  });

  it('edits an array in the form the grid shows it', async () => {
    const { page } = db.s;
    const { row } = explorerTree(page);
    await row('films').dblclick();
    const editor = shownPane(page).getByTestId('table-data-editor').filter({ has: page.getByRole('columnheader', { name: /features/ }) });
    const grid = editor.getByRole('grid');
    const cells = grid.getByRole('row').nth(0).getByRole('gridcell');
    await waitForEqual('the film row', () => cells.allInnerTexts(), ['1', '["Deleted Scenes","Behind the Scenes"]']);
    await cells.nth(1).dblclick();
    const field = grid.getByLabel('Edit features');
    assert.equal(await field.inputValue(), '["Deleted Scenes","Behind the Scenes"]');
    await field.fill('["Trailers","Deleted Scenes","say \\"cut\\""]');
    await field.press('Enter');
    await editor.getByRole('button', { name: 'Submit (1)' }).click();
    await waitForEqual('the array written', () => db.pg.psql("SELECT array_to_string(features, '|') FROM shop.films WHERE id = 1"), 'Trailers|Deleted Scenes|say "cut"', 20000);
    await waitForEqual('the row read again', () => cells.allInnerTexts(), ['1', '["Trailers","Deleted Scenes","say \\"cut\\""]']);
    assert.deepEqual(page.errors, []);
  });
});
