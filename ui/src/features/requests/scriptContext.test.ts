import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { executeRequest, type TreeNode } from '@/services/send';
import { inPageEngineForTests, setScriptEngine, runGlobalScript, runPostResponseScript, runPreRequestScript } from '@/features/scripts';
import { configureSendSteps, sendSteps } from '@/services/send/steps';
import { useCollectionStore } from '@/features/collections';
import { currentVariables, resolveVariables } from '@/features/environments';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { createScriptContext, scriptRequestArgs } from './scriptContext';

// The scripts of a send with the context the send gives them: they read the
// variables of every scope, their writes land in the environment and the
// collection, count in the request they run for, and their own requests go
// through the native client.

const original = { ...sendSteps };
let http: { args: Record<string, unknown> }[] = [];
let saves: { cmd: string; args: Record<string, unknown> }[] = [];
let answer: (args: Record<string, unknown>) => unknown;

beforeAll(() => setScriptEngine(inPageEngineForTests));
afterAll(() => setScriptEngine(null));
beforeEach(() => {
  http = [];
  saves = [];
  answer = () => ({ status: 200, headers: {}, body: '{"token":"T-1"}', elapsedMs: 1, size: 15 });
  window.__BREVANE__ = {
    shell: 'desktop',
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'http_request') {
        http.push({ args });
        return answer(args);
      }
      saves.push({ cmd, args });
      return null;
    }),
    subscribe: () => () => {},
  } as unknown as BrevaneBridge;
  configureSendSteps({ runGlobalScript, runPreRequestScript, runPostResponseScript, substitute: (t, v) => resolveVariables(t, v) });
  useEnvironmentStore.setState({
    environments: [{ id: 'e1', name: 'Dev', workspaceId: 'w', variables: { user: { key: 'user', value: 'ada' }, stamp: { key: 'stamp', value: 'old' } } }],
    activeEnvironmentId: 'e1',
  });
  useCollectionStore.getState().loadNodes([
    { id: 'col', parentId: null, name: 'C', sortOrder: 0, type: 'folder', variables: [{ key: 'shared', value: 'from-collection' }] },
    { id: 'r', parentId: 'col', name: 'R', sortOrder: 0, type: 'request' },
  ]);
});
afterEach(() => {
  delete window.__BREVANE__;
  configureSendSteps(original);
  useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null });
  useCollectionStore.getState().loadNodes([]);
});

const getNode = (id: string) => (useCollectionStore.getState().getNode(id) as TreeNode | undefined) ?? null;

async function send(tab: ReturnType<typeof buildTab>, environmentId: string | null = 'e1') {
  const log = vi.fn();
  const baseVars = currentVariables(tab.collectionId) as Record<string, string>;
  const ctx = createScriptContext({ variables: baseVars, environmentId, nodeId: tab.collectionId, accountId: 'acc', log });
  const result = await executeRequest({ tab, baseVars, workspaceId: 'w', accountId: 'acc', getNode, onScriptLog: log, scriptContext: ctx, recordHistory: false });
  await ctx.flush();
  return { result, log };
}
const envValue = (name: string) => useEnvironmentStore.getState().environments[0].variables?.[name]?.value;

