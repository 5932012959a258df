// The update flow in the real program: the release stand-in offers a newer,
// signed version; the dialog offers it at start, "Update now" downloads and
// checks it, and a copy run from the build folder refuses to install it
// (only an installed copy switches versions) with the error notice. An
// installed copy (versions/<version> and the `current` link) installs it,
// switches the link and starts again as the new version's program.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  BIN,
  CHROMIUM,
  WORKBENCH,
  missing,
  openWorkbench,
  pageTheme,
  programHome,
  repoRoot,
  seededBrowser,
  stopChild,
  themeShot,
  toggleTheme,
  waitUntil,
} from './support.mjs';
import { startReleases } from '../../stand-ins/releases/main.mjs';

const skip =
  missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('minisign', '/usr/bin/minisign');
const VERSION = '99.0.0';
const shots = process.env.BREVANE_SCREENSHOTS;

describe('updates', { skip: skip ?? false }, () => {
  let work;
  let releases;
  let session;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'brevane-e2e-updates-'));
    execFileSync('minisign', ['-G', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')], { stdio: 'ignore' });
    releases = await startReleases({ folder: join(work, 'feed') });
    execFileSync('bash', [join(repoRoot, 'stand-ins/releases/make-release.sh'), '--version', VERSION, '--program', BIN,
      '--key', join(work, 'k.key'), '--folder', join(work, 'feed'), '--origin', releases.origin, '--notes', '## Faster\n\n- Resumable downloads'], { stdio: 'ignore' });
    session = await openWorkbench({
      name: 'updates',
      env: { ...releases.env, BREVANE_UPDATE_PUBKEY: readFileSync(join(work, 'k.pub')).toString('base64') },
      viewport: { width: 1400, height: 860 },
    });
  });

  after(async () => {
    await session?.close();
    await releases?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  it('offers the newer version at start, downloads and verifies it, and refuses to install outside an installed copy', async () => {
    const { page, env } = session;
    const dialog = page.getByRole('dialog');
    await dialog.getByText(`Update available (v${VERSION})`).waitFor({ timeout: 20000 });
    await dialog.getByText('Resumable downloads').waitFor();
    if (shots) await page.screenshot({ path: join(shots, 'update-dialog-dark.png') });
    await page.evaluate(() => localStorage.setItem('brevane-theme', 'light'));
    await page.reload();
    await dialog.getByText(`Update available (v${VERSION})`).waitFor({ timeout: 20000 });
    if (shots) await page.screenshot({ path: join(shots, 'update-dialog-light.png') });

    await dialog.getByRole('button', { name: 'Update now' }).click();
    await page.getByText('Update failed').waitFor({ timeout: 30000 });
    // The notice says why, in the native side's words.
    const reason = await page.getByTestId('update-error').innerText();
    assert.match(reason, /^this copy of Brevane \(.+\) is not an installed release; updates install only into a copy installed from a release package$/);
    if (shots) {
      await themeShot(page, shots, 'update-failed');
      await toggleTheme(page);
      await waitUntil('the dark theme', async () => (await pageTheme(page)) === 'dark', 5000);
      await themeShot(page, shots, 'update-failed');
    }
    const pkg = join(env.XDG_DATA_HOME, 'com.ravokin.brevane/updates', VERSION, `brevane-${VERSION}.tar.gz`);
    await waitUntil('the verified package', () => existsSync(pkg), 5000);
    assert.ok(!existsSync(`${pkg}.part`));
    // "Dismiss" puts the offer back; the notice goes.
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await waitUntil('the notice to go', async () => (await page.getByText('Update failed').count()) === 0, 5000);
  });
});

/**
 * Starts an installed copy's program in the browser shell and collects every
 * address it prints: after an install the process becomes the new version's
 * program (same process id) and prints its own.
 */
