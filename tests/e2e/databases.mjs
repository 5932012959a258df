// Shared pieces of the database tests: the PostgreSQL servers of the native
// tests started in a scratch folder, psql on the plain server's test database,
// and a data source added in the Databases list as a user adds one.
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { missing, repoRoot } from './support.mjs';

const CLUSTER = join(repoRoot, 'src/infrastructure/db_client/test_support/pg_cluster.sh');
const PG_BIN = '/usr/lib/postgresql/15/bin';

/** Why PostgreSQL cannot run here, or null. */
export const missingPostgres = () => missing('PostgreSQL 15', join(PG_BIN, 'initdb'));

/** The servers, with `port` of the one without TLS, `psql` on its test database as its owner, and `stop`. */
export async function startPostgres() {
  const dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-pg-'));
  execFileSync('bash', [CLUSTER, 'start', dir], { stdio: 'inherit' });
  const port = /^plain_port=(\d+)$/m.exec(await readFile(join(dir, 'env'), 'utf8'))[1];
  return {
    port,
    /** Runs SQL as the test database's owner; answers the rows, unaligned and tab-separated. */
    psql: (sql) =>
      execFileSync(join(PG_BIN, 'psql'), ['-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', port, '-U', 'scram_user', '-d', 'brevane_test'], {
        input: sql,
        env: { ...process.env, PGPASSWORD: 'scram-pass' },
      })
        .toString()
        .trim(),
    stop: async () => {
      execFileSync('bash', [CLUSTER, 'stop', dir], { stdio: 'inherit' });
      await rm(dir, { recursive: true, force: true }).catch(() => {});
    },
  };
}

/** Adds a data source on the plain server through the editor, tests its connection and saves it with its password. */
export async function addDataSource(page, { name, port, beforeSave }) {
  await page.getByRole('button', { name: 'Databases' }).first().click();
  await page.getByRole('button', { name: 'New data source' }).click();
  const editor = page.getByRole('dialog', { name: 'New Data Source' });
  await editor.getByLabel('Name', { exact: true }).fill(name);
  await editor.getByLabel('Host', { exact: true }).fill('127.0.0.1');
  await editor.getByLabel('Port', { exact: true }).fill(port);
  await editor.getByLabel('Database', { exact: true }).fill('brevane_test');
  await editor.getByLabel('User', { exact: true }).fill('scram_user');
  await editor.getByLabel('Password', { exact: true }).fill('scram-pass');
  await editor.getByRole('button', { name: 'Test connection' }).click();
  const result = editor.getByTestId('ds-test-result');
  await result.waitFor({ timeout: 30000 });
  if (!/^Connected — PostgreSQL 15/.test((await result.innerText()).trim())) {
    // A failed test shows its reason when opened.
    await result.click();
    assert.fail(await editor.innerText());
  }
  if (beforeSave) await beforeSave(editor);
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'hidden' });
}

/** The explorer's tree: a row by its label, and the expand button of a row. */
export function explorerTree(page) {
  const tree = page.getByRole('tree', { name: 'Database explorer' });
  const row = (name) => tree.getByRole('treeitem', { name, exact: true });
  return { tree, row, expand: (name) => row(name).getByRole('button', { name: `Expand ${name}`, exact: true }).click() };
}
