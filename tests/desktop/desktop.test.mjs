// The desktop window under Xvfb, used as a user would: the program starts on
// its sign-in screen against the local account stand-ins, "Sign in" hands the
// identity service's page to the system's opener (a stand-in for xdg-open
// that records the address), the test fills that page in, and the product
// site hands the brevane:// link back by starting the program a second time;
// the first window takes it over and shows the workbench. Account tokens go to
// a real gnome-keyring on the private D-Bus session this runs in.
//
// Elements are found by role and name through the accessibility bus (as a
// screen reader sees them) and clicked with the real pointer (xdotool).
// Screenshots go to tests/desktop/artifacts/.
//
// Run by run.sh inside xvfb-run and dbus-run-session.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createWriteStream } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startStandIns } from '../../stand-ins/accounts/main.mjs';
import { startOAuthProvider } from '../../stand-ins/oauth-provider/main.mjs';
import { a11y, click, desktopHome, locate, signInInBrowser, sleep, stopA11y, waitUntil, xdotool } from './driver.mjs';

const run = promisify(execFile);
const here = import.meta.dirname;
const BIN = process.env.BREVANE_BIN;
const ARTIFACTS = process.env.ARTIFACTS ?? join(here, 'artifacts');

/**
 * Clicks a button until what it opens shows: a click right after a menu's
 * choice can land on the menu's backdrop while it fades out.
 */
async function clickOpening(role, name, opened) {
  for (let attempt = 1; ; attempt++) {
    await click(role, name);
    const shown = await locate(opened.role, opened.name, { ms: 3000 }).then(
      () => true,
      () => false,
    );
    if (shown) return;
    if (attempt === 3) throw new Error(`"${name}" (${role}) did not open "${opened.name}" (${opened.role})`);
  }
}

/**
 * Gives a window the keyboard. With no window manager on the display a click
 * does not move the focus; a user's window manager would.
 */
async function focusWindow(title) {
  const { stdout } = await xdotool('search', '--onlyvisible', '--name', `^${title}$`);
  const id = stdout.trim().split('\n')[0];
  assert.ok(id, `no window "${title}"`);
  await xdotool('windowfocus', '--sync', id);
}

/**
 * Clicks a text field, types into it and waits until the field holds the text.
 * A click can land on what is still closing over the field (a menu fading out
 * leaves its backdrop for a moment), so the field is clicked until it has the
 * keyboard, and typed into again if the text did not arrive.
 */
async function fill(name, value, opts = {}) {
  await focusWindow(opts.window ?? 'Brevane');
  const role = opts.role ?? 'entry';
  const where = opts.window ? [opts.window] : [];
  // A password field shows one bullet per character.
  const holds = (text) => (role === 'password text' ? [...text].length === [...value].length : text === value);
  let seen = '';
  for (let attempt = 1; attempt <= 3; attempt++) {
    await click(role, name, opts);
    const focused = await waitUntil(`the field "${name}" to have the keyboard`, async () => (await a11y('focused', role, name, ...where)).ok, 3000).catch(() => false);
    if (!focused) continue;
    await xdotool('key', 'ctrl+a');
    await xdotool('type', '--delay', '15', value);
    const done = await waitUntil(
      `the field "${name}" to hold what was typed`,
      async () => {
        seen = (await a11y('value', role, name, ...where)).out;
        return holds(seen);
      },
      8000,
    ).catch(() => false);
    if (done) return;
  }
  throw new Error(`the field "${name}" did not take what was typed: it holds ${JSON.stringify(seen)}`);
}

const shows = async (text, window) => (await a11y('text', text, ...(window ? [window] : []))).ok;

