// The browser shell keeps the page's state across restarts: sign in, open
// three request tabs and switch the theme; stop the program and start it again
// as scripts/start.sh does (no --port). The page at the new address (the same
// port, a new loopback address) is still signed in, with the three tabs and
// the theme. Once more with the port of the last run held by another program:
// the shell listens on another port, and that page gets the same state back
// from the program. And another local user who holds the last start's address
// while the program is stopped finds nothing secret in the origin's storage,
// and neither what it writes there nor the service worker it leaves there
// reaches the next start's page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { chmod, copyFile, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { BIN, CHROMIUM, WORKBENCH, launchBrowser, missing, pageTheme, shownPane, signInThroughStandIns, signedInEnv, startKeyring, startProgram, stopChild, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const URLS = ['http://127.0.0.1:9/users', 'http://127.0.0.1:9/orders', 'http://127.0.0.1:9/health'];

describe('the browser shell across restarts', { skip: skip ?? false }, () => {
  let home;
  let stand;
  let env;
  let browser;
  const cleanups = [];

  before(async () => {
    home = await mkdtemp(join(tmpdir(), 'brevane-e2e-restart-'));
    stand = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    const keyring = await startKeyring(home);
    cleanups.push(() => keyring.stop());
    env = await signedInEnv(home, cleanups, stand.env, keyring.env);
    browser = await launchBrowser();
    cleanups.push(() => browser.close());
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
    await stand?.close();
    await rm(home, { recursive: true, force: true });
  });

  const portOf = (url) => Number(new URL(url).port);
  const tabs = (page) => page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab');
  /**
   * The URL of every open tab, in tab order. A tab's view is put in place as
   * its tab is chosen and draws its editor once the editor's code has loaded
   * (on a new origin, after a wait): each URL is read once its tab is the
   * selected one and its field is there.
   */
  async function tabUrls(page) {
    const out = [];
    const n = await tabs(page).count();
    for (let i = 0; i < n; i++) {
      const tab = tabs(page).nth(i);
      await tab.click();
      await waitUntil(`tab ${i + 1} chosen`, async () => (await tab.getAttribute('aria-selected')) === 'true');
      const url = shownPane(page).getByLabel('URL', { exact: true });
      await url.waitFor();
      out.push(await url.inputValue());
    }
    return out;
  }
  /** Of the open tabs' URLs, those in `wanted`, in tab order. */
  async function tabUrlsWith(page, wanted) {
    await waitUntil('the tabs', async () => (await tabs(page).count()) >= wanted.length, 10000);
    return (await tabUrls(page)).filter((u) => wanted.includes(u));
  }
  /** Starts the program as scripts/start.sh does and opens its address in a new page. */
  async function start() {
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    const url = await program.url;
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(url);
    return { program, url, page };
  }
  async function stop(run) {
    await run.page.close();
    await run.program.stop();
  }
  async function assertStateBack(run, theme) {
    await run.page.locator(WORKBENCH).waitFor({ timeout: 20000 });
    assert.equal(await run.page.getByText('Sign in to Brevane').count(), 0, 'still signed in');
    assert.equal(await pageTheme(run.page), theme);
    await waitUntil('the three tabs', async () => (await tabs(run.page).count()) >= 3, 10000);
    assert.deepEqual(await tabUrls(run.page), URLS);
  }

  it('keeps the sign-in, the tabs and the theme, also when the last port is taken', { timeout: 240000 }, async () => {
    let run = await start();
    try {
      await steps();
    } catch (err) {
      await run.page.screenshot({ path: join(import.meta.dirname, 'artifacts', 'restart-state-failure.png') }).catch(() => {});
      throw err;
    }
    async function steps() {
      await run.page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
      await signInThroughStandIns(run.page, stand, env);
      // The account's workspace has loaded, so the switch to the account is done: tabs opened now are the account's.
      await run.page.getByTestId('workspace-switcher').getByText('My Workspace').waitFor({ timeout: 20000 });
      for (const [i, url] of URLS.entries()) {
        await run.page.getByRole('button', { name: 'New request' }).click();
        await waitUntil('the new tab', async () => (await tabs(run.page).count()) === i + 1, 10000);
        await shownPane(run.page).getByLabel('URL', { exact: true }).fill(url);
      }
      const before = await pageTheme(run.page);
      await toggleTheme(run.page);
      await waitUntil('the other theme', async () => (await pageTheme(run.page)) !== before, 5000);
      await run.page.getByPlaceholder('Type a command or search...').waitFor({ state: 'hidden' });
      const theme = await pageTheme(run.page);
      assert.deepEqual(await tabUrls(run.page), URLS);
      // The program holds the page's storage once the page handed its last change over.
      await waitUntil('the kept page storage', async () => {
        const kept = await run.page.evaluate(() => window.__BREVANE__.invoke('get_settings', { key: 'browser_page_storage' }));
        return typeof kept === 'string' && URLS.every((u) => kept.includes(u)) && kept.includes(theme);
      }, 10000);
      const first = portOf(run.url);
      assert.equal((await readFile(join(env.XDG_DATA_HOME, 'com.ravokin.brevane', 'browser-port'), 'utf8')).trim(), String(first));
      await stop(run);

      // The same port again, on an address of its own: the program's copy brings the state back.
      run = await start();
      assert.equal(portOf(run.url), first);
      await assertStateBack(run, theme);
      await stop(run);

      // Another program holds the port now (on every address, as a program listening on all of them
      // would: the next start's address is not known beforehand): the program listens on another
      // port, and that page gets the state back from the program.
      const holder = createServer();
      await new Promise((r) => holder.listen(first, '0.0.0.0', r));
      cleanups.push(() => new Promise((r) => holder.close(r)));
      run = await start();
      const second = portOf(run.url);
      assert.notEqual(second, first);
      await assertStateBack(run, theme);
      await stop(run);
    }
  });

  // Another user (uid 65534) listens on the last start's address and port
  // while the program is stopped and the user's tab loads its page: the page
  // of that same origin reads the origin's whole storage, writes an account
  // whose server is its own, with a storage stamp in the future, and leaves a
  // service worker for the origin. The next start listens on the same port at
  // another address, so its page is of an origin the worker has no part in,
  // and begins from the program's copy: the other user's server gets no
  // request, no token and no address to open.
  it('leaves nothing secret to another user holding the port, and what it writes steers nothing', { timeout: 240000, skip: process.getuid?.() !== 0 ? 'needs root to play another user with setpriv' : false }, async () => {
    let run = await start();
    const page = run.page;
    await page.locator(`${WORKBENCH}, :text("Sign in to Brevane")`).first().waitFor({ timeout: 20000 });
    if (await page.getByText('Sign in to Brevane').count()) await signInThroughStandIns(page, stand, env);
    await page.getByTestId('workspace-switcher').getByText('My Workspace').waitFor({ timeout: 20000 });
    // Secrets typed into unsaved tabs: a password in a URL and a token in a query.
    const typed = ['http://alice:s3cret-pa55@127.0.0.1:9/basic', 'http://127.0.0.1:9/bearer?access_token=tok-SECRET-77'];
    for (const url of typed) {
      await page.getByRole('button', { name: 'New request' }).click();
      await shownPane(page).getByLabel('URL', { exact: true }).fill(url);
    }
    await waitUntil('the kept page storage', async () => {
      const kept = await page.evaluate(() => window.__BREVANE__.invoke('get_settings', { key: 'browser_page_storage' }));
      return typeof kept === 'string' && kept.includes('s3cret-pa55') && kept.includes('tok-SECRET-77');
    }, 10000);
    const accountId = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
    const tokens = await page.evaluate((id) => window.__BREVANE__.invoke('app_auth_load_tokens', { accountId: id }), accountId);
    const accessToken = tokens?.accessToken ?? tokens?.access_token;
    assert.ok(typeof accessToken === 'string' && accessToken.length > 10, `the account has a token: ${JSON.stringify(tokens)}`);
    const crafted = await page.evaluate(() => localStorage.getItem('brevane-app-auth'));
    const port = portOf(run.url);
    const address = new URL(run.url).hostname;
    await run.program.stop();

    // The other user, in a folder it can read.
    const place = await mkdtemp(join(tmpdir(), 'brevane-e2e-squat-'));
    cleanups.push(() => rm(place, { recursive: true, force: true }));
    await chmod(place, 0o755);
    await copyFile(join(import.meta.dirname, 'fixtures', 'port-squatter.mjs'), join(place, 'squatter.mjs'));
    await chmod(join(place, 'squatter.mjs'), 0o644);
    const squatter = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, join(place, 'squatter.mjs'), String(port), address, crafted], {
      stdio: ['ignore', 'pipe', 'inherit'],
      cwd: place,
    });
    cleanups.push(() => stopChild(squatter));
    const heard = [];
    createInterface({ input: squatter.stdout }).on('line', (l) => heard.push(JSON.parse(l)));
    await waitUntil('the other user on the port', () => heard.some((h) => h.squatting), 10000);
    // A call of the open tab while the program is away waits for the program's socket: the other
    // user's server sees the page try its socket (with no secret), never the call.
    const upgrades = () => heard.filter((h) => h.upgrade);
    const tried = upgrades().length;
    await page.evaluate(() => {
      void window.__BREVANE__.invoke('get_settings', { key: 'typed-tok-SECRET-77' }).catch(() => {});
    });
    await waitUntil('the page to try its socket there', () => upgrades().length > tried, 20000);
    assert.deepEqual(heard.filter((h) => h.call), [], 'the page sent a call to the other user\u2019s server');
    const secret = new URLSearchParams(new URL(run.url).hash.slice(1)).get('secret');
    assert.ok(upgrades().every((h) => !String(h.upgrade.protocol).includes(secret)), 'the page offered its secret');
    // The user's tab is loaded again: it shows the other user's page.
    await page.reload();
    const loot = (await waitUntil('what its page read', () => heard.find((h) => h.loot), 10000)).loot;
    await waitUntil('the port let go', () => heard.some((h) => h.released), 10000);
    const read = JSON.stringify(loot);
    for (const secret of ['s3cret-pa55', 'tok-SECRET-77', accessToken, 'serverBaseUrl', accountId])
      assert.ok(!read.includes(secret), `the origin's storage gave away ${secret}: ${read.slice(0, 400)}`);
    assert.deepEqual(Object.keys(loot.local).filter((k) => k !== 'brevane-theme'), [], 'the origin keeps only the theme');
    assert.match(String(loot.worker), /^activ/, 'the other user\u2019s service worker is in place for the old origin');

    // The next start, as the user opens its printed address in the same tab.
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    const url = await program.url;
    assert.equal(portOf(url), port);
    assert.notEqual(new URL(url).hostname, address, 'the next start has an origin of its own');
    await page.goto(url);
    const attackerHit = () => heard.filter((h) => h.request);
    // The printed address shows the program's page, not the worker's.
    await waitUntil('the program\u2019s page (or the other user\u2019s worker to report)', async () =>
      attackerHit().length > 0 || (await page.locator(WORKBENCH).count()) > 0, 20000);
    assert.deepEqual(attackerHit(), [], 'the other user\u2019s worker or server got requests');
    await waitUntil('the account to load from its own server (or the other user to be asked)', async () =>
      attackerHit().length > 0 || (await page.getByTestId('workspace-switcher').getByText('My Workspace').count()) > 0, 20000);
    assert.deepEqual(attackerHit(), [], 'the other user\u2019s server got requests');
    assert.deepEqual(await tabUrlsWith(page, typed), typed, 'the tabs are the program\u2019s copy');
    const kept = await page.evaluate(() => window.__BREVANE__.invoke('get_settings', { key: 'browser_page_storage' }));
    const api = heard.find((h) => h.api).api;
    assert.ok(!kept.includes(api), 'the other user\u2019s server never reached the program\u2019s copy');
    run = { program, page };
    await stop(run);
  });
});
