// A large collection tree in the real program's browser shell: with every
// folder open, the rows drawn while scrolled stand in the tree's order, one
// row height apart and at the offset of their place in the whole list, in a
// window of ordinary height and in one tall enough to show more rows than the
// first set of position rules covers; a click on a scrolled row opens that
// row's request.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ACCOUNT_ID, BIN, CHROMIUM, WORKBENCH, missing, openWorkbench, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ROW = 28;
const METHODS = ['GET', 'POST', 'DELETE', 'PUT', 'OPTIONS', 'PATCH'];

describe('a large collection tree', { skip: skip ?? false }, () => {
  let session;
  let page;
  /** Every row's name in the order the tree lists them, all folders open. */
  const order = [];

  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  const tree = () => page.getByRole('tree', { name: 'Collections' });

  /** The drawn rows as [name, offset from the top of the list], by offset. */
  const drawn = () =>
    tree().evaluate((el) => {
      const list = el.firstElementChild.getBoundingClientRect().top;
      return [...el.querySelectorAll('[role="treeitem"]')]
        .map((r) => [r.querySelector('.tree-name')?.textContent ?? '', Math.round(r.getBoundingClientRect().top - list)])
        .sort((a, b) => a[1] - b[1]);
    });

  /** Scrolls to `top` and waits until the rows drawn are the list's rows at their places. */
  const rowsAt = async (top) => {
    await tree().evaluate((el, t) => (el.scrollTop = t), top);
    return waitUntil(
      `the rows around ${top} px in place`,
      async () => {
        const rows = await drawn();
        if (rows.length === 0) return null;
        const at = rows.every(([name, y]) => y % ROW === 0 && order[y / ROW] === name);
        const together = rows.every(([, y], i) => i === 0 || y - rows[i - 1][1] === ROW);
        const seen = await tree().evaluate((el) => el.scrollTop);
        const covers = rows[0][1] <= seen && rows.at(-1)[1] + ROW >= seen + (await tree().evaluate((el) => el.clientHeight));
        return at && together && covers ? rows : null;
      },
      10000,
    );
  };

  before(async () => {
    session = await openWorkbench({ name: 'collections-large', viewport: { width: 1200, height: 800 } });
    page = session.page;
    let workspace;
    await waitUntil('the account workspace', async () => ([workspace] = await invoke('load_workspaces', { accountId: ACCOUNT_ID })).length > 0, 10000);
    const items = [];
    const folders = [];
    const add = (id, parentId, kind, sortOrder, data) => items.push({ id, workspaceId: workspace.id, parentId, kind, name: id, sortOrder, data });
    for (let c = 0; c < 3; c++) {
      add(`c${c}`, null, 'folder', c, { auth: { authType: 'none' } });
      folders.push(`c${c}`);
      order.push(`c${c}`);
      for (let f = 0; f < 8; f++) {
        add(`c${c}f${f}`, `c${c}`, 'folder', f, { auth: { authType: 'inherit' } });
        folders.push(`c${c}f${f}`);
        order.push(`c${c}f${f}`);
        for (let r = 0; r < 15; r++) {
          add(`c${c}f${f}r${r}`, `c${c}f${f}`, 'http', r, { method: METHODS[r % METHODS.length], url: `http://127.0.0.1:9/${c}/${f}/${r}` });
          order.push(`c${c}f${f}r${r}`);
        }
      }
    }
    await invoke('save_items', { args: items });
    await page.evaluate(
      ([key, list]) => {
        const rec = JSON.parse(localStorage.getItem(key) ?? '{"state":{},"version":2}');
        rec.state.collectionExpandedIds = list;
        localStorage.setItem(key, JSON.stringify(rec));
      },
      [`brevane-ui_${ACCOUNT_ID}`, folders],
    );
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Collections', exact: true }).click().catch(() => {});
    await waitUntil('the whole tree listed', async () => (await tree().evaluate((el) => el.firstElementChild.offsetHeight).catch(() => 0)) === order.length * ROW, 20000);
  });

  after(async () => {
    await session?.close();
  });

  it('draws the rows in order at their places wherever it is scrolled', async () => {
    const end = order.length * ROW;
    // Down by steps smaller and larger than the window, then back up.
    for (const top of [0, 5 * ROW, 13 * ROW + 11, 700, 2900, 6000, end - 300, 3100, 40, 0]) await rowsAt(Math.min(top, end));
    assert.deepEqual(page.errors, []);
  });

  it('places every row in a window taller than the first position rules', async () => {
    await page.setViewportSize({ width: 1200, height: 2800 });
    const rows = await rowsAt(1000);
    assert.ok(rows.length > 70, `${rows.length} rows drawn`);
    await rowsAt(4000);
    await page.setViewportSize({ width: 1200, height: 800 });
    await rowsAt(4200);
    assert.deepEqual(page.errors, []);
  });

  it('opens the request of the scrolled row that is clicked', async () => {
    const rows = await rowsAt(4000);
    const [name] = rows.find(([n, y]) => /r\d+$/.test(n) && y >= 4000 + 3 * ROW);
    await tree().getByRole('treeitem').filter({ hasText: new RegExp(`${name}$`) }).click();
    await waitUntil(
      `${name} open and selected`,
      async () => {
        const selected = await tree().evaluate((el) => [...el.querySelectorAll('[aria-selected="true"] .tree-name')].map((n) => n.textContent));
        return selected.length === 1 && selected[0] === name;
      },
      5000,
    );
    assert.deepEqual(page.errors, []);
  });
});
