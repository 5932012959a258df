import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { fakeProgram } from '@/testing/seed';
import { useAppAuthStore } from '@/features/accounts';
import { inPageEngineForTests, setScriptEngine } from '@/features/scripts';
import { buildTab } from '@/stores/requestTabs/model';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import './sendService';
import { runTabSend } from './tabSend';

// The one set-up of a send, for the Send button and the assistant's runs: the
// send goes out under its own id for the signed-in account, its scripts log
// where the caller says and write into the environment the caller names.

beforeAll(() => setScriptEngine(inPageEngineForTests));
afterAll(() => setScriptEngine(null));
afterEach(() => {
  delete window.__BREVANE__;
});

describe('a tab send', () => {
  it('sends under its id for the signed-in account, with the scripts logging and writing where it was told', async () => {
    registerBuiltinTabKinds();
    const program = fakeProgram({ http_request: () => ({ status: 200, headers: {}, body: 'ok', elapsed_ms: 1, size: 2 }) });
    useAppAuthStore.setState({ activeAccountId: 'acct-1' });
    // An environment is active, but the send names none: the script's write is skipped, and says so.
    useEnvironmentStore.setState({ activeEnvironmentId: 'e-active' });
    const tab = buildTab({
      kind: 'http',
      method: 'GET',
      url: 'http://127.0.0.1:9/{{path}}',
      preRequestScript: "console.log('before', brevane.variables.get('path')); brevane.environment.set('seen', 1);",
    });
    const logs: unknown[][] = [];
    const { result, scriptsSaved } = await runTabSend({
      tab,
      requestId: 'send-1',
      variables: { path: 'orders' },
      secretNames: [],
      environmentId: null,
      workspaceId: 'w1',
      getNode: () => null,
      log: (...a) => logs.push(a),
      recordHistory: false,
    });
    await scriptsSaved();
    expect(result.response).toMatchObject({ status: 200, body: 'ok' });
    const [call] = program.calls('http_request');
    expect(call).toMatchObject({ url: 'http://127.0.0.1:9/orders', options: { request_id: 'send-1', accountId: 'acct-1' } });
    expect(logs).toContainEqual(['log', 'before', 'orders']);
    expect(logs).toContainEqual(['warn', "brevane.environment.set('seen', …) skipped: no environment is active/known."]);
    expect(program.calls('add_history')).toEqual([]);
  });
});
