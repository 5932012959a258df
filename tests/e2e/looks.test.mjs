// What the workbench looks like at a glance, in the real program's browser
// shell: every module label of the activity bar is shown whole; an
// environment tab carries the environment's name beside its kind; a theme
// switch repaints buttons, tabs and the activity bar in the new theme within
// two frames, not half a second later, and a tab hidden during the switch
// is drawn in the new theme at once when shown; and a tab switch draws both chips in
// their new colours in the frame that shows it, with no fade after it. Screenshots of the workbench in both
// themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, SHOWN_PANE, animationsSettled, missing, openWorkbench, pageTheme, shownPane, themeShot, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('the looks of the workbench', { skip: skip ?? false }, () => {
  let s;
  let page;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    s = await openWorkbench({ name: 'looks', viewport: { width: 1400, height: 860 } });
    page = s.page;
  });
  after(async () => {
    await s?.close();
  });

  /** Turns the suite's rule that stills every animation and transition on or off. */
  const still = (on) =>
    page.evaluate((on) => {
      for (const el of document.querySelectorAll('style')) if (el.textContent.includes('animation: none !important')) el.sheet.disabled = !on;
    }, on);
  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true });
  // At least two request tabs open, in the collections module.
  const twoRequestTabs = async () => {
    await module('Collections').click();
    const requests = page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab').filter({ hasText: 'New Request' });
    for (let n = (await requests.count()) + 1; n <= 2; n++) {
      await page.getByRole('button', { name: 'New request' }).click();
      await waitUntil(`${n} request tabs open`, async () => (await requests.count()) >= n, 10000);
    }
  };

  it('shows every module label whole and names an environment tab', async () => {
    const cut = await page
      .getByRole('navigation', { name: 'Sidebar modules' })
      .locator('[data-module] span')
      .evaluateAll((spans) => spans.filter((el) => el.scrollWidth > el.clientWidth + 0.5).map((el) => el.textContent));
    assert.deepEqual(cut, []);

    await module('Environments').click();
    await page.getByRole('button', { name: 'New environment' }).click();
    const editor = shownPane(page).getByTestId('environment-editor');
    await editor.getByLabel('Environment name').fill('Staging');
    await editor.getByRole('button', { name: 'Save' }).click();
    const chip = page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab').filter({ hasText: 'Staging' });
    await chip.waitFor({ timeout: 10000 });
    // The kind in front, the name after it, both in view.
    const parts = await chip.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const texts = [...el.querySelectorAll('span, p, div')].filter((n) => n.childElementCount === 0 && n.textContent.trim());
      return texts.map((n) => ({ text: n.textContent.trim(), whole: n.scrollWidth <= n.clientWidth + 0.5, inside: n.getBoundingClientRect().right <= box.right + 0.5 }));
    });
    assert.ok(parts.some((p) => p.text === 'Staging' && p.whole && p.inside), JSON.stringify(parts));
  });

  it('repaints buttons, tabs and the activity bar at once on a theme switch', async () => {
    await module('Collections').click();
    await page.getByRole('button', { name: 'New request' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
    // The colours of the parts looked at, as drawn; `toggle` switches the theme first and reads two frames later.
    const colours = (toggle) =>
      page.evaluate(
        async ([pane, toggle]) => {
          const pick = {
            New: [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New'),
            Import: [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Import'),
            'active tab': document.querySelector('[role="tablist"][aria-label="Open tabs"] [role="tab"][aria-selected="true"]'),
            'Send button': [...document.querySelectorAll(`${pane} button`)].find((b) => b.textContent.trim() === 'Send'),
            'active module': document.querySelector('nav[aria-label="Sidebar modules"] [aria-current="page"]'),
          };
          if (toggle) {
            [...document.querySelectorAll('button')].find((b) => /^(Light|Dark) theme$/.test(b.textContent.trim())).click();
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          }
          return Object.fromEntries(Object.entries(pick).map(([k, el]) => [k, el ? `${getComputedStyle(el).backgroundColor} / ${getComputedStyle(el).color}` : 'missing']));
        },
        [SHOWN_PANE, toggle],
      );
    // Two frames after the switch, and again once every transition it may have started has ended.
    const probe = async () => {
      const soon = await colours(true);
      await animationsSettled(page);
      return { soon, settled: await colours(false) };
    };
    // The page's own transitions run here, as a user sees them: none may ease a colour into the new theme.
    await still(false);
    try {
      for (const round of [1, 2]) {
        const before = await pageTheme(page);
        const { soon, settled } = await probe();
        assert.notEqual(await pageTheme(page), before, `round ${round}: the theme did not change`);
        assert.ok(!Object.values(settled).includes('missing'), JSON.stringify(settled));
        assert.deepEqual(soon, settled, `round ${round}: two frames after the switch to ${await pageTheme(page)}`);
        await themeShot(page, ARTIFACTS, 'looks-workbench');
      }
    } finally {
      await still(true);
    }
    await waitUntil('no page errors', async () => page.errors.length === 0, 1000);
  });

  it('draws the text of accent buttons at a contrast of at least 4.5:1 in both themes', async () => {
    await page.getByRole('button', { name: 'Send', exact: true }).waitFor();
    const contrast = () =>
      page.evaluate((pane) => {
        const rgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
        const lum = ([r, g, b]) => {
          const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
          return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
        };
        const send = [...document.querySelectorAll(`${pane} button`)].find((b) => b.textContent.trim() === 'Send');
        const style = getComputedStyle(send);
        const [a, b] = [lum(rgb(style.color)), lum(rgb(style.backgroundColor))];
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      }, SHOWN_PANE);
    for (const round of [1, 2]) {
      const ratio = await contrast();
      assert.ok(ratio >= 4.5, `${await pageTheme(page)} theme: the Send button's text has a contrast of ${ratio.toFixed(2)}:1`);
      if (round === 1) {
        const before = await pageTheme(page);
        await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => /^(Light|Dark) theme$/.test(b.textContent.trim())).click());
        await waitUntil('the theme switched', async () => (await pageTheme(page)) !== before, 5000);
      }
    }
  });
  it('draws a tab switch in its own frame, with no fade of the chips and no slide of the response shown again', { timeout: 30000 }, async () => {
    // This case looks at the page's own animations: the suite's rule that stills them is set aside for it.
    await still(false);
    try {
      await twoRequestTabs();
      // Away from the chips: a hover fades in on purpose.
      await page.mouse.move(700, 600);
      // What plays where it can be seen has ended (the new tab's response slides in as it opens).
      const settled = () => animationsSettled(page);
      await settled();
      await page.evaluate(() => {
        window.__chipColours = () =>
          [...document.querySelectorAll('[role="tablist"][aria-label="Open tabs"] [role="tab"]')].map((el) => {
            const style = getComputedStyle(el);
            return `${el.getAttribute('aria-selected')}: ${style.backgroundColor} / ${style.color} / ${style.borderTopColor}`;
          });
      });
      for (const round of [1, 2]) {
        // What the first frame after the click drew, read once that frame is drawn.
        const drawn = await page.evaluate(
          () =>
            new Promise((done) => {
              const chips = [...document.querySelectorAll('[role="tablist"][aria-label="Open tabs"] [role="tab"]')];
              chips.find((c) => c.textContent.includes('New Request') && c.getAttribute('aria-selected') !== 'true').click();
              requestAnimationFrame(() => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () =>
                  done({
                    colours: window.__chipColours(),
                    // Either would restyle and repaint what it moves on every frame of its length.
                    moving: document
                      .getAnimations()
                      .map((a) => ({ name: a.transitionProperty ?? a.animationName, chip: !!a.effect?.target?.closest?.('[role="tab"]') }))
                      .filter((a) => a.chip || a.name === 'slide-up-in'),
                  });
                channel.port2.postMessage(0);
              });
            }),
        );
        assert.deepEqual(drawn.moving, [], `round ${round}`);
        await settled();
        assert.deepEqual(drawn.colours, await page.evaluate(() => window.__chipColours()), `round ${round}`);
        assert.ok(drawn.colours.some((c) => c.startsWith('true:')), JSON.stringify(drawn));
      }
    } finally {
      await still(true);
    }
  });

  it('draws a tab hidden during a theme switch in the new theme at once when shown, as the tab shown during it', async () => {
    await twoRequestTabs();
    await page.mouse.move(700, 600);
    // Every part of the shown tab's view by its place in it, its colours as drawn.
    const read = (pane) =>
      [...document.querySelector(pane).querySelectorAll('*')].map((el) => {
        const style = getComputedStyle(el);
        return ['background-color', 'color', 'border-top-color', 'outline-color', 'fill'].map((p) => style.getPropertyValue(p)).join(' ');
      });
    const settled = async () => {
      await animationsSettled(page);
      return page.evaluate(`(${read})(${JSON.stringify(SHOWN_PANE)})`);
    };
    /** Shows request tab `i` by its chip: its view's colours two frames later, and once every transition has ended. */
    const show = async (i) => {
      const soon = await page.evaluate(
        async ([pane, i, read]) => {
          // The focus is kept outside the views, so none goes back to a field (and restyles it) as the tab shows.
          document.querySelector('.brx-sidebar-foot button').focus();
          [...document.querySelectorAll('[role="tablist"][aria-label="Open tabs"] [role="tab"]')].filter((c) => c.textContent.includes('New Request'))[i].click();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return eval(`(${read})`)(pane);
        },
        [SHOWN_PANE, i, String(read)],
      );
      return { soon, settled: await settled() };
    };
    const switchTheme = async () => {
      const before = await pageTheme(page);
      await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => /^(Light|Dark) theme$/.test(b.textContent.trim())).click());
      await waitUntil('the theme switched', async () => (await pageTheme(page)) !== before, 5000);
      return settled();
    };
    // The page's own transitions run here: a view shown again must not ease into the theme it missed.
    await still(false);
    try {
      const first = { theme: await pageTheme(page), colours: (await show(0)).settled };
      const shownDuring = await switchTheme();
      assert.notDeepEqual(shownDuring, first.colours, 'the shown tab kept the old theme');
      const hidden = await show(1);
      assert.deepEqual(hidden.soon, hidden.settled, `two frames after the tab hidden during the switch to ${await pageTheme(page)} was shown`);
      assert.deepEqual(hidden.settled, shownDuring, `the tab hidden during the switch to ${await pageTheme(page)}`);
      // And back, with the other tab hidden during the switch.
      await switchTheme();
      assert.equal(await pageTheme(page), first.theme);
      const back = await show(0);
      assert.deepEqual(back.soon, back.settled, `two frames after the tab hidden during the switch back to ${first.theme} was shown`);
      assert.deepEqual(back.settled, first.colours, `the tab hidden during the switch back to ${first.theme}`);
    } finally {
      await still(true);
    }
  });
});
