// The workbench with many tabs and a large import, in the real program signed
// in through the stand-ins: no sync error shows while the new session's first
// sync answers come in, the import summary lists thirty scripts as readable
// rows that scroll inside the dialog, the tab bar scrolls to the tab opened
// from the tree (and by wheel and keyboard to every tab), and a click on the
// URL field where a tab's tooltip shows reaches the field.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, launchBrowser, missing, openSignedIn, shownPane, signInThroughStandIns, themeShot, toggleTheme, waitUntil, workspaceReady } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const COUNT = 30;
const names = Array.from({ length: COUNT }, (_, i) => `Req ${String(i + 1).padStart(2, '0')}`);

function manyScripts() {
  return {
    info: { name: 'Many', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    item: names.map((name, i) => ({
      name,
      event: [{ listen: 'prerequest', script: { exec: [`pm.variables.set("n", "${i + 1}");`] } }],
      request: { method: 'GET', url: `http://127.0.0.1:9/items/${i + 1}` },
    })),
  };
}

// Installed before the first page script: notes every moment the page shows a sync error.
function watchSyncErrors() {
  if (window.top !== window) return;
  window.__syncErrors = [];
  const look = () => {
    const text = document.body?.textContent ?? '';
    const at = text.indexOf('Sync error');
    if (at >= 0) window.__syncErrors.push(text.slice(at, at + 120));
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
}

describe('many tabs, a large import and a new session', { skip: skip ?? false }, () => {
  let browser;
  let session;
  let page;
  let dir;

  const dialog = () => page.getByRole('dialog');
  const tree = () => page.getByRole('tree', { name: 'Collections' });
  const treeItem = (name) => tree().getByRole('treeitem').filter({ hasText: name }).first();
  const tabList = () => page.getByRole('tablist', { name: 'Open tabs' });
  const chip = (name) => tabList().getByRole('tab').filter({ hasText: name });
  const box = (locator) => locator.evaluate((el) => el.getBoundingClientRect().toJSON());
  const inside = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
  const settled = () =>
    page.waitForFunction(() => [...document.querySelectorAll('.MuiDialog-container, .MuiBackdrop-root')].every((e) => getComputedStyle(e).opacity === '1'));

  /** Clicks a tree row, scrolling the tree until a drawn row has that name. */
  const openFromTree = async (name) => {
    const row = treeItem(name);
    await waitUntil(`the tree row ${name}`, async () => {
      if ((await row.count()) > 0) return true;
      await tree().evaluate((el) => (el.scrollTop += 200));
      return false;
    }, 10000);
    await row.click();
  };

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-polish-'));
    await writeFile(join(dir, 'many.postman_collection.json'), JSON.stringify(manyScripts()));
    browser = await launchBrowser();
    await browser.context.addInitScript(watchSyncErrors);
    session = await openSignedIn({ context: browser.context });
    page = session.page;
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  after(async () => {
    await session?.close();
    await browser?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it('shows no sync error while the new session reaches the server', async () => {
    const log = session.standIns.team.authLog;
    const isStatus = (e) => /\/sync\/status$/.test(e.path);
    // The first sync status answer of the session is the moment a missing token would have shown.
    await waitUntil('an answered sync status', () => log.some((e) => isStatus(e) && e.status === 'accepted'), 30000);
    await workspaceReady(page);
    assert.deepEqual(
      log.filter((e) => isStatus(e) && e.status !== 'accepted'),
      [],
      'every sync status went with the session token',
    );
    assert.deepEqual(await page.evaluate(() => window.__syncErrors), []);
  });

  it('shows no sync error after signing in again once the session had ended', async () => {
    const { standIns, env } = session;
    const log = standIns.team.authLog;
    const setFaults = async (faults) => {
      const r = await fetch(`${standIns.urls.server}/__control/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(faults) });
      assert.equal(r.status, 200);
    };
    // Every token refused, a refreshed one too: the session ends and the sync status calls meanwhile fail.
    await setFaults({ reject_tokens: true });
    const from = log.length;
    await page.reload();
    await page.getByRole('heading', { name: 'Session expired' }).waitFor({ timeout: 30000 });
    // An ended session stays ended until the sign-in: no call of the page refreshes it back, so the fault may go
    // once a sync status was refused.
    await waitUntil('a refused sync status', () => log.slice(from).some((e) => /\/sync\/status$/.test(e.path) && e.status === 401), 30000);
    await setFaults({ reject_tokens: null });
    await page.evaluate(() => (window.__syncErrors = []));
    const signedIn = log.length;
    await signInThroughStandIns(page, standIns, env);
    await waitUntil('an answered sync status of the new session', () => log.slice(signedIn).some((e) => /\/sync\/status$/.test(e.path) && e.status === 'accepted'), 30000);
    await page.getByRole('button', { name: /My Workspace/ }).waitFor({ timeout: 20000 });
    assert.deepEqual(await page.evaluate(() => window.__syncErrors), []);
  });

  it('lists thirty imported scripts as rows of their text height, scrolling inside the dialog', async () => {
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog().getByRole('button', { name: /^Postman/ }).click()]);
    await chooser.setFiles(join(dir, 'many.postman_collection.json'));
    const summary = page.getByTestId('import-summary');
    await summary.waitFor({ timeout: 15000 });
    try {
      await checkSummary(summary);
    } finally {
      await dialog().getByRole('button', { name: 'Done' }).click();
      await dialog().waitFor({ state: 'detached' });
    }
  });

  const checkSummary = async (summary) => {
    const list = summary.getByLabel('Imported scripts');
    const rows = await list.evaluate((el) =>
      [...el.children].map((row) => {
        const head = row.firstElementChild;
        const range = document.createRange();
        range.selectNodeContents(head);
        return { row: row.getBoundingClientRect().height, text: range.getBoundingClientRect().height, content: row.textContent };
      }),
    );
    assert.equal(rows.length, COUNT);
    for (const r of rows) assert.ok(r.text > 8 && r.row >= r.text, `a row of ${r.row} px holds a ${r.text} px line: ${r.content}`);
    assert.match(rows[COUNT - 1].content, /Req 30 · pre-request/);
    // The list scrolls inside the dialog, which stays within the window.
    const scroll = await list.evaluate((el) => ({ client: el.clientHeight, full: el.scrollHeight }));
    assert.ok(scroll.full > scroll.client, `the list scrolls (${scroll.full} in ${scroll.client})`);
    const paper = await box(dialog());
    assert.ok(paper.bottom <= 900 && paper.top >= 0, 'the dialog fits the window');
    await settled();
    for (let i = 0; i < 2; i++) {
      await themeShot(page, ARTIFACTS, 'polish-import-summary');
      await toggleTheme(page);
      await settled();
    }
  };

  it('keeps the active tab in view and reaches every tab by wheel and keyboard', async () => {
    await treeItem('Many').getByRole('button', { name: 'Expand' }).click();
    for (const name of names) {
      await openFromTree(name);
      await chip(name).and(page.locator('[aria-selected="true"]')).waitFor();
    }
    await waitUntil('all tabs in the bar', async () => (await tabList().getByRole('tab').count()) >= COUNT, 10000);
    const bar = await box(tabList());
    // The bar itself stays inside the window, with the new-tab button beside it.
    assert.ok(bar.right <= 1280, `the tab list ends at ${bar.right}`);
    assert.ok((await box(page.getByRole('button', { name: 'New request' }))).right <= 1280);
    const scroll = await tabList().evaluate((el) => ({ client: el.clientWidth, full: el.scrollWidth }));
    assert.ok(scroll.full > scroll.client, 'the tabs overflow the bar');
    // The bar reveals the active chip once the switch is drawn.
    await waitUntil('the tab opened last in view', async () => inside(await box(chip(names[COUNT - 1])), bar), 5000);

    // The first tab is now past the left edge; opening its request from the tree brings it back.
    assert.ok(!inside(await box(chip(names[0])), bar), 'the first tab is out of view');
    await openFromTree(names[0]);
    await chip(names[0]).and(page.locator('[aria-selected="true"]')).waitFor();
    await waitUntil('the first tab in view', async () => inside(await box(chip(names[0])), await box(tabList())), 5000);

    for (let i = 0; i < 2; i++) {
      await themeShot(page, ARTIFACTS, 'polish-tab-bar');
      await toggleTheme(page);
    }

    // The wheel moves the chips sideways.
    const before = await tabList().evaluate((el) => el.scrollLeft);
    await tabList().hover();
    await page.mouse.wheel(0, 600);
    await waitUntil('the bar to scroll by the wheel', async () => (await tabList().evaluate((el) => el.scrollLeft)) > before, 5000);

    // The keyboard reaches the last tab and the first again.
    await chip(names[0]).focus();
    await page.keyboard.press('End');
    await waitUntil('the last tab focused and in view', async () => {
      const focused = await chip(names[COUNT - 1]).evaluate((el) => el === document.activeElement);
      return focused && inside(await box(chip(names[COUNT - 1])), await box(tabList()));
    }, 5000);
    await page.keyboard.press('Home');
    await waitUntil('the first tab focused and in view', async () => {
      const focused = await chip(names[0]).evaluate((el) => el === document.activeElement);
      return focused && inside(await box(chip(names[0])), await box(tabList()));
    }, 5000);
    await page.keyboard.press('ArrowRight');
    await waitUntil('the second tab focused', () => chip(names[1]).evaluate((el) => el === document.activeElement), 5000);
  });

  it('lets a click on the URL field under a tab tooltip reach the field', async () => {
    await chip(names[0]).click();
    const url = shownPane(page).getByLabel('URL', { exact: true });
    await url.waitFor();
    // A tab shown above the URL field (the method menu lies under the first ones).
    const field = await box(url);
    const bar = await box(tabList());
    let active = null;
    for (const name of names) {
      const c = await box(chip(name));
      const mid = (c.left + c.right) / 2;
      if (inside(c, bar) && mid > field.left + 20 && mid < field.right - 20) {
        active = name;
        break;
      }
    }
    assert.ok(active, 'a tab sits above the URL field');
    await chip(active).click();
    // The tooltip of the tab's name opens below it, over the URL field.
    await chip(active).getByText(active, { exact: true }).hover();
    const tip = page.getByRole('tooltip').filter({ hasText: active });
    await tip.waitFor();
    const t = await box(tip);
    const u = await box(url);
    const x = Math.max(t.left, u.left) + 4;
    assert.ok(x < Math.min(t.right, u.right), `the tooltip ${JSON.stringify(t)} stands above the URL field ${JSON.stringify(u)}`);
    // Where the tooltip lies over the field (the breadcrumb row between them may hold
    // it clear), the click lands in both; else as close under the tooltip as the field goes.
    const over = Math.max(t.top, u.top) < Math.min(t.bottom, u.bottom);
    const y = over ? (Math.max(t.top, u.top) + Math.min(t.bottom, u.bottom)) / 2 : u.top + 2;
    // A plain pointer click at that spot, while the tooltip is still there.
    await page.mouse.click(x, y);
    await page.keyboard.press('End');
    await page.keyboard.type('?typed=1');
    await waitUntil('the typed text in the URL field', async () => (await url.evaluate((el) => el.value ?? el.textContent)).endsWith('?typed=1'), 5000);
  });
});
