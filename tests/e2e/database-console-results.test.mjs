// A console's results against a real server: a result as a grid and as a
// chart (kept as screenshots in both themes), and every way out of it: CSV,
// JSON, Markdown and SQL INSERT on the clipboard, CSV and JSON files of the
// loaded rows, and the chart as an SVG file.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, pageTheme, shownPane, themeShot, toggleTheme } from './support.mjs';
import { PG_BIN, clipboardText, downloaded, expectConnected, fillGeneral, newDataSource, openConsole, resultTabs, runAndWait, saveDataSource, startPostgres, testConnection } from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('PostgreSQL 15', join(PG_BIN, 'initdb'));
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('the results of a database console', { skip: skip ?? false }, () => {
  let pg;
  let s;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    pg = await startPostgres();
    pg.psql(`create table scores (id int primary key, name text, score numeric, note text);
      insert into scores values (1, 'Ada', 12.5, 'a, "quoted" note'), (2, 'Grace', 30, null), (3, 'Edsger', 7.25, E'pipe | and\\nnewline');
      create table tagged (id int primary key, tags text[]);
      insert into tagged values (1, array['a b', 'c,"d"', null]), (2, '{}');
      create table tagged_copy (id int, tags text[], name text)`);
    s = await openWorkbench({ name: 'database-console-results' });
    const editor = await newDataSource(s.page);
    await fillGeneral(editor, { name: 'Results server', port: pg.port });
    await expectConnected(editor, await testConnection(editor));
    await saveDataSource(editor);
    await openConsole(s.page, 'Results server');
    // More room for the results: the divider dragged up, as a user does.
    const divider = shownPane(s.page).getByTestId('sql-console').getByRole('separator');
    const box = await divider.boundingBox();
    await s.page.mouse.move(box.x + box.width / 2, box.y + 2);
    await s.page.mouse.down();
    await s.page.mouse.move(box.x + box.width / 2, box.y - 180, { steps: 5 });
    await s.page.mouse.up();
  });
  after(async () => {
    await s?.close();
    await pg?.stop();
  });

  const notice = (text) => s.page.locator('.MuiSnackbar-root .MuiAlert-message').filter({ hasText: text }).waitFor({ timeout: 10000 });
  /** Both themes, the one shown first. */
  const bothThemes = async (base) => {
    const first = await pageTheme(s.page);
    await themeShot(s.page, ARTIFACTS, base);
    await shownPane(s.page).getByTestId('console-status').click();
    await toggleTheme(s.page);
    await s.page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') !== t, first);
    await themeShot(s.page, ARTIFACTS, base);
    await toggleTheme(s.page);
    await s.page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, first);
  };
  /** The grid's context menu over all its cells. */
  const gridMenu = async (item) => {
    const cell = s.page.getByRole('gridcell', { name: 'Ada', exact: true });
    await cell.click();
    await s.page.keyboard.press('Control+a');
    await cell.click({ button: 'right' });
    await s.page.getByRole('menuitem', { name: item }).click();
  };

  it('copies and exports a result in every format', async () => {
    const { page } = s;
    await runAndWait(page, 'select id, name, score, note from scores order by id');
    assert.equal((await resultTabs(page))[0], 'Result 1 · scores');
    await shownPane(page).getByTestId('console-results').getByRole('tab', { name: 'Result 1 · scores' }).click();
    await bothThemes('database-console-grid');

    await gridMenu('Copy as CSV');
    await notice('Copied CSV to clipboard');
    assert.equal(await clipboardText(page), 'id,name,score,note\r\n1,Ada,12.5,"a, ""quoted"" note"\r\n2,Grace,30,NULL\r\n3,Edsger,7.25,"pipe | and\nnewline"');

    await gridMenu('Copy as Markdown table');
    await notice('Copied Markdown table to clipboard');
    assert.equal(
      await clipboardText(page),
      ['| id | name | score | note |', '| --- | --- | --- | --- |', '| 1 | Ada | 12.5 | a, "quoted" note |', '| 2 | Grace | 30 | NULL |', '| 3 | Edsger | 7.25 | pipe \\| and<br>newline |'].join('\n'),
    );

    // Every column comes from one table: its name is asked for.
    page.once('dialog', (d) => {
      assert.equal(d.message(), 'Table name for the INSERT statements:');
      void d.accept('scores');
    });
    await gridMenu('Copy as SQL INSERT');
    await notice('Copied SQL INSERT statements to clipboard');
    const inserts = await clipboardText(page);
    assert.equal(
      inserts,
      [
        `INSERT INTO scores (id, name, score, note) VALUES (1, 'Ada', 12.5, 'a, "quoted" note');`,
        `INSERT INTO scores (id, name, score, note) VALUES (2, 'Grace', 30, NULL);`,
        `INSERT INTO scores (id, name, score, note) VALUES (3, 'Edsger', 7.25, 'pipe | and\nnewline');`,
      ].join('\n'),
    );
    // What was copied puts the same rows back.
    pg.psql('create table scores_copy (like scores)');
    pg.psql(inserts.replaceAll('INSERT INTO scores ', 'INSERT INTO scores_copy '));
    assert.equal(pg.psql('select count(*) from (select * from scores except select * from scores_copy) d'), '0');

    // The browser shell has no save dialog: the browser downloads the file.
    const csv = await downloaded(page, () => gridMenu('Export result as CSV… (loaded rows only)'));
    await notice('Exported 3 rows (already-loaded rows only) to result.csv');
    assert.equal(csv.name, 'result.csv');
    assert.equal(csv.text, 'id,name,score,note\r\n1,Ada,12.5,"a, ""quoted"" note"\r\n2,Grace,30,NULL\r\n3,Edsger,7.25,"pipe | and\nnewline"');

    const exported = await downloaded(page, () => gridMenu('Export result as JSON… (loaded rows only)'));
    await notice('Exported 3 rows (already-loaded rows only) to result.json');
    assert.equal(exported.name, 'result.json');
    const json = JSON.parse(exported.text);
    assert.deepEqual(json.map((r) => [r.id, r.name, Number(r.score), r.note]), [
      [1, 'Ada', 12.5, 'a, "quoted" note'],
      [2, 'Grace', 30, null],
      [3, 'Edsger', 7.25, 'pipe | and\nnewline'],
    ]);
    assert.deepEqual(Object.keys(json[0]), ['id', 'name', 'score', 'note']);
    assert.deepEqual(page.errors, []);
  });

  it('copies an array column as CSV that reads back, and a join as INSERTs into a stand-in table', async () => {
    const { page } = s;
    await runAndWait(page, 'select t.id, t.tags, s.name from tagged t join scores s on s.id = t.id order by t.id');
    const result = shownPane(page).getByTestId('console-results').getByRole('tab').first();
    await result.click();
    const cellMenu = async (item) => {
      const cell = page.getByRole('gridcell', { name: 'Ada', exact: true });
      await cell.click();
      await page.keyboard.press('Control+a');
      await cell.click({ button: 'right' });
      await page.getByRole('menuitem', { name: item }).click();
    };
    await cellMenu('Copy as CSV');
    await notice('Copied CSV to clipboard');
    const csv = await clipboardText(page);
    // What COPY reads back: the server's own array literal, not a JSON list.
    execFileSync(join(PG_BIN, 'psql'), ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', String(pg.port), '-U', 'scram_user', '-d', 'brevane_test', '-c', '\\copy tagged_copy from pstdin csv header'], {
      env: { ...process.env, PGPASSWORD: 'scram-pass' },
      input: csv,
    });
    assert.equal(pg.psql("select count(*) from tagged t join tagged_copy c using (id) where c.tags is not distinct from t.tags"), '2');

    // Columns of two tables: no table to ask about, a stand-in that reads as SQL and names no real table.
    await cellMenu('Copy as SQL INSERT');
    await notice('Copied SQL INSERT statements to clipboard');
    const inserts = await clipboardText(page);
    assert.match(inserts, /^INSERT INTO "<table>" \(id, tags, name\) VALUES \(1, /);
    pg.psql('delete from tagged_copy');
    pg.psql(inserts.replaceAll('INSERT INTO "<table>" ', 'INSERT INTO tagged_copy '));
    assert.equal(pg.psql("select count(*) from tagged t join tagged_copy c using (id) where c.tags is not distinct from t.tags"), '2');
    assert.deepEqual(page.errors, []);
  });

  it('switches a result to a chart and exports it as SVG', async () => {
    const { page } = s;
    await runAndWait(page, "select 'Region ' || g as region, (g * 37 % 100) + 10 as sales from generate_series(1, 12) g order by g");
    await shownPane(page).getByTestId('console-results').getByRole('tab', { name: /^Result 1/ }).click();
    await page.getByRole('button', { name: 'Chart', exact: true }).click();
    const chart = shownPane(page).getByTestId('db-result-chart');
    await chart.locator('svg').first().waitFor();
    assert.match(await chart.innerText(), /Chart uses the 12 rows already fetched\./);
    // Twelve categories and one number: bars, one per region.
    assert.equal(await chart.getByRole('combobox', { name: 'Type' }).innerText(), 'Auto');
    const labels = await chart.locator('svg text').allTextContents();
    for (const g of [1, 6, 12]) assert.ok(labels.includes(`Region ${g}`), `no label "Region ${g}" in ${labels.join(', ')}`);
    await bothThemes('database-console-chart');

    const file = await downloaded(page, () => chart.getByRole('button', { name: 'Export chart as SVG…' }).click());
    await notice('Exported chart to chart.svg');
    assert.equal(file.name, 'chart.svg');
    const svg = file.text;
    assert.ok(svg.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg'), svg.slice(0, 80));
    assert.match(svg, /<svg[^>]* xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
    assert.equal((svg.match(/>Region \d+</g) ?? []).length, 12);

    // The same rows as a line chart.
    await chart.getByRole('combobox', { name: 'Type' }).click();
    await page.getByRole('option', { name: 'Line' }).click();
    await chart.locator('svg path').first().waitFor();
    assert.deepEqual(page.errors, []);
  });
});
