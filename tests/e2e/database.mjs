// Shared pieces of the database end-to-end tests: the PostgreSQL servers and
// the SSH jump host the native tests use, started the same way, a psql of the
// test's own beside the program's connections, and the steps a user takes to
// add a data source and open a console on it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before } from 'node:test';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SHOWN_PANE, missing, openWorkbench, repoRoot, shownPane } from './support.mjs';

const SUPPORT = join(repoRoot, 'src/infrastructure/db_client/test_support');
export const PG_BIN = process.env.BREVANE_PG_BIN ?? '/usr/lib/postgresql/15/bin';

const readEnv = async (dir) => Object.fromEntries((await readFile(join(dir, 'env'), 'utf8')).split('\n').filter(Boolean).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));

/** Runs one of the native tests' start scripts in a scratch folder; answers its "env" file and how to stop it. */
async function startFixture(script, prefix) {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  execFileSync('bash', [join(SUPPORT, script), 'start', dir], { stdio: 'inherit' });
  return {
    env: await readEnv(dir),
    stop: async () => {
      execFileSync('bash', [join(SUPPORT, script), 'stop', dir], { stdio: 'inherit' });
      await rm(dir, { recursive: true, force: true }).catch(() => {});
    },
  };
}

/**
 * The three servers of pg_cluster.sh (TLS with the test CA, self-signed TLS,
 * plain). `psql` runs SQL as scram_user on brevane_test of the plain server
 * (or of the server on `port`) and answers its unaligned output.
 */
export async function startPostgres() {
  const cluster = await startFixture('pg_cluster.sh', 'brevane-e2e-pg-');
  const { env } = cluster;
  return {
    ...cluster,
    port: env.plain_port,
    psql: (sql, port = env.plain_port) =>
      execFileSync(join(PG_BIN, 'psql'), ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', String(port), '-U', 'scram_user', '-d', 'brevane_test', '-c', sql], {
        env: { ...process.env, PGPASSWORD: 'scram-pass' },
        encoding: 'utf8',
      }).trim(),
  };
}

/**
 * The before and after hooks of a describe block whose tests use the servers of
 * startPostgres, with `fixture` run on them, and a workbench of their own
 * (openWorkbench with `name`). Answers an object whose `pg` and `s` are set
 * once the before hook has run.
 */
export function databaseWorkbench(name, fixture) {
  const db = { pg: null, s: null };
  before(async () => {
    await mkdir(join(import.meta.dirname, 'artifacts'), { recursive: true });
    db.pg = await startPostgres();
    db.pg.psql(fixture);
    db.s = await openWorkbench({ name });
  });
  after(async () => {
    await db.s?.close();
    await db.pg?.stop();
  });
  return db;
}

/** The loopback sshd of ssh_server.sh: its port, users, key files and host fingerprint. */
export const startSshServer = () => startFixture('ssh_server.sh', 'brevane-e2e-ssh-');

/** Opens the data-source editor on a new data source; answers the dialog. */
export async function newDataSource(page) {
  await page.getByRole('button', { name: 'Databases' }).first().click();
  await page.getByRole('button', { name: 'New data source' }).click();
  const editor = page.getByRole('dialog', { name: 'New Data Source' });
  await editor.waitFor();
  return editor;
}

/** Fills the General tab of the editor. */
export async function fillGeneral(editor, { name, host = '127.0.0.1', port, database = 'brevane_test', user = 'scram_user', password = 'scram-pass' }) {
  await editor.getByRole('tab', { name: 'General' }).click();
  await editor.getByLabel('Name', { exact: true }).fill(name);
  await editor.getByLabel('Host', { exact: true }).fill(host);
  await editor.getByLabel('Port', { exact: true }).fill(String(port));
  await editor.getByLabel('Database', { exact: true }).fill(database);
  await editor.getByLabel('User', { exact: true }).fill(user);
  await editor.getByLabel('Password', { exact: true }).fill(password);
}

/** "Test connection" and its outcome text; a failed test is opened to show why. */
export async function testConnection(editor) {
  await editor.getByRole('button', { name: 'Test connection' }).click();
  const result = editor.getByTestId('ds-test-result');
  await result.waitFor({ timeout: 30000 });
  return (await result.innerText()).trim();
}

export async function expectConnected(editor, text) {
  if (/^Connected — PostgreSQL 15/.test(text)) return;
  await editor.getByTestId('ds-test-result').click();
  assert.fail(await editor.innerText());
}

