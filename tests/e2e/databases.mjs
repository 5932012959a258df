// What the database tests share: the PostgreSQL servers of the native
// database tests, started for one test file, and a data source on them made
// in the Databases section as a user does.
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { missing, repoRoot } from './support.mjs';

const CLUSTER = join(repoRoot, 'src/infrastructure/db_client/test_support/pg_cluster.sh');
const PG_BIN = process.env.BREVANE_PG_BIN ?? '/usr/lib/postgresql/15/bin';

export const pgMissing = () => missing('PostgreSQL 15', `${PG_BIN}/initdb`);

/**
 * Starts the servers in a scratch folder; answers the plain (no TLS) server's
 * port, `psql(sql)` that runs SQL as its superuser in the database
 * brevane_test, and `stop()`.
 */
export async function startPgServers() {
  const dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-pg-'));
  execFileSync('bash', [CLUSTER, 'start', dir], { stdio: 'inherit' });
  const env = await readFile(join(dir, 'env'), 'utf8');
  const port = /^plain_port=(\d+)$/m.exec(env)[1];
  const root = /^root=(.+)$/m.exec(env)[1];
  const psql = (sql) => {
    const argv = [`${PG_BIN}/psql`, '-X', '-q', '-h', join(root, 'plain'), '-p', port, '-U', 'admin', '-d', 'brevane_test', '-v', 'ON_ERROR_STOP=1'];
    // The servers run as their files' owner, which root is not.
    const [cmd, ...args] = process.getuid?.() === 0 ? ['runuser', '-u', 'postgres', '--', ...argv] : argv;
    execFileSync(cmd, args, { input: sql, stdio: ['pipe', 'inherit', 'inherit'] });
  };
  const stop = async () => {
    execFileSync('bash', [CLUSTER, 'stop', dir], { stdio: 'inherit' });
    await rm(dir, { recursive: true, force: true }).catch(() => {});
  };
  return { port, psql, stop };
}

/** Opens the Databases section and a new data source's editor filled for the servers' scram user; answers the editor. */
export async function fillNewDataSource(page, { name, port }) {
  await page.getByRole('button', { name: 'Databases' }).first().click();
  await page.getByRole('button', { name: 'New data source' }).click();
  const editor = page.getByRole('dialog', { name: 'New Data Source' });
  await editor.getByLabel('Name', { exact: true }).fill(name);
  await editor.getByLabel('Host', { exact: true }).fill('127.0.0.1');
  await editor.getByLabel('Port', { exact: true }).fill(port);
  await editor.getByLabel('Database', { exact: true }).fill('brevane_test');
  await editor.getByLabel('User', { exact: true }).fill('scram_user');
  await editor.getByLabel('Password', { exact: true }).fill('scram-pass');
  return editor;
}
