import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { mockSaved, useMockRuntimeStore, useMockStore, type Mock, type MockScenario } from '@/features/mocks';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { SECRETS, fails, ok, setUpWorkbench } from '../testFixture';

// Mocks are written through the mock store the Mock Server tab reads; a
// running mock takes changes live; credentials in examples, logs and the
// proxy target never reach the assistant; replacing stored content needs
// "Allow deletes".

afterEach(() => {
  delete window.__BREVANE__;
});

const TOKEN = 'Bearer example-credential-77f1';
const PROXY = 'https://svc:proxy-pass-93c1@upstream.example/api';

function seededMock(): { mock: Mock; scenario: MockScenario } {
  const scenario: MockScenario = {
    id: 's1',
    mockId: 'm1',
    workspaceId: 'w1',
    name: 'default',
    script: 'brevane.mock.auto();',
    examples: JSON.stringify([
      { name: 'list', request: { method: 'GET', path: '/orders', headers: { Authorization: TOKEN } }, response: { status: 200, headers: { 'X-Api-Key': 'key-4411aa' }, body: '[]' } },
    ]),
    sortOrder: 0,
    createdAt: 1,
    updatedAt: 1,
  };
  const mock: Mock = {
    id: 'm1',
    workspaceId: 'w1',
    name: 'Orders Mock',
    description: 'seeded',
    sourceCollectionId: null,
    preferredPort: 4500,
    defaultScenarioId: 's1',
    config: JSON.stringify({ delayMs: 20, proxy: { enabled: true, target: PROXY } }),
    sortOrder: 0,
    createdAt: 1,
    updatedAt: 1,
  };
  return { mock, scenario };
}

