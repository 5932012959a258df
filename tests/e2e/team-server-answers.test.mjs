// What the real program in its browser shell makes of the team server's
// answers about the signed-in account, against the stand-ins over real
// sockets: a server that no longer serves this version (its discovery
// document's desktop minimum, or 426 answers) covers the window with "Update
// required"; a refused access token is refreshed once and the call repeated
// with the new one; a fresh token refused too ends the session.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, consoleOf, keepingEvidenceOf, launchBrowser, missing, programHome, signInThroughStandIns, startProgram, themeShot, waitUntil } from './support.mjs';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('team server answers about the account', { skip: skip ?? false }, () => {
  const cleanups = [];
  let standIns;
  let page;

  const setFaults = async (faults) => {
    const r = await fetch(`${standIns.urls.server}/__control/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(faults) });
    assert.equal(r.status, 200);
  };
  const updateRequired = () => page.getByRole('heading', { name: 'Update required' });
  let home;
  let said = [];
  // A case that fails leaves the page's picture, what its console said and the program's log.
  const keepingEvidence = keepingEvidenceOf(join(ARTIFACTS, 'server-answers-failure'), () => ({
    page,
    said,
    log: join(home, 'data', 'com.ravokin.brevane', 'logs', 'brevane.log'),
  }));

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    const place = await programHome('server-answers');
    cleanups.push(place.close);
    home = place.home;
    standIns = await startStandIns({ state: join(place.home, 'stand-ins'), basePort: 0, deliver: 'none' });
    cleanups.push(() => standIns.close());
    const env = { ...place.env, ...standIns.env };
    const browser = await launchBrowser();
    cleanups.push(() => browser.close());
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    page = await browser.context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    said = consoleOf(page);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(await program.url);
    await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
    await signInThroughStandIns(page, standIns, env);
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
  });

  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  });

  it('a discovery minimum above this version shows "Update required" in both themes, and leaving it clears with the server', { timeout: 120000 }, keepingEvidence('discovery-minimum', async () => {
    await setFaults({ desktop_min: '999.0.0', download_url: 'https://downloads.brevane.test/desktop' });
    await page.reload();
    await updateRequired().waitFor({ timeout: 30000 });
    assert.equal(await page.locator(WORKBENCH).count(), 0, 'the workbench is not drawn behind the screen');
    await page.getByText('This client is no longer supported by this server; please update.').waitFor();
    assert.equal(await page.getByTestId('update-required-min').textContent(), 'v999.0.0');
    await page.getByRole('button', { name: 'https://downloads.brevane.test/desktop' }).waitFor();
    const first = await themeShot(page, ARTIFACTS, 'update-required');
    await page.evaluate((t) => localStorage.setItem('brevane-theme', t), first === 'dark' ? 'light' : 'dark');
    await page.reload();
    await updateRequired().waitFor({ timeout: 30000 });
    assert.notEqual(await themeShot(page, ARTIFACTS, 'update-required'), first);

    // The server serves this version again: the next start reads that and shows the workbench.
    await setFaults({ desktop_min: null, download_url: null });
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
    assert.equal(await updateRequired().count(), 0);
  }));

  it('a 426 answer shows "Update required" with the server\'s message, and "Switch account" leads to the account choice', { timeout: 120000 }, keepingEvidence('outdated-answer', async () => {
    // The discovery document is out of reach, so only the 426 answers can say it.
    await setFaults({ outdated: '5.0.0', discovery_status: 503 });
    await page.reload();
    await updateRequired().waitFor({ timeout: 30000 });
    await page.getByText('This server needs a newer Brevane').waitFor();
    assert.equal(await page.getByTestId('update-required-min').textContent(), 'v5.0.0');
    await page.getByRole('button', { name: 'Switch account' }).click();
    await page.getByText('Choose an account').waitFor({ timeout: 10000 });
    await setFaults({ outdated: null, discovery_status: null });
    await page.getByRole('button', { name: /Demo User/ }).click();
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
  }));

  it('a refused access token is refreshed once and the call repeated with the new token; one refused after the refresh ends the session', { timeout: 120000 }, keepingEvidence('refused-token', async () => {
    const log = standIns.team.authLog;
    await waitUntil('the team server was called with the account\'s token', () => log.some((e) => e.status === 'accepted'), 30000);
    const oldToken = log.findLast((e) => e.status === 'accepted').token;
    // No page runs while the token is revoked: a call the running page made
    // meanwhile would be refused and refreshed there, and its repeat would go
    // with the reload.
    const address = page.url();
    await page.goto('about:blank');
    await setFaults({ revoke_seen: 1 });
    const from = log.length;
    await page.goto(address);
    // Whichever start-up call comes first is refused with the old token, the
    // token is refreshed once, and that call is repeated with the new one;
    // the pending invitations are loaded with it too. No fresh token is refused.
    const repeated = () => {
      const calls = log.slice(from);
      const first = calls.findIndex((e) => e.status === 401 && e.token === oldToken);
      if (first < 0) return false;
      const again = calls.slice(first + 1).some((e) => e.path === calls[first].path && e.status === 'accepted' && e.token !== oldToken);
      const invites = calls.some((e) => e.path === '/api/invites/pending' && e.status === 'accepted' && e.token !== oldToken);
      return again && invites;
    };
    await waitUntil('a refused call repeated with a new token', repeated, 30000);
    assert.ok(!log.slice(from).some((e) => e.status === 401 && e.token !== oldToken), 'a freshly refreshed token is never refused');
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole('heading', { name: 'Session expired' }).count(), 0);

    // Now every token is refused, the freshly refreshed one too: the account must sign in again.
    await setFaults({ reject_tokens: true });
    const rejectedFrom = log.length;
    await page.reload();
    await page.getByRole('heading', { name: 'Session expired' }).waitFor({ timeout: 30000 });
    // Some call was refused with the old token and again with the refreshed one.
    const refusedPaths = log.slice(rejectedFrom).filter((e) => e.status === 401).map((e) => e.path);
    assert.ok(refusedPaths.some((p, i) => refusedPaths.indexOf(p) !== i), 'refused before and after the refresh');
    await setFaults({ reject_tokens: null, revoke_seen: null });
    assert.deepEqual(page.errors, []);
  }));
});
