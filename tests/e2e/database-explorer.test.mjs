// The database explorer against a real PostgreSQL server the test starts: a
// data source's tree down to a schema's tables, an object tab with the
// table's structure and a foreign key that opens the referenced table, the
// DDL view and a console opened on it, and a function's tab that shows only
// its DDL, in both themes; a schema of some hundred tables scrolled through.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, SHOWN_PANE, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { addDataSource, explorerTree, missingPostgres, startPostgres } from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missingPostgres();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

/** Waits until a code editor in `scope` (a selector) of the shown tab shows `text`; the editor writes blanks as no-break spaces. */
const editorShows = (page, scope, text) =>
  page.waitForFunction(
    ([pane, sel, want]) => [...document.querySelectorAll(`${pane} ${sel} .monaco-editor .view-lines`)].some((e) => e.textContent.replace(/\u00a0/g, ' ').includes(want)),
    [SHOWN_PANE, scope, text],
    { timeout: 20000 },
  );

// The objects the tree and the tabs show, made by the server's superuser for the data source's user.
const FIXTURE = `
CREATE SCHEMA shop AUTHORIZATION scram_user;
SET ROLE scram_user;
CREATE TABLE shop.customers (id serial PRIMARY KEY, name text NOT NULL, email text UNIQUE);
CREATE TABLE shop.orders (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  customer_id integer NOT NULL REFERENCES shop.customers (id) ON DELETE CASCADE,
  total numeric(10,2) NOT NULL DEFAULT 0 CHECK (total >= 0),
  total_cents bigint GENERATED ALWAYS AS ((total * 100)::bigint) STORED
);
CREATE INDEX orders_total_idx ON shop.orders (total);
COMMENT ON TABLE shop.orders IS 'Placed orders';
COMMENT ON COLUMN shop.orders.customer_id IS 'Who ordered';
CREATE VIEW shop.big_orders AS SELECT * FROM shop.orders WHERE total > 100;
CREATE FUNCTION shop.order_count() RETURNS bigint LANGUAGE sql AS 'SELECT count(*) FROM shop.orders';
INSERT INTO shop.customers (name) SELECT 'c' || g FROM generate_series(1, 40) g;
INSERT INTO shop.orders (customer_id, total) SELECT 1 + g % 40, g FROM generate_series(1, 2500) g;
ANALYZE shop.customers;
ANALYZE shop.orders;
CREATE SCHEMA many AUTHORIZATION scram_user;
DO $$ BEGIN FOR i IN 1..400 LOOP EXECUTE format('CREATE TABLE many.t%s (id int PRIMARY KEY)', i); END LOOP; END $$;
`;

