// Shared pieces of the end-to-end tests: a headless Chromium with a fresh
// profile, and a plain loopback file server for the built page.
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { deepStrictEqual } from 'node:assert/strict';

export const repoRoot = resolve(import.meta.dirname, '../..');
// Every program a test starts checks for updates at a closed loopback port,
// never at the built-in release endpoints outside (a file that tests updates
// points it at a release server of its own).
process.env.BREVANE_UPDATE_URL = 'http://127.0.0.1:9/desktop/latest.json';
// Chromium's headless shell: the same engine without the desktop browser
// around it, which starts and draws each page for about a third less CPU;
// the full browser where only that is installed.
const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';
export const CHROMIUM = process.env.CHROMIUM_BIN ?? (existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium');

// The flags of every browser of the suite (and of the benches' own).
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Why the suite cannot run here, or null. In CI a missing tool is a failure. */
export function missing(what, path) {
  if (existsSync(path)) return null;
  const msg = `${what} not found at ${path}`;
  if (process.env.CI) throw new Error(msg);
  return msg;
}

export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'brevane-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  // No transitions or animations: the tests look at what a page settles on,
  // and every frame of a fade or a ripple is drawn in software here (a fifth
  // of the suite's CPU). Timers that end a transition still run as they would.
  await context.addInitScript(() => {
    const still = () => {
      const style = document.createElement('style');
      style.textContent = '*, *::before, *::after { transition: none !important; animation: none !important; }';
      document.documentElement.append(style);
    };
    if (document.documentElement) still();
    else document.addEventListener('DOMContentLoaded', still, { once: true });
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

/** Serves a folder on 127.0.0.1; names that are no file get index.html. */
export async function serveFolder(dir) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || path.endsWith('/')) file = join(dir, 'index.html');
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

/** A loopback port nothing listens on at the moment of asking. */
export async function freePort() {
  const s = createNetServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

/**
 * Starts the mock of the Mock Server panel shown on a free loopback port and
 * answers its base URL once it runs.
 */
export async function startShownMock(page) {
  // Hidden tabs stay mounted: the panel is the one shown.
  const panel = page.getByTestId('mock-panel').filter({ visible: true });
  await panel.waitFor();
  const port = await freePort();
  // The port is among the settings, which a new panel shows folded.
  await panel.getByRole('button', { name: 'Configure' }).click();
  const portField = panel.getByLabel('Preferred port');
  await portField.fill(String(port));
  await portField.blur();
  await panel.getByRole('button', { name: 'Start', exact: true }).click();
  await panel.getByTestId('mock-status').filter({ hasText: 'Running' }).waitFor({ timeout: 15000 });
  // The header shows the URL without its scheme.
  return `http://${await panel.getByTestId('mock-url').innerText()}`;
}

/**
 * Fills the OAuth 2.0 profile dialog for an authorization-code-with-PKCE client of
 * the provider stand-in: a public client, its id sent in the form body.
 */
export async function fillPkceProfile(page, dialog, { name, provider, redirect, scope }) {
  await dialog.getByLabel('Name').fill(name);
  await dialog.getByRole('region', { name: 'General' }).getByRole('combobox').click();
  await page.getByRole('option', { name: 'Authorization Code (PKCE)' }).click();
  await dialog.getByLabel('Auth URL').fill(provider.urls.authorize);
  await dialog.getByLabel('Redirect URI').fill(redirect);
  await dialog.getByLabel('Token URL').fill(provider.urls.token);
  await dialog.getByLabel('Client ID').fill(provider.demo.clients.pkce.id);
  await dialog.getByLabel('Scope').fill(scope);
  await dialog.getByLabel('Client Authentication').click();
  await page.getByRole('option', { name: 'Send client credentials in body' }).click();
}

/**
 * Runs `click` and answers the tab the page opens for the sign-in, with the
 * URL of the authorization request that tab sent to `authorizeUrl`.
 */
export async function authorizationTab(context, authorizeUrl, click) {
  const asked = context.waitForEvent('request', { predicate: (r) => r.url().startsWith(`${authorizeUrl}?`), timeout: 15000 });
  const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 15000 }), click()]);
  return { tab, url: new URL((await asked).url()) };
}

export const WORKBENCH = '[data-testid="app-ready"]';
export const ACCOUNT_ID = 'e2e-user@team.example';