describe('scripts of a send reach its variables', () => {
  it('a pre-request write counts in the request it runs for, over an older value, and is saved into the environment', async () => {
    const tab = buildTab({
      collectionId: 'r',
      url: 'http://127.0.0.1:9/{{user}}/{{stamp}}',
      preRequestScript:
        "pm.environment.set('stamp', pm.environment.get('user') + '-' + pm.variables.get('shared')); pm.request.headers['X-Set'] = 'kept';",
    });
    tab.headers.push(newKeyValueRow({ key: 'X-Stamp', value: '{{stamp}}' }), newKeyValueRow({ key: 'X-Set', value: '{{stamp}}' }));
    const { result } = await send(tab);
    expect(result.error).toBeUndefined();
    const sent = http[0].args as { url: string; headers: Record<string, string> };
    expect(sent.url).toBe('http://127.0.0.1:9/ada/ada-from-collection');
    expect(sent.headers['X-Stamp']).toBe('ada-from-collection');
    expect(sent.headers['X-Set']).toBe('kept');
    expect(envValue('stamp')).toBe('ada-from-collection');
    expect(saves.some((s) => s.cmd === 'save_environment')).toBe(true);
  });

  it('a test stores a token from the answer that the next send uses, and a collection variable is written', async () => {
    const login = buildTab({
      collectionId: 'r',
      url: 'http://127.0.0.1:9/login',
      postResponseScript: "pm.environment.set('token', pm.response.json().token); pm.collectionVariables.set('seen', 'yes');",
    });
    await send(login);
    expect(envValue('token')).toBe('T-1');
    expect(useCollectionStore.getState().getNode('col')?.variables?.find((v) => v.key === 'seen')?.value).toBe('yes');
    const next = buildTab({ collectionId: 'r', url: 'http://127.0.0.1:9/me', authType: 'bearer', authBearerToken: '{{token}}' });
    await send(next);
    expect((http[1].args as { headers: Record<string, string> }).headers.Authorization).toBe('Bearer T-1');
  });

  it('sendRequest goes out through the native client and its callback runs before the script ends', async () => {
    const tab = buildTab({
      collectionId: 'r',
      url: 'http://127.0.0.1:9/api',
      authType: 'bearer',
      authBearerToken: '{{token}}',
      preRequestScript: `pm.sendRequest({ url: 'http://127.0.0.1:9/token', method: 'post', header: [{ key: 'X-K', value: 'v' }],
          body: { mode: 'urlencoded', urlencoded: [{ key: 'grant_type', value: 'client credentials' }] } },
        function (err, res) { pm.environment.set('token', res.json().token + ':' + res.code); });`,
    });
    await send(tab);
    expect(http[0].args).toMatchObject({
      method: 'POST',
      url: 'http://127.0.0.1:9/token',
      headers: { 'X-K': 'v', 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'grant_type=client%20credentials',
      options: { verifySsl: true, accountId: 'acc', timeoutMs: 60000 },
    });
    expect((http[1].args as { headers: Record<string, string> }).headers.Authorization).toBe('Bearer T-1:200');
  });

  it("the scripts' own requests go out with the settings of the request they run for", async () => {
    const tab = buildTab({
      collectionId: 'r',
      url: 'https://127.0.0.1:9/api',
      preRequestScript: "pm.sendRequest('https://127.0.0.1:9/token', function () {});",
    });
    tab.settings = { verifySsl: false, timeoutMs: 5000, followRedirects: false };
    await send(tab);
    expect(http[0].args).toMatchObject({ url: 'https://127.0.0.1:9/token', options: { verifySsl: false, timeoutMs: 5000, followRedirects: false, accountId: 'acc' } });
    expect(http[1].args).toMatchObject({ url: 'https://127.0.0.1:9/api', options: { verifySsl: false, timeoutMs: 5000 } });
  });

  it('without an active environment a write only warns, and unset reads as absent', async () => {
    const warn = buildTab({ collectionId: 'r', url: 'http://127.0.0.1:9/x', preRequestScript: "pm.environment.set('a', '1'); request.headers.A = String(pm.environment.get('a'));" });
    const { log } = await send(warn, null);
    expect(log).toHaveBeenCalledWith('warn', "brevane.environment.set('a', …) skipped: no environment is active/known.");
    expect((http[0].args as { headers: Record<string, string> }).headers.A).toBe('undefined');
    const unset = buildTab({ collectionId: 'r', url: 'http://127.0.0.1:9/{{user}}', preRequestScript: "pm.environment.unset('user'); request.headers.U = String(pm.variables.has('user'));" });
    await send(unset);
    expect(http[1].args).toMatchObject({ url: 'http://127.0.0.1:9/{{user}}', headers: { U: 'false' } });
    expect(envValue('user')).toBe('');
  });
});

describe('requests of scripts', () => {
  it.each([
    ['http://h/a', { method: 'GET', url: 'http://h/a' }],
    [{ url: 'http://h/b', method: 'put', headers: { A: 1 }, body: 'x' }, { method: 'PUT', url: 'http://h/b', headers: { A: '1' }, body: 'x' }],
    [{ url: { raw: 'http://h/c' }, header: [{ key: 'A', value: 'b' }, { key: 'Off', value: 'x', disabled: true }], body: { mode: 'raw', raw: '{}' } }, { method: 'GET', url: 'http://h/c', headers: { A: 'b' }, body: '{}' }],
  ])('%j', (given, wanted) => expect(scriptRequestArgs(given)).toEqual(wanted));

  it('refuses a request without a URL', () => expect(() => scriptRequestArgs({ method: 'GET' })).toThrow('sendRequest: the request has no URL'));
});
