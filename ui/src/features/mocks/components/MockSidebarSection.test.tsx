import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import type { Mock, MockRuntimeStatus, MockScenario } from '../api';
import { useMockRuntimeStore } from '../useMockRuntimeStore';
import { useMockStore } from '../useMockStore';
import { MockSidebarSection } from './MockSidebarSection';

const mock: Mock = {
  id: 'm1',
  workspaceId: 'w1',
  name: 'Orders',
  description: '',
  sourceCollectionId: null,
  preferredPort: 4500,
  defaultScenarioId: 's2',
  config: '{"environmentId":"active"}',
  sortOrder: 0,
  createdAt: 1,
  updatedAt: 1,
};
const scenario = (id: string, sortOrder: number): MockScenario => ({
  id,
  mockId: 'm1',
  workspaceId: 'w1',
  name: id,
  script: '',
  examples: '[]',
  sortOrder,
  createdAt: 1,
  updatedAt: 1,
});
const runtime = (status: MockRuntimeStatus['status'], port: number | null = null): MockRuntimeStatus => ({ status, port, requestedPort: port, message: null });
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd).map((c) => c[1] as Record<string, unknown>);

// The desktop holds two scenarios for the mock and answers every other command.
beforeEach(() => {
  vi.mocked(invoke).mockReset();
  vi.mocked(invoke).mockImplementation(((cmd: string) => {
    if (cmd === 'load_mock_scenarios') return Promise.resolve([scenario('s1', 0), scenario('s2', 1)]);
    if (cmd === 'get_mock_runtime') return Promise.resolve(runtime('stopped'));
    if (cmd === 'start_mock') return Promise.resolve(runtime('running', 4600));
    return Promise.resolve(null);
  }) as typeof invoke);
  useMockStore.setState({ mocks: [mock], scenariosByMockId: {} });
  useMockRuntimeStore.getState().reset();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
});
afterEach(cleanup);

async function menu(status: MockRuntimeStatus) {
  useMockRuntimeStore.setState({ runtimeByMockId: { m1: status } });
  render(<MockSidebarSection />);
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Mock actions' }));
  return { user, menu: screen.getByRole('menu') };
}

describe('the sidebar mock list', () => {
  it('names its heading and says how to begin when there are no mocks', () => {
    useMockStore.setState({ mocks: [] });
    render(<MockSidebarSection />);
    expect(screen.getByText('Mocks')).toBeTruthy();
    expect(screen.getByText('No mocks yet. Use the + above.')).toBeTruthy();
  });

  it.each([
    ['stopped', runtime('stopped'), 'Start', false],
    ['starting', runtime('starting'), 'Stop', false],
    ['running', runtime('running', 4600), 'Stop', true],
    ['crashed', runtime('crashed'), 'Start', false],
  ] as const)('offers, while %s, %s and the URL copy %s', async (_, status, first, copyable) => {
    const { menu: m } = await menu(status);
    const items = within(m).getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual([first, 'Copy URL', 'Rename', 'Duplicate', 'Delete']);
    expect(items[1].getAttribute('aria-disabled') === 'true').toBe(!copyable);
  });

  it('opens the mock in the request area over a collection overview, and a second click reuses its tab', async () => {
    useUiStore.getState().setActiveView('collection');
    render(<MockSidebarSection />);
    const user = userEvent.setup();
    await user.click(screen.getByText('Orders'));
    expect(useUiStore.getState().activeView).toBe('request');
    const [tab] = useRequestTabsStore.getState().tabs;
    expect(tab).toMatchObject({ kind: 'mock', name: 'Orders', meta: { mockId: 'm1' } });
    expect(useRequestTabsStore.getState().activeTabId).toBe(tab.id);
    useUiStore.getState().setActiveView('collection');
    await user.click(screen.getByText('Orders'));
    expect(useRequestTabsStore.getState().tabs).toHaveLength(1);
    expect(useUiStore.getState().activeView).toBe('request');
  });

  it('copies the local URL of a running mock', async () => {
    const { user, menu: m } = await menu(runtime('running', 4600));
    await user.click(within(m).getByRole('menuitem', { name: 'Copy URL' }));
    await waitFor(() => expect(calls('plugin:clipboard-manager|write_text')).toEqual([{ text: 'http://localhost:4600' }]));
  });

  it('starts without variables even when the configuration names an environment', async () => {
    const { user, menu: m } = await menu(runtime('stopped'));
    await user.click(within(m).getByRole('menuitem', { name: 'Start' }));
    await waitFor(() => expect(calls('start_mock')).toEqual([{ id: 'm1', variables: null }]));
  });

  it('renames the mock and its open tab from the menu', async () => {
    const tabId = useRequestTabsStore.getState().openTab({ kind: 'mock', name: 'Orders', meta: { mockId: 'm1' } });
    const { user, menu: m } = await menu(runtime('stopped'));
    await user.click(within(m).getByRole('menuitem', { name: 'Rename' }));
    const field = await screen.findByRole('textbox', { name: 'Mock name' });
    await user.clear(field);
    await user.type(field, 'Payments{Enter}');
    expect(useMockStore.getState().getMock('m1')?.name).toBe('Payments');
    expect(useRequestTabsStore.getState().tabs.find((t) => t.id === tabId)?.name).toBe('Payments');
    await waitFor(() => expect(calls('save_mock').map((a) => (a.args as Mock).name)).toEqual(['Payments']));
  });

  it('duplicates a mock whose scenarios are not loaded yet, opening no tab', async () => {
    const { user, menu: m } = await menu(runtime('stopped'));
    await user.click(within(m).getByRole('menuitem', { name: 'Duplicate' }));
    await screen.findByText('Orders copy');
    expect(calls('load_mock_scenarios')).toEqual([{ mockId: 'm1' }]);
    const copy = useMockStore.getState().mocks[1];
    expect(copy).toMatchObject({ name: 'Orders copy', sortOrder: 0, config: mock.config, preferredPort: 4500 });
    expect(copy.id).not.toBe('m1');
    await waitFor(() => expect(calls('save_mock_scenario')).toHaveLength(2));
    // The mock is stored before its scenarios, which belong to it, and its default is the copy of the source's.
    const order = vi.mocked(invoke).mock.calls.map((c) => c[0] as string).filter((c) => c === 'save_mock' || c === 'save_mock_scenario');
    expect(order).toEqual(['save_mock', 'save_mock_scenario', 'save_mock_scenario']);
    const copies = calls('save_mock_scenario').map((a) => a.args as MockScenario);
    expect(copies.map((s) => [s.name, s.mockId])).toEqual([
      ['s1', copy.id],
      ['s2', copy.id],
    ]);
    expect(copy.defaultScenarioId).toBe(copies[1].id);
    expect(useMockStore.getState().getScenarios('m1').map((s) => s.id)).toEqual(['s1', 's2']);
    expect(useRequestTabsStore.getState().tabs).toEqual([]);
  });
});
