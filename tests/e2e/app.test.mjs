// The real program in its browser shell, driven by headless Chromium: the UI
// is drawn, reports itself ready in the program's log, and reaches the
// settings table through the page bridge (also across a restart).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, WORKBENCH, launchBrowser, missing, seedAccount, startKeyring, startProgram, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

describe('brevane in the browser shell', { skip: skip ?? false }, () => {
  let browser;
  let keyring;
  let dataHome;
  let runtimeDir;
  let env;
  const programs = [];

  before(async () => {
    dataHome = await mkdtemp(join(tmpdir(), 'brevane-e2e-data-'));
    runtimeDir = await mkdtemp(join(tmpdir(), 'brevane-e2e-run-'));
    env = { ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    keyring = await startKeyring(dataHome);
    Object.assign(env, keyring.env);
    browser = await launchBrowser();
    await seedAccount(browser.context);
  });

  after(async () => {
    await browser?.close();
    for (const p of programs) await p.stop();
    await keyring?.stop();
    await rm(dataHome, { recursive: true, force: true });
    await rm(runtimeDir, { recursive: true, force: true });
  });

  const logText = () => {
    const log = join(dataHome, 'com.ravokin.brevane/logs/brevane.log');
    return existsSync(log) ? readFileSync(log, 'utf8') : '';
  };

  const open = async () => {
    const program = startProgram(env);
    programs.push(program);
    const url = await program.url;
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(url);
    await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    return { program, page, errors };
  };

  it('draws the UI, logs frontend:ready and round-trips settings', async () => {
    const { program, page, errors } = await open();
    // A second launch while this one runs would only hand over to it.
    try {
      await checkReadyAndSettings(page, errors);
    } finally {
      await page.close();
      await program.stop();
    }
  });

  async function checkReadyAndSettings(page, errors) {
    await waitUntil('"frontend:ready" in the log', () => logText().includes('frontend:ready'), 15000);
    // The launch secret leaves the address bar once the page has it.
    assert.equal(await page.evaluate(() => location.hash), '');
    // The header's window buttons reach the program's (virtual) window.
    const maximized = () => page.evaluate(() => window.__BREVANE__.invoke('plugin:window|is_maximized'));
    const before = await maximized();
    await page.getByLabel('Maximize').click();
    await waitUntil('the maximised state to flip', async () => (await maximized()) === !before, 5000);

    const answers = await page.evaluate(async () => {
      const b = window.__BREVANE__;
      await b.invoke('set_settings', { key: 'e2e_probe', value: 'first' });
      await b.invoke('set_settings', { key: 'e2e_probe', value: 'kept' });
      await b.invoke('set_settings', { key: 'e2e_blank', value: '' });
      const missingKey = await b.invoke('set_settings', { value: 'x' }).then(
        () => 'resolved',
        (e) => String(e),
      );
      return {
        probe: await b.invoke('get_settings', { key: 'e2e_probe' }),
        blank: await b.invoke('get_settings', { key: 'e2e_blank' }),
        never: await b.invoke('get_settings', { key: 'e2e_never_written' }),
        missingKey,
      };
    });
    assert.deepEqual(answers, {
      probe: 'kept',
      blank: '',
      never: null,
      missingKey: 'invalid args `key` for command `set_settings`: command set_settings missing required key key',
    });
    assert.deepEqual(errors, []);
  }

  it('finds the settings again after a restart', async () => {
    const { page } = await open();
    const probe = await page.evaluate(() => window.__BREVANE__.invoke('get_settings', { key: 'e2e_probe' }));
    assert.equal(probe, 'kept');
    await page.close();
  });
});