describe('mock server tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  let saved: { mocks: Map<string, Record<string, unknown>>; scenarios: Map<string, Record<string, unknown>> };
  let startAnswer: Record<string, unknown>;
  beforeEach(() => {
    saved = { mocks: new Map(), scenarios: new Map() };
    startAnswer = { status: 'running', port: 4567, requestedPort: 4500, message: null };
    fx = setUpWorkbench({
      save_mock: (a) => (saved.mocks.set(String((a.args as Mock).id), a.args as Record<string, unknown>), null),
      save_mock_scenario: (a) => (saved.scenarios.set(String((a.args as MockScenario).id), a.args as Record<string, unknown>), null),
      load_mocks: (a) => (a.workspaceId === 'w2' ? [{ ...seededMock().mock, id: 'm9', workspaceId: 'w2', name: 'Elsewhere' }] : []),
      load_mock_scenarios: () => [],
      start_mock: () => startAnswer,
      stop_mock: (a) => {
        useMockRuntimeStore.setState((s) => ({ runtimeByMockId: { ...s.runtimeByMockId, [String(a.id)]: { status: 'stopped', port: null, requestedPort: null, message: null } } }));
        return null;
      },
    });
    useMockStore.getState().reset();
    useMockRuntimeStore.getState().reset();
    const { mock, scenario } = seededMock();
    useMockStore.setState({ mocks: [mock], scenariosByMockId: { m1: [scenario] } });
  });
  const running = () => useMockRuntimeStore.setState({ runtimeByMockId: { m1: { status: 'running', port: 4567, requestedPort: 4500, message: null } } });
  const examplesOf = (id: string) => JSON.parse(useMockStore.getState().getScenarios('m1').find((s) => s.id === id)!.examples);

  it('creates a mock with its scenario in the store and saves both, refusing bad examples and options', async () => {
    const made = await ok<{ id: string; scenarioId: string }>('create_mock', {
      name: '  Billing  ',
      config: { delayMs: 5, cors: true },
      examples: [{ name: 'one', request: { method: 'post', path: '/bills' }, response: { status: 201, body: '{}' } }],
    });
    const mock = useMockStore.getState().getMock(made.id)!;
    expect(mock).toMatchObject({ name: 'Billing', preferredPort: 4500, defaultScenarioId: made.scenarioId, sortOrder: 1, workspaceId: 'w1' });
    expect(JSON.parse(mock.config)).toEqual({ delayMs: 5, cors: true });
    const scenario = useMockStore.getState().getScenarios(made.id)[0];
    expect(scenario.name).toBe('default');
    expect(JSON.parse(scenario.examples)[0].request.method).toBe('POST');
    await mockSaved(made.id);
    expect(saved.mocks.get(made.id)).toMatchObject({ name: 'Billing' });
    expect(saved.scenarios.get(made.scenarioId)).toMatchObject({ mockId: made.id });
    expect(useNotificationStore.getState().notification?.message).toBe('AI created mock "Billing"');

    const twice = [1, 2].map(() => ({ name: 'same', request: { method: 'GET', path: '/' }, response: { status: 200, body: '' } }));
    expect(await fails('create_mock', { examples: twice })).toBe('duplicate example name "same"');
    expect(await fails('create_mock', { examples: [{ name: 'x', request: { method: 'GET', path: '/' }, response: { status: 99, body: '' } }] })).toBe('examples[0].response.status must be 100-599');
    expect(await fails('create_mock', { config: { errorRate: 1.5 } })).toBe('errorRate must be a number between 0 and 1');
    expect(await fails('create_mock', { config: { proxy: { target: 'ftp://x' } } })).toBe('proxy.target must be an http(s) URL');
    expect(useMockStore.getState().mocks.length).toBe(2);
  });

  it('reads a mock with credentials masked, and a masked proxy target written back keeps the stored one', async () => {
    const got = await ok<{ config: { proxy: { target: string } }; scenarios: { isDefault: boolean; examples: { request: { headers: Record<string, string> }; response: { headers: Record<string, string> } }[] }[] }>('get_mock', { mockId: 'm1' });
    expect(got.config.proxy.target).toBe('https://svc:***@upstream.example/api');
    expect(got.scenarios[0].isDefault).toBe(true);
    expect(got.scenarios[0].examples[0].request.headers.Authorization).toBe('***');
    expect(got.scenarios[0].examples[0].response.headers['X-Api-Key']).toBe('***');
    expect(JSON.stringify(got)).not.toMatch(/example-credential-77f1|key-4411aa|proxy-pass-93c1/);
    expect(await ok('get_mock', { mockId: 'm9', workspaceId: 'w2' })).toMatchObject({ name: 'Elsewhere', workspaceId: 'w2' });
    expect(await fails('get_mock', { mockId: 'nope' })).toBe('No such mock: nope');

    // Adding a key passes; the masked target stays the stored one.
    running();
    await ok('update_mock', { mockId: 'm1', config: { cors: true, proxy: { enabled: true, target: got.config.proxy.target } } });
    expect(JSON.parse(useMockStore.getState().getMock('m1')!.config)).toEqual({ delayMs: 20, cors: true, proxy: { enabled: true, target: PROXY } });
    await mockSaved('m1');
    expect(fx.calls('set_mock_config').at(-1)).toEqual({ id: 'm1', config: useMockStore.getState().getMock('m1')!.config });
    // Removing or changing a stored option replaces it.
    expect(fx.state.allowDeletes).toBe(false);
    await ok('update_mock', { mockId: 'm1', config: { delayMs: null }, name: 'Renamed' });
    expect(JSON.parse(useMockStore.getState().getMock('m1')!.config).delayMs).toBeUndefined();
    expect(await fails('update_mock', { mockId: 'm1' })).toBe('Nothing to update.');
    expect(await fails('update_mock', { mockId: 'm1', name: ' ' })).toBe('name must not be empty');
    expect(await fails('update_mock', { mockId: 'zz', name: 'x' })).toBe('No mock zz in the active workspace (see list_mocks).');
  });

  it('edits a scenario: masked headers keep their stored values, and examples and script are replaced as given', async () => {
    running();
    const masked = { name: 'list', request: { method: 'GET', path: '/orders', headers: { authorization: '***' } }, response: { status: 200, headers: { 'X-Api-Key': '***' }, body: '[]' } };
    // The same example given back masked replaces nothing.
    await ok('update_mock_scenario', { mockId: 'm1', scenarioId: 's1', examples: [masked] });
    expect(examplesOf('s1')[0].request.headers).toEqual({ authorization: TOKEN });
    expect(examplesOf('s1')[0].response.headers).toEqual({ 'X-Api-Key': 'key-4411aa' });
    await mockSaved('m1');
    expect(fx.calls('reload_mock').length).toBe(1);

    const added = { name: 'new', request: { method: 'delete', path: '/orders/1' }, response: { status: 204, body: '' } };
    const out = await ok<{ exampleCount: number }>('update_mock_scenario', { mockId: 'm1', scenarioId: 's1', appendExamples: [added] });
    expect(out.exampleCount).toBe(2);
    expect(examplesOf('s1')[1].request.method).toBe('DELETE');
    expect(await fails('update_mock_scenario', { mockId: 'm1', scenarioId: 's1', makeDefault: true })).toBe('Nothing to update.');
    expect(await fails('update_mock_scenario', { mockId: 'm1', scenarioId: 'sx', name: 'x' })).toBe('No scenario sx on mock m1.');
    expect(fx.state.allowDeletes).toBe(false);
    await ok('update_mock_scenario', { mockId: 'm1', scenarioId: 's1', removeExamples: ['new'], script: '// other' });
    expect(examplesOf('s1').map((e: { name: string }) => e.name)).toEqual(['list']);
  });

  it('starts with the environment and vault values, reports a crash, and stops only what runs', async () => {
    fx.state.allowDeletes = true;
    await ok('update_mock', { mockId: 'm1', config: { environmentId: 'e1' } });
    const started = await ok<{ url: string; status: string }>('start_mock', { mockId: 'm1' });
    expect(started).toMatchObject({ status: 'running', port: 4567, url: 'http://localhost:4567' });
    const vars = fx.calls('start_mock')[0]?.variables as Record<string, string>;
    expect(vars).toMatchObject({ host: 'localhost', envToken: SECRETS.envToken, 'vault:shopKey': SECRETS.vault });
    expect(useNotificationStore.getState().notification?.message).toBe('AI started mock "Orders Mock" on http://localhost:4567');
    // Already running: nothing is started again.
    await ok('start_mock', { mockId: 'm1' });
    expect(fx.calls('start_mock').length).toBe(1);

    await ok('stop_mock', { mockId: 'm1' });
    expect(useMockRuntimeStore.getState().runtimeByMockId.m1.status).toBe('stopped');
    expect(await fails('start_mock', { mockId: 'm1', environmentId: 'gone' })).toBe('No such environment: gone');
    startAnswer = { status: 'crashed', port: null, requestedPort: null, message: 'SyntaxError: Unexpected token' };
    expect(await fails('start_mock', { mockId: 'm1' })).toBe('Mock "Orders Mock" failed to start: SyntaxError: Unexpected token');

    useNotificationStore.setState({ notification: null });
    useMockRuntimeStore.setState({ runtimeByMockId: {} });
    await ok('stop_mock', { mockId: 'm1' });
    expect(useNotificationStore.getState().notification).toBeNull();
  });

  it('deletes a scenario but never the last one, and a mock only with deletes allowed, share and server stopped first', async () => {
    expect(await fails('delete_mock_scenario', { mockId: 'm1', scenarioId: 's1' })).toMatch(/^Deletes are disabled/);
    fx.state.allowDeletes = true;
    expect(await fails('delete_mock_scenario', { mockId: 'm1', scenarioId: 's1' })).toBe('A mock needs at least one scenario; delete the mock instead.');
    const extra = await ok<{ id: string }>('create_mock_scenario', { mockId: 'm1', makeDefault: true });
    expect(useMockStore.getState().getScenarios('m1').find((s) => s.id === extra.id)!.name).toBe('scenario-2');
    expect(useMockStore.getState().getMock('m1')!.defaultScenarioId).toBe(extra.id);
    await ok('delete_mock_scenario', { mockId: 'm1', scenarioId: extra.id });
    expect(useMockStore.getState().getMock('m1')!.defaultScenarioId).toBeNull();

    running();
    useMockRuntimeStore.setState({ shareByMockId: { m1: { status: 'online', publicUrl: 'http://x.localhost/', subdomain: 'x', message: null, onlineSince: 1, requests: 0, failed: 0, bytesIn: 0, bytesOut: 0, wsOpened: 0, wsActive: 0 } } });
    await ok('delete_mock', { mockId: 'm1' });
    const order = fx.invoke.mock.calls.map((c) => c[0]).filter((c) => ['share_mock_stop', 'stop_mock', 'delete_mock'].includes(c));
    expect(order).toEqual(['share_mock_stop', 'stop_mock', 'delete_mock']);
    expect(useMockStore.getState().getMock('m1')).toBeUndefined();
  });

  it('reads the request log newest first, bodies capped, credentials masked wherever they show', async () => {
    const echoed = 'Bearer live-token-5e0d2c';
    useMockRuntimeStore.setState({
      logsByMockId: {
        m1: [
          { timestamp: '2024-05-01T10:00:01.000Z', method: 'GET', path: '/me', status: 200, durationMs: 3, requestHeaders: { authorization: echoed }, responseBody: `you sent ${echoed}`, matchedExample: 'me' },
          { timestamp: '2024-05-01T10:00:00.000Z', method: 'GET', path: '/big', status: 200, durationMs: 9, responseBody: 'x'.repeat(70_000) },
        ],
      },
    });
    const out = await ok<{ entries: Record<string, unknown>[] }>('get_mock_logs', { mockId: 'm1', includeBodies: true });
    expect(out.entries.map((e) => e.path)).toEqual(['/me', '/big']);
    expect(out.entries[0]).toMatchObject({ requestHeaders: { authorization: '***' }, responseBody: 'you sent [REDACTED]', matchedExample: 'me' });
    expect(out.entries[1]).toMatchObject({ truncated: true });
    expect((out.entries[1].responseBody as string).length).toBe(65_536);
    const short = await ok<{ entries: Record<string, unknown>[] }>('get_mock_logs', { mockId: 'm1', limit: 1 });
    expect(Object.keys(short.entries[0])).not.toContain('requestHeaders');
    expect(short.entries.length).toBe(1);
    // The value stays out of other tools' answers too.
    expect(JSON.stringify(await ok('list_mocks'))).not.toContain('live-token-5e0d2c');
    expect((await ok<{ mocks: { name: string }[] }>('list_mocks', { workspaceId: 'w2' })).mocks.map((m) => m.name)).toEqual(['Elsewhere']);
  });
});
