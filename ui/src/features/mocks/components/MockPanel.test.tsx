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
});
