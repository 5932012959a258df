import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useOAuth2Store } from '@/features/oauth';
import { CALCULATED_HEADER_VALUE } from '@/stores/requestTabs/model';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { carryOut } from '../host/dispatch';
import { SECRETS, fails, ok, setUpWorkbench } from '../testFixture';

// The read tools over the fixture's tree, and that no secret the program
// holds reaches the assistant through any of them.

afterEach(() => {
  delete window.__BREVANE__;
});

const everySecret = () => [...Object.values(SECRETS), 'oauth-access-token-6', 'app-access-token-xyz'];
const leaks = (value: unknown) => everySecret().filter((s) => JSON.stringify(value).includes(s));

describe('workspace read tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  beforeEach(() => {
    fx = setUpWorkbench();
  });

  it('lists the workspaces and a tree with children in sort order', async () => {
    expect(await ok('list_workspaces', null)).toEqual({
      activeWorkspaceId: 'w1',
      workspaces: [
        { id: 'w1', name: 'Main', visibility: 'personal', teamId: null, isActive: true },
        { id: 'w2', name: 'Side', visibility: 'team', teamId: 't1', isActive: false },
      ],
    });
    const { tree } = await ok<{ tree: { id: string; kind?: string; children?: { id: string; kind?: string }[] }[] }>('get_workspace_tree');
    expect(tree.map((n) => n.id)).toEqual(['c1']);
    expect(tree[0].kind).toBeUndefined();
    expect(tree[0].children!.map((n) => [n.id, n.kind])).toEqual([
      ['f1', undefined],
      ['r2', 'http'],
      ['d1', 'markdown'],
      ['ws1', 'websocket'],
    ]);
    const other = await ok<{ workspaceId: string; tree: { children: { id: string }[] }[] }>('get_workspace_tree', { workspaceId: 'w2' });
    expect(other.tree[0].children.map((c) => c.id)).toEqual(['o1']);
  });

  it('reads a request with its inherited auth, and a document as a request with empty fields', async () => {
    const r1 = await ok('get_request', { requestId: 'r1' });
    expect(r1).toMatchObject({ id: 'r1', kind: 'http', method: 'GET', url: '{{baseUrl}}/orders?page=1', authType: 'inherit', effectiveAuthType: 'basic', effectiveAuthSource: 'f1', path: ['Shop API', 'Orders', 'List orders'] });
    const r2 = await ok('get_request', { requestId: 'r2' });
    expect(r2).toMatchObject({ authType: 'bearer', authBearerToken: '***', pathParams: [{ key: 'id', value: '7', enabled: true }] });
    const d1 = await ok('get_request', { requestId: 'd1' });
    expect(d1).toMatchObject({ id: 'd1', name: 'Notes', kind: 'markdown', url: '', body: '' });
    expect(await fails('get_request', { requestId: 'o1' })).toBe('No such node: o1');
    expect(await fails('get_request', { requestId: 'f1' })).toBe('Node f1 is a folder, expected request');
  });

  it('reads a folder with its auth and secret variables masked', async () => {
    const f1 = await ok('get_folder', { nodeId: 'f1' });
    expect(f1).toMatchObject({ auth: { authType: 'basic', basicUsername: 'shop', basicPassword: '***' }, children: [{ id: 'r1' }], path: ['Shop API', 'Orders'] });
    const c1 = await ok<{ variables: { key: string; value: string }[] }>('get_folder', { nodeId: 'c1' });
    expect(c1.variables.map((v) => [v.key, v.value])).toEqual([
      ['baseUrl', 'http://127.0.0.1:4010'],
      ['apiKey', '***'],
    ]);
  });

  it('generates code of the request as it is sent, with secret variables and auth masked', async () => {
    // A saved request keeps the editor's default rows, whose values are only known when it is sent.
    const stored = fx.state.items.get('r2')!;
    const data = stored.data as Record<string, unknown>;
    stored.data = { ...data, headers: [{ key: 'Host', value: CALCULATED_HEADER_VALUE, enabled: true }, { key: 'Content-Length', value: CALCULATED_HEADER_VALUE, enabled: true }, ...(data.headers as unknown[])] };
    const curl = await ok<{ code: string }>('generate_code', { requestId: 'r2', target: 'curl' });
    const lines = curl.code.split(' \\\n');
    expect(lines[0]).toBe("curl -X POST 'http://127.0.0.1:4010/items/7'");
    expect(lines).toEqual(
      expect.arrayContaining(["  -H 'Host: 127.0.0.1:4010'", "  -H 'X-Vault: {{vault:shopKey}}'", "  -H 'Content-Type: application/json'", "  -H 'Authorization: Bearer ***'", `  --data-raw '{"a":1}'`]),
    );
    expect(curl.code).not.toMatch(/Content-Length|calculated when/);
    const sent = await ok<{ code: string }>('generate_code', { requestId: 'r2', target: 'fetch' });
    expect(sent.code).not.toContain(CALCULATED_HEADER_VALUE);
    const fetch = await ok<{ code: string }>('generate_code', { requestId: 'r1', target: 'fetch' });
    expect(fetch.code).toContain(`"X-Env":"***"`);
    expect(await fails('generate_code', { requestId: 'r1', target: 'wget' })).toBe('argument "target" must be one of "curl", "fetch"');
  });

  it('never hands out a secret value: vault, secret variables, auth settings, OAuth and app tokens', async () => {
    useOAuth2Store.setState({ tokens: { p1: { accessToken: 'oauth-access-token-6' } } } as never);
    const reads: [string, Record<string, unknown>][] = [
      ['get_request', { requestId: 'r1' }],
      ['get_request', { requestId: 'r2' }],
      ['get_folder', { nodeId: 'c1' }],
      ['get_folder', { nodeId: 'f1' }],
      ['get_environment', { environmentId: 'e1' }],
      ['get_history', {}],
      ['generate_code', { requestId: 'r2', target: 'fetch' }],
      ['generate_code', { requestId: 'r1', target: 'curl' }],
      ['export_collection', { format: 'brevane' }],
      ['export_collection', { format: 'postman' }],
    ];
    for (const [tool, args] of reads) {
      const out = await carryOut({ callId: tool, kind: 'tool', name: tool, arguments: args });
      expect(out.ok, `${tool} ${JSON.stringify(out)}`).toBe(true);
      expect(leaks(out), tool).toEqual([]);
    }
    // A value typed into the tree verbatim is masked wherever it shows up.
    const history = await ok<{ entries: { url: string }[] }>('get_history');
    expect(history.entries[0].url).toBe('http://127.0.0.1:4010/orders?key=[REDACTED]');
    // A secret marked after an answer is masked in the next one.
    useEnvironmentStore.setState((st) => ({
      environments: st.environments.map((e) => ({ ...e, variables: { ...e.variables, path: { key: 'path', value: 'orders', secret: true, enabled: true } } })),
    }));
    expect((await ok<{ entries: { url: string }[] }>('get_history')).entries[0].url).toBe('http://127.0.0.1:4010/[REDACTED]?key=[REDACTED]');
    const prompt = await carryOut({ callId: 'p', kind: 'getPrompt', name: 'debug_failed_request', arguments: { requestId: 'r2', environmentId: 'e1' } });
    expect(prompt.ok).toBe(true);
    expect(leaks(prompt)).toEqual([]);
    const tree = await carryOut({ callId: 'r', kind: 'readResource', name: 'brevane://workspace/w1/tree', arguments: { uri: 'brevane://workspace/w1/tree', id: 'w1' } });
    expect(tree).toMatchObject({ ok: true, result: { contents: [{ mimeType: 'application/json' }] } });
  });
});

