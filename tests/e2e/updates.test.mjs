// The update flow in the real program: the release stand-in offers a newer,
// signed version; the dialog offers it at start, "Update now" downloads and
// checks it, and a copy run from the build folder refuses to install it
// (only an installed copy switches versions) with the error notice.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, launchBrowser, missing, repoRoot, seedAccount, startKeyring, startProgram, waitUntil } from './support.mjs';
import { startReleases } from '../../testing/stand-ins/releases/main.mjs';

const skip =
  missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('minisign', '/usr/bin/minisign');
const VERSION = '99.0.0';
const shots = process.env.BREVANE_SCREENSHOTS;

describe('updates', { skip: skip ?? false }, () => {
  let work;
  let releases;
  let session;
  let browser;
  let keyring;
  let program;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'brevane-e2e-updates-'));
    execFileSync('minisign', ['-G', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')], { stdio: 'ignore' });
    releases = await startReleases({ folder: join(work, 'feed') });
    execFileSync('bash', [join(repoRoot, 'testing/stand-ins/releases/make-release.sh'), '--version', VERSION, '--program', BIN,
      '--key', join(work, 'k.key'), '--folder', join(work, 'feed'), '--origin', releases.origin, '--notes', '## Faster\n\n- Resumable downloads'], { stdio: 'ignore' });
    const env = { ...process.env, XDG_DATA_HOME: join(work, 'data'), XDG_RUNTIME_DIR: work, ...releases.env,
      BREVANE_UPDATE_PUBKEY: readFileSync(join(work, 'k.pub')).toString('base64') };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    keyring = await startKeyring(work);
    Object.assign(env, keyring.env);
    browser = await launchBrowser();
    await seedAccount(browser.context);
    program = startProgram(env);
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(await program.url);
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    session = { page, env };
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await keyring?.stop();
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
    if (shots) await page.screenshot({ path: join(shots, 'update-failed-light.png') });
    const pkg = join(env.XDG_DATA_HOME, 'com.ravokin.brevane/updates', VERSION, `brevane-${VERSION}.tar.gz`);
    await waitUntil('the verified package', () => existsSync(pkg), 5000);
    assert.ok(!existsSync(`${pkg}.part`));
    // "Dismiss" puts the offer back; the notice goes.
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await waitUntil('the notice to go', async () => (await page.getByText('Update failed').count()) === 0, 5000);
  });
});