/**
 * Puts a signed-in test account in place without the sign-in pages: the
 * accounts' saved record in the form an older version left it, tokens
 * included, which the program moves into the credential store at its first
 * start. Give the program a keyring (startKeyring) when the test reloads or
 * restarts; without one the account must sign in again after the first page,
 * unless `everyLoad` writes the record before every page load (a page outside
 * the program has no credential store at all). Tests of sign-in itself use
 * openSignedIn.
 */
export async function seedAccount(context, id = ACCOUNT_ID, { everyLoad = false } = {}) {
  await context.addInitScript(([accountId, always]) => {
    // Frames (a web page tab's) are left alone.
    if (window.top !== window) return;
    const record = JSON.stringify({
      state: {
        // The team server is a closed loopback port: the seeded account's sync fails at
        // once and nothing looks up an outside name.
        accounts: [{ id: accountId, email: 'e2e@example.com', name: 'E2E User', serverBaseUrl: 'https://127.0.0.1:9', accessToken: 'e2e-seeded-token' }],
        activeAccountId: accountId,
        pendingAccountIdMigrations: [],
      },
      version: 4,
    });
    // In the program's browser shell the page starts from the program's copy
    // of its storage, never from the origin's: the record goes there, through
    // the bridge, before the page asks for it.
    const secret = new URLSearchParams(location.hash.slice(1)).get('secret') ?? sessionStorage.getItem('brevane-secret');
    if (secret) {
      const call = (cmd, args) => {
        const x = new XMLHttpRequest();
        x.open('POST', `/ipc/${encodeURIComponent(cmd)}`, false);
        x.setRequestHeader('Content-Type', 'application/json');
        x.setRequestHeader('X-Brevane-Secret', secret);
        x.send(JSON.stringify(args));
        return x.status === 200 ? JSON.parse(x.responseText) : null;
      };
      const key = 'browser_page_storage';
      let items = {};
      try {
        items = JSON.parse(call('get_settings', { key })?.value || '{}').items ?? {};
      } catch {
        items = {};
      }
      if (!always && items['brevane-app-auth']) return;
      items['brevane-app-auth'] = record;
      call('set_settings', { key, value: JSON.stringify({ stamp: `${Date.now().toString(36)}-seed`, items }) });
      return;
    }
    if (!always && localStorage.getItem('brevane-app-auth')) return;
    localStorage.setItem('brevane-app-auth', record);
  }, [id, everyLoad]);
}

export const BIN = process.env.BREVANE_BIN ?? join(repoRoot, process.env.BREVANE_BUILD_DIR ?? 'build', 'src/brevane');

// A wait is for an event, never a measure of speed: on a loaded machine
// running two test files at once a screen can take seconds to draw, so no
// wait gives up sooner than this.
const SHORTEST_WAIT_MS = 15000;

export async function waitUntil(what, cond, ms) {
  const end = Date.now() + Math.max(ms ?? 0, SHORTEST_WAIT_MS);
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Waits until `read()` answers `expected` (deeply equal): for what a screen
 * shows once an answer it waits for has come. Fails with the last answer read.
 */
export async function waitForEqual(what, read, expected, ms) {
  let last;
  try {
    await waitUntil(what, async () => {
      last = await read();
      try {
        deepStrictEqual(last, expected);
        return true;
      } catch {
        return false;
      }
    }, ms);
  } catch (err) {
    deepStrictEqual(last, expected, `${err.message}: ${JSON.stringify(last)}`);
    throw err;
  }
}

/** Runs a native command from the page as the UI does; answers its value, or throws with the command's error text. */
export async function pageInvoke(page, cmd, args = {}) {
  const r = await page.evaluate(
    ([c, a]) => window.__BREVANE__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })),
    [cmd, args],
  );
  if (!r.ok) throw new Error(`${cmd}: ${r.e}`);
  return r.v;
}

/**
 * The answer to the next call of `cmd` the page makes, over its socket or
 * over HTTP, as the page receives it: `{ ok, value }` or `{ ok, error }`.
 * Watch before the page calls (a reload's calls included), then await: it
 * is how a case knows the page has heard what it waits on, where waiting
 * for something not to appear would prove nothing.
 */
