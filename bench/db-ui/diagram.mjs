// The ER diagram of a large schema, by hand and not in CI: a PostgreSQL
// server with a schema of --tables tables (200 by default), each with a
// handful of columns and one or two foreign keys to earlier tables, opened
// from the explorer in the browser shell. It prints
//  - open: from "Show diagram" to the fitted view of the laid-out boxes (the
//    schema graph, the layered layout in its worker and the first drawing;
//    aim: under 2 s), for a first open and for one with a saved layout;
//  - auto layout: from the button to the boxes in their new places (the
//    layout alone, the graph already loaded), median of --runs.
// Usage: node bench/db-ui/diagram.mjs build/src/brevane [--tables 200] [--runs 5]
import { loadavg } from 'node:os';
import { median, option, programPath } from '../args.mjs';
import { openWorkbench } from '../../tests/e2e/support.mjs';
import { addDataSource, explorerTree, startPostgres } from '../../tests/e2e/database.mjs';

process.env.BREVANE_BIN = programPath();
const tables = Number(option('--tables', '200'));
const runs = Number(option('--runs', '5'));

function schema(n) {
  const out = ['CREATE SCHEMA big;'];
  for (let i = 1; i <= n; i++) {
    const refs = [];
    if (i > 1) refs.push(1 + ((i * 7) % (i - 1)));
    if (i > 10 && i % 3 === 0) refs.push(1 + ((i * 13) % (i - 1)));
    const fks = [...new Set(refs)].map((r) => `ref_${r} integer REFERENCES big.t${r}`);
    out.push(`CREATE TABLE big.t${i} (id serial PRIMARY KEY, name text NOT NULL, note text, amount numeric(12,2), created_at timestamptz DEFAULT now()${fks.map((f) => `, ${f}`).join('')});`);
  }
  return out.join('\n');
}

const pg = await startPostgres();
let s;
try {
  pg.psql(schema(tables));
  s = await openWorkbench({ name: 'bench-db-ui', viewport: { width: 1600, height: 1000 } });
  const { page } = s;
  await addDataSource(page, { name: 'Bench server', port: pg.port });
  const { row, expand } = explorerTree(page);
  await expand('Bench server');
  await row('big').waitFor({ timeout: 20000 });

  // Laid out and drawn: the view fitted (no longer at zoom 1) and every box of the schema in it.
  const fitted = () =>
    page.waitForFunction(
      (n) => {
        const vp = document.querySelector('[data-testid="er-diagram"] .react-flow__viewport');
        return !!vp && document.querySelectorAll('[data-testid="diagram-table"]').length === n && !/scale\(1\)/.test(vp.getAttribute('style') ?? '');
      },
      tables,
      { timeout: 60000, polling: 'raf' },
    );
  const open = async () => {
    await row('big').click({ button: 'right' });
    const item = page.getByRole('menuitem', { name: 'Show diagram' });
    await item.waitFor();
    const t0 = Date.now();
    await item.click();
    await fitted();
    return Date.now() - t0;
  };
  const close = async () => {
    await page.getByRole('tab', { name: /big diagram/ }).getByRole('button', { name: 'Close tab' }).click();
    await page.getByTestId('er-diagram').waitFor({ state: 'detached' });
  };

  const firstOpen = await open();
  const drawn = await page.getByTestId('diagram-table').count();
  // A drag makes a saved layout; the next open places from it (the layout still runs for new tables).
  const saved = page.waitForResponse((r) => r.url().endsWith('/ipc/db_layout_save'), { timeout: 20000 });
  const t1 = '[data-testid="diagram-table"][data-name="t1"]';
  const drag = async (dx, dy) => {
    // The middle of the box: at the fitted zoom of a large schema a box is small.
    const at = await page.locator(t1).boundingBox();
    const [x, y] = [at.x + at.width / 2, at.y + at.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps: 5 });
    await page.mouse.up();
  };
  await drag(100, 50);
  await saved;
  await close();
  const savedOpen = await open();

  const layouts = [];
  // Each run starts with table t1 dragged away from its layered place; the run ends when it is back.
  const placeOf = (sel) => page.locator(sel).evaluate((e) => e.closest('.react-flow__node')?.getAttribute('style'));
  for (let i = 0; i < runs; i++) {
    const before = await placeOf(t1);
    const t0 = Date.now();
    await page.getByRole('button', { name: 'Auto layout' }).click();
    await page.waitForFunction(
      ([sel, b]) => document.querySelector(sel)?.closest('.react-flow__node')?.getAttribute('style') !== b,
      [t1, before],
      { timeout: 60000, polling: 'raf' },
    );
    layouts.push(Date.now() - t0);
    await drag(60, 30);
  }

  console.log(`ER diagram of ${tables} tables (compact, ${drawn} boxes drawn), load average ${loadavg()[0].toFixed(1)}`);
  console.log(`  open, first time:        ${firstOpen} ms`);
  console.log(`  open, saved layout:      ${savedOpen} ms`);
  console.log(`  auto layout, median of ${runs}: ${median(layouts)} ms (${layouts.join(', ')})`);
  if (page.errors.length) console.log(`  page errors: ${page.errors.map(String).join('; ')}`);
} finally {
  await s?.close();
  await pg.stop();
}
