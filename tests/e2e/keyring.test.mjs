// The browser shell where no desktop keyring answers (no D-Bus session, no
// display, as on a server or in a container), signed in through the account
// stand-ins: the program keeps secrets sealed in its own folder, says once
// where and why, keeps the session across a reload, saves a vault and shows
// its recovery key; with the sealed files damaged, the recovery key and the
// sign-in say what went wrong instead of waiting for ever. Screenshots of the
// notice in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { BIN, CHROMIUM, WORKBENCH, launchBrowser, missing, pageTheme, signInThroughStandIns, startProgram, stopChild, themeShot } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const SECRET = 'tok-keyring-3b9d0c71';

describe('secrets without a desktop keyring', { skip: skip ?? false }, () => {
  let home;
  let env;
  let page;
  let secrets;
  const cleanups = [];
  const notice = () => page.getByTestId('credential-store-notice');
  const invoke = (cmd, args) =>
    page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })), [cmd, args]);
  const sealedFiles = async () => (await readdir(secrets)).filter((f) => f.endsWith('.sealed'));

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    const { startStandIns } = await import('../../stand-ins/accounts/main.mjs');
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-nokeyring-'));
    cleanups.push(() => rm(home, { recursive: true, force: true }));
    const standIns = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    cleanups.push(() => standIns.close());
    env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      // A runtime folder without a bus socket in it: nothing to find a session bus by.
      XDG_RUNTIME_DIR: home,
      ...standIns.env,
    };
    for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[name];
    secrets = join(env.XDG_DATA_HOME, 'com.ravokin.brevane', 'secrets');
    const browser = await launchBrowser();
    cleanups.push(() => browser.close());
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(await program.url);
    await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
    await signInThroughStandIns(page, standIns, env);
  });

  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  });

  it('keeps the session across a reload, says once where secrets are kept, and keeps them sealed', { timeout: 120000 }, async () => {
    // The reload finds the tokens again: the workbench, not "Session expired".
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole('heading', { name: 'Session expired' }).count(), 0);

    await notice().waitFor({ timeout: 20000 });
    const text = await notice().innerText();
    assert.match(text, new RegExp(`Secrets are kept in ${secrets.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} because no desktop keyring was found \\(.+\\)\\.`));
    const first = await themeShot(page, ARTIFACTS, 'keyring-notice');
    await page.evaluate((t) => localStorage.setItem('brevane-theme', t), first === 'dark' ? 'light' : 'dark');
    await page.reload();
    await notice().waitFor({ timeout: 20000 });
    assert.notEqual(await themeShot(page, ARTIFACTS, 'keyring-notice'), first);

    // Dismissed, it is not said again.
    await notice().getByRole('button', { name: 'Dismiss' }).click();
    await notice().waitFor({ state: 'hidden' });
    await page.reload();
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
    const info = await invoke('credential_store_info', {});
    assert.deepEqual(info, { ok: true, v: { ownStore: true, folder: secrets, reason: info.v.reason } });
    assert.equal(await notice().count(), 0);

    assert.equal((await stat(secrets)).mode & 0o777, 0o700);
    assert.ok((await sealedFiles()).length >= 1, 'the account tokens are kept in the folder');
    for (const f of await readdir(secrets)) assert.equal((await stat(join(secrets, f))).mode & 0o777, 0o600, f);
  });

  it('saves a vault and shows its recovery key, with nothing in the clear on disk', { timeout: 120000 }, async () => {
    await page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: 'Vault', exact: true }).click();
    await page.getByRole('button', { name: 'New vault' }).click();
    const dialog = page.getByRole('dialog', { name: 'New vault' });
    await dialog.getByLabel('Name').fill('Server secrets');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.getByLabel('Secret key').first().fill('API_TOKEN');
    await page.getByLabel('Secret value').first().click();
    await page.getByLabel('Secret value').first().fill(SECRET);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Vault saved.').waitFor({ timeout: 10000 });

    await page.getByRole('button', { name: 'Show recovery key' }).click();
    const keyDialog = page.getByRole('dialog', { name: 'Recovery key' });
    await keyDialog.getByRole('button', { name: 'Reveal' }).and(page.locator(':enabled')).waitFor({ timeout: 10000 });
    await keyDialog.getByRole('button', { name: 'Reveal' }).click();
    const key = await keyDialog.getByRole('textbox').inputValue();
    assert.match(key, /^[A-Za-z0-9+/]{43}=$/);
    await keyDialog.getByRole('button', { name: 'Close', exact: true }).click();
    await keyDialog.waitFor({ state: 'hidden' });

    const tokens = await invoke('app_auth_load_tokens', { accountId: (await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId)) });
    assert.equal(tokens.ok, true);
    const accessToken = tokens.v.accessToken;
    const keyBytes = Buffer.from(key, 'base64');
    for (const f of await readdir(secrets)) {
      const bytes = await readFile(join(secrets, f));
      assert.ok(!bytes.includes(SECRET) && !bytes.includes(accessToken) && !bytes.includes(key), `${f} holds a secret in the clear`);
      if (f.endsWith('.sealed')) assert.ok(!bytes.includes(keyBytes), `${f} holds the vault key in the clear`);
    }
  });

  it('shows on screen that damaged sealed files cannot be read, and keeps them', { timeout: 120000 }, async () => {
    const damaged = new Map();
    for (const f of await sealedFiles()) {
      const bytes = await readFile(join(secrets, f));
      bytes[bytes.length - 1] ^= 0x55;
      await writeFile(join(secrets, f), bytes);
      damaged.set(f, bytes);
    }

    // Once in each theme: the dialog keeps the theme switch behind it inert.
    const keyDialog = page.getByRole('dialog', { name: 'Recovery key' });
    const themes = [];
    for (let i = 0; i < 2; i++) {
      await page.getByRole('button', { name: 'Show recovery key' }).click();
      const alert = keyDialog.getByRole('alert');
      await alert.waitFor({ timeout: 10000 });
      assert.match(await alert.innerText(), /The recovery key could not be read: Credential store: .* was altered or sealed under another key/);
      assert.equal(await keyDialog.getByText('Loading...').count(), 0);
      themes.push(await pageTheme(page));
      await keyDialog.screenshot({ path: join(ARTIFACTS, `keyring-recovery-key-error-${themes.at(-1)}.png`) });
      await keyDialog.getByRole('button', { name: 'Close', exact: true }).click();
      await keyDialog.waitFor({ state: 'hidden' });
      await page.getByRole('button', { name: /^Switch to (light|dark) theme$/ }).click();
    }
    assert.notEqual(themes[0], themes[1]);

    // The tokens cannot be read either: the reload says why, on screen.
    await page.reload();
    await page.getByText(/The saved sign-in could not be read: Credential store: .* was altered or sealed under another key/).waitFor({ timeout: 30000 });
    for (const [f, bytes] of damaged) assert.deepEqual(await readFile(join(secrets, f)), bytes, `${f} is kept as it was`);
  });
});

