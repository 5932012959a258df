// The command bridge of the real program, called as a script would: a key
// given twice in one object of a command's arguments is refused before the
// command runs, whatever command of whatever area it is, and nothing it would
// have written is written.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, missing, programHome, startProgram } from './support.mjs';

const skip = missing('the brevane program (set BREVANE_BIN)', BIN);

describe('the command bridge reads arguments strictly', { skip: skip ?? false }, () => {
  let home;
  let program;
  let base;
  let secret;

  /** Posts the raw text as the arguments of `command`: the answer's { ok, value | error }. */
  const call = async (command, body) => {
    const res = await fetch(`${base}/ipc/${command}`, {
      method: 'POST',
      headers: { 'X-Brevane-Secret': secret, 'Content-Type': 'application/json' },
      body,
    });
    assert.equal(res.status, 200, await res.clone().text());
    return res.json();
  };

  before(async () => {
    home = await programHome('command-arguments');
    program = startProgram(home.env);
    const url = new URL(await program.url);
    base = url.origin;
    secret = new URLSearchParams(url.hash.slice(1)).get('secret');
  });
  after(async () => {
    await program?.stop();
    await home?.close();
  });

  it('refuses a repeated key in every area, naming the argument and the key', async () => {
    const cases = [
      // settings
      ['set_settings', '{"key":"theme","value":"dark","value":"light"}', 'value', 'value'],
      // workspaces store
      ['save_environment', '{"args":{"id":"e1","name":"A","name":"B","workspaceId":"w","variables":[]}}', 'args', 'name'],
      ['save_item', '{"args":{"id":"i1","id":"i2"}}', 'args', 'id'],
      // http client
      ['update_cookie', '{"domain":"a.test","name":"n","path":"/","value":"1","path":"/x"}', 'path', 'path'],
      // vault
      ['vault_set_credential', '{"vaultId":"v","credentialJson":"{}","vaultId":"w"}', 'vaultId', 'vaultId'],
      // database data sources and sessions, nested records included
      ['db_ds_save', '{"args":{"id":"d","accountId":"","name":"A","name":"B","folder":"","config":{},"passwordMode":"keychain","sortOrder":0}}', 'args', 'name'],
      ['db_ds_test', '{"args":{"config":{"host":"127.0.0.1","host":"10.0.0.1"},"accountId":""}}', 'args', 'host'],
      ['db_session_open', '{"args":{"accountId":"","dsId":"d","purpose":{"kind":"explorer"},"promptSecrets":{"password":"a","password":"b"}}}', 'args', 'password'],
      ['db_history_list', '{"accountId":"","dsId":"d","dsId":"e"}', 'dsId', 'dsId'],
      // mocks
      ['save_mock', '{"args":{"routes":[{"path":"/a","path":"/b"}]}}', 'args', 'path'],
    ];
    for (const [command, body, argument, key] of cases) {
      const answer = await call(command, body);
      assert.deepEqual(answer, { ok: false, error: `invalid args \`${argument}\` for command \`${command}\`: duplicate field \`${key}\`` }, command);
    }
    // The refused setting was not written.
    assert.deepEqual(await call('get_settings', '{"key":"theme"}'), { ok: true, value: null });
  });

  it('takes the same key in different objects, and the keys of a well-formed call', async () => {
    assert.deepEqual(await call('set_settings', '{"key":"k","value":"{\\"a\\":1,\\"a\\":2}"}'), { ok: true, value: null });
    assert.deepEqual(await call('get_settings', '{"key":"k"}'), { ok: true, value: '{"a":1,"a":2}' });
    const listed = await call('db_history_list', '{"accountId":"","dsId":"none","query":null,"limit":null}');
    assert.equal(listed.ok, false);
    assert.doesNotMatch(listed.error, /duplicate/);
    const twoRoutes = await call('save_mock', '{"args":{"routes":[{"path":"/a"},{"path":"/b"}]}}');
    assert.doesNotMatch(String(twoRoutes.error ?? ''), /duplicate/);
  });
});