function startInstalled(program, env) {
  const child = spawn(program, ['--browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const urls = [];
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => {
    out += d;
    for (const m of out.matchAll(/Brevane is running at (http:\/\/\S+)/g)) if (!urls.includes(m[1])) urls.push(m[1]);
  });
  child.stderr.on('data', (d) => (err += d));
  const url = (n) =>
    waitUntil(`address ${n + 1} of the program (stderr: ${err.slice(-4000)})`, () => {
      if (child.exitCode !== null) throw new Error(`brevane exited (${child.exitCode}); stderr: ${err.slice(-2000)}`);
      return urls[n];
    }, 180000);
  return { child, url, stop: () => stopChild(child) };
}

describe('installing an update into an installed copy', { skip: skip ?? false }, () => {
  let work;
  let releases;
  let place;
  let browser;
  let program;
  let env;
  let root;
  let running;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'brevane-e2e-install-'));
    execFileSync('minisign', ['-G', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')], { stdio: 'ignore' });
    releases = await startReleases({ folder: join(work, 'feed') });
    execFileSync('bash', [join(repoRoot, 'stand-ins/releases/make-release.sh'), '--version', VERSION, '--program', BIN,
      '--key', join(work, 'k.key'), '--folder', join(work, 'feed'), '--origin', releases.origin], { stdio: 'ignore' });
    // The running version, installed the way a release package installs.
    running = /project\(brevane VERSION (\S+)/.exec(readFileSync(join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1];
    root = join(work, 'opt', 'brevane');
    mkdirSync(join(root, 'versions', running), { recursive: true });
    copyFileSync(BIN, join(root, 'versions', running, 'brevane'));
    execFileSync('chmod', ['755', join(root, 'versions', running, 'brevane')]);
    writeFileSync(join(root, 'versions', running, 'VERSION'), `${running}\n`);
    symlinkSync(join('versions', running), join(root, 'current'));
    place = await programHome('install', { ...releases.env, BREVANE_UPDATE_PUBKEY: readFileSync(join(work, 'k.pub')).toString('base64') });
    env = place.env;
    delete env.BREVANE_INSTALLED_PROGRAM;
    browser = await seededBrowser();
    program = startInstalled(join(root, 'current', 'brevane'), env);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await place?.close();
    await releases?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  it('downloads with progress, installs beside the running version, switches the link and starts the new version', async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(await program.url(0));
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    // The settings button carries the update dot while the offer stands.
    await page.getByTestId('update-dot').waitFor({ timeout: 20000 });
    const dialog = page.getByRole('dialog');
    await dialog.getByText(`Update available (v${VERSION})`).waitFor({ timeout: 20000 });
    const pid = program.child.pid;
    const before = readlinkSync(`/proc/${pid}/exe`);
    assert.equal(before, join(root, 'versions', running, 'brevane'));
    // "Later", then the settings menu's "Update" brings the dialog back.
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') {
        await page.evaluate(() => localStorage.setItem('brevane-theme', 'light'));
        await page.reload();
        await dialog.getByText(`Update available (v${VERSION})`).waitFor({ timeout: 20000 });
      }
      await dialog.getByRole('button', { name: 'Later' }).click();
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('menu').getByRole('button', { name: 'Update' }).waitFor();
      if (shots) await page.screenshot({ path: join(shots, `update-settings-menu-${theme}.png`) });
    }
    await page.getByRole('menu').getByRole('button', { name: 'Update' }).click();
    await dialog.getByRole('button', { name: 'Update now' }).click();
    // The notice follows the flow; the install ends this page's program.
    await page.getByText(/Downloading update…|Saving your work…|Installing, restarting…/).first().waitFor({ timeout: 20000 });

    const next = await program.url(1);
    // The feed has nothing newer for the restarted program.
    rmSync(join(work, 'feed', 'latest.json'));
    assert.equal(program.child.exitCode, null, 'the process lives on as the new version');
    assert.equal(readlinkSync(join(root, 'current')), join('versions', VERSION));
    assert.equal(readlinkSync(`/proc/${pid}/exe`), join(root, 'versions', VERSION, 'brevane'));
    assert.equal(readFileSync(join(root, 'versions', VERSION, 'VERSION'), 'utf8').trim(), VERSION);
    assert.ok(existsSync(join(root, 'versions', running, 'brevane')), 'the earlier version stays beside it');
    const again = await browser.context.newPage();
    await again.goto(next);
    await again.locator(WORKBENCH).waitFor({ timeout: 20000 });
    if (shots) await again.screenshot({ path: join(shots, 'update-restarted.png') });
  });
});
