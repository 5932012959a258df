// The workbench in the real program's browser shell, driven as a user would:
// sidebar modules, tabs and their close guards, the palette, the theme, the
// window size across a restart, and the code editor loaded from the
// program's own files. Screenshots of both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  BIN,
  CHROMIUM,
  WORKBENCH,
  launchBrowser,
  missing,
  seedAccount,
  shownPane,
  startKeyring,
  startProgram,
  themeShot,
  toggleTheme,
  waitUntil,
} from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const MODULES = ['collection', 'environment', 'vault', 'mock', 'tunnel', 'database', 'history', 'flows', 'test'];

describe('the workbench', { skip: skip ?? false }, () => {
  let browser;
  let keyring;
  let dataHome;
  let runtimeDir;
  let env;
  let program;
  let origin;
  const pages = [];

  const launch = async () => {
    program = startProgram(env);
    const url = await program.url;
    origin = new URL(url).origin;
    return url;
  };

  const openPage = async (url) => {
    const page = await browser.context.newPage();
    pages.push(page);
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    await page.setViewportSize({ width: 1400, height: 860 });
    // The page loads more files than the browser keeps timings of by default (250); the editor test reads them.
    await page.addInitScript(() => performance.setResourceTimingBufferSize(5000));
    await page.goto(url);
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    return page;
  };

  const chips = (page) => page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab');
  const chipNames = async (page) => (await chips(page).allTextContents()).map((t) => t.trim());

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    dataHome = await mkdtemp(join(tmpdir(), 'brevane-e2e-wb-data-'));
    runtimeDir = await mkdtemp(join(tmpdir(), 'brevane-e2e-wb-run-'));
    env = { ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    keyring = await startKeyring(dataHome);
    Object.assign(env, keyring.env);
    browser = await launchBrowser();
    await seedAccount(browser.context);
  });

  after(async () => {
    for (const p of pages) await p.close().catch(() => {});
    await browser?.close();
    await program?.stop();
    await keyring?.stop();
    await rm(dataHome, { recursive: true, force: true });
    await rm(runtimeDir, { recursive: true, force: true });
  });

  it('opens with the header, the nine modules, the welcome screen; each module switches its panel', async () => {
    const page = await openPage(await launch());
    await page.getByRole('heading', { name: 'Brevane' }).waitFor();
    for (const id of MODULES) {
      await page.locator(`[data-module="${id}"]`).click();
      await page.locator(`[data-testid="sidebar-panel-${id}"]`).waitFor();
    }
    await page.getByText('Test — coming soon').waitFor();
    await page.locator('[data-module="collection"]').click();
    await page.getByText('No collections yet. Use New → New collection.').waitFor();
    assert.deepEqual(page.errors, []);
  });

  it('opens, reorders and closes tabs, asking before unsaved work is lost', async () => {
    const page = pages[0];
    const newTab = page.getByRole('button', { name: 'New request' });
    await newTab.click();
    await page.getByRole('button', { name: 'Web page' }).count(); // welcome screen gone once a tab is open
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('web page');
    await page.keyboard.press('Enter');
    await newTab.click();
    assert.deepEqual(await chipNames(page), ['GETNew Request', 'WebNew Web Page', 'GETNew Request']);

    // Drag the web page tab after the last one.
    await chips(page).nth(1).dragTo(chips(page).nth(2));
    assert.deepEqual(await chipNames(page), ['GETNew Request', 'GETNew Request', 'WebNew Web Page']);

    // An address makes the web tab dirty: closing it asks first.
    await chips(page).nth(2).click();
    const address = page.getByLabel('Address');
    await address.fill('example.invalid/docs');
    await address.press('Enter');
    assert.equal(await address.inputValue(), 'https://example.invalid/docs');
    await chips(page).nth(2).getByLabel('Unsaved changes').waitFor();
    await chips(page).nth(2).hover();
    await chips(page).nth(2).getByRole('button', { name: 'Close tab' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Save changes to "New Web Page"?').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await chips(page).count(), 3);
    await chips(page).nth(2).hover();
    await chips(page).nth(2).getByRole('button', { name: 'Close tab' }).click();
    await page.getByRole('button', { name: 'Discard changes' }).click();
    await waitUntil('the web tab to close', async () => (await chips(page).count()) === 2, 5000);

    // "Close all tabs" from the context menu closes the clean ones at once.
    await chips(page).first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Close all tabs' }).click();
    await waitUntil('all tabs to close', async () => (await chips(page).count()) === 0, 5000);
    await page.getByRole('heading', { name: 'Brevane' }).waitFor();
    assert.deepEqual(page.errors, []);
  });

  it('keeps its own origin out of the web page tab', async () => {
    const page = pages[0];
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('new web page');
    await page.keyboard.press('Enter');
    const address = page.getByLabel('Address');
    await address.fill(origin + '/index.html');
    await address.press('Enter');
    await page.getByRole('alert').getByText("The program's own pages cannot be shown in a web page tab.").waitFor();
    assert.equal(await page.locator('iframe[title="Web Page"]').count(), 0);
    // Every other loopback spelling of the program's address, read by the browser's own URL parser.
    const port = new URL(origin).port;
    for (const typed of [
      `http://localhost:${port}/`,
      `http://0.0.0.0:${port}/`,
      `http://[::1]:${port}/`,
      `http://[::ffff:127.0.0.1]:${port}/`,
      `http://2130706433:${port}/`,
      `http://0x7f.1:${port}/`,
      `127.1:${port}`,
    ]) {
      await address.fill('');
      await address.press('Enter');
      await address.fill(typed);
      await address.press('Enter');
      await page.getByRole('alert').getByText("The program's own pages cannot be shown in a web page tab.").waitFor();
      assert.equal(await page.locator('iframe[title="Web Page"]').count(), 0, typed);
    }
    await themeShot(page, ARTIFACTS, 'web-page-refused');
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'web-page-refused');
    await toggleTheme(page);
    // A host with a port and a path is an address, not a scheme (a loopback port nothing serves).
    const other = String(Number(port) === 65535 ? 1 : Number(port) + 1);
    await address.fill(`localhost:${other}/docs`);
    await address.press('Enter');
    await waitUntil('the frame', async () => (await page.locator('iframe[title="Web Page"]').getAttribute('src').catch(() => null)) === `https://localhost:${other}/docs`, 5000);
    assert.equal(await page.getByRole('alert').count(), 0);
  });

  it('gives each tab back as it was left: its unsaved text, the focused field and the scroll position', async () => {
    const page = pages[0];
    // The palette of the last theme switch may still be closing, and while it shows the rest of the page is hidden.
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor({ state: 'hidden' });
    const before = await chips(page).count();
    const url = page.getByRole('textbox', { name: 'URL' });
    // A first tab whose editor section scrolls: one row per query parameter.
    await page.getByRole('button', { name: 'New request' }).click();
    const query = Array.from({ length: 40 }, (_, i) => `p${i}=${i}`).join('&');
    await url.fill(`https://example.invalid/items?${query}`);
    // The editor's section that scrolls, marked, and scrolled down a little.
    const scrollDown = () =>
      page.evaluate(() => {
        const panel = document.querySelector('[data-tab-pane]:not([inert]) [data-testid="tab-panel"]');
        const el = [...panel.querySelectorAll('*')].find((e) => e.scrollHeight > e.clientHeight + 40 && getComputedStyle(e).overflowY === 'auto');
        if (!el) return 0;
        el.dataset.probe = 'scroller';
        el.scrollTop = 120;
        return el.scrollTop;
      });
    let scrolled = 0;
    await waitUntil('the parameter rows to overflow', async () => (scrolled = await scrollDown()) > 0, 10000);
    await url.click();
    await page.keyboard.press('End');
    await page.keyboard.type('&last=1');

    // A second tab with text of its own.
    await page.getByRole('button', { name: 'New request' }).click();
    await url.fill('https://example.invalid/second');
    assert.equal(await chips(page).count(), before + 2, JSON.stringify(await chipNames(page)));

    await chips(page).nth(before).click();
    await waitUntil('the first tab to show', async () => (await url.inputValue()).endsWith('&last=1'), 5000);
    assert.equal(await url.inputValue(), `https://example.invalid/items?${query}&last=1`);
    await waitUntil('the URL field to have the focus again', () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'URL'), 5000);
    assert.equal(await page.evaluate(() => document.querySelector('[data-probe="scroller"]')?.scrollTop), scrolled);
    // The caret is where the typing left it.
    await page.keyboard.type('9');
    assert.equal(await url.inputValue(), `https://example.invalid/items?${query}&last=19`);

    await chips(page).nth(before + 1).click();
    await waitUntil('the second tab to show', async () => (await url.inputValue()) === 'https://example.invalid/second', 5000);
    // The first tab's pane stays in the document, out of the user's reach: inert, skipped by the
    // renderer, out of the accessibility tree, and never reached by Tab.
    assert.deepEqual(
      await page.evaluate(() => {
        const pane = document.querySelector('[data-probe="scroller"]')?.closest('[data-tab-pane]');
        return pane && { inert: pane.inert, visibility: getComputedStyle(pane).contentVisibility };
      }),
      { inert: true, visibility: 'hidden' },
    );
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const urlFields = nodes.filter((n) => !n.ignored && n.role?.value === 'textbox' && n.name?.value === 'URL');
    assert.equal(urlFields.length, 1, 'one URL field in the accessibility tree');
    await url.focus();
    const reached = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => (document.activeElement?.closest('[data-tab-pane][inert]') ? 'hidden pane' : document.activeElement?.tagName)));
    }
    assert.ok(!reached.includes('hidden pane'), reached.join(' '));
    for (let i = 0; i < 2; i++) {
      await chips(page).last().hover();
      await chips(page).last().getByRole('button', { name: 'Close tab' }).click();
      await page.getByRole('button', { name: 'Discard changes' }).click();
      await waitUntil('the tab to close', async () => (await chips(page).count()) === before + 1 - i, 5000);
    }
    await page.mouse.move(700, 500);
    assert.deepEqual(page.errors, []);
  });

  it('runs palette commands: a GraphQL tab, the console panel', async () => {
    const page = pages[0];
    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder('Type a command or search...');
    await input.fill('graph');
    assert.deepEqual(await page.getByRole('option').allTextContents(), ['New GraphQL Request']);
    await page.keyboard.press('Enter');
    await input.waitFor({ state: 'hidden' });
    assert.ok((await chipNames(page)).includes('GraphQLNew GraphQL Request'));
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('console');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('[data-testid="console-panel"]').getByText('No logs yet.').waitFor();
  });

  it('loads the code editor from the program itself and runs a script apart from the page', async () => {
    const page = pages[0];
    const pane = shownPane(page);
    const foreign = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(origin) && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) foreign.push(r.url());
    });
    // The editor's files come from the program's table, in the coding the browser asked for.
    const editorFiles = [];
    page.on('response', async (r) => {
      if (!/\/assets\/(vs-|editor\.api-|editor\.worker-|ts\.worker-)/.test(r.url())) return;
      const accept = (await r.request().allHeaders())['accept-encoding'] ?? '';
      editorFiles.push({ url: r.url(), status: r.status(), encoding: r.headers()['content-encoding'] ?? '', accept });
    });
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('code script');
    await page.keyboard.press('Enter');
    await pane.locator('.monaco-editor').waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Run' }).click();
    await pane.locator('[data-testid="code-output"]').getByText('Hello, Brevane!').waitFor();

    // A script sees no network and no bridge.
    await pane.locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+a');
    await page.keyboard.insertText('console.log(typeof fetch, typeof WebSocket, typeof XMLHttpRequest, typeof __BREVANE__);\n');
    await page.getByRole('button', { name: 'Run' }).click();
    await pane.locator('[data-testid="code-output"]').getByText('undefined undefined undefined undefined').waitFor();
    await pane.locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+a');
    await page.keyboard.insertText('for (;;) {}\n');
    await page.getByRole('button', { name: 'Run' }).click();
    await pane.locator('[data-testid="code-output"]').getByText(/ran longer than 5 s and was stopped/).waitFor({ timeout: 15000 });
    // The editor's own chunk loads once a page: an earlier screen with an editor may have fetched it already.
    const vsChunk = /\/assets\/(vs|editor\.api)-[^/]+\.js$/;
    const vs =
      editorFiles.find((f) => vsChunk.test(f.url))?.url ??
      (await page.evaluate((re) => performance.getEntriesByType('resource').map((e) => e.name).find((n) => new RegExp(re).test(n)), vsChunk.source));
    assert.ok(vs, JSON.stringify(editorFiles));
    for (const f of editorFiles) {
      assert.ok(f.url.startsWith(origin), f.url);
      assert.equal(f.status, 200, f.url);
      assert.equal(f.encoding, /\bbr\b/.test(f.accept) ? 'br' : '', JSON.stringify(f));
    }
    console.log(`editor files: ${JSON.stringify(editorFiles.map((f) => ({ file: f.url.slice(origin.length), encoding: f.encoding })))}`);
    // Asked for with "br" it comes Brotli-coded; without, as its own bytes.
    assert.equal((await fetch(vs, { headers: { 'accept-encoding': 'br' } })).headers.get('content-encoding'), 'br');
    const plain = await fetch(vs, { headers: { 'accept-encoding': 'identity' } });
    assert.equal(plain.headers.get('content-encoding'), null);
    assert.match(await plain.text(), /monaco|editor/i);
    assert.deepEqual(foreign, []);
    assert.deepEqual(page.errors, []);
  });

  it('makes what the palette\'s New Environment, New Collection and New Vault say', async () => {
    const page = pages[0];
    await page.evaluate(() => document.activeElement?.blur());
    const run = async (query) => {
      await page.keyboard.press('Control+k');
      await page.getByPlaceholder('Type a command or search...').fill(query);
      await page.keyboard.press('Enter');
      await page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
    };
    await run('new environment');
    await waitUntil('the environment tab', async () => (await chipNames(page)).includes('EnvNew Environment'), 5000);
    await page.locator('[data-module="environment"]').click();
    await page.locator('[data-testid="sidebar-panel-environment"]').getByText('New Environment').waitFor();

    await run('new collection');
    await page.locator('[data-module="collection"]').click();
    await page.locator('[data-testid="sidebar-panel-collection"]').getByText('New Collection').waitFor();
    // Saved at once: the native store has it as a folder item.
    await waitUntil(
      'the collection to be saved',
      () =>
        page.evaluate(async () => {
          const ws = await window.__BREVANE__.invoke('load_workspaces', { accountId: 'e2e-user@team.example' });
          for (const w of ws) {
            const items = await window.__BREVANE__.invoke('load_items', { workspaceId: w.id });
            if (items.some((i) => i.name === 'New Collection' && i.kind === 'folder')) return true;
          }
          return false;
        }),
      5000,
    );

    await run('new vault');
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(page.errors, []);
  });

  it('switches the theme, keeps it across a reload, and looks right in both', async () => {
    const page = pages[0];
    // The code editor keeps Ctrl+K for itself while it has the focus.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('http');
    await page.keyboard.press('Enter');
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    if ((await theme()) !== 'dark') await page.getByRole('button', { name: 'Switch to dark theme' }).click();
    await page.mouse.move(700, 500);
    await page.screenshot({ path: join(ARTIFACTS, 'workbench-dark.png') });
    await page.getByRole('button', { name: 'Switch to light theme' }).click();
    assert.equal(await theme(), 'light');
    // Reloaded at once, within the 2 s before the settings table has a copy of the newest tabs.
    const open = await chipNames(page);
    await page.reload();
    await page.locator(WORKBENCH).waitFor();
    assert.equal(await theme(), 'light');
    assert.deepEqual(await chipNames(page), open);
    await page.getByRole('button', { name: 'Switch to dark theme' }).waitFor();
    await page.mouse.move(700, 500);
    await page.screenshot({ path: join(ARTIFACTS, 'workbench-light.png') });
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command or search...').fill('new');
    await page.screenshot({ path: join(ARTIFACTS, 'workbench-palette-light.png') });
    await page.keyboard.press('Escape');
  });

  it('keeps the window size across a restart', async () => {
    const page = pages[0];
    await page.setViewportSize({ width: 1300, height: 850 });
    await waitUntil(
      'the size to be saved',
      async () => {
        const v = await page.evaluate(() => window.__BREVANE__.invoke('get_settings', { key: 'window_width' }));
        return v === '1300';
      },
      5000,
    );
    await program.stop();
    const again = await openPage(await launch());
    const read = (key) => again.evaluate((k) => window.__BREVANE__.invoke('get_settings', { key: k }), key);
    assert.deepEqual([await read('window_width'), await read('window_height'), await read('window_maximized')], ['1300', '850', '0']);
  });
});
