// Ad-hoc: screenshots of the sync and workspace screens in both themes.
import { openSignedIn, WORKBENCH } from './support.mjs';
const out = '/tmp/colsync-shots';
const s = await openSignedIn();
const p = s.page;
await p.setViewportSize({ width: 1300, height: 800 });
const theme = async (m) => { await p.evaluate((x) => localStorage.setItem('brevane-theme', x), m); await p.reload(); await p.locator(WORKBENCH).waitFor({ timeout: 20000 }); };
try {
  await p.getByRole('button', { name: 'New collection' }).click();
  await p.waitForTimeout(1500);
  for (const m of ['dark', 'light']) {
    await theme(m);
    await p.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').first().click();
    await p.waitForTimeout(800);
    await p.screenshot({ path: `${out}/overview-${m}.png` });
    await p.getByRole('button', { name: 'Teams', exact: true }).click();
    await p.waitForTimeout(800);
    await p.screenshot({ path: `${out}/teams-menu-${m}.png` });
    await p.getByRole('menuitem', { name: 'Manage teams' }).click();
    await p.waitForTimeout(1000);
    await p.screenshot({ path: `${out}/teams-tab-${m}.png` });
    await p.getByRole('button', { name: 'Join by link' }).click().catch(() => {});
    await p.waitForTimeout(500);
    await p.screenshot({ path: `${out}/join-${m}.png` });
    await p.keyboard.press('Escape');
    await p.getByTestId('workspace-switcher').click();
    await p.waitForTimeout(800);
    await p.screenshot({ path: `${out}/switcher-${m}.png` });
    await p.getByText('View all workspaces').click();
    await p.waitForTimeout(1000);
    await p.screenshot({ path: `${out}/workspaces-${m}.png` });
    await p.getByRole('button', { name: 'New workspace' }).click();
    await p.waitForTimeout(800);
    await p.screenshot({ path: `${out}/workspace-create-${m}.png` });
    await p.keyboard.press('Escape');
    await p.waitForTimeout(300);
    await p.getByRole('button', { name: 'Publish', exact: true }).click();
    await p.waitForTimeout(1500);
    await p.screenshot({ path: `${out}/publish-${m}.png` });
    await p.keyboard.press('Escape');
    await p.waitForTimeout(300);
    await p.getByRole('button', { name: 'Change log' }).click();
    await p.waitForTimeout(1500);
    await p.screenshot({ path: `${out}/changelog-${m}.png` });
    await p.getByRole('tab', { name: 'Published' }).click().catch(() => {});
    await p.waitForTimeout(1000);
    await p.screenshot({ path: `${out}/changelog-published-${m}.png` });
    await p.keyboard.press('Escape');
  }
} catch (e) {
  console.error(e);
  await p.screenshot({ path: `${out}/error.png` });
} finally {
  await s.close();
}