describe('resources and prompts', () => {
  beforeEach(() => setUpWorkbench());

  it('serves the scripting reference, and builds the prompts from the read tools', async () => {
    const ref = await carryOut({ callId: 's', kind: 'readResource', name: 'brevane://script-api', arguments: { uri: 'brevane://script-api' } });
    expect(ref).toMatchObject({ ok: true, result: { contents: [{ uri: 'brevane://script-api', mimeType: 'text/markdown' }] } });
    const tool = await ok<undefined>('get_script_api_reference');
    expect(tool).toBeUndefined();
    const tests = await carryOut({ callId: 'p', kind: 'getPrompt', name: 'write_tests_for_request', arguments: { requestId: 'r2' } });
    expect(tests.ok).toBe(true);
    const text = (tests as { result: { messages: { content: { text: string } }[] } }).result.messages[0].content.text;
    expect(text.startsWith('Here is a saved Brevane request:\n\n{')).toBe(true);
    expect(text).toContain('"authBearerToken": "***"');
    const debug = await carryOut({ callId: 'p', kind: 'getPrompt', name: 'debug_failed_request', arguments: { requestId: 'r2' } });
    expect(JSON.stringify(debug)).toContain('(no environmentId given');
    expect(await carryOut({ callId: 'p', kind: 'getPrompt', name: 'write_tests_for_request', arguments: { requestId: 'zzz' } })).toEqual({ ok: false, error: 'No such node: zzz' });
  });
});