describe('the database explorer', { skip: skip ?? false }, () => {
  let servers;
  let s;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    servers = await startPostgres();
    servers.psql(FIXTURE);
    s = await openWorkbench({ name: 'database-explorer' });
  });
  after(async () => {
    await s?.close();
    await servers?.stop();
  });

  it('browses a schema, shows a table’s structure and DDL, and a function’s DDL', async () => {
    const { page } = s;
    await addDataSource(page, { name: 'Test server', port: servers.port, test: false });

    const { tree, row, expand } = explorerTree(page);
    // The tree opens a row on a second click within 400 ms: one double click,
    // not two clicks that a busy machine may leave further apart.
    const open = (name) => row(name).dblclick();

    // One database shown: its schemas hang right under the data source.
    await expand('Test server');
    await row('shop').waitFor({ timeout: 20000 });
    assert.deepEqual(await tree.getByRole('treeitem').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label'))), [
      'Test server',
      'many',
      'public',
      'shop',
      'Extensions',
      'Consoles',
    ]);
    await expand('shop');
    await row('Tables').waitFor();
    assert.equal((await row('Tables').innerText()).replace(/\s+/g, ' ').trim(), 'Tables 2');
    await expand('Tables');
    await row('orders').waitFor();
    assert.match(await row('orders').innerText(), /~2\.5k/);
    await expand('orders');
    await row('Columns (4)').waitFor();

    await open('orders');
    const tab = shownPane(page).getByTestId('object-tab');
    await tab.getByRole('heading', { name: 'shop.orders' }).waitFor({ timeout: 20000 });
    // A table's tab opens on its data; the structure is the next view.
    await tab.getByRole('tab', { name: 'Structure', exact: true }).click();
    const columns = tab.getByRole('table', { name: 'Columns' });
    await columns.waitFor();
    const cells = async (table) => (await table.getByRole('row').all()).slice(1).map((r) => r.getByRole('cell').allInnerTexts());
    assert.deepEqual(await Promise.all(await cells(columns)), [
      ['1', 'id', 'bigint', '', 'IDENTITY (always)', ''],
      ['2', 'customer_id', 'integer', '', '', 'Who ordered'],
      ['3', 'total', 'numeric(10,2)', '', '0', ''],
      ['4', 'total_cents', 'bigint', '✓', 'GENERATED (((total * (100)::numeric))::bigint)', ''],
    ]);
    assert.match(await tab.innerText(), /table\s*· ~2,500 rows\s*· Placed orders/);
    assert.deepEqual(
      (await tab.getByRole('tablist', { name: 'Structure sections' }).getByRole('tab').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ')),
      ['Columns 4', 'Keys 1', 'Foreign keys 1', 'Indexes 2', 'Checks 1'],
    );
    await themeShot(page, ARTIFACTS, 'database-explorer');

    await tab.getByRole('tab', { name: /^Foreign keys/ }).click();
    const fks = tab.getByRole('table', { name: 'Foreign keys' });
    assert.deepEqual(await Promise.all(await cells(fks)), [['orders_customer_id_fkey', '(customer_id)', 'shop.customers (id)', 'NO ACTION / CASCADE']]);

    await tab.getByRole('tab', { name: 'DDL', exact: true }).click();
    const ddl = tab.getByRole('textbox', { name: 'DDL text' });
    await ddl.waitFor({ timeout: 20000 });
    await editorShows(page, '[data-testid="object-tab"]', 'CREATE TABLE');
    const text = (await tab.locator('.monaco-editor .view-lines').innerText()).replace(/\u00a0/g, ' ');
    assert.match(text, /CREATE TABLE "shop"\."orders"/);
    assert.match(text, /FOREIGN KEY \("customer_id"\) REFERENCES "shop"\."customers" \("id"\) ON DELETE CASCADE/);
    await themeShot(page, ARTIFACTS, 'database-ddl');
    await toggleTheme(page);
    await tab.getByRole('tab', { name: 'Structure', exact: true }).click();
    await tab.getByRole('tab', { name: /^Columns/ }).click();
    await columns.waitFor();
    await themeShot(page, ARTIFACTS, 'database-explorer');
    // The text is kept: the view shows it again without asking.
    await tab.getByRole('tab', { name: 'DDL', exact: true }).click();
    await editorShows(page, '[data-testid="object-tab"]', 'CREATE TABLE');
    await themeShot(page, ARTIFACTS, 'database-ddl');

    // The foreign key's target opens in a tab of its own, once.
    await tab.getByRole('tab', { name: 'Structure', exact: true }).click();
    await tab.getByRole('tab', { name: /^Foreign keys/ }).click();
    await tab.getByRole('button', { name: 'shop.customers' }).click();
    await shownPane(page).getByTestId('object-tab').getByRole('heading', { name: 'shop.customers' }).waitFor();

    // A function's tab has only its DDL, and a console takes it over.
    await expand('Functions');
    await open('order_count');
    const fn = shownPane(page).getByTestId('object-tab');
    await fn.getByRole('heading', { name: 'shop.order_count' }).waitFor();
    assert.deepEqual(await fn.getByRole('tablist', { name: 'Object views' }).getByRole('tab').allInnerTexts(), ['DDL']);
    await editorShows(page, '[data-testid="object-tab"]', 'CREATE OR REPLACE FUNCTION');
    await fn.getByRole('button', { name: 'Open in a new console, pre-filled with this DDL' }).click();
    await page.getByRole('tab', { name: /order_count DDL/ }).waitFor();
    await editorShows(page, '', 'order_count()');
    assert.equal(await shownPane(page).getByTestId('object-tab').count(), 0);
    assert.deepEqual(page.errors, []);
  });

  it('draws a schema of 400 tables a screenful at a time and scrolls to its last rows with the wheel', async () => {
    const { page } = s;
    const { tree, row, expand } = explorerTree(page);
    await page.getByRole('button', { name: 'Collapse all' }).click();
    await expand('Test server');
    await expand('many');
    await row('Tables').waitFor({ timeout: 20000 });
    await expand('Tables');
    await row('t1').waitFor({ timeout: 20000 });
    const drawn = await tree.getByRole('treeitem').count();
    assert.ok(drawn < 100, `${drawn} rows drawn for a tree of over 400`);
    // In name order the last table is t99, and the data source's consoles come after the schemas.
    const box = await tree.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // A row is drawn a little before it scrolls into view: seen means inside the tree's box.
    const seen = async (name) => {
      const r = (await row(name).count()) > 0 ? await row(name).boundingBox() : null;
      return !!r && r.y >= box.y - 1 && r.y + r.height <= box.y + box.height + 1;
    };
    await waitUntil('the last rows to scroll into view', async () => {
      if (await seen('Consoles')) return true;
      await page.mouse.wheel(0, 2000);
      return false;
    }, 20000);
    assert.ok(await seen('t99'), 'the last table is in view');
    assert.ok((await tree.getByRole('treeitem').count()) < 100);
    assert.deepEqual(page.errors, []);
  });
});
