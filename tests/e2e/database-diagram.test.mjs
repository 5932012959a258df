// The ER diagram against a real PostgreSQL server the test starts: a fixture
// schema's diagram opened from the explorer, with its tables, views and a
// ghost of a table in another schema; a table hidden and still hidden after
// the tab is opened again; the finder, the compact form, a table opened from
// its box, and the SVG and PNG exports, in both themes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, SHOWN_PANE, missing, shownPane, themeShot, toggleTheme } from './support.mjs';
import { addDataSource, databaseWorkbench, explorerTree, missingPostgres } from './database.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missingPostgres();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

const FIXTURE = `
CREATE SCHEMA geo;
CREATE TABLE geo.regions (code text, country text, name text NOT NULL, PRIMARY KEY (code, country));
CREATE SCHEMA shop;
CREATE TABLE shop.customers (
  id serial PRIMARY KEY, name text NOT NULL, email text, region_code text, region_country text,
  FOREIGN KEY (region_code, region_country) REFERENCES geo.regions
);
CREATE TABLE shop.products (id serial PRIMARY KEY, title text NOT NULL, price numeric(10,2) NOT NULL DEFAULT 0);
CREATE TABLE shop.orders (id bigserial PRIMARY KEY, customer_id integer NOT NULL REFERENCES shop.customers, placed_at timestamptz NOT NULL DEFAULT now(), status text);
CREATE TABLE shop.order_items (
  order_id bigint REFERENCES shop.orders ON DELETE CASCADE, product_id integer REFERENCES shop.products,
  qty integer NOT NULL, PRIMARY KEY (order_id, product_id)
);
CREATE TABLE shop.events (id bigint NOT NULL, at timestamptz NOT NULL, payload jsonb) PARTITION BY RANGE (at);
CREATE VIEW shop.order_totals AS SELECT o.id, sum(i.qty * p.price) AS total FROM shop.orders o JOIN shop.order_items i ON i.order_id = o.id JOIN shop.products p ON p.id = i.product_id GROUP BY o.id;
CREATE MATERIALIZED VIEW shop.product_sales AS SELECT product_id, sum(qty) AS sold FROM shop.order_items GROUP BY product_id;
COMMENT ON TABLE shop.orders IS 'One row per checkout';
`;

describe('the ER diagram', { skip: skip ?? false }, () => {
  const db = databaseWorkbench('database-diagram', FIXTURE);

  it('draws a schema, keeps a hidden table hidden, finds, opens and exports', async () => {
    const { page } = db.s;
    await addDataSource(page, { name: 'Shop server', port: db.pg.port });
    const { row, expand } = explorerTree(page);
    await expand('Shop server');
    await row('shop').waitFor({ timeout: 20000 });
    const showDiagram = async () => {
      await row('shop').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Show diagram' }).click();
    };
    await showDiagram();

    const diagram = shownPane(page).getByTestId('er-diagram');
    const box = (name) => diagram.locator(`[data-testid="diagram-table"][data-name="${name}"]`);
    await box('orders').waitFor({ timeout: 30000 });
    const names = async () => (await diagram.getByTestId('diagram-table').evaluateAll((n) => n.map((e) => e.dataset.name))).sort();
    assert.deepEqual(await names(), ['customers', 'events', 'order_items', 'order_totals', 'orders', 'product_sales', 'products']);
    assert.deepEqual(await diagram.getByTestId('diagram-ghost').evaluateAll((n) => n.map((e) => e.dataset.name)), ['geo.regions']);
    const edges = diagram.locator('.react-flow__edge');
    await page.waitForFunction((pane) => document.querySelectorAll(`${pane} [data-testid="er-diagram"] .react-flow__edge`).length === 4, SHOWN_PANE);
    assert.deepEqual((await diagram.locator('.react-flow__edge-text').allTextContents()).sort(), [
      'customers_region_code_region_country_fkey (2 cols)',
      'order_items_order_id_fkey',
      'order_items_product_id_fkey',
      'orders_customer_id_fkey',
    ]);
    const first = await themeShot(page, ARTIFACTS, 'database-diagram');
    await toggleTheme(page);
    await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') !== t, first);
    await themeShot(page, ARTIFACTS, 'database-diagram');

    // Hidden with its arrows; the save of the layout keeps it hidden in a new tab.
    // Watched at the page's bridge, whichever transport carries the call.
    await page.evaluate(() => {
      const bridge = window.__BREVANE__;
      const invoke = bridge.invoke.bind(bridge);
      window.__layoutSaves = [];
      bridge.invoke = (cmd, args) => {
        const answer = invoke(cmd, args);
        if (cmd === 'db_layout_save') answer.then(() => window.__layoutSaves.push('saved'), (e) => window.__layoutSaves.push(String(e)));
        return answer;
      };
    });
    await box('products').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Hide table' }).click();
    await box('products').waitFor({ state: 'hidden' });
    await page.waitForFunction((pane) => document.querySelectorAll(`${pane} [data-testid="er-diagram"] .react-flow__edge`).length === 3, SHOWN_PANE);
    await page.waitForFunction(() => window.__layoutSaves.length > 0, null, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(() => window.__layoutSaves), ['saved']);
    await page.getByRole('tab', { name: /shop diagram/ }).getByRole('button', { name: 'Close tab' }).click();
    await diagram.waitFor({ state: 'detached' });
    await showDiagram();
    await box('orders').waitFor({ timeout: 30000 });
    assert.equal(await box('products').count(), 0);
    await diagram.getByRole('button', { name: 'Hidden (1)' }).click();
    await page.getByRole('menuitem', { name: /products/ }).click();
    await box('products').waitFor();
    await page.keyboard.press('Escape');

    // The finder lists matching tables and clears itself when one is chosen.
    const find = diagram.getByLabel('Find table…');
    await find.fill('ORDER');
    assert.deepEqual(await page.getByRole('option').allTextContents(), ['shop.order_items', 'shop.order_totals', 'shop.orders']);
    await page.getByRole('option', { name: 'shop.orders' }).click();
    assert.equal(await find.inputValue(), '');
    await find.fill('nothing here');
    await page.getByText('No matches').waitFor();
    await find.fill('');

    // The compact form keeps key columns only.
    await diagram.getByRole('button', { name: 'Compact' }).click();
    await box('customers').getByText('+2 more columns').waitFor();
    await diagram.getByRole('button', { name: 'Compact' }).click();
    await box('customers').getByText('email').waitFor();

    // Both exports hand a file to the download.
    const svgDownload = page.waitForEvent('download');
    await diagram.getByRole('button', { name: 'Export SVG' }).click();
    const svg = await svgDownload;
    assert.equal(svg.suggestedFilename(), 'shop.svg');
    const svgText = await readFile(await svg.path(), 'utf8');
    assert.match(svgText, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="\d+" height="\d+"/);
    assert.match(svgText, /order_items/);
    const pngDownload = page.waitForEvent('download');
    await diagram.getByRole('button', { name: 'PNG' }).click();
    const png = await pngDownload;
    assert.equal(png.suggestedFilename(), 'shop.png');
    assert.deepEqual([...(await readFile(await png.path())).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

    // A double click opens the table's own tab.
    await box('orders').dblclick();
    await shownPane(page).getByTestId('object-tab').getByRole('heading', { name: 'shop.orders' }).waitFor({ timeout: 20000 });
    assert.equal(await edges.count(), 0, 'the diagram tab is hidden while the object tab shows');
    assert.deepEqual(page.errors, []);
  });
});