export function nextAnswerTo(page, cmd, ms) {
  return new Promise((resolve, reject) => {
    const ids = new Set();
    const limit = setTimeout(() => {
      page.off('websocket', onSocket);
      page.off('response', onResponse);
      reject(new Error(`timed out waiting for the page's call of ${cmd} to be answered`));
    }, Math.max(ms ?? 0, SHORTEST_WAIT_MS));
    const done = (answer) => {
      clearTimeout(limit);
      page.off('websocket', onSocket);
      page.off('response', onResponse);
      resolve(answer);
    };
    const parsed = (text) => {
      try {
        return JSON.parse(text);
      } catch {
        return null;
      }
    };
    const onSocket = (ws) => {
      if (!ws.url().endsWith('/bridge')) return;
      ws.on('framesent', (f) => {
        const msg = parsed(String(f.payload));
        if (msg?.cmd === cmd && typeof msg.id === 'number') ids.add(msg.id);
      });
      ws.on('framereceived', (f) => {
        const msg = parsed(String(f.payload));
        if (typeof msg?.id === 'number' && ids.has(msg.id)) done(msg);
      });
    };
    const onResponse = async (res) => {
      if (new URL(res.url()).pathname !== `/ipc/${encodeURIComponent(cmd)}`) return;
      done(await res.json().catch((e) => ({ ok: false, error: `unreadable answer: ${e}` })));
    };
    page.on('websocket', onSocket);
    page.on('response', onResponse);
  });
}

/**
 * Ends once the page's animations and transitions have run out and the frame
 * after them is drawn: a screen at rest, for a screenshot. Endless ones (a
 * spinner) are not waited for, nor those in the views of hidden tabs, which
 * are not drawn and so stand still until shown. (The suite's browsers still
 * every animation unless a case sets that aside.)
 */
export async function animationsSettled(page) {
  await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    // A hover or a class set just before starts its transition at the next style pass.
    await frame();
    for (;;) {
      const ending = document
        .getAnimations()
        .filter(
          (a) =>
            a.playState !== 'finished' &&
            a.playState !== 'idle' &&
            a.effect?.getComputedTiming().endTime !== Infinity &&
            !a.effect?.target?.closest?.('[data-tab-pane][inert]'),
        );
      if (ending.length === 0) break;
      await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    }
    await frame();
    await frame();
  });
}

/** Ends a started program: SIGTERM, and SIGKILL when it is still there 5 s later. */
export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(killer);
}

/** Starts `brevane --browser` and resolves with the URL it prints. */
/**
 * What a page says on its console, each line with its time: kept to show
 * where a failed case stood (`keepEvidence`).
 */
export function consoleOf(page) {
  const said = [];
  page.on('console', (m) => said.push(`${new Date().toISOString()} [${m.type()}] ${m.text()}`));
  return said;
}

/**
 * Keeps what a failed case leaves for whoever reads the run, under `base` (a
 * path without its ending): the page's picture, what its console said and the
 * program's log. What cannot be kept is left out.
 */
export async function keepEvidence(base, { page, said = [], log }) {
  await mkdir(dirname(base), { recursive: true }).catch(() => {});
  await page?.screenshot({ path: `${base}.png` }).catch(() => {});
  await writeFile(`${base}-console.txt`, said.join('\n')).catch(() => {});
  if (log) await copyFile(log, `${base}-program.log`).catch(() => {});
}

/**
 * Wraps a case so that when it fails, what `what()` names (see `keepEvidence`)
 * is kept under `${base}-${name}` before the failure goes on.
 */
export const keepingEvidenceOf = (base, what) => (name, body) => async () => {
  try {
    await body();
  } catch (err) {
    await keepEvidence(`${base}-${name}`, what());
    throw err;
  }
};

export function startProgram(env) {
  const child = spawn(BIN, ['--browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL printed within 20 s; stdout: ${out} stderr: ${err}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /Brevane is running at (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code, sig) => {
      clearTimeout(timer);
      reject(new Error(`brevane exited (${code ?? sig}) before printing its URL; stderr: ${err}`));
    });
  });
  return { child, url, stop: () => stopChild(child) };
}


/**
 * A private D-Bus session with an unlocked gnome-keyring, so the program
 * keeps account tokens as on a desktop. Answers the environment to give the
 * program and a stop function.
 */
export async function startKeyring(home) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon printed no address within 10 s')), 10000);
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(out.trim());
      }
    });
    bus.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    env: { ...process.env, ...env, HOME: home, XDG_DATA_HOME: join(home, 'data') },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('brevane-e2e');
  await new Promise((r) => keyring.once('exit', r));
  return {
    env,
    stop: async () => {
      if (bus.exitCode !== null) return;
      const gone = new Promise((r) => bus.once('exit', r));
      bus.kill('SIGTERM');
      await gone;
    },
  };
}

