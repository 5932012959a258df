// Shared pieces of the end-to-end tests: a headless Chromium with a fresh
// profile, and a plain loopback file server for the built page.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';

export const repoRoot = resolve(import.meta.dirname, '../..');
export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';

const FLAGS = [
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
    args: FLAGS,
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

export const WORKBENCH = '[data-testid="app-ready"]';
export const ACCOUNT_ID = 'e2e-user@team.example';

/**
 * Signs a test account in the way the accounts area keeps it (its saved
 * record in local storage), for every page of the context, unless a page has
 * already changed it.
 */
export async function seedAccount(context, id = ACCOUNT_ID) {
  await context.addInitScript((accountId) => {
    // Frames (a web page tab's) are left alone.
    if (window.top !== window) return;
    if (localStorage.getItem('brevane-app-auth')) return;
    localStorage.setItem(
      'brevane-app-auth',
      JSON.stringify({
        state: {
          accounts: [{ id: accountId, email: 'e2e@example.com', name: 'E2E User', serverBaseUrl: 'https://team.example' }],
          activeAccountId: accountId,
          pendingAccountIdMigrations: [],
        },
        version: 4,
      }),
    );
  }, id);
}

export const BIN = process.env.BREVANE_BIN ?? join(repoRoot, process.env.BREVANE_BUILD_DIR ?? 'build', 'src/brevane');

export async function waitUntil(what, cond, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Starts `brevane --browser` and resolves with the URL it prints. */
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
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(killer);
  };
  return { child, url, stop };
}

