import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import type { Mock, MockRuntimeStatus } from '../api';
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
    expect(opened[0]).toMatchObject({ kind: 'http', name: 'Orders request', url: 'http://127.0.0.1:4501' });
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
});
