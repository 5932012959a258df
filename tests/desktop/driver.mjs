// Drives the desktop window under Xvfb as a user would: elements found by
// role and name through the accessibility bus (as a screen reader sees them)
// and clicked with the real pointer (xdotool). Used by the desktop test and
// by the benchmarks that run the desktop window.
import { execFile, spawn } from 'node:child_process';
import { chmod, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createInterface } from 'node:readline';

const run = promisify(execFile);
const here = import.meta.dirname;
const A11Y = join(here, 'a11y.py');
const PYTHON = '/usr/bin/python3';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitUntil(what, cond, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(150);
  }
}

// One long-lived helper answers the look-ups, one at a time.
let helper = null;
let queue = Promise.resolve();
export function a11y(...args) {
  if (!helper) {
    const child = spawn(PYTHON, [A11Y, 'serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout });
    const waiting = [];
    lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
    child.on('exit', () => {
      for (const w of waiting.splice(0)) w({ ok: false, out: 'the accessibility helper ended' });
      helper = null;
    });
    helper = { child, waiting };
  }
  const h = helper;
  const answer = queue.then(
    () =>
      new Promise((resolve) => {
        h.waiting.push(resolve);
        h.child.stdin.write(`${JSON.stringify(args)}\n`);
      }),
  );
  queue = answer.catch(() => {});
  return answer;
}
export const stopA11y = () => helper?.child.stdin.end();

export const xdotool = (...args) => run('xdotool', args, { timeout: 10000 });

/** Where an element of the program's windows is on the screen, once it shows. */
export async function locate(role, name, { window, ms = 15000 } = {}) {
  const out = await waitUntil(
    `"${name}" (${role}) to show`,
    async () => {
      const r = await a11y('find', role, name, ...(window ? [window] : []));
      return r.ok && r.out;
    },
    ms,
  );
  return out.split(' ').map(Number);
}

export async function click(role, name, opts) {
  const [x, y] = await locate(role, name, opts);
  await xdotool('mousemove', String(x), String(y));
  await sleep(80);
  await xdotool('click', '1');
  await sleep(250);
}

/**
 * The home, runtime folder and system opener every process of a desktop run
 * shares (the program, the stand-ins' hand-over launch, the keyring), set on
 * this process's environment, and the keyring unlocked on the private D-Bus
 * session this runs in. Answers the file the opener records addresses in and
 * the program's log file.
 */
export async function desktopHome(work, password) {
  await mkdir(join(work, 'runtime'), { mode: 0o700 });
  await mkdir(join(work, 'bin'));
  const opened = join(work, 'opened.txt');
  await writeFile(join(work, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(join(work, 'bin', 'xdg-open'), 0o755);
  const home = join(work, 'home');
  Object.assign(process.env, {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(work, 'runtime'),
    PATH: `${join(work, 'bin')}:${process.env.PATH}`,
    GTK_THEME: 'Adwaita',
    // Updates are looked for at a closed loopback port, not at the release endpoints outside.
    BREVANE_UPDATE_URL: 'http://127.0.0.1:9/desktop/latest.json',
  });
  delete process.env.NO_AT_BRIDGE;
  await mkdir(process.env.XDG_DATA_HOME, { recursive: true });
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end(password);
  await new Promise((r) => keyring.once('exit', r));
  return { opened, logFile: join(process.env.XDG_DATA_HOME, 'com.ravokin.brevane/logs/brevane.log') };
}

/**
 * What the user's browser does with the identity service's sign-in page the
 * program opened: the page, the form sent with the demo account, and the
 * product site the answer leads to (which hands the link to the program).
 */
export async function signInInBrowser(url, standIns) {
  const q = new URL(url).searchParams;
  const page = await fetch(url);
  const pageText = await page.text();
  const form = new URLSearchParams();
  for (const k of ['client_id', 'redirect_uri', 'response_type', 'scope', 'state']) form.set(k, q.get(k) ?? '');
  form.set('email', standIns.demo.email);
  form.set('password', standIns.demo.password);
  const posted = await fetch(`${standIns.urls.signin}/oauth/authorize`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form,
    redirect: 'manual',
  });
  const back = posted.headers.get('location');
  const site = back ? await fetch(back) : null;
  return { page, pageText, posted, back, site, siteText: site ? await site.text() : '' };
}
