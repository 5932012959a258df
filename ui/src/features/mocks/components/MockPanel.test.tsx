import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import type { Mock, MockRuntimeStatus, MockScenario } from '../api';
import { handleMockEvent, useMockRuntimeStore, type MockLogEntry } from '../useMockRuntimeStore';
import { defaultTunnelStatus } from '@/features/tunnels';
import { useAppAuthStore } from '@/features/accounts';
import { useMockStore } from '../useMockStore';
import { MockPanel } from './MockPanel';

const mock: Mock = {
  id: 'm1',
  workspaceId: 'w1',
  name: 'Orders',
  description: '',
  sourceCollectionId: null,
  preferredPort: 4500,
  defaultScenarioId: null,
  config: '{}',
  sortOrder: 0,
  createdAt: 1,
  updatedAt: 1,
};
const tab = { id: 'tab-mock', kind: 'mock', name: 'Orders', meta: { mockId: 'm1' } } as unknown as TabPanelProps['tab'];

// The desktop answers as for a mock that runs as `runtime`, without scenarios.
function desktop(runtime: MockRuntimeStatus) {
  vi.mocked(invoke).mockImplementation(((cmd: string) => {
    if (cmd === 'get_mock_runtime') return Promise.resolve(runtime);
    if (cmd === 'load_mock_scenarios' || cmd === 'get_mock_state') return Promise.resolve([]);
    return Promise.resolve(null);
  }) as typeof invoke);
  useMockRuntimeStore.setState({ runtimeByMockId: { m1: runtime } });
}
const STOPPED: MockRuntimeStatus = { status: 'stopped', port: null, requestedPort: null, message: null };
const RUNNING: MockRuntimeStatus = { status: 'running', port: 4501, requestedPort: 4501, message: null };
const scenario = (id: string, sortOrder: number): MockScenario => ({
  id,
  mockId: 'm1',
  workspaceId: 'w1',
  name: id,
  script: `// ${id}`,
  examples: '[]',
  sortOrder,
  createdAt: 1,
  updatedAt: 1,
});
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd).map((c) => c[1] as Record<string, unknown>);
const stored = () => useMockStore.getState().getMock('m1')!;

// The panel on its tab, with the scenarios given already in the store.
function panel(runtime: MockRuntimeStatus, scenarios: MockScenario[] = []) {
  desktop(runtime);
  useMockStore.setState({ scenariosByMockId: { m1: scenarios } });
  useRequestTabsStore.setState({ tabs: [{ ...tab }] as never, activeTabId: tab.id });
  render(<MockPanel tab={tab} updateTab={() => {}} />);
  return userEvent.setup();
}

beforeEach(() => {
  vi.mocked(invoke).mockReset();
  useMockStore.setState({ mocks: [mock], scenariosByMockId: { m1: [] } });
  useMockRuntimeStore.getState().reset();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
});
afterEach(cleanup);