/** Saves the editor and waits for it to close. */
export async function saveDataSource(editor) {
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'hidden' });
}

export const RUN = 'Execute statement (Ctrl+Enter)';

/** Waits until the console shown has its session (the run button is on). */
export async function consoleReady(page, timeout = 20000) {
  await page.waitForFunction(
    ([pane, label]) => {
      const b = document.querySelector(`${pane} button[aria-label="${label}"]`);
      return b && !b.disabled && b.offsetParent !== null;
    },
    [SHOWN_PANE, RUN],
    { timeout },
  );
}

/** A new console on a data source of the Databases list, once its session is open. */
export async function openConsole(page, dsName) {
  await page.getByRole('button', { name: 'Databases' }).first().click();
  await page.getByRole('treeitem', { name: dsName, exact: true }).hover();
  await page.getByRole('button', { name: `${dsName} menu` }).click();
  await page.getByRole('menuitem', { name: 'New console' }).click();
  await consoleReady(page);
}

/** Replaces the console's text. */
export async function setSql(page, text) {
  await shownPane(page).locator('.monaco-editor .view-lines').first().click();
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

/** Runs the whole text with the run menu's "Execute all". */
export async function runAll(page) {
  await page.getByRole('button', { name: 'More execute options' }).click();
  await page.getByRole('menuitem', { name: /Execute all/ }).click();
}

/** The result tab labels of the console shown. */
export const resultTabs = async (page) => (await shownPane(page).getByTestId('console-results').getByRole('tab').allTextContents()).map((t) => t.trim());

/** The shown session state (the status bar's dot). */
export const statusDot = (page) => shownPane(page).getByTestId('console-status').locator('[data-state]').getAttribute('data-state');

/** Runs SQL and waits until the run is over (the output log grew). */
export async function runAndWait(page, text, { all = true, timeout = 30000 } = {}) {
  const before = await outputCount(page);
  await setSql(page, text);
  if (all) await runAll(page);
  else await page.getByRole('button', { name: RUN }).click();
  await page.waitForFunction(
    ([pane, n]) => {
      const tab = [...document.querySelectorAll(`${pane} [data-testid="console-results"] [role="tab"]`)].find((t) => t.textContent.startsWith('Output'));
      const m = /\((\d+)\)/.exec(tab?.textContent ?? '');
      return (m ? Number(m[1]) : 0) > n;
    },
    [SHOWN_PANE, before],
    { timeout },
  );
  await consoleReady(page, timeout);
}

async function outputCount(page) {
  const tabs = await resultTabs(page).catch(() => []);
  const out = tabs.find((t) => t.startsWith('Output'));
  const m = /\((\d+)\)/.exec(out ?? '');
  return m ? Number(m[1]) : 0;
}

/** The text of the cells of one drawn grid row (0 is the first row drawn). */
export const gridRow = (page, n) => shownPane(page).getByTestId('db-result-grid').getByRole('row').nth(n).getByRole('gridcell').allTextContents();

/** The native clipboard of the browser shell. */
export const clipboardText = (page) => page.evaluate(() => window.__BREVANE__.invoke('plugin:clipboard-manager|read_text', {}));

/**
 * The file a save of the browser shell hands to the browser (it has no native
 * save dialog): runs `action` and answers the suggested name and the text.
 */
export async function downloaded(page, action) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 15000 }), action()]);
  const path = await download.path();
  return { name: download.suggestedFilename(), text: await readFile(path, 'utf8') };
}

/** Why PostgreSQL cannot run here, or null. */
export const missingPostgres = () => missing('PostgreSQL 15', join(PG_BIN, 'initdb'));

/** Adds a data source on the plain server through the editor, tests its connection and saves it with its password. */
export async function addDataSource(page, { name, port, beforeSave, test = true }) {
  const editor = await newDataSource(page);
  await fillGeneral(editor, { name, port });
  if (test) await expectConnected(editor, await testConnection(editor));
  if (beforeSave) await beforeSave(editor);
  await saveDataSource(editor);
}

/** The explorer's tree: a row by its label, and the expand button of a row. */
export function explorerTree(page) {
  const tree = page.getByRole('tree', { name: 'Database explorer' });
  const row = (name) => tree.getByRole('treeitem', { name, exact: true });
  return { tree, row, expand: (name) => row(name).getByRole('button', { name: `Expand ${name}`, exact: true }).click() };
}
