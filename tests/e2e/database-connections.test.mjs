// Data sources that reach PostgreSQL another way: over TLS verified against a
// CA, and through an SSH jump host whose key the user is asked to trust. Both
// against the servers and the sshd the native tests use; each is tested in
// its editor, saved, and a console on it runs a query and a script.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, themeShot } from './support.mjs';
import { PG_BIN, expectConnected, fillGeneral, gridRow, newDataSource, openConsole, resultTabs, runAndWait, saveDataSource, startPostgres, startSshServer, testConnection } from './database.mjs';

const skip =
  missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('PostgreSQL 15', join(PG_BIN, 'initdb')) ?? missing('OpenSSH server', '/usr/sbin/sshd');
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('database connections over TLS and through an SSH jump host', { skip: skip ?? false }, () => {
  let pg;
  let ssh;
  let s;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    pg = await startPostgres();
    ssh = await startSshServer();
    s = await openWorkbench({ name: 'database-connections' });
  });
  after(async () => {
    await s?.close();
    await ssh?.stop();
    await pg?.stop();
  });

  const results = () => shownPane(s.page).getByTestId('console-results');
  const firstCell = async (tab = /^Result 1/) => {
    await results().getByRole('tab', { name: tab }).click();
    return (await gridRow(s.page, 0))[0];
  };
  /** A query and a script on the console shown. */
  const queryAndScript = async (table, port) => {
    await runAndWait(s.page, [`create table ${table} (id int primary key, label text);`, `insert into ${table} values (1, 'one'), (2, 'two');`, `select count(*) from ${table};`].join('\n'));
    const tabs = await resultTabs(s.page);
    assert.match(tabs[0], /^1: CREATE/);
    assert.equal(tabs[2], 'Result 3 · 1 row');
    assert.equal(await firstCell('Result 3 · 1 row'), '2');
    assert.equal(pg.psql(`select string_agg(label, ',' order by id) from ${table}`, port), 'one,two');
  };

  it('connects over TLS with the server certificate verified against the test CA', async () => {
    const { page } = s;
    const editor = await newDataSource(page);
    // The certificate names "localhost" only.
    await fillGeneral(editor, { name: 'TLS server', host: 'localhost', port: pg.env.tls_port });
    await editor.getByRole('tab', { name: 'SSL' }).click();
    await editor.getByLabel('SSL mode').click();
    await page.getByRole('option', { name: 'Verify full' }).click();
    await editor.getByLabel('CA certificate', { exact: true }).fill(pg.env.other_ca);
    const refused = await testConnection(editor);
    assert.match(refused, /^Connection failed/, 'a CA that did not sign the certificate is refused');
    await editor.getByLabel('CA certificate', { exact: true }).fill(pg.env.ca);
    await expectConnected(editor, await testConnection(editor));
    await themeShot(page, ARTIFACTS, 'database-editor-tls');
    await saveDataSource(editor);

    await openConsole(page, 'TLS server');
    await runAndWait(page, 'select ssl::text, version from pg_stat_ssl where pid = pg_backend_pid()', { all: false });
    await results().getByRole('tab', { name: /^Result 1/ }).click();
    const [on, version] = await gridRow(page, 0);
    assert.equal(on, 'true');
    assert.match(version, /^TLSv1\.[23]$/);
    await queryAndScript('over_tls', pg.env.tls_port);
    assert.deepEqual(page.errors, []);
  });

  it('connects through the SSH jump host once its key, shown to the user, is trusted', async () => {
    const { page } = s;
    const editor = await newDataSource(page);
    await fillGeneral(editor, { name: 'Behind SSH', host: '127.0.0.1', port: pg.port });
    await editor.getByRole('tab', { name: 'SSH' }).click();
    await editor.getByLabel('Use SSH tunnel').check();
    await editor.getByLabel('SSH host', { exact: true }).fill('127.0.0.1');
    await editor.getByLabel('SSH port', { exact: true }).fill(ssh.env.port);
    await editor.getByLabel('SSH user', { exact: true }).fill(ssh.env.key_user);
    await editor.getByLabel('Auth method').click();
    await page.getByRole('option', { name: 'Key file' }).click();
    await editor.getByLabel('Key path', { exact: true }).fill(ssh.env.user_key);
    assert.match(await editor.innerText(), /Host key: not yet trusted/);

    await editor.getByRole('button', { name: 'Test connection' }).click();
    const prompt = page.getByRole('dialog', { name: 'Unknown SSH host key' });
    await prompt.waitFor({ timeout: 30000 });
    const text = await prompt.innerText();
    assert.match(text, /The authenticity of host 127\.0\.0\.1 can't be established\./);
    assert.ok(text.includes(`SHA256 fingerprint: ${ssh.env.host_fp}`), text);
    await themeShot(page, ARTIFACTS, 'database-host-key-prompt');
    await prompt.getByRole('button', { name: 'Trust and continue' }).click();
    await prompt.waitFor({ state: 'hidden' });
    const result = editor.getByTestId('ds-test-result');
    await result.waitFor({ timeout: 30000 });
    await expectConnected(editor, (await result.innerText()).trim());
    await editor.getByText(`Host key: ${ssh.env.host_fp}`).waitFor();
    await saveDataSource(editor);

    // The console's session goes through the jump host without asking again.
    await openConsole(page, 'Behind SSH');
    assert.equal(await page.getByRole('dialog', { name: 'Unknown SSH host key' }).count(), 0);
    await runAndWait(page, 'select client_port from pg_stat_activity where pid = pg_backend_pid()', { all: false });
    const port = await firstCell();
    // The server's peer is the jump host's sshd, not the program.
    const peer = execFileSync('ss', ['-Htnp', 'state', 'established', `sport = :${port}`], { encoding: 'utf8' });
    assert.match(peer, /sshd/, peer);
    await queryAndScript('over_ssh');
    assert.deepEqual(page.errors, []);
  });
});