/** What the page shows, in a line: the sign-in screen's text, or the start of the page's. */
async function screenText(page) {
  const read = (locator) => locator.innerText({ timeout: 5000 }).then((t) => t.replace(/\s+/g, ' ').trim().slice(0, 300), (e) => `(unreadable: ${e.message.split('\n')[0]})`);
  const screen = page.getByTestId('sign-in-screen');
  if ((await screen.count().catch(() => 0)) > 0) return `the sign-in screen showed: ${await read(screen)}`;
  return `no sign-in screen; the page showed: ${await read(page.locator('body'))}`;
}

/**
 * Signs an account in through the stand-ins the way a user does: "Sign in" on
 * the sign-in screen opens the identity service's page in a new tab, the form
 * is filled in, and the link the product site hands over reaches the running
 * program through a second launch (what the system's link handler does).
 * Resolves once the workbench shows.
 */
export async function signInThroughStandIns(page, standIns, env, { email = standIns.demo.email, password = standIns.demo.password, start } = {}) {
  const handed = standIns.site.handed.length;
  const tab = page.context().waitForEvent('page', { timeout: 20000 });
  // A click that never lands fails on its own, with what the page showed.
  tab.catch(() => {});
  let login;
  try {
    if (start) await start();
    else await page.getByRole('button', { name: 'Sign in', exact: true }).click({ timeout: 20000 });
    login = await tab;
  } catch (err) {
    throw new Error(`no sign-in tab opened (${err.message.split('\n')[0]}); ${await screenText(page)}`, { cause: err });
  }
  await login.waitForLoadState();
  await login.getByLabel('E-mail').fill(email);
  await login.getByLabel('Password').fill(password);
  await login.getByRole('button', { name: 'Sign in' }).click();
  await login.getByRole('link', { name: 'Open Brevane' }).waitFor({ timeout: 20000 });
  await login.close();
  const link = await waitUntil('the product site to hand over a link', () => standIns.site.handed[handed], 10000);
  const second = spawn(BIN, [link], { env, stdio: 'ignore' });
  await new Promise((r) => second.once('exit', r));
  await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
  return link;
}

/**
 * The program's environment for a run in `home` against the stand-ins: its data
 * and config folders there, a runtime folder of its own (removed by one of
 * `cleanups`), no display, and `parts` (stand-ins, keyring, extras) on top.
 */
export async function signedInEnv(home, cleanups, ...parts) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: await mkdtemp(join(tmpdir(), 'brevane-e2e-run-')),
    ...Object.assign({}, ...parts),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  cleanups.push(() => rm(env.XDG_RUNTIME_DIR, { recursive: true, force: true }));
  return env;
}

/**
 * A signed-in workbench in the real program: the account stand-ins, a private
 * keyring, `brevane --browser` pointed at them, and the demo account signed in
 * through the stand-ins' pages. `env` adds to the program's environment;
 * `context` reuses a browser context. Answers { page, context, program,
 * standIns, env, url, close }; close() ends all of it and removes its files.
 */
export async function openSignedIn({ env: extra = {}, context, email } = {}) {
  const { startStandIns } = await import('../../stand-ins/accounts/main.mjs');
  const home = await mkdtemp(join(tmpdir(), 'brevane-e2e-home-'));
  const cleanups = [() => rm(home, { recursive: true, force: true })];
  const close = async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  };
  try {
    const standIns = await startStandIns({ state: join(home, 'stand-ins'), basePort: 0, deliver: 'none' });
    cleanups.push(() => standIns.close());
    const keyring = await startKeyring(home);
    cleanups.push(() => keyring.stop());
    const env = await signedInEnv(home, cleanups, standIns.env, keyring.env, extra);
    let browser = null;
    if (!context) {
      browser = await launchBrowser();
      context = browser.context;
      cleanups.push(() => browser.close());
    }
    const program = startProgram(env);
    cleanups.push(() => program.stop());
    const url = await program.url;
    const page = await context.newPage();
    await page.goto(url);
    await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
    await signInThroughStandIns(page, standIns, env, { email });
    return { page, context, program, standIns, env, url, close };
  } catch (err) {
    await close();
    throw err;
  }
}

/**
 * A private place for one run of the program: a fresh home with the data,
 * config and runtime folders inside it, no display, and an unlocked keyring of
 * its own. `extra` adds to the program's environment. Answers { home, env, close }.
 */