// The whole screen as raw pixels, three bytes each.
const capture = async () => (await run('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 64 << 20 })).stdout;

// How many pixels two captures of the screen differ in.
function pixelsApart(a, b) {
  if (a.length !== b.length) return Infinity;
  let n = 0;
  for (let i = 0; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}

// A window not drawn yet is one colour on the screen's black (WebKit's first
// frame under Xvfb comes up to two seconds after its page is ready); any
// drawn page has text, so more colours than that.
function drawn(capture) {
  const seen = new Set();
  for (let i = 0; i < capture.length && seen.size < 3; i += 3 * 97) seen.add((capture[i] << 16) | (capture[i + 1] << 8) | capture[i + 2]);
  return seen.size >= 3;
}

// A text caret blinks by itself: a screen whose captures differ in no more
// than its pixels is at rest.
const CARET_PIXELS = 64;

/**
 * A screenshot of the screen drawn and at rest: three captures in a row that
 * differ in no more than a caret. One that never comes to rest is taken as it
 * is, and said so: the screenshots are for a person to look at, not a check.
 */
async function screenshot(name) {
  try {
    let last = await capture();
    let still = 0;
    await waitUntil(
      `the screen to come to rest before ${name}`,
      async () => {
        const now = await capture();
        still = drawn(now) && pixelsApart(last, now) <= CARET_PIXELS ? still + 1 : 0;
        last = now;
        return still >= 2;
      },
      15000,
    ).catch((e) => console.error(e.message));
    await run('import', ['-window', 'root', join(ARTIFACTS, name)]);
  } catch (e) {
    console.error(`screenshot ${name} failed: ${e.message}`);
  }
}

// What the screen and the accessibility tree showed when a case failed.
async function keepFailure() {
  await screenshot('desktop-failure.png');
  const tree = await a11y('dump');
  await writeFile(join(ARTIFACTS, 'desktop-failure-tree.txt'), tree.out);
}

/**
 * A page of the test for an outside window of the program: it looks for a way
 * into the program from where it runs, reports what it found, and goes on to
 * `next` (a script expression of the address). Answers { url, report, close }.
 */
async function startProbe(next) {
  const probe = { report: null };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://probe');
    if (url.pathname === '/report' && req.method === 'POST') {
      let body = '';
      for await (const c of req) body += c;
      probe.report = JSON.parse(body);
      res.writeHead(204).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Checking</title><p>One moment…</p><script>
(async () => {
  const out = { bridge: typeof window.__BREVANE__, handlers: typeof (window.webkit && window.webkit.messageHandlers), opener: window.opener === null };
  for (const [name, path] of [['call', 'brevane-app://localhost/ipc/app_diagnostics'], ['page', 'brevane-app://localhost/']]) {
    try {
      const r = await fetch(path, { method: name === 'call' ? 'POST' : 'GET', headers: { 'Content-Type': 'application/json' }, body: name === 'call' ? '{}' : undefined });
      out[name] = 'answered ' + r.status + ' ' + (await r.text()).slice(0, 200);
    } catch (e) {
      out[name] = 'failed: ' + e.message;
    }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  location.replace(${next});
})();
</script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  probe.port = server.address().port;
  probe.url = `http://127.0.0.1:${probe.port}`;
  probe.close = () => new Promise((r) => server.close(r));
  return probe;
}

describe('the desktop window', () => {
  let work;
  let env;
  let standIns;
  let program;
  let logFile;
  let opened;
  const log = () => readFile(logFile, 'utf8').catch(() => '');
  const openedUrls = async () => (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean);
  const waitLog = (what, re, ms = 20000) => waitUntil(what, async () => re.test(await log()), ms);

  before(async () => {
    assert.ok(BIN, 'BREVANE_BIN names the program');
    assert.ok(process.env.DISPLAY, 'runs under a display (xvfb-run)');
    assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'runs on a private D-Bus session (dbus-run-session)');
    await mkdir(ARTIFACTS, { recursive: true });
    work = await mkdtemp(join(tmpdir(), 'brevane-desktop-'));
    ({ opened, logFile } = await desktopHome(work, 'brevane-desktop-test'));

    standIns = await startStandIns({ state: join(work, 'stand-ins'), basePort: 0, deliver: BIN });
    env = { ...process.env, ...standIns.env };
    const out = createWriteStream(join(work, 'program.out'));
    program = spawn(BIN, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    program.stdout.pipe(out);
    program.stderr.pipe(out);
    await waitLog('the page to report ready', /stage: frontend:ready/, 30000).catch(async (err) => {
      throw new Error(`${err.message}\n${(await readFile(join(work, 'program.out'), 'utf8').catch(() => '')).slice(-2000)}`);
    });
  });

  after(async () => {
    stopA11y();
    if (program && program.exitCode === null && program.signalCode === null) {
      program.kill('SIGKILL');
    }
    await standIns?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  it('signs in as the demo account through the stand-ins and shows the workbench', { timeout: 90000 }, async () => {
    await locate('push button', 'Sign in', { ms: 20000 });
    assert.ok(await shows('Sign in to Brevane'));
    await screenshot('desktop-sign-in.png');
    await click('push button', 'Sign in');

    // The program handed the identity service's page to the system's opener.
    const url = await waitUntil('the program to open the sign-in page', async () => (await openedUrls())[0], 15000);
    assert.ok(url.startsWith(`${standIns.urls.signin}/oauth/authorize?`), url);
    const q = new URL(url).searchParams;
    assert.match(q.get('state') ?? '', /^brevane-desktop:v1:.+/);
    await waitUntil('the waiting screen', () => shows('Waiting for the browser'), 10000);

    // The user signs in on that page; the browser follows the redirect to the
    // product site, which hands the link to the program.
    const browser = await signInInBrowser(url, standIns);
    assert.equal(browser.page.status, 200);
    assert.match(browser.pageText, /Sign in to Brevane/);
    assert.equal(browser.posted.status, 302);
    assert.ok(browser.back.startsWith(`${standIns.urls.site}/auth-callback?`), browser.back);
    // The site starts the program with the link (a running one takes it over).
    assert.equal(browser.site.status, 200);
    assert.match(browser.siteText, /You are signed in/);
    const link = standIns.site.handed.at(-1);
    const accessToken = new URL(link).searchParams.get('access_token');

    await waitLog('the link to be accepted', /\[frontend\]\[INFO\] accepted: adding account/);
    await locate('push button', 'Collections', { ms: 20000 });
    assert.ok(!(await shows('Sign in to Brevane')) && !(await shows('Waiting for the browser')), 'the sign-in screen still shows');
    await screenshot('desktop-signed-in.png');

    // The second launch handed the link over; its query never reached the log.
    const text = await log();
    assert.match(text, /single-instance argv=\[.*"brevane:\/\/auth-callback\?\[REDACTED\]"\]/);
    assert.match(text, /focus requested for main/);
    assert.ok(!text.includes(accessToken), 'the access token reached the log');
    assert.ok(!text.includes(new URL(link).searchParams.get('refresh_token')), 'the refresh token reached the log');
  });

  it('takes a brevane link from the desktop\'s own opener through the scheme registration of brevane.desktop', async () => {
    // Installed as a user installs it: the entry in the data home's
    // applications, its Exec naming the program, and the default handler of
    // the scheme set with xdg-mime.
    const entry = await readFile(join(here, '../../src/platform/desktop/brevane.desktop'), 'utf8');
    assert.match(entry, /^MimeType=.*x-scheme-handler\/brevane;/m);
    assert.match(entry, /^Exec=brevane %u$/m);
    const apps = join(process.env.XDG_DATA_HOME, 'applications');
    await mkdir(apps, { recursive: true });
    await writeFile(join(apps, 'brevane.desktop'), entry.replace(/^Exec=brevane /m, `Exec=${BIN} `));
    await mkdir(process.env.XDG_CONFIG_HOME, { recursive: true });
    await run('xdg-mime', ['default', 'brevane.desktop', 'x-scheme-handler/brevane'], { env: process.env });
    const { stdout } = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/brevane'], { env: process.env });
    assert.equal(stdout.trim(), 'brevane.desktop');

    // A link no sign-in of this run asked for: the page's handler refuses it.
    await run('/usr/bin/xdg-open', ['brevane://auth-callback?access_token=forged-by-test&state=not-pending'], { env: process.env, timeout: 20000 });
    await waitLog('the link to reach the page', /\[frontend\]\[INFO\] reject: nonce state=not-pending expected=null/);
    const text = await log();
    assert.match(text, /single-instance argv=\[.*"brevane:\/\/auth-callback\?\[REDACTED\]"\]/);
    assert.ok(!text.includes('forged-by-test'), 'the link\'s token reached the log');
  });

  it('gets an OAuth 2.0 token in the in-app sign-in window, from which no command can be called', { timeout: 180000 }, async () => {
    const provider = await startOAuthProvider({ port: 0 });
    // The profile's authorization URL is a page of the test: it looks for a
    // way into the program from the sign-in window, reports what it found,
    // and goes on to the provider's real authorization endpoint.
    const probe = await startProbe(`${JSON.stringify(provider.urls.authorize)} + location.search`);
    const probeUrl = `${probe.url}/authorize`;
    const redirect = `http://127.0.0.1:${probe.port + 1}/callback`;
    try {
      await click('push button', 'New request');
      await fill('URL', provider.urls.resource);
      await click('page tab', 'Authorization');
      await click('combo box', 'Type');
      await click('*', 'OAuth 2.0');
      await clickOpening('push button', 'New profile', { role: 'entry', name: 'Name' });
      await fill('Name', 'In-app sign-in');
      await click('combo box', 'Grant Type');
      await click('*', 'Authorization Code (PKCE)');
      await fill('Auth URL', probeUrl);
      await fill('Redirect URI', redirect);
      await fill('Token URL', provider.urls.token);
      await fill('Client ID', provider.demo.clients.pkce.id);
      await fill('Scope', 'api');
      await click('combo box', 'Client Authentication');
      await click('*', 'Send client credentials in body');
      // The desktop window signs in in its own window unless asked otherwise.
      assert.ok(!(await shows('sign-in always opens in the system browser')));
      await screenshot('desktop-oauth-profile.png');
      await click('push button', 'Save');
      await click('push button', 'Get Access Token');

      // The sign-in window: the provider's page, filled in as the user does.
      await locate('entry', 'Username', { window: 'Sign in', ms: 30000 });
      await screenshot('desktop-oauth-window.png');
      await fill('Username', provider.demo.username, { window: 'Sign in' });
      await fill('Password', provider.demo.password, { window: 'Sign in', role: 'password text' });
      await click('push button', 'Sign in', { window: 'Sign in' });
      assert.match(await log(), /\[oauth\]\[INFO\] sign-in window opened/);
      await waitUntil('the sign-in window to close', async () => !(await a11y('windows')).out.split('\n').includes('Sign in'), 20000);
      await locate('push button', 'Refresh', { ms: 20000 });

      // The page in that window found no bridge and no way to call a command.
      const { report } = probe;
      assert.ok(report, 'the check page ran in the sign-in window');
      assert.equal(report.bridge, 'undefined');
      assert.equal(report.handlers, 'undefined');
      assert.match(report.call, /^failed: /, `a command call from the sign-in window: ${report.call}`);
      assert.match(report.page, /^failed: /, `the program's page from the sign-in window: ${report.page}`);

      const before = provider.stats.resource.length;
      await click('push button', 'Send');
      await waitUntil('the request with the token', () => provider.stats.resource.length > before, 15000);
      assert.deepEqual(provider.stats.resource.slice(before).map((r) => r.ok), [true]);
      await waitUntil('the answer', () => shows('usr_demo'), 15000);
      await screenshot('desktop-oauth-token-dark.png');
      await click('push button', 'Switch to light theme');
      await screenshot('desktop-oauth-token-light.png');
      const text = await log();
      assert.ok(!/code=[A-Za-z0-9_-]{10,}/.test(text), 'an authorization code reached the log');
    } catch (err) {
      await keepFailure();
      throw err;
    } finally {
      await probe.close();
      await provider.close();
    }
  });

  it('ends on SIGTERM', async () => {
    const gone = new Promise((r) => program.once('exit', (code, signal) => r({ code, signal })));
    program.kill('SIGTERM');
    const ended = await Promise.race([gone, sleep(5000).then(() => null)]);
    assert.ok(ended, 'the program did not end within 5 s of SIGTERM');
    assert.equal(ended.code, 0);
  });

  it('opens the sign-in page in a window of its own when the system cannot open it, and takes the link back from there', { timeout: 150000 }, async () => {
    // A desktop without a handler for web pages: the opener fails at once.
    const failing = join(work, 'bin-failing');
    const tried = join(work, 'tried.txt');
    await mkdir(failing);
    await writeFile(join(failing, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${tried}'\nexit 3\n`);
    await chmod(join(failing, 'xdg-open'), 0o755);
    // The product site hands the link to nobody: only the page can.
    standIns.site.faults.map.deliver = 'none';

    // The sign-in host as this launch knows it: a page of the test that looks
    // for a way into the program from the window it opens in, reports what it
    // found, and goes on to the identity service's real page.
    const probe = await startProbe(`${JSON.stringify(standIns.urls.signin)} + location.pathname + location.search`);
    const probeUrl = probe.url;

    // A new launch with no account yet.
    const data = join(process.env.HOME, 'data-fallback');
    await mkdir(data, { recursive: true });
    logFile = join(data, 'com.ravokin.brevane/logs/brevane.log');
    const launchEnv = { ...env, XDG_DATA_HOME: data, PATH: `${failing}:${env.PATH}`, BREVANE_SIGNIN_URL: probeUrl };
    const out = createWriteStream(join(work, 'program-fallback.out'));
    program = spawn(BIN, [], { env: launchEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    program.stdout.pipe(out);
    program.stderr.pipe(out);
    try {
      await waitLog('the page to report ready', /stage: frontend:ready/, 30000);
      await click('push button', 'Sign in', { ms: 20000 });
      const url = await waitUntil('the program to try the system opener', async () => (await readFile(tried, 'utf8').catch(() => '')).split('\n')[0], 15000);
      assert.ok(url.startsWith(`${probeUrl}/oauth/authorize?`), url);

      // The page opened it in a window of its own instead.
      const signInTitle = 'Sign in — Brevane';
      await locate('entry', 'E-mail', { window: signInTitle, ms: 30000 });
      await fill('E-mail', standIns.demo.email, { window: signInTitle });
      await fill('Password', standIns.demo.password, { window: signInTitle, role: 'password text' });
      await screenshot('desktop-fallback-window.png');
      await click('push button', 'Sign in', { window: signInTitle });
      // The product site's page offers the link; following it hands it to the program.
      await click('link', 'Open Brevane', { window: 'Return to Brevane', ms: 20000 });
      await waitLog('the link to be accepted', /\[frontend\]\[INFO\] accepted: adding account/);
      await locate('push button', 'Collections', { ms: 20000 });
      assert.ok(!(await shows('Sign in to Brevane', 'Brevane')), 'the sign-in screen still shows');
      await screenshot('desktop-fallback-signed-in.png');

      // The page in that window found no bridge and no way to call a command.
      const { report } = probe;
      assert.ok(report, 'the check page ran in the new window');
      assert.equal(report.bridge, 'undefined');
      assert.equal(report.handlers, 'undefined');
      assert.equal(report.opener, true);
      assert.match(report.call, /^failed: /, `a command call from the new window: ${report.call}`);
      assert.match(report.page, /^failed: /, `the program's page from the new window: ${report.page}`);
      const text = await log();
      assert.match(text, /\[window\]\[INFO\] page window opened/);
      assert.match(text, /\[deep-link\]\[INFO\] from a page window: \["brevane:\/\/auth-callback\?\[REDACTED\]"\]/);
      const link = standIns.site.handed.at(-1);
      assert.ok(!text.includes(new URL(link).searchParams.get('access_token')), 'the access token reached the log');
    } catch (err) {
      await keepFailure();
      throw err;
    } finally {
      await probe.close();
      delete standIns.site.faults.map.deliver;
    }
  });
});
