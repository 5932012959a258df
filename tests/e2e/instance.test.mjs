// One program per data folder, with real processes: a second launch hands its
// arguments to the running program even while other connections to its
// guard sit idle, and a launch it does not take ends with an error instead
// of opening the same database, session.json and log beside it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { BIN, missing, programHome, startProgram, waitUntil } from './support.mjs';

const skip = missing('the brevane program (set BREVANE_BIN)', BIN);

/**
 * Runs a second launch to its end: { code, stdout, stderr }. One that starts
 * a program of its own instead (it prints its address) is stopped at once
 * and answers code 'started'.
 */
function launch(env, args) {
  const child = spawn(BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  let started = false;
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      if (!started && stdout.includes('Brevane is running at')) {
        started = true;
        child.kill('SIGTERM');
      }
    });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code: started ? 'started' : code, stdout, stderr }));
  });
}

describe('one program per data folder', { skip: skip ?? false }, () => {
  let home;
  let first;
  let data;
  const logText = () => readFileSync(join(data, 'logs/brevane.log'), 'utf8');

  before(async () => {
    home = await programHome('instance');
    data = join(home.home, 'data', 'com.ravokin.brevane');
    first = startProgram(home.env);
    await first.url;
  });

  after(async () => {
    await first?.stop();
    await home?.close();
  });

  it('takes a hand-over while two other connections to its guard sit idle', async () => {
    const socket = join(home.home, 'com.ravokin.brevane', 'instance.sock');
    const idle = await Promise.all(
      [0, 1].map(
        () =>
          new Promise((resolve, reject) => {
            const c = createConnection(socket, () => resolve(c));
            c.on('error', reject);
          }),
      ),
    );
    try {
      const second = await launch(home.env, ['--browser', 'brevane://from-second-launch']);
      assert.equal(second.code, 0, second.stderr);
      assert.doesNotMatch(second.stdout, /Brevane is running/);
      await waitUntil('the hand-over in the first program\'s log', () => logText().includes('brevane://from-second-launch'), 10000);
    } finally {
      for (const c of idle) c.destroy();
    }
  });

  it('ends a launch it does not take with an error and leaves its files as they are', async () => {
    const files = ['brevane.db', 'logs/session.json', 'logs/brevane.log'].map((f) => join(data, f));
    for (const f of files) assert.ok(existsSync(f), f);
    const before = files.map((f) => readFileSync(f));
    // Over 256 KiB of arguments, more than the running program reads from one launch.
    const big = [0, 1, 2].map((i) => `brevane://open?n=${i}&pad=${'x'.repeat(100 * 1024)}`);
    const second = await launch(home.env, ['--browser', ...big]);
    assert.equal(second.code, 1, second.stderr);
    assert.ok(
      second.stderr.includes(
        `brevane: another instance of the program is using the data folder ${data} and did not take this launch`,
      ),
      second.stderr,
    );
    assert.doesNotMatch(second.stdout, /Brevane is running/);
    files.forEach((f, i) => assert.ok(readFileSync(f).equals(before[i]), `${f} was changed`));

    // Once the first program has ended, the folder is free for the next one.
    await first.stop();
    const later = startProgram(home.env);
    try {
      assert.match(await later.url, /^http:\/\/127\.\d+\.\d+\.\d+:\d+\/\?launch=[\w-]+#secret=/);
    } finally {
      await later.stop();
    }
  });
});

describe('one program per data folder under a runtime folder too long for a socket', { skip: skip ?? false }, () => {
  let home;
  let first;
  let env;

  before(async () => {
    home = await programHome('instance-long');
    // The socket's usual place would pass the 107 bytes a socket path may have.
    env = { ...home.env, XDG_RUNTIME_DIR: join(home.home, 'r'.repeat(110)), TMPDIR: home.home };
    first = startProgram(env);
    await first.url;
  });

  after(async () => {
    await first?.stop();
    await home?.close();
  });

  it('still hands a second launch, the sign-in link, over to the running program', async () => {
    const second = await launch(env, ['--browser', 'brevane://auth-callback-from-long-runtime']);
    assert.equal(second.code, 0, second.stderr);
    assert.doesNotMatch(second.stdout, /Brevane is running/);
    const log = () => readFileSync(join(home.home, 'data', 'com.ravokin.brevane', 'logs/brevane.log'), 'utf8');
    await waitUntil('the hand-over in the first program\'s log', () => log().includes('brevane://auth-callback-from-long-runtime'), 10000);
    assert.doesNotMatch(log(), /single-instance guard unavailable/);
  });
});