describe('the Mock Server panel', () => {
  it('marks a mock that had to take another port, and opens a request against it', async () => {
    desktop({ status: 'running', port: 4501, requestedPort: 4500, message: null });
    render(<MockPanel tab={tab} updateTab={() => {}} />);
    const user = userEvent.setup();

    await user.hover(screen.getByText('(fallback port)'));
    expect((await screen.findByRole('tooltip')).textContent).toBe('Port 4500 was busy');

    await user.click(screen.getByRole('button', { name: 'Open a request against this mock' }));
    const opened = useRequestTabsStore.getState().tabs;
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatchObject({ kind: 'http', name: 'Orders request', url: 'http://localhost:4501' });
    expect(useRequestTabsStore.getState().activeTabId).toBe(opened[0].id);
  });

  it('shows no marker on the port it asked for, and no request button while stopped', async () => {
    desktop({ status: 'running', port: 4500, requestedPort: 4500, message: null });
    const { unmount } = render(<MockPanel tab={tab} updateTab={() => {}} />);
    expect(await screen.findByTestId('mock-url')).toBeTruthy();
    expect(screen.queryByText('(fallback port)')).toBeNull();
    unmount();

    desktop({ status: 'stopped', port: null, requestedPort: null, message: null });
    render(<MockPanel tab={tab} updateTab={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Open a request against this mock' })).toBeNull();
  });

  it('says how to begin when the mock has no scenarios, and what the environment is for', async () => {
    desktop({ status: 'stopped', port: null, requestedPort: null, message: null });
    render(<MockPanel tab={tab} updateTab={() => {}} />);
    expect(screen.getByText('No scenarios yet — add one to get started.')).toBeTruthy();

    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    expect(screen.getByText('Resolved into brevane.variables on next start')).toBeTruthy();
    await user.click(screen.getByRole('combobox', { name: 'Environment' }));
    const options = within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.textContent);
    expect(options.slice(0, 2)).toEqual(['(none)', 'Active environment']);
  });
  it('offers "Share" again, not "Stop sharing", once a share has failed', async () => {
    desktop({ status: 'running', port: 4500, requestedPort: 4500, message: null });
    const shareIn = (status: 'online' | 'error') =>
      useMockRuntimeStore.setState({ shareByMockId: { m1: { ...defaultTunnelStatus(), status, publicUrl: 'http://abc.share.localhost/', message: null } } });
    shareIn('online');
    render(<MockPanel tab={tab} updateTab={() => {}} />);
    expect(await screen.findByRole('button', { name: 'Stop sharing' })).toBeTruthy();
    act(() => shareIn('error'));
    expect(screen.queryByRole('button', { name: 'Stop sharing' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Share' })).toBeTruthy();
  });

  it('keeps an expanded log row open while new requests arrive above it', async () => {
    desktop({ status: 'running', port: 4500, requestedPort: 4500, message: null });
    const entry = (path: string): MockLogEntry => ({
      timestamp: '2026-01-01T00:00:00Z',
      method: 'GET',
      path,
      status: 200,
      durationMs: 1,
      requestHeaders: { 'x-which': path },
    });
    render(<MockPanel tab={tab} updateTab={() => {}} />);
    act(() => handleMockEvent({ mockId: 'm1', ev: 'log', payload: { entry: entry('/first') } }));
    const user = userEvent.setup();
    await user.click(await screen.findByText('/first'));
    expect(screen.getByText(/x-which.*\/first/)).toBeTruthy();
    // Same timestamp, new rows on top: the open row is still the one clicked.
    act(() => handleMockEvent({ mockId: 'm1', ev: 'logs', payload: { entries: [entry('/second'), entry('/third')], dropped: 0 } }));
    expect(screen.getAllByTestId('mock-log-row')).toHaveLength(3);
    expect(screen.getByText(/x-which.*\/first/)).toBeTruthy();
    expect(screen.queryByText(/x-which.*\/(second|third)/)).toBeNull();
  });

  it('shows the local URL without its scheme and copies it whole', async () => {
    const user = panel(RUNNING);
    expect(screen.getByTestId('mock-url').textContent).toBe('localhost:4501');
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await user.click(screen.getByRole('button', { name: 'Copy URL' }));
    expect(writeText).toHaveBeenCalledWith('http://localhost:4501');
    await waitFor(() => expect(screen.getByRole('tooltip').textContent).toBe('Copied'));
  });

  // The name is kept on blur (Enter blurs), and the mock's tab takes it.
  it.each([
    ['a new name', 'Payments', 'Payments'],
    ['an empty name', '   ', 'New Mock'],
    ['the same name with spaces', ' Orders ', 'Orders'],
  ])('names the mock and its tab from %s', async (_, typed, want) => {
    const user = panel(STOPPED);
    const field = screen.getByRole<HTMLInputElement>('textbox', { name: 'Mock name' });
    await user.clear(field);
    await user.type(field, `${typed}{Enter}`);
    expect(document.activeElement).not.toBe(field);
    expect(field.value).toBe(want);
    expect(stored().name).toBe(want);
    expect(useRequestTabsStore.getState().tabs[0].name).toBe(want);
  });

  it('follows a rename made elsewhere in its name field', async () => {
    panel(STOPPED);
    useMockStore.getState().updateMock('m1', { name: 'Renamed in the sidebar' });
    await waitFor(() => expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Mock name' }).value).toBe('Renamed in the sidebar'));
  });

  // A double click on a scenario edits its name: Enter keeps a non-empty name, Escape drops the edit.
  it.each([
    ['a new name', 'checkout{Enter}', 'checkout'],
    ['an empty name', '  {Enter}', 's1'],
    ['Escape', 'checkout{Escape}', 's1'],
  ])('renames a scenario in place with %s', async (_, typed, want) => {
    const user = panel(STOPPED, [scenario('s1', 0), scenario('s2', 1)]);
    await user.dblClick(screen.getByRole('button', { name: 's1' }));
    const field = screen.getByRole<HTMLInputElement>('textbox', { name: 'Scenario name' });
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 2]);
    expect(screen.queryByRole('button', { name: 'Delete scenario s1' })).toBeNull();
    await user.clear(field);
    await user.type(field, typed);
    expect(useMockStore.getState().getScenarios('m1').map((s) => s.name)).toEqual([want, 's2']);
    expect(screen.getByRole('button', { name: want })).toBeTruthy();
    expect(calls('save_mock_scenario').length).toBe(want === 's1' ? 0 : 1);
  });

  it('sets the default scenario for the next start without pushing it to the running mock', async () => {
    const user = panel(RUNNING, [scenario('s1', 0), scenario('s2', 1)]);
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    const choice = screen.getByRole('combobox', { name: 'Default scenario' });
    expect(choice.textContent).toBe('(first scenario)');
    await user.click(choice);
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.textContent)).toEqual(['(first scenario)', 's1', 's2']);
    await user.click(screen.getByRole('option', { name: 's2' }));
    expect(stored().defaultScenarioId).toBe('s2');
    await user.click(screen.getByRole('combobox', { name: 'Default scenario' }));
    await user.click(screen.getByRole('option', { name: '(first scenario)' }));
    expect(stored().defaultScenarioId).toBeNull();
    expect(calls('set_mock_config')).toEqual([]);
    expect(calls('reload_mock')).toEqual([]);
  });

  // The port is read on blur as a base-10 integer; what is not a positive one puts the stored port back.
  it.each([
    ['4501abc', '4501', 4501],
    ['0', '4500', 4500],
    ['-3', '4500', 4500],
    ['abc', '4500', 4500],
  ])('reads the preferred port %j as %j', async (typed, shown, kept) => {
    const user = panel(STOPPED);
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    expect(screen.getByText('Takes effect on next start/restart')).toBeTruthy();
    const field = screen.getByRole<HTMLInputElement>('textbox', { name: 'Preferred port' });
    await user.clear(field);
    await user.type(field, typed);
    await user.tab();
    expect(field.value).toBe(shown);
    expect(stored().preferredPort).toBe(kept);
  });

  it('names the response modes and the slow delay as the screen calls them', async () => {
    const user = panel(STOPPED);
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    expect(screen.getByRole('combobox', { name: 'Response mode' }).textContent).toBe('Default (first match)');
    await user.type(screen.getByRole('spinbutton', { name: 'Slow ms' }), '250');
    expect(JSON.parse(stored().config)).toEqual({ chaos: { slowMs: 250 } });
  });

  it('clears all state from the State tab, which says when there is none', async () => {
    const user = panel(STOPPED);
    await user.click(screen.getByRole('tab', { name: 'State (0)' }));
    expect(screen.getByText('No state yet.')).toBeTruthy();
    const clear = screen.getByRole('button', { name: 'Clear state' });
    await user.hover(clear);
    expect((await screen.findByRole('tooltip')).textContent).toBe('Clear all state');
    await user.click(clear);
    await waitFor(() => expect(calls('clear_mock_state')).toEqual([{ id: 'm1' }]));
  });

  // Which header controls a runtime and share state offer. `absent` lists the buttons that must not show.
  const STARTING: MockRuntimeStatus = { status: 'starting', port: null, requestedPort: 4500, message: null };
  const CRASHED: MockRuntimeStatus = { status: 'crashed', port: null, requestedPort: null, message: 'exited with code 1' };
  const URL = 'https://abc.share.localhost/';
  it.each([
    ['stopped', STOPPED, null, { Start: true, Share: false }, ['Stop', 'Restart', 'Stop sharing'], 'Stopped'],
    ['starting', STARTING, null, { Start: false, Share: false }, ['Stop', 'Restart', 'Stop sharing'], 'Starting…'],
    ['crashed', CRASHED, null, { Start: true, Share: false }, ['Stop', 'Restart', 'Stop sharing'], 'Crashed'],
    ['running', RUNNING, null, { Stop: true, Restart: true, Share: true }, ['Start', 'Stop sharing'], 'Running'],
    ['running, share connecting', RUNNING, 'connecting', { Stop: true, 'Connecting…': false }, ['Share', 'Stop sharing'], 'Running'],
    ['running, share reconnecting', RUNNING, 'reconnecting', { Stop: true, 'Reconnecting…': false }, ['Share', 'Stop sharing', URL], 'Running'],
    ['running, share online', RUNNING, 'online', { Stop: true, 'Stop sharing': true, [URL]: true }, ['Share', 'Start'], 'Running'],
    ['running, share failed', RUNNING, 'error', { Stop: true, Share: true }, ['Stop sharing'], 'Running'],
  ] as const)('offers the controls of a mock %s', async (_, runtime, share, enabled, absent, label) => {
    if (share) useMockRuntimeStore.setState({ shareByMockId: { m1: { ...defaultTunnelStatus(), status: share, publicUrl: URL, message: null } } });
    panel(runtime);
    expect(screen.getByTestId('mock-status').textContent).toBe(label);
    const header = screen.getByTestId('mock-panel').firstElementChild as HTMLElement;
    for (const [name, on] of Object.entries(enabled))
      expect([name, within(header).getByRole<HTMLButtonElement>('button', { name }).disabled]).toEqual([name, !on]);
    for (const name of absent) expect([name, within(header).queryByRole('button', { name })]).toEqual([name, null]);
  });

  it('says why a stopped mock cannot be shared, and opens the share dialog once it runs', async () => {
    let user = panel(STOPPED);
    await user.hover(screen.getByRole('button', { name: 'Share' }).parentElement!);
    expect((await screen.findByRole('tooltip')).textContent).toBe('Start the mock first');
    cleanup();
    user = panel(RUNNING);
    await user.hover(screen.getByRole('button', { name: 'Share' }));
    expect((await screen.findByRole('tooltip')).textContent).toBe('Publish this mock at a public URL');
    await user.click(screen.getByRole('button', { name: 'Share' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share this mock publicly' });
    expect(within(dialog).getByRole('textbox', { name: 'Subdomain (optional)' }).getAttribute('placeholder')).toBe('e.g. my-mock');
    expect(within(dialog).getByText('Leave empty to get a randomly-generated subdomain.')).toBeTruthy();
  });

  it('sets the rate limit from its two fields, the burst only under a rate', async () => {
    const user = panel(RUNNING);
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    const row = within(screen.getByRole('group', { name: 'Rate limit' }));
    const rps = row.getByRole<HTMLInputElement>('spinbutton', { name: 'Requests/sec' });
    const burst = row.getByRole<HTMLInputElement>('spinbutton', { name: 'Burst' });
    const config = () => JSON.parse(stored().config);
    expect(burst.disabled).toBe(true);
    await user.type(rps, '5');
    expect(burst.disabled).toBe(false);
    await user.type(burst, '20');
    expect(config()).toEqual({ rateLimit: { rps: 5, burst: 20 } });
    // A new rate keeps the burst; a burst of 0 goes alone; an empty rate takes the whole limit.
    await user.type(rps, '0');
    expect(config()).toEqual({ rateLimit: { rps: 50, burst: 20 } });
    await user.clear(burst);
    await user.type(burst, '0');
    expect(config()).toEqual({ rateLimit: { rps: 50 } });
    await user.type(burst, '{Backspace}3');
    await user.clear(rps);
    expect(config()).toEqual({});
    expect([burst.disabled, burst.value]).toEqual([true, '']);
    // The running mock is sent every one of these changes as it stands.
    const pushed = calls('set_mock_config');
    expect(pushed.length).toBeGreaterThan(0);
    expect(pushed.at(-1)).toEqual({ id: 'm1', config: '{}' });
  });

  it('heads the configuration rows and bounds the rates between 0 and 1', async () => {
    const user = panel(STOPPED);
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    const rows = {
      Network: ['Delay (ms)', 'Jitter (ms)'],
      Faults: ['Error rate (0–1)', 'Error status', 'Drop rate (0–1)', 'Slow rate (0–1)', 'Slow ms'],
      'Rate limit': ['Requests/sec', 'Burst'],
      Proxy: ['Passthrough unmatched', 'Target base URL'],
    };
    for (const [heading, names] of Object.entries(rows)) {
      const group = screen.getByRole('group', { name: heading });
      const named = [...group.querySelectorAll('input')].map((i) => (i.labels?.[0]?.textContent ?? '').replace(/\u2009\*$/, ''));
      expect([heading, named]).toEqual([heading, names]);
    }
    for (const name of ['Error rate (0–1)', 'Drop rate (0–1)', 'Slow rate (0–1)']) {
      const f = screen.getByRole('spinbutton', { name });
      expect([name, f.getAttribute('step'), f.getAttribute('min'), f.getAttribute('max')]).toEqual([name, '0.05', '0', '1']);
    }
    // Not refused: a rate the runner cannot use is still stored as typed.
    await user.type(screen.getByRole('spinbutton', { name: 'Error rate (0–1)' }), '2');
    expect(JSON.parse(stored().config)).toEqual({ errorRate: 2 });
  });

  it('turns CORS and the passthrough proxy on and off with switches', async () => {
    useMockStore.getState().updateMock('m1', { config: JSON.stringify({ proxy: { target: 'http://127.0.0.1:9' } }) });
    const user = panel(STOPPED);
    await user.click(screen.getByRole('button', { name: 'Configure' }));
    const config = () => JSON.parse(stored().config);
    const target = screen.getByRole<HTMLInputElement>('textbox', { name: 'Target base URL' });
    expect(target.disabled).toBe(true);
    await user.click(screen.getByRole('switch', { name: 'CORS' }));
    await user.click(screen.getByRole('switch', { name: 'Passthrough unmatched' }));
    expect(config()).toEqual({ cors: true, proxy: { target: 'http://127.0.0.1:9', enabled: true, passthroughUnmatched: true } });
    expect(target.disabled).toBe(false);
    await user.clear(target);
    expect(config().proxy).toEqual({ enabled: true, passthroughUnmatched: true });
    await user.type(target, 'http://127.0.0.1:8');
    await user.click(screen.getByRole('switch', { name: 'Passthrough unmatched' }));
    await user.click(screen.getByRole('switch', { name: 'CORS' }));
    expect(config()).toEqual({ cors: false, proxy: { target: 'http://127.0.0.1:8', enabled: false, passthroughUnmatched: false } });
    expect(target.disabled).toBe(true);
  });

  it('selects the first remaining scenario when the selected one is deleted, not the default', async () => {
    useMockStore.getState().updateMock('m1', { defaultScenarioId: 's3' });
    const user = panel(STOPPED, [scenario('s1', 0), scenario('s2', 1), scenario('s3', 2)]);
    const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);
    expect(pressed()).toEqual(['s3']);
    await user.click(screen.getByRole('button', { name: 's2' }));
    await user.click(screen.getByRole('button', { name: 'Delete scenario s2' }));
    expect(pressed()).toEqual(['s1']);
    expect(stored().defaultScenarioId).toBe('s3');
    // Deleting the default clears it; the selection stays where it is.
    await user.click(screen.getByRole('button', { name: 'Delete scenario s3' }));
    expect([stored().defaultScenarioId, pressed()]).toEqual([null, ['s1']]);
    expect(screen.queryByRole('button', { name: 'Delete scenario s1' })).toBeNull();
  });

  it('shows each state value as compact JSON, the whole of it as tooltip', async () => {
    const rows = [
      { session: '', key: 'count', value: '1' },
      { session: 'abc', key: 'count', value: '"1"' },
      { session: 'abc', key: 'cart', value: '{ "items": [1, 2] }' },
    ];
    const user = panel(STOPPED);
    const answer = vi.mocked(invoke).getMockImplementation()!;
    vi.mocked(invoke).mockImplementation(((cmd: string, args?: unknown) => (cmd === 'get_mock_state' ? Promise.resolve(rows) : answer(cmd as never, args as never))) as typeof invoke);
    await act(() => useMockRuntimeStore.getState().loadState('m1'));
    await user.click(screen.getByRole('tab', { name: 'State (3)' }));
    const shown = screen.getAllByTestId('mock-state-row');
    expect(shown.map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['(global)', 'count', '1'],
      ['abc', 'count', '"1"'],
      ['abc', 'cart', '{"items":[1,2]}'],
    ]);
    await user.hover(within(shown[2]).getByText('{"items":[1,2]}'));
    expect((await screen.findByRole('tooltip')).textContent).toBe('{"items":[1,2]}');
  });

  it('asks the desktop once for the runtime and state of the mock it opens, also when its scenarios arrive', async () => {
    desktop(STOPPED);
    const answer = vi.mocked(invoke).getMockImplementation()!;
    vi.mocked(invoke).mockImplementation(((cmd: string, args?: unknown) =>
      cmd === 'load_mock_scenarios' ? Promise.resolve([scenario('s1', 0)]) : answer(cmd as never, args as never)) as typeof invoke);
    useMockStore.setState({ scenariosByMockId: {} });
    render(<MockPanel tab={tab} updateTab={() => {}} />);
    expect(await screen.findByRole('button', { name: 's1' })).toBeTruthy();
    expect([calls('load_mock_scenarios'), calls('get_mock_runtime'), calls('get_mock_state')].map((c) => c.length)).toEqual([1, 1, 1]);
  });

  // A share that cannot start keeps its dialog open with the reason; none is asked of the desktop without an account.
  it.each([
    ['not signed in', false, 'Sign in to share a mock publicly.', 0],
    ['refused by the relay', true, 'subdomain taken', 1],
  ])('keeps the share dialog open with the error when %s', async (_, signedIn, error, asked) => {
    useAppAuthStore.setState({ accounts: signedIn ? ([{ id: 'acc', accessToken: 'tok' }] as never) : [], activeAccountId: signedIn ? 'acc' : null });
    const user = panel(RUNNING);
    const answer = vi.mocked(invoke).getMockImplementation()!;
    vi.mocked(invoke).mockImplementation(((cmd: string, args?: unknown) => (cmd === 'share_mock_start' ? Promise.reject(new Error(error)) : answer(cmd as never, args as never))) as typeof invoke);
    await user.click(screen.getByRole('button', { name: 'Share' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share this mock publicly' });
    await user.click(within(dialog).getByRole('button', { name: 'Share' }));
    expect(await within(dialog).findByText(error)).toBeTruthy();
    expect(within(dialog).queryByText('Leave empty to get a randomly-generated subdomain.')).toBeNull();
    expect(within(dialog).getByRole<HTMLButtonElement>('button', { name: 'Cancel' }).disabled).toBe(false);
    expect(calls('share_mock_start').length).toBe(asked);
    // Opened again, the dialog starts clean.
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await user.click(screen.getByRole('button', { name: 'Share' }));
    expect(await screen.findByText('Leave empty to get a randomly-generated subdomain.')).toBeTruthy();
  });

  it('holds the share dialog while the share connects, then closes it on the public URL', async () => {
    useAppAuthStore.setState({ accounts: [{ id: 'acc', accessToken: 'tok' }] as never, activeAccountId: 'acc' });
    const user = panel(RUNNING);
    const answer = vi.mocked(invoke).getMockImplementation()!;
    let online: (v: unknown) => void = () => {};
    vi.mocked(invoke).mockImplementation(((cmd: string, args?: unknown) =>
      cmd === 'share_mock_start' ? new Promise<unknown>((r) => (online = r)) : answer(cmd as never, args as never)) as typeof invoke);
    await user.click(screen.getByRole('button', { name: 'Share' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share this mock publicly' });
    await user.type(within(dialog).getByRole('textbox', { name: 'Subdomain (optional)' }), '  orders  ');
    await user.click(within(dialog).getByRole('button', { name: 'Share' }));
    const buttons = () => within(dialog).getAllByRole<HTMLButtonElement>('button').map((b) => [b.getAttribute('aria-label') ?? b.textContent, b.disabled]);
    await waitFor(() => expect(buttons()).toEqual([['Close dialog', true], ['Cancel', true], ['Connecting…', true]]));
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog', { name: 'Share this mock publicly' })).toBeTruthy();
    expect(calls('share_mock_start')).toEqual([{ mockId: 'm1', subdomain: 'orders', accessToken: 'tok', localPort: 4501 }]);
    await act(async () => online({ ...defaultTunnelStatus(), status: 'online', publicUrl: 'https://orders.share.localhost/' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByTestId('mock-share-url').textContent).toBe('orders.share.localhost/');
    expect(screen.getByRole('button', { name: 'Stop sharing' })).toBeTruthy();
  });
});