// A desktop keyring that answers a lookup but never a write, as one waiting
// for a prompt nobody can answer: the start does not wait with it, secrets
// go to the sealed store with the notice's reason, and SIGTERM ends the
// program.
describe('a desktop keyring that never answers', { skip: skip ?? missing('python3 with Gio', '/usr/bin/python3') ?? false }, () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  });

  async function startSilentKeyring() {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    cleanups.push(() => stopChild(bus));
    const address = await new Promise((resolve, reject) => {
      let out = '';
      bus.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(out.trim());
      });
      bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
    });
    const service = spawn('/usr/bin/python3', [join(import.meta.dirname, '../../stand-ins/silent-keyring/silent_keyring.py')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    cleanups.push(() => stopChild(service));
    await new Promise((resolve, reject) => {
      let err = '';
      service.stderr.on('data', (d) => (err += d));
      service.stdout.on('data', (d) => String(d).includes('ready') && resolve());
      service.once('exit', (code) => reject(new Error(`the silent keyring ended (${code}): ${err}`)));
    });
    return address;
  }

  it('falls back to the sealed store within the time limit, says why, and ends on SIGTERM', { timeout: 120000 }, async () => {
    const { startStandIns } = await import('../../stand-ins/accounts/main.mjs');
    const home = await mkdtemp(join(tmpdir(), 'brevane-e2e-silent-keyring-'));
    cleanups.push(() => rm(home, { recursive: true, force: true }));
    const standIns = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    cleanups.push(() => standIns.close());
    const address = await startSilentKeyring();
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: home,
      DBUS_SESSION_BUS_ADDRESS: address,
      BREVANE_KEYRING_TIMEOUT_MS: '1500',
      ...standIns.env,
    };
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY']) delete env[name];
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    const browser = await launchBrowser();
    cleanups.push(() => browser.close());
    const page = await browser.context.newPage();
    await page.goto(await program.url);
    await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
    const info = await page.evaluate(() => window.__BREVANE__.invoke('credential_store_info', {}));
    assert.deepEqual(info, {
      ownStore: true,
      folder: join(env.XDG_DATA_HOME, 'com.ravokin.brevane', 'secrets'),
      reason: 'the desktop keyring did not answer within 1500 ms',
    });
    await signInThroughStandIns(page, standIns, env);
    await page.locator(WORKBENCH).waitFor({ timeout: 30000 });
    await page.getByTestId('credential-store-notice').getByText(/did not answer within 1500 ms/).waitFor({ timeout: 20000 });

    const exited = new Promise((resolve) => program.child.once('exit', (code, signal) => resolve({ code, signal })));
    program.child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
  });
});