export async function programHome(name, extra = {}) {
  const home = await mkdtemp(join(tmpdir(), `brevane-e2e-${name}-`));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: home,
    ...extra,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  let keyring;
  try {
    keyring = await startKeyring(home);
  } catch (err) {
    await rm(home, { recursive: true, force: true });
    throw err;
  }
  Object.assign(env, keyring.env);
  return {
    home,
    env,
    close: async () => {
      await keyring.stop().catch(() => {});
      await rm(home, { recursive: true, force: true });
    },
  };
}

/** A fresh browser whose pages find the test account signed in (seedAccount). */
export async function seededBrowser() {
  const browser = await launchBrowser();
  await seedAccount(browser.context);
  return browser;
}

/**
 * The workbench one test file works in, in the real program's browser shell.
 * By default a test account is seeded into a fresh browser and the program
 * runs in a home of its own (programHome); `signIn` signs the stand-ins' demo
 * account in through their pages instead (openSignedIn). `env` adds to the
 * program's environment. The page collects its uncaught errors in
 * `page.errors` and has the given viewport. Answers { page, context, program,
 * env, home, standIns, close }; close() ends all of it and removes its files.
 */
export async function openWorkbench({ name = 'workbench', signIn = false, env: extra = {}, viewport = { width: 1400, height: 900 } } = {}) {
  let session;
  if (signIn) {
    session = await openSignedIn({ env: extra });
  } else {
    const place = await programHome(name, extra);
    const cleanups = [place.close];
    const close = async () => {
      for (const c of cleanups.reverse()) await c().catch(() => {});
    };
    try {
      const browser = await seededBrowser();
      cleanups.push(() => browser.close());
      const program = startProgram(place.env);
      cleanups.push(() => program.stop());
      const url = await program.url;
      const page = await browser.context.newPage();
      await page.goto(url);
      await page.locator(WORKBENCH).waitFor({ timeout: 20000 });
      session = { page, context: browser.context, program, env: place.env, home: place.home, url, close };
    } catch (err) {
      await close();
      throw err;
    }
  }
  const { page } = session;
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.setViewportSize(viewport);
  return session;
}

/** The theme the page really shows: "light" or "dark". */
/**
 * The shown tab's pane. Hidden tabs keep their panes in the document, inert: role
 * locators skip them, label, text and CSS locators do not, so a test meaning the
 * shown tab's field asks this in place of the page.
 */
export const SHOWN_PANE = '[data-tab-pane]:not([inert])';
export const shownPane = (page) => page.locator(SHOWN_PANE);

export const pageTheme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

/** A screenshot named by the theme the page really shows (`<base>-<theme>.png` in `dir`); answers the theme. */
export async function themeShot(page, dir, base) {
  const theme = await pageTheme(page);
  if (!/^(light|dark)$/.test(theme ?? '')) throw new Error(`the page shows no theme (data-theme=${theme})`);
  await page.screenshot({ path: join(dir, `${base}-${theme}.png`) });
  return theme;
}

/** Switches the theme through the command palette, as a user does. */
export async function toggleTheme(page) {
  await page.keyboard.press('Control+k');
  await page.getByPlaceholder('Type a command or search...').fill('theme');
  await page.keyboard.press('Enter');
}

/** Replaces a code editor's text with a paste of plain text, as a user's Control+V over a selection of all of it. */
export async function pasteIntoEditor(page, label, text, { exact = false } = {}) {
  const editor = page.getByRole('textbox', { name: label, exact }).first();
  await editor.waitFor();
  await editor.focus();
  await page.keyboard.press('Control+a');
  await editor.evaluate((el, t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

/** Replaces a code editor's text; inserting keeps it exact where the editor would close brackets as one types. */
export async function fillEditor(page, label, text, { exact = false } = {}) {
  const editor = page.getByRole('textbox', { name: label, exact }).first();
  await editor.waitFor();
  await editor.focus();
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

/**
 * Waits for the active workspace a signed-in start makes, answering with Continue when the
 * start first asks whose the device's earlier local data is.
 */
export async function workspaceReady(page) {
  const claim = page.getByRole('dialog').filter({ hasText: 'Whose local data is this?' });
  const ready = page.getByRole('button', { name: /My Workspace/ });
  await waitUntil('the workspace', async () => (await claim.count()) > 0 || (await ready.count()) > 0, 20000);
  if ((await claim.count()) > 0) await claim.getByRole('button', { name: 'Continue' }).click();
  await ready.waitFor({ timeout: 20000 });
}
