// Crash reports in the real program: a crash file left by the previous run is
// offered when the page starts (signed out it can only be copied or closed,
// and closing removes it), and an uncaught error of the page offers the
// dialog whose "Send" reaches the team server stand-in, which keeps the
// report in its state folder with no secret of the page error or the log.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, animationsSettled, consoleOf, keepingEvidenceOf, launchBrowser, missing, nextAnswerTo, signInThroughStandIns, startKeyring, startProgram, waitUntil } from './support.mjs';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const shots = process.env.BREVANE_SCREENSHOTS;
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// What a panic of the previous run leaves in the log folder.
const CRASH = {
  occurred_at: '2026-12-01T08:30:00Z',
  payload: 'worker lost its session: refresh_token=e2e-crash-file-secret was refused',
  location: 'src/infrastructure/sync/engine.cpp:412',
  last_stage: 'frontend:ready',
  thread: 'worker-3',
  app_version: '0.10.0',
};
const PLANTED = ['e2e-crash-file-secret', 'e2e-planted-bearer-value', 'e2e-planted-query-secret', 'e2e-planted-password'];

async function setTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem('brevane-theme', t), theme);
  await page.reload();
}

describe('crash reports', { skip: skip ?? false }, () => {
  let home;
  let standIns;
  let keyring;
  let browser;
  let program;
  let page;
  let env;
  let logs;
  let said = [];
  // A case that fails leaves the page's picture, what its console said and the program's log.
  const keepingEvidence = keepingEvidenceOf(join(ARTIFACTS, 'crash-failure'), () => ({ page, said, log: join(logs, 'brevane.log') }));

  before(async () => {
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-crash-'));
    logs = join(home, 'data', 'com.ravokin.brevane', 'logs');
    mkdirSync(logs, { recursive: true });
    writeFileSync(join(logs, 'pending-crash.json'), JSON.stringify(CRASH));
    standIns = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    keyring = await startKeyring(home);
    env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: home,
      ...standIns.env,
      ...keyring.env,
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    browser = await launchBrowser();
    program = startProgram(env);
    page = await browser.context.newPage();
    said = consoleOf(page);
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(await program.url);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await keyring?.stop();
    await standIns?.close();
    if (home) await rm(home, { recursive: true, force: true });
  });

  it('offers the crash file of the previous run at start, redacted, and closing it removes the file', keepingEvidence('crash-file', async () => {
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Brevane crashed last time').waitFor({ timeout: 20000 });
    const summary = await dialog.getByLabel('Report summary').textContent();
    assert.match(summary, /^panic at src\/infrastructure\/sync\/engine\.cpp:412: worker lost its session: refresh_token=\[REDACTED\] was refused$/);
    await dialog.getByText(/Sign in to send this report to Brevane/).waitFor();
    await dialog.getByText(/^Version 0\.10\.0 · linux\//).waitFor();
    for (const name of ['Copy report', 'Open log folder', 'Close']) await dialog.getByRole('button', { name, exact: true }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Send', exact: true }).count(), 0);
    if (shots) await page.screenshot({ path: join(shots, 'crash-native-dark.png') });
    // Reading it does not use it up: it is offered again until the user acts.
    await setTheme(page, 'light');
    await dialog.getByText('Brevane crashed last time').waitFor({ timeout: 20000 });
    if (shots) await page.screenshot({ path: join(shots, 'crash-native-light.png') });
    assert.ok(existsSync(join(logs, 'pending-crash.json')));

    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await waitUntil('the crash file to go', () => !existsSync(join(logs, 'pending-crash.json')), 5000);
    // The page asks for a kept report at the end of its start: now there is none to offer.
    const asked = nextAnswerTo(page, 'crash_report_pending', 20000);
    await page.reload();
    await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
    const answer = await asked;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value ?? null, null);
    await animationsSettled(page);
    assert.equal(await page.getByText('Brevane crashed last time').count(), 0);
  }));

  it('a crash of the page offers the dialog, and "Send" delivers it to the team server without secrets', keepingEvidence('page-crash', async () => {
    await signInThroughStandIns(page, standIns, env);
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    appendFileSync(
      join(logs, 'brevane.log'),
      '[2026-12-01][08:31:00][frontend][INFO] retrying with Authorization: Bearer e2e-planted-bearer-value\n' +
        '[2026-12-01][08:31:01][frontend][INFO] callback https://api.example.test/cb?access_token=e2e-planted-query-secret\n',
    );
    const crash = () =>
      page.evaluate(() => {
        setTimeout(() => {
          throw new Error('saving the panel failed: password=e2e-planted-password');
        }, 0);
      });
    const dialog = page.getByRole('dialog');
    for (const theme of ['dark', 'light']) {
      await setTheme(page, theme);
      await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
      await crash();
      await dialog.getByText('Something went wrong').waitFor({ timeout: 10000 });
      await dialog.getByRole('button', { name: 'Show log tail (last 64 KiB, secrets redacted)' }).click();
      await dialog.getByLabel('Log tail').getByText(/Authorization: \[REDACTED\]/).waitFor();
      if (shots) await page.screenshot({ path: join(shots, `crash-page-${theme}.png`) });
    }
    const summary = await dialog.getByLabel('Report summary').textContent();
    assert.match(summary, /saving the panel failed: password=\[REDACTED\]/);
    await dialog.getByLabel('What were you doing? (optional)').fill('Saved a request right after signing in');
    await dialog.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Crash report sent — thank you.').waitFor({ timeout: 10000 });
    assert.equal(await dialog.count(), 0);

    const folder = standIns.team.crashReports.folder;
    const stored = await waitUntil('the stand-in to keep the report', () => standIns.team.crashReports.list()[0], 5000);
    const raw = readFileSync(join(folder, `${stored.id}.json`), 'utf8');
    for (const secret of PLANTED) assert.ok(!raw.includes(secret), `the stored report holds ${secret}`);
    const { report } = stored;
    assert.equal(report.kind, 'js');
    assert.equal(report.comment, 'Saved a request right after signing in');
    assert.equal(report.os, 'linux');
    assert.equal(report.appVersion, '0.10.0');
    assert.equal(report.serverHost, new URL(standIns.env.BREVANE_SERVER_URL).host);
    assert.ok(report.accountId);
    assert.match(report.logTail, /Authorization: \[REDACTED\]/);
    assert.match(report.logTail, /cb\?\[REDACTED\]/);
    assert.equal(report.metadata.autoSent, false);
  }));
});
