import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useCollectionStore } from '@/features/collections';
import { useLoadTestRunsStore } from '@/features/load-tests';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { call, fails, ok, setUpWorkbench } from '../testFixture';
import { verifiedTargetService } from '../verifiedTargetService';
import { LONGEST_WAIT_MS } from './loadTests';

// Load tests are tree items run through the Load Test tab's run store. A
// target is checked as it will be sent, variables filled in; replacing a
// stored URL, plan or load profile needs "Allow deletes"; the run's answer
// leaves no step credential behind.

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BREVANE__;
});

type View = { id: string; name: string; mode: string; url: string; method: string; users: number; plan: { name: string; groups: { load: Record<string, unknown>; stepCount: number }[]; targets: string[]; maxRequests: number | null } | null };
type Config = { url: string; method?: string; verify: boolean; planJson?: string; outPath: string; users?: number };

// Run ids stay unique across the tests, as the native side makes them.
let runs = 0;

describe('load-test tools', () => {
  let fx: ReturnType<typeof setUpWorkbench>;
  let firstRun: number;
  let savedRuns: Record<string, unknown>[];
  const runId = (n: number) => `run-${firstRun + n}`;
  beforeEach(() => {
    firstRun = runs;
    savedRuns = [];
    fx = setUpWorkbench({
      start_load_test: () => `run-${++runs}`,
      stop_load_test: () => null,
      save_test_run: (a) => (savedRuns.push(a.args as Record<string, unknown>), `tr-${savedRuns.length}`),
      list_test_runs: (a) => savedRuns.filter((r) => r.targetNodeId === a.targetNodeId).map((r, i) => ({ ...r, id: `tr-${i + 1}` })).reverse().slice(0, 1),
      get_test_run: (a) => ({ ...savedRuns[Number(String(a.id).slice(3)) - 1], id: a.id }),
    });
    useLoadTestRunsStore.setState({ runsById: {} });
    const env = useEnvironmentStore.getState().environments[0];
    useEnvironmentStore.setState({
      environments: [
        {
          ...env,
          variables: {
            ...env.variables,
            publicBase: { key: 'publicBase', value: 'https://shop.example.com', secret: false, enabled: true },
            sneaky: { key: 'sneaky', value: 'shop.example.com/#', secret: false, enabled: true },
          },
        },
      ],
    });
  });
  const started = () => fx.calls('start_load_test').map((c) => c?.config as Config);
  const meter = (runId: string, ev: string, payload: Record<string, unknown> = {}) => useLoadTestRunsStore.getState().handle({ runId, ev, payload });
  const simple = (url: string, extra: Record<string, unknown> = {}) => ok<View>('create_load_test', { parentId: 'c1', url, ...extra });

  it('creates a simple load test and a plan from a folder, as tree items the tab opens', async () => {
    const lt = await simple('http://127.0.0.1:4010/health', { users: 3, durationSecs: 5 });
    expect(lt).toMatchObject({ name: 'Load test: 127.0.0.1', mode: 'simple', method: 'GET', users: 3, durationSecs: 5, requests: 0, plan: null });
    expect(fx.state.items.get(lt.id)).toMatchObject({ kind: 'loadtest', parentId: 'c1', name: 'Load test: 127.0.0.1', data: { url: 'http://127.0.0.1:4010/health', method: 'GET', users: 3, activeSubView: 'simple' } });
    expect(useCollectionStore.getState().getNode(lt.id)).toMatchObject({ type: 'request', tabKind: 'loadtest', parentId: 'c1' });

    const plan = await ok<View & { warnings: string[] }>('create_load_test', { parentId: 'c1', sourceNodeId: 'c1', startUsers: 2, step: 3, stepDurationSecs: 1.5, scenario: 'capacity', requests: 50 });
    expect(plan).toMatchObject({ name: 'Load test: Shop API', mode: 'plan', url: '{{baseUrl}}/orders', method: 'GET' });
    // The folder became a transaction holding its request, beside the collection's own HTTP request.
    expect(plan.plan).toMatchObject({ name: 'Load test: Shop API', maxRequests: 50, groups: [{ stepCount: 3, load: { kind: 'capacity', startUsers: 2, step: 3, stepDuration: 1500 } }] });

    expect(await fails('create_load_test', { parentId: 'c1', url: 'http://x/', startUsers: 2, mode: 'simple' })).toBe('startUsers need mode "plan".');
    expect(await fails('create_load_test', { parentId: 'c1', url: ' ' })).toBe('Give either `url` or `sourceNodeId` as the load-test target.');
    expect(await fails('create_load_test', { parentId: 'c1', sourceNodeId: 'c1', mode: 'simple' })).toBe('mode "simple" needs a `url`.');
  });

  it('updates only what is given, replacing a stored URL, profile or plan without the deletes switch', async () => {
    const lt = await ok<View>('create_load_test', { parentId: 'c1', url: 'http://127.0.0.1:4010/a', mode: 'plan' });
    expect(await ok<View>('update_load_test', { loadTestId: lt.id, method: 'post', name: 'Renamed' })).toMatchObject({ name: 'Renamed', method: 'POST' });
    expect(useCollectionStore.getState().getNode(lt.id)).toMatchObject({ name: 'Renamed', method: 'POST' });
    expect(fx.state.allowDeletes).toBe(false);
    const moved = await ok<View>('update_load_test', { loadTestId: lt.id, url: 'http://127.0.0.1:4010/b', users: 40 });
    // The plan's one HTTP step follows the URL; every group takes the users.
    const stored = fx.state.items.get(lt.id)!.data as { plan: { groups: { load: { users: number }; steps: { http: { url: string; method: string } }[] }[] } };
    expect(stored.plan.groups[0].steps[0].http).toEqual({ method: 'POST', url: 'http://127.0.0.1:4010/b' });
    expect(stored.plan.groups[0].load.users).toBe(40);
    expect(moved).toMatchObject({ url: 'http://127.0.0.1:4010/b', users: 40, mode: 'plan' });
    expect(await ok<View>('update_load_test', { loadTestId: lt.id, mode: 'simple' })).toMatchObject({ mode: 'simple' });
    expect(await fails('update_load_test', { loadTestId: 'r2' })).toBe('Item r2 is a "http" item, not a load test.');
  });

  it.each([
    ['a variable host', '{{publicBase}}/health'],
    ['a variable that turns a local-looking host public', 'http://{{sneaky}}.localhost/'],
  ])('checks %s as it will be sent, and refuses an unverified one with the instructions', async (_what, url) => {
    const check = vi.spyOn(verifiedTargetService, 'check').mockResolvedValue({
      id: 'vt1',
      host: 'shop.example.com',
      kind: 'domain',
      exempt: false,
      verified: false,
      instructions: { dnsTxt: { name: 'shop.example.com', value: 'brvne=abc' }, httpFile: { url: 'http://shop.example.com/.well-known/brvne-check.txt', body: 'abc' } },
    });
    vi.spyOn(verifiedTargetService, 'verify').mockResolvedValue({ verified: false, error: 'TXT record not found' });
    const lt = await simple(url);
    const message = await fails('run_load_test', { loadTestId: lt.id });
    expect(check).toHaveBeenCalledWith('shop.example.com');
    expect(message).toBe(
      [
        'Target "shop.example.com" is not a verified domain/IP, so Brevane will not load-test it (anti-abuse gate, no bypass).',
        'Prove you own it with ONE of:',
        '  • DNS TXT record: name "shop.example.com", value "brvne=abc"',
        '  • File at http://shop.example.com/.well-known/brvne-check.txt containing exactly: abc',
        'Last verification attempt: TXT record not found',
        'Then call run_load_test again (it re-checks automatically), or use Settings → Verified targets in the Brevane app.',
      ].join('\n'),
    );
    expect(started()).toEqual([]);
  });

  it('runs a local target unchecked with its variables filled in, and a plan with the workspace values it uses', async () => {
    const check = vi.spyOn(verifiedTargetService, 'check').mockResolvedValue({ id: 'vt', host: 'plan.example.com', kind: 'domain', exempt: false, verified: true });
    const lt = await simple('{{baseUrl}}/orders');
    expect(await ok('run_load_test', { loadTestId: lt.id, wait: false })).toMatchObject({ runId: runId(1), status: 'starting', mode: 'simple' });
    expect(started()[0]).toMatchObject({ url: 'http://127.0.0.1:4010/orders', method: 'GET', verify: false, users: 10, durationSecs: 10 });
    expect(started()[0].outPath).toMatch(/^\/tmp\/brevane-load-test-\d+\.html$/);
    expect(check).not.toHaveBeenCalled();
    expect(await fails('run_load_test', { loadTestId: lt.id })).toBe(`Load test "${lt.name}" is already running (runId ${runId(1)}). Wait for it or call stop_load_test.`);

    const plan = await ok<View>('create_load_test', { parentId: 'c1', url: '{{api}}/x', mode: 'plan' });
    fx.state.allowDeletes = true;
    // The plan defines api itself; the second step's host is only known during the run.
    const item = fx.state.items.get(plan.id)!;
    const data = item.data as { plan: { variables?: Record<string, string>; groups: { steps: unknown[] }[] } };
    data.plan.variables = { api: 'https://plan.example.com' };
    data.plan.groups[0].steps.push({ type: 'http', http: { method: 'GET', url: '{{next}}/y?key={{host}}' } });
    await ok('run_load_test', { loadTestId: plan.id, wait: false });
    expect(check).toHaveBeenCalledWith('plan.example.com');
    const cfg = started()[1];
    expect(cfg).toMatchObject({ url: '', verify: true });
    // The workspace value joins the plan as a secret: kept out of the plan file and off any command line.
    const sent = JSON.parse(cfg.planJson!);
    expect(sent.variables).toEqual({ api: 'https://plan.example.com', host: 'localhost' });
    expect(sent.secrets).toEqual(['host']);
    expect(sent.groups[0].steps[1].http.url).toBe('{{next}}/y?key={{host}}');
    expect(Object.keys(cfg)).not.toContain('planVars');
    expect(cfg.outPath).toMatch(/^\/tmp\/brevane-load-test-plan-\d+\.html$/);
  });

  it('waits for the end, answers the run, files it in the run history, and masks step credentials', async () => {
    const lt = await ok<View>('create_load_test', { parentId: 'c1', url: 'http://127.0.0.1:4010/', mode: 'plan' });
    fx.state.allowDeletes = true;
    const data = fx.state.items.get(lt.id)!.data as { plan: { groups: { steps: { http: Record<string, unknown> }[] }[] } };
    data.plan.groups[0].steps[0].http.auth = { type: 'bearer', token: 'step-token-39ad77' };
    const answer = call('run_load_test', { loadTestId: lt.id });
    await vi.waitFor(() => expect(started().length).toBe(1));
    meter(runId(1), 'start');
    meter(runId(1), 'log', { line: 'sent Authorization: Bearer step-token-39ad77' });
    const snapshot = { total: 40, success: 38, failed: 2, timeouts: 0, successRate: 0.95, bytes: 800, elapsedSeconds: 2, rps: 20, activeUsers: 1, inFlight: 0, stage: '', latency: { p50: 1, p99: 3 }, status: { '200': 38, '500': 2 }, series: [{ rps: 1 }], responses: [{ status: 500, count: 2, bytes: 10, binary: false, sample: 'token step-token-39ad77 rejected' }], responsesOther: 0 };
    meter(runId(1), 'summary', { snapshot, verdict: { summary: 'ok' }, report: '/tmp/r.html' });
    meter(runId(1), 'exit', { status: 'finished' });
    const out = await answer;
    expect(out.ok).toBe(true);
    const result = (out as { result: { structuredContent: Record<string, unknown> } }).result.structuredContent;
    expect(result).toMatchObject({ loadTestId: lt.id, mode: 'plan', timedOut: false, status: 'finished', totals: { total: 40, errorRate: 1 - 0.95, rps: 20 }, statusDistribution: { '200': 38, '500': 2 }, reportPath: '/tmp/r.html' });
    expect(JSON.stringify(result)).not.toContain('step-token-39ad77');
    await vi.waitFor(() => expect(savedRuns.length).toBe(1));
    expect(savedRuns[0]).toMatchObject({ kind: 'load', targetNodeId: lt.id, workspaceId: 'w1', environmentId: 'e1', status: 'finished', reportPath: '/tmp/r.html' });
    expect(savedRuns[0].config).not.toContain('step-token-39ad77');

    // Read back live while the session has it, from the history otherwise.
    expect(await ok('get_load_test_result', { loadTestId: lt.id })).toMatchObject({ source: 'live', runId: runId(1), status: 'finished' });
    useLoadTestRunsStore.setState({ runsById: {} });
    const history = await ok<Record<string, unknown>>('get_load_test_result', { loadTestId: lt.id });
    expect(history).toMatchObject({ source: 'history', testRunId: 'tr-1', status: 'finished', totals: { total: 40 } });
    expect(Object.keys(history)).not.toContain('recentLogs');
    const never = await simple('http://127.0.0.1:4010/never');
    expect(await ok('get_load_test_result', { loadTestId: never.id })).toEqual({ loadTestId: never.id, source: 'none', message: 'This load test has no runs yet. Use run_load_test.' });
  });

  it('gives up waiting before the endpoint does, by default and for longer waits, and stops a run', async () => {
    const lt = await simple('http://127.0.0.1:4010/');
    vi.useFakeTimers();
    // The answer comes once the wait has passed, and not before.
    const waited = async (args: Record<string, unknown>) => {
      const t0 = Date.now();
      const before = started().length;
      const answer = call('run_load_test', { loadTestId: lt.id, ...args });
      await vi.waitFor(() => expect(started().length).toBe(before + 1));
      let settled = false;
      void answer.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS - (Date.now() - t0) - 50);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(100);
      expect(settled).toBe(true);
      return ((await answer) as { ok: true; result: { structuredContent: Record<string, unknown> } }).result.structuredContent;
    };
    expect(LONGEST_WAIT_MS).toBeLessThan(600_000);
    expect(await waited({})).toMatchObject({ timedOut: true, note: 'Still running. Poll get_load_test_result or call stop_load_test.', status: 'starting' });
    vi.useRealTimers();
    expect(await ok('stop_load_test', { loadTestId: lt.id })).toMatchObject({ loadTestId: lt.id, stopped: true, status: 'stopped' });
    expect(fx.calls('stop_load_test')).toEqual([{ runId: runId(1) }]);
    expect(await fails('stop_load_test', { loadTestId: lt.id })).toBe(`Load test ${lt.id} is not running.`);
    vi.useFakeTimers();
    expect(await waited({ timeoutMs: 3_000_000 })).toMatchObject({ timedOut: true, runId: runId(2) });
  });
});
