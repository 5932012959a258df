// Screenshots of the workbench by hand, in both themes, with a tooltip showing:
// node bench/ui/shot.mjs <path to brevane> <out folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { programPath } from '../args.mjs';
import { WORKBENCH, loadPage, startBench } from './harness.mjs';

const bin = programPath();
const out = process.argv[3] ?? '.';
mkdirSync(out, { recursive: true });
const { url, context, stop } = await startBench(bin, 'shot-ui');
try {
  const page = await context.newPage();
  for (const theme of ['dark', 'light']) {
    await loadPage(page, url);
    await page.locator(WORKBENCH).waitFor();
    const now = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    if (now !== theme) {
      await page.getByRole('button', { name: `Switch to ${theme} theme` }).click();
      await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
      await page.mouse.move(700, 700);
    }
    await page.screenshot({ path: join(out, `workbench-${theme}.png`) });
    await page.getByRole('button', { name: 'New request' }).hover();
    await page.getByRole('tooltip', { name: 'New tab' }).waitFor();
    await page.screenshot({ path: join(out, `workbench-${theme}-tooltip.png`) });
    await page.getByRole('button', { name: 'Settings' }).hover();
    await page.getByRole('tooltip', { name: 'Settings' }).waitFor();
    await page.screenshot({ path: join(out, `workbench-${theme}-tooltip2.png`) });
  }
} finally {
  await stop();
}
