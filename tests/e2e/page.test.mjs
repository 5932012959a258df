// The built page on its own in a real browser: the pre-paint theme, the early
// error page and queue, and the frame drawn without a native side.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { CHROMIUM, WORKBENCH, launchBrowser, missing, repoRoot, seedAccount, serveFolder } from './support.mjs';

const dist = join(repoRoot, 'ui/dist');
const skip = missing('Chromium', CHROMIUM) ?? missing('the built UI (run npm run build in ui/)', join(dist, 'index.html'));

describe('the page outside the program', { skip: skip ?? false }, () => {
  let browser;
  let site;
  before(async () => {
    browser = await launchBrowser();
    await seedAccount(browser.context, undefined, { everyLoad: true });
    site = await serveFolder(dist);
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  it('applies the stored theme before the bundle runs', async () => {
    const cases = [['light', 'light'], ['Light', 'dark'], ['dark', 'dark'], ['', 'dark'], [null, 'dark']];
    for (const [stored, expected] of cases) {
      const page = await browser.context.newPage();
      // Keep the bundle from running so only the inline script can set the theme.
      await page.route('**/assets/*.js', (r) => r.fulfill({ contentType: 'text/javascript', body: '' }));
      await page.goto(site.url);
      await page.evaluate((v) => (v === null ? localStorage.removeItem('brevane-theme') : localStorage.setItem('brevane-theme', v)), stored);
      await page.reload();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), expected, `stored ${stored}`);
      await page.close();
    }
  });

  it('draws the frame without window buttons', async () => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(site.url);
    await page.locator(WORKBENCH).waitFor();
    assert.equal(await page.getByLabel('Minimize').count(), 0);
    const fonts = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(fonts, /Inter Variable/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows the frame's picture while the code loads, where and as the workbench then draws it, in either theme", async () => {
    let page;
    // Where each part of the frame is and how it is drawn, in the picture and in the workbench:
    // its box (to the pixel: the style sheet's minifier rounds the base text size a hair off the
    // toolkit's own) and its colours and text settings.
    const parts = (within) =>
      page.evaluate((within) => {
        const box = document.querySelector(within);
        const sel = ['.brx-header', '.brx-sidebar-column', '.brx-sidebar-toolbar', '.brx-activity-bar', '.brx-activity-item', '.brx-activity-label', '.brx-sidebar-panel', '.brx-tab-bar', '.brx-frame-main', '.brx-welcome', '.brx-empty-state-icon', '.brx-empty-state-title', '.brx-empty-state-description', '.brx-welcome-kinds > button'];
        const px = (v) => (v.endsWith('px') ? parseFloat(v).toFixed(1) : v);
        return sel.flatMap((s) =>
          [...box.querySelectorAll(s)].map((el, i) => {
            const r = el.getBoundingClientRect();
            const c = getComputedStyle(el);
            const text = [c.fontSize, c.lineHeight, c.letterSpacing].map(px).join(' ');
            return { part: `${s}[${i}] ${c.backgroundColor} ${c.color} ${c.borderRightColor} ${text} ${c.fontWeight}`, box: [r.x, r.y, r.width, r.height] };
          }),
        );
      }, within);
    const differ = (a, b) => a.filter((p, i) => !b[i] || p.part !== b[i].part || p.box.some((v, k) => Math.abs(v - b[i].box[k]) > 1));
    const show = (list) => list.map((p) => `${p.part} ${p.box.map(Math.round)}`).join('\n');
    for (const theme of ['dark', 'light']) {
      page = await browser.context.newPage();
      await page.addInitScript((t) => localStorage.setItem('brevane-theme', t), theme);
      // The entry is held back until the picture has been looked at.
      let release;
      const held = new Promise((r) => (release = r));
      await page.route('**/assets/index-*.js', async (r) => {
        await held;
        await r.continue();
      });
      await page.goto(site.url, { waitUntil: 'commit' });
      const frame = page.locator('#boot-frame');
      await frame.locator('.brx-activity-bar').waitFor();
      // The page draws nothing before its style sheet is in, but a script may read it sooner.
      await page.waitForFunction(() => [...document.querySelectorAll('link[rel="stylesheet"]')].every((l) => l.sheet));
      assert.equal(await page.locator('#root').innerHTML(), '');
      assert.deepEqual(await frame.evaluate((el) => [el.getAttribute('aria-hidden'), el.inert]), ['true', true]);
      // Nothing a test or the user could take for the workbench: no ids, no links, no fields.
      assert.equal(await frame.locator('[data-testid], [id], a, input, textarea').count(), 0);
      await page.evaluate(() => document.fonts.ready);
      const picture = await parts('#boot-frame');
      assert.ok(picture.length > 20, show(picture));
      release();
      await page.locator(WORKBENCH).waitFor();
      assert.equal(await frame.count(), 0);
      const first = await parts('#root');
      // The welcome screen may be drawn a frame later than the main area.
      await page.locator('#root .brx-welcome').waitFor();
      const after = await parts('#root');
      assert.equal(show(differ(after, picture)), '', `${theme} theme; picture:\n${show(differ(picture, after))}\nfirst drawn:\n${show(first)}`);
      assert.equal(after.length, picture.length);
      await page.close();
    }
    // A window too narrow for the open sidebar starts with it closed: no picture of it open.
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 900, height: 700 });
    await page.route('**/assets/*.js', (r) => r.fulfill({ contentType: 'text/javascript', body: '' }));
    await page.goto(site.url);
    assert.equal(await page.locator('#boot-frame').count(), 1);
    assert.equal(await page.locator('#boot-frame').isVisible(), false);
    await page.close();
  });

  it('shows the start-up error page, queues the error and logs it through the bridge', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      window.__logged = [];
      window.__BREVANE__ = { invoke: (cmd, args) => (window.__logged.push([cmd, args]), Promise.reject('no native side')) };
    });
    await page.route('**/assets/index-*.js', (r) =>
      r.fulfill({
        contentType: 'text/javascript',
        body: 'throw new Error("<script>boom</script> & more"); // ' + 'x'.repeat(3000),
      }),
    );
    await page.goto(site.url);
    await page.getByText('Brevane could not start').waitFor();
    // In sight: the frame's picture is gone rather than drawn above it.
    assert.equal(await page.locator('#boot-frame').count(), 0);
    assert.ok((await page.getByText('Brevane could not start').boundingBox()).y < 100);
    const shown = await page.locator('#root pre').textContent();
    assert.match(shown, /^error: Error: <script>boom<\/script> & more/);
    assert.equal(await page.locator('#root script').count(), 0);
    // The log path is the one the program writes on this system.
    assert.match(
      await page.locator('#root p').textContent(),
      /\$XDG_DATA_HOME\/com\.ravokin\.brevane\/logs\/brevane\.log \(by default ~\/\.local\/share\/com\.ravokin\.brevane\/logs\/brevane\.log\)/,
    );
    const state = await page.evaluate(() => ({ queued: window.__brevanePendingErrors, logged: window.__logged }));
    assert.equal(state.queued.length, 1);
    assert.equal(state.queued[0].source, 'error');
    assert.match(state.queued[0].message, /<script>boom/);
    const [cmd, args] = state.logged[0];
    assert.equal(cmd, 'debug_log');
    assert.match(args.msg, /^error: Error: <script>boom/);
    assert.ok(state.logged.some(([, a]) => a.msg.startsWith('error-location:  @ ')));
    await page.close();
  });

  it('cuts the logged message to 2,000 characters and the queued one to 16,384, and keeps the first message shown', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      window.__logged = [];
      window.__BREVANE__ = { invoke: (cmd, args) => (window.__logged.push(args.msg), Promise.resolve(null)) };
    });
    await page.route('**/assets/*.js', (r) => r.fulfill({ contentType: 'text/javascript', body: '' }));
    await page.goto(site.url);
    await page.evaluate(() => {
      const raise = (text) => window.dispatchEvent(new ErrorEvent('error', { message: text }));
      raise('first ' + 'a'.repeat(2994));
      raise('b'.repeat(20000));
    });
    const state = await page.evaluate(() => ({
      logged: window.__logged,
      queued: window.__brevanePendingErrors.map((e) => e.message.length),
      shown: document.querySelector('#root pre').textContent,
    }));
    assert.equal(state.logged[0].length, 2000);
    assert.deepEqual(state.queued, [3000, 16384]);
    assert.match(state.shown, /^error: first a/);
    await page.close();
  });

  it('hands later errors to the crash hook and leaves the drawn UI in place', async () => {
    const page = await browser.context.newPage();
    await page.goto(site.url);
    await page.locator(WORKBENCH).waitFor();
    await page.evaluate(() => {
      window.__seen = [];
      const hook = window.__brevaneReportCrash;
      window.__brevaneReportCrash = (e) => (window.__seen.push(e), hook(e));
      setTimeout(() => Promise.reject(new Error('late failure')));
    });
    await page.waitForFunction(() => window.__seen.length === 1);
    const seen = await page.evaluate(() => window.__seen[0]);
    assert.equal(seen.source, 'unhandledrejection');
    assert.match(seen.message, /late failure/);
    assert.equal(await page.getByText('Brevane could not start').count(), 0);
    assert.equal(await page.locator(WORKBENCH).count(), 1);
    await page.close();
  });
});
