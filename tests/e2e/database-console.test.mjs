// A PostgreSQL data source added in the Databases list, tested, saved with its
// password, and a console on it against a real server the test starts:
// statements that stop at the first that fails, a script, a long result paged
// by scrolling, a cancelled statement, transactions in manual mode (a commit
// the server refuses included, in the console and when its tab closes),
// EXPLAIN ANALYZE that leaves no trace, and a session whose backend is ended;
// the statements that ran in the console's history, and the console saved;
// two consoles on two servers, each key acting on the console in front.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, SHOWN_PANE, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import {
  PG_BIN,
  RUN,
  consoleReady,
  expectConnected,
  fillGeneral,
  gridRow,
  newDataSource,
  openConsole,
  resultTabs,
  runAll,
  runAndWait,
  saveDataSource,
  setSql,
  startPostgres,
  statusDot,
  testConnection,
} from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('PostgreSQL 15', join(PG_BIN, 'initdb'));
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

  const results = () => shownPane(s.page).getByTestId('console-results');
  const txChip = () => shownPane(s.page).getByTestId('console-tx-state');
  const footer = () => shownPane(s.page).getByTestId('db-grid-footer');
  const outputText = async () => {
    await results().getByRole('tab', { name: /^Output/ }).click();
    return s.page.getByTestId('console-output').innerText();
  };
  const notification = () => s.page.locator('.MuiSnackbar-root .MuiAlert-message');
  const waitForTx = async (state) => {
    try {
      await waitUntil(`the transaction state "${state}"`, async () => (await txChip().textContent()) === state, 10000);
    } catch (err) {
      await s.page.screenshot({ path: join(ARTIFACTS, 'database-console-failure.png') });
      throw new Error(`${err.message}; it is "${await txChip().textContent()}", the status bar says "${await shownPane(s.page).getByTestId('console-status').innerText()}"`);
    }
  };

  it('adds a data source, tests it, and runs statements in a console until the first that fails', async () => {
    const { page } = s;
    const editor = await newDataSource(page);
    await fillGeneral(editor, { name: 'Test server', port: pg.port });
    await expectConnected(editor, await testConnection(editor));
    await themeShot(page, ARTIFACTS, 'database-editor');
    await saveDataSource(editor);

    // The password was kept: the console's session opens without asking.
    await openConsole(page, 'Test server');
    assert.equal(await page.getByTestId('console-connect-error').count(), 0);
    assert.equal(await statusDot(page), 'ready');

    await setSql(page, 'select g as n, g * 2 as twice from generate_series(1, 3) g;\nselect * from no_such_table;\nselect 3;');
    await runAll(page);
    await results().getByRole('tab', { name: /^2: Error/ }).waitFor({ timeout: 20000 });
    assert.deepEqual(await resultTabs(page), ['Result 1 · 3 rows', '2: Error', 'Output (2)']);
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    assert.deepEqual(await gridRow(page, 2), ['3', '6']);
    await results().getByRole('tab', { name: /^2: Error/ }).click();
    assert.match(await shownPane(page).getByTestId('console-error').innerText(), /\[42P01\] relation "no_such_table" does not exist/);
    assert.ok(await page.getByRole('button', { name: RUN }).isEnabled());

    // The history lists the statements that ran, newest first, and finds one by its text.
    await shownPane(page).getByTestId('sql-console').getByRole('button', { name: 'History', exact: true }).click();
    const history = page.getByTestId('console-history');
    await history.getByText('select * from no_such_table').waitFor({ timeout: 20000 });
    const entries = async () => (await history.locator('pre').allTextContents()).map((t) => t.trim());
    assert.deepEqual(await entries(), ['select * from no_such_table', 'select g as n, g * 2 as twice from generate_series(1, 3) g']);
    assert.match(await history.getByRole('button', { name: /no_such_table/ }).innerText(), /^select \* from no_such_table\s+error \d+ms/);
    await history.getByLabel('Search history…').fill('SERIES');
    await history.getByLabel('Search history…').press('Enter');
    await page.waitForFunction((pane) => document.querySelectorAll(`${pane} [data-testid="console-history"] pre`).length === 1, SHOWN_PANE, { timeout: 20000 });
    assert.deepEqual(await entries(), ['select g as n, g * 2 as twice from generate_series(1, 3) g']);
    await themeShot(page, ARTIFACTS, 'database-console-history');
    await history.getByRole('button', { name: 'Close' }).click();

    // Saved under the name asked for, the console is listed under its data source's consoles.
    page.once('dialog', (d) => void d.accept('Report queries'));
    await page.getByRole('button', { name: 'Save console (Ctrl+S)' }).click();
    const expandRow = async (name) => {
      const row = page.getByRole('treeitem', { name, exact: true });
      await row.waitFor({ timeout: 20000 });
      if ((await row.getAttribute('aria-expanded')) !== 'true') await row.getByRole('button', { name: `Expand ${name}`, exact: true }).click();
    };
    await expandRow('Test server');
    await expandRow('Consoles');
    await page.getByRole('treeitem', { name: 'Report queries' }).waitFor({ timeout: 20000 });
    assert.equal(await page.getByRole('tab', { name: /Report queries/ }).getByLabel('Unsaved changes').count(), 0);
    await themeShot(page, ARTIFACTS, 'database-console');
    await shownPane(page).getByTestId('console-status').click();
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'database-console');
    await toggleTheme(page);
    assert.deepEqual(page.errors, []);
  });

  it('runs a script whose statements build on each other', async () => {
    const { page } = s;
    await runAndWait(
      page,
      [
        'create table people (id int primary key, name text not null);',
        "insert into people values (1, 'Ada'), (2, 'Grace'), (3, 'Edsger');",
        "update people set name = name || '!' where id > 1;",
        'select id, name from people order by id;',
      ].join('\n'),
    );
    const tabs = await resultTabs(page);
    assert.deepEqual(tabs.slice(2, 4), ['3: UPDATE 2', 'Result 4 · people']);
    assert.match(tabs[0], /^1: CREATE/);
    assert.match(tabs[1], /^2: INSERT( 0)? 3$/);
    await results().getByRole('tab', { name: 'Result 4 · people' }).click();
    assert.deepEqual([await gridRow(page, 0), await gridRow(page, 2)], [['1', 'Ada'], ['3', 'Edsger!']]);
    assert.match(await shownPane(page).getByTestId('console-status').innerText(), /3 rows/);
    assert.equal(pg.psql('select count(*) from people'), '3');
  });

  it('pages a 1,000,000-row result as the grid is scrolled, up to the row cap', async () => {
    const { page } = s;
    await runAndWait(page, 'select g, md5(g::text) as hash from generate_series(1, 1000000) g');
    assert.equal((await resultTabs(page))[0], 'Result 1 · 500+ rows');
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    const grid = page.getByRole('grid');
    const loaded = async () => Number(/^(\d+) rows?/.exec(await footer().innerText())[1]);
    assert.equal(await loaded(), 500);
    // Every scroll to the end brings the next page of 500, and only that.
    const seen = [500];
    await grid.hover();
    while (seen.at(-1) < 10000) {
      await page.mouse.wheel(0, 40000);
      const before = seen.at(-1);
      const now = await waitUntil('the next page of rows', async () => {
        const n = await loaded();
        return n > before ? n : null;
      }, 20000);
      seen.push(now);
    }
    assert.deepEqual(seen, Array.from({ length: 20 }, (_, i) => (i + 1) * 500));
    await page.mouse.wheel(0, 40000);
    const lastRow = page.getByRole('row').filter({ has: page.getByRole('gridcell', { name: '10000', exact: true }) });
    await lastRow.waitFor();
    assert.match(await shownPane(page).getByTestId('db-result-grid').innerText(), /Result capped at 10000 rows\./);
    assert.equal(await page.getByRole('button', { name: 'Load more' }).count(), 0);
    assert.equal((await resultTabs(page))[0], 'Result 1 · 10000 rows');
  });

  it('cancels a running pg_sleep', async () => {
    const { page } = s;
    await setSql(page, 'select pg_sleep(60)');
    await page.getByRole('button', { name: RUN }).click();
    const cancel = page.getByRole('button', { name: 'Cancel (Ctrl+.)' });
    await waitUntil('the statement to run', () => cancel.isEnabled(), 10000);
    await waitUntil('the server to run the sleep', () => pg.psql("select count(*) from pg_stat_activity where query like '%select pg_sleep(60)%' and state = 'active' and pid <> pg_backend_pid()") === '1', 10000);
    const started = Date.now();
    await cancel.click();
    await results().getByRole('tab', { name: '1: Error' }).waitFor({ timeout: 20000 });
    assert.ok(Date.now() - started < 30000);
    assert.match(await shownPane(page).getByTestId('console-error').innerText(), /\[57014\] canceling statement due to user request/);
    await consoleReady(page);
    assert.equal(await statusDot(page), 'ready');
  });

  it('begins, commits and rolls back in manual mode; a commit the server refuses is shown and loses nothing silently', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Manual', exact: true }).click();
    await waitUntil('manual mode', async () => /tx: manual \(idle\)/.test(await shownPane(page).getByTestId('console-status').innerText()), 10000);
    assert.ok(await page.getByRole('button', { name: 'Commit', exact: true }).isDisabled());

    await runAndWait(page, "insert into people values (4, 'Barbara')");
    await waitForTx('active');
    assert.equal(pg.psql('select count(*) from people'), '3', 'uncommitted rows are not seen by others');
    await page.getByRole('button', { name: 'Commit', exact: true }).click();
    await waitForTx('idle');
    assert.equal(pg.psql('select count(*) from people'), '4');

    await runAndWait(page, 'delete from people');
    await waitForTx('active');
    await page.getByRole('button', { name: 'Rollback', exact: true }).click();
    await waitForTx('idle');
    assert.equal(pg.psql('select count(*) from people'), '4');

    // A deferred unique key fails only at the commit.
    pg.psql('create table tickets (id int, unique (id) deferrable initially deferred)');
    await runAndWait(page, 'insert into tickets values (1), (1)');
    await waitForTx('active');
    await page.getByRole('button', { name: 'Commit', exact: true }).click();
    await notification().filter({ hasText: /^Commit failed: duplicate key value violates unique constraint/ }).waitFor({ timeout: 10000 });
    assert.match(await outputText(), /COMMIT — ERROR duplicate key value violates unique constraint "tickets_id_key"/);
    assert.equal(pg.psql('select count(*) from tickets'), '0');
    // The server ended the transaction; so does the session: what runs next is in a new one.
    await waitForTx('idle');
    await runAndWait(page, 'insert into tickets values (3)');
    await waitForTx('active');
    assert.equal(pg.psql('select count(*) from tickets'), '0');
    await page.getByRole('button', { name: 'Rollback', exact: true }).click();
    await waitForTx('idle');
  });

  it('keeps a console tab open, and says why, when the commit asked for at its closing fails', async () => {
    const { page } = s;
    await runAndWait(page, 'insert into tickets values (2), (2)');
    await waitForTx('active');
    const tab = page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab', { selected: true });
    await tab.getByRole('button', { name: 'Close tab' }).click();
    const ask = page.getByRole('dialog', { name: 'Transaction in progress' });
    await ask.getByRole('button', { name: 'Commit', exact: true }).click();
    await notification().filter({ hasText: /^Failed to commit the transaction of "Report queries": duplicate key value/ }).waitFor({ timeout: 10000 });
    await ask.waitFor({ state: 'hidden' });
    assert.equal(await shownPane(page).getByTestId('sql-console').count(), 1, 'the console stays open');
    assert.equal(pg.psql('select count(*) from tickets'), '0');
    await waitForTx('idle');
    await page.getByRole('button', { name: 'Auto', exact: true }).click();
    await waitUntil('auto mode', async () => /tx: auto/.test(await shownPane(page).getByTestId('console-status').innerText()), 10000);
    assert.deepEqual(page.errors, []);
  });

  it('EXPLAIN ANALYZE of a SELECT whose function writes leaves the table as it was, in auto mode and inside an open transaction', async () => {
    const { page } = s;
    pg.psql('create table audit (n int); create function writes_audit() returns int language sql volatile as $$ insert into audit values (1) returning n $$');
    const explainAnalyze = async (sql) => {
      await setSql(page, sql);
      await page.getByRole('button', { name: 'More execute options' }).click();
      await page.getByRole('menuitem', { name: 'Explain analyze…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Explain analyze' });
      assert.match(await dialog.innerText(), /rolled back afterwards/);
      assert.doesNotMatch(await dialog.innerText(), /Postgres rolls back/);
      await dialog.getByRole('button', { name: 'Run' }).click();
      await shownPane(page).getByTestId('console-plan').filter({ hasText: /actual time=/ }).waitFor({ timeout: 20000 });
      await consoleReady(page);
    };

    await explainAnalyze('select writes_audit()');
    assert.match(await shownPane(page).getByTestId('console-plan').innerText(), /Result .*actual time=/);
    assert.equal(pg.psql('select count(*) from audit'), '0');
    assert.match(await shownPane(page).getByTestId('console-status').innerText(), /tx: auto/);
    await waitForTx('idle');

    // Inside the user's own transaction: only what the EXPLAIN did is undone.
    await page.getByRole('button', { name: 'Manual', exact: true }).click();
    await waitUntil('manual mode', async () => /tx: manual/.test(await shownPane(page).getByTestId('console-status').innerText()), 10000);
    await runAndWait(page, 'insert into audit values (42)');
    await waitForTx('active');
    await explainAnalyze('select writes_audit()');
    await waitForTx('active');
    await runAndWait(page, 'select count(*) as n, sum(n) as total from audit');
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    assert.deepEqual(await gridRow(page, 0), ['1', '42']);
    await page.getByRole('button', { name: 'Commit', exact: true }).click();
    await waitForTx('idle');
    assert.equal(pg.psql('select string_agg(n::text, \',\') from audit'), '42');
    await page.getByRole('button', { name: 'Auto', exact: true }).click();
    await waitUntil('auto mode', async () => /tx: auto/.test(await shownPane(page).getByTestId('console-status').innerText()), 10000);
  });

  it('shows a console whose backend was ended as disconnected, and reconnects it', async () => {
    const { page } = s;
    await runAndWait(page, 'select pg_backend_pid() as pid');
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    const [pid] = await gridRow(page, 0);
    assert.equal(pg.psql(`select pg_terminate_backend(${Number(pid)})`), 't');
    const banner = page.getByTestId('console-disconnected');
    await banner.waitFor({ timeout: 20000 });
    assert.equal(await statusDot(page), 'disconnected');
    assert.ok(await page.getByRole('button', { name: RUN }).isDisabled());
    await themeShot(page, ARTIFACTS, 'database-console-disconnected');

    await banner.getByRole('button', { name: 'Reconnect' }).click();
    await consoleReady(page);
    await banner.waitFor({ state: 'hidden' });
    assert.equal(await statusDot(page), 'ready');
    await runAndWait(page, 'select pg_backend_pid() as pid');
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    const [again] = await gridRow(page, 0);
    assert.notEqual(again, pid);
    assert.deepEqual(page.errors, []);
  });

  it('acts on the console in front only: two consoles on two servers, each key', async () => {
    const { page } = s;
    const second = pg.env.self_port;
    const editor = await newDataSource(page);
    await fillGeneral(editor, { name: 'Second server', port: second });
    await saveDataSource(editor);
    // A first, then B: B is the editor mounted last, which took every key before.
    await openConsole(page, 'Test server');
    await openConsole(page, 'Second server');
    const shown = () => page.locator('[data-testid="sql-console"]:visible');
    const consoleTabs = () => page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab').filter({ hasText: /New Console|Console A/ });
    const typeInto = async (text) => {
      await shown().locator('.monaco-editor .view-lines').click();
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Delete');
      await page.keyboard.insertText(text);
    };
    const show = async (n) => {
      await consoleTabs().nth(n).click();
      await consoleReady(page);
    };
    await typeInto("select 'B' as who, current_setting('port') as port");
    await show(0);
    await typeInto("select 'A' as who, current_setting('port') as port");

    await page.keyboard.press('Control+Enter');
    await results().getByRole('tab', { name: /^Result 1/ }).waitFor({ timeout: 20000 });
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    assert.deepEqual(await gridRow(page, 0), ['A', String(pg.port)]);

    await typeInto("select 'A1' as who;\nselect 'A2' as who;");
    await page.keyboard.press('Control+Shift+Enter');
    await results().getByRole('tab', { name: /^Result 2/ }).waitFor({ timeout: 20000 });
    assert.deepEqual((await resultTabs(page)).slice(0, 2), ['Result 1 · 1 row', 'Result 2 · 1 row']);

    // Escape strings end where they end: the second statement is drawn as SQL, not as string.
    await typeInto("select E'it\\'s' as s;\nselect 2 as n;");
    const drawn = () => shown().locator('.view-lines span span').evaluateAll((spans) => spans.map((e) => [e.textContent, e.className]));
    const keywords = async () => (await drawn()).filter(([t]) => t === 'select').map(([, c]) => c);
    try {
      await waitUntil('both selects drawn as keywords', async () => (await keywords()).length === 2, 10000);
    } catch (err) {
      throw new Error(`${err.message}: ${JSON.stringify(await drawn())}`);
    }
    const [first, next] = await keywords();
    assert.equal(first, next);
    await themeShot(page, ARTIFACTS, 'database-console-strings');
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'database-console-strings');
    await toggleTheme(page);

    // Both consoles sleep; Ctrl+. cancels the one in front, not B's.
    const sleeping = (port) => pg.psql("select count(*) from pg_stat_activity where query like '%select pg_sleep(60)%' and state = 'active' and pid <> pg_backend_pid()", port);
    await show(1);
    await typeInto('select pg_sleep(60)');
    await shown().getByRole('button', { name: RUN }).click();
    await waitUntil('B to sleep', () => sleeping(second) === '1', 10000);
    await consoleTabs().nth(0).click();
    await typeInto('select pg_sleep(60)');
    await shown().getByRole('button', { name: RUN }).click();
    await waitUntil('A to sleep', () => sleeping(pg.port) === '1', 10000);
    await shown().locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+.');
    await results().getByRole('tab', { name: '1: Error' }).waitFor({ timeout: 20000 });
    assert.equal(sleeping(second), '1', "B's statement still runs");
    await consoleTabs().nth(1).click();
    await shown().getByRole('button', { name: 'Cancel (Ctrl+.)' }).click();
    await results().getByRole('tab', { name: '1: Error' }).waitFor({ timeout: 20000 });

    // Ctrl+S saves the console in front, under the name asked for.
    await show(0);
    await shown().locator('.monaco-editor .view-lines').click();
    page.once('dialog', (d) => void d.accept('Console A'));
    await page.keyboard.press('Control+s');
    await page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab', { name: /Console A/ }).waitFor({ timeout: 20000 });
    assert.equal(await consoleTabs().nth(1).innerText().then((t) => /New Console/.test(t)), true, 'B is not saved');
    assert.deepEqual(page.errors, []);
  });
});
