// The real program started on a damaged brevane.db. A file that is a
// database but cannot be used (cut short) ends the start cleanly: exit code
// 1, a message on standard error that names the file and says what to do,
// the file untouched, no crash report. A file that holds no database (3000
// bytes of one) is kept aside, and the start goes on and says so.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, missing, startProgram } from './support.mjs';

const skip = missing('the brevane program (set BREVANE_BIN)', BIN);

describe('a damaged database file', { skip: skip ?? false }, () => {
  const homes = [];
  after(async () => {
    for (const h of homes) await rm(h, { recursive: true, force: true });
  });

  async function home() {
    const h = await mkdtemp(join(tmpdir(), 'brevane-e2e-damaged-db-'));
    homes.push(h);
    const env = { ...process.env, HOME: h, XDG_DATA_HOME: join(h, 'data'), XDG_CONFIG_HOME: join(h, 'config'), XDG_RUNTIME_DIR: h };
    for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[name];
    const data = join(env.XDG_DATA_HOME, 'com.ravokin.brevane');
    await mkdir(data, { recursive: true });
    return { env, data, db: join(data, 'brevane.db') };
  }

  /** A real database file of some 40 pages (SQLite through the stand-ins' sql.js). */
  async function realDatabase() {
    const require = createRequire(join(import.meta.dirname, '../../stand-ins/accounts/package.json'));
    const SQL = await require('sql.js')();
    const db = new SQL.Database();
    db.run('CREATE TABLE t (x TEXT)');
    for (let i = 0; i < 300; i++) db.run('INSERT INTO t VALUES (?)', ['v'.repeat(500)]);
    const bytes = Buffer.from(db.export());
    db.close();
    assert.ok(bytes.length >= 40 * 4096, `${bytes.length} bytes`);
    return bytes;
  }

  it('cut short: the start ends with exit code 1, names the file, leaves it and writes no crash report', { timeout: 60000 }, async () => {
    const whole = await realDatabase();
    const { env, data, db } = await home();
    const cut = whole.subarray(0, Math.floor(whole.length / 2));
    await writeFile(db, cut);
    const child = spawn(BIN, ['--browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    const [code, signal] = await new Promise((r) => child.once('exit', (c, s) => r([c, s])));
    assert.deepEqual({ code, signal }, { code: 1, signal: null }, err);
    assert.match(err, new RegExp(`brevane: Brevane cannot use its database ${db.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: it was cut short`));
    assert.match(err, /The file was left untouched\. To start with a new database, move the file aside/);
    assert.deepEqual(await readFile(db), cut);
    assert.equal(existsSync(join(data, 'logs', 'pending-crash.json')), false);
    assert.equal(existsSync(join(data, 'logs', 'session.json')), false);
  });

  it('3000 bytes of a database: kept aside with a time stamp, a new one started, and the user told', { timeout: 60000 }, async () => {
    const whole = await realDatabase();
    const { env, data, db } = await home();
    await writeFile(db, whole.subarray(0, 3000));
    const program = startProgram(env);
    try {
      const url = new URL(await program.url);
      const secret = new URLSearchParams(url.hash.slice(1)).get('secret');
      const r = await fetch(`${url.origin}/ipc/startup_notices`, { method: 'POST', headers: { 'X-Brevane-Secret': secret, 'Content-Type': 'application/json' }, body: '{}' });
      const { ok, value } = await r.json();
      assert.equal(ok, true);
      const aside = (await readdir(data)).filter((f) => /^brevane\.db\.damaged-\d{8}-\d{6}$/.test(f));
      assert.equal(aside.length, 1);
      assert.deepEqual(await readFile(join(data, aside[0])), whole.subarray(0, 3000));
      assert.equal(value.length, 1);
      assert.match(value[0], new RegExp(`kept aside as ${join(data, aside[0]).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} and Brevane started with a new, empty database`));
    } finally {
      await program.stop();
    }
    assert.equal((await readFile(db)).subarray(0, 15).toString(), 'SQLite format 3');
  });
});
