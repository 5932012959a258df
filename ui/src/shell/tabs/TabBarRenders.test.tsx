import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { installCollectionHooks, useCollectionStore, type CollectionNode } from '@/features/collections';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useUiStore } from '@/stores/useUiStore';
import { TabBar } from './TabBar';

// The tab bar draws again when what it shows of a tab changes (its name,
// method, unsaved mark), not for every edit of a tab's URL or body, which is
// what each key typed into the request editor is.

const tabs = () => useRequestTabsStore.getState();

// What a chip holds draws its name's tooltip: counted by title.
const tooltipDraws = vi.hoisted(() => new Map<string, number>());
vi.mock('@/components/tooltip/Tooltip', async (load) => {
  const real = await load<typeof import('@/components/tooltip/Tooltip')>();
  return {
    ...real,
    Tooltip: (props: Parameters<typeof real.Tooltip>[0]) => {
      const title = String(props.title);
      tooltipDraws.set(title, (tooltipDraws.get(title) ?? 0) + 1);
      return <real.Tooltip {...props} />;
    },
  };
});

beforeEach(() => {
  registerBuiltinTabKinds();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  useUiStore.setState({ activeView: 'request', selectedCollectionNodeId: null, tabBarOrder: [] });
});
afterEach(() => {
  cleanup();
  act(() => useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {} }));
});

describe('the tab bar while a tab is edited', () => {
  it('draws for the first edit (the unsaved mark) and a rename, not for the keys between', () => {
    let draws = 0;
    const id = tabs().openTab({ kind: 'http', name: 'Orders', method: 'GET', url: 'http://127.0.0.1/orders' });
    useUiStore.getState().syncTabBarOrder([id]);
    render(
      <Profiler id="bar" onRender={() => draws++}>
        <TabBar />
      </Profiler>,
    );
    expect(screen.getByRole('tab', { name: /Orders/ })).toBeTruthy();
    expect(screen.queryByLabelText('Unsaved changes')).toBeNull();

    draws = 0;
    act(() => tabs().updateTab(id, { url: 'http://127.0.0.1/orders?' }));
    expect(screen.getByLabelText('Unsaved changes')).toBeTruthy();
    const afterMark = draws;
    expect(afterMark).toBeGreaterThan(0);

    for (const ch of 'page=2') act(() => tabs().updateTab(id, { url: tabs().tabs[0].url + ch }));
    act(() => tabs().updateTab(id, { body: '{}', bodyType: 'raw' }));
    expect(draws).toBe(afterMark);

    act(() => tabs().updateTab(id, { name: 'Orders by page', method: 'POST' }));
    expect(draws).toBeGreaterThan(afterMark);
    expect(screen.getByRole('tab', { name: /Orders by page/ }).textContent).toContain('POST');

    // Back to the saved state: the mark goes, and the bar shows it.
    act(() => tabs().updateTab(id, { name: 'Orders', method: 'GET', url: 'http://127.0.0.1/orders', body: '', bodyType: 'none' }));
    expect(screen.queryByLabelText('Unsaved changes')).toBeNull();
  });
});

describe('the tab bar while a tab among many is edited', () => {
  // How often a key typed into the first tab reads the active tab's id, counted on the state it sets.
  function activeReadsOfKey(count: number): number {
    const ids = Array.from({ length: count }, (_, i) => tabs().openTab({ kind: 'http', name: `T${i}`, url: 'http://127.0.0.1/' }));
    useUiStore.getState().syncTabBarOrder(ids);
    act(() => tabs().updateTab(ids[0], { url: 'http://127.0.0.1/a' }));
    render(<TabBar />);
    let reads = 0;
    const state = tabs();
    const typed = { ...state.tabs[0], url: 'http://127.0.0.1/ab' };
    const next = new Proxy(
      { ...state, tabs: [typed, ...state.tabs.slice(1)] },
      {
        get(target, key, receiver) {
          if (key === 'activeTabId') reads++;
          return Reflect.get(target, key, receiver);
        },
      },
    );
    act(() => useRequestTabsStore.setState(next, true));
    cleanup();
    useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
    return reads;
  }

  it('asks no chip whether it is the active one', () => {
    expect(activeReadsOfKey(12)).toBe(activeReadsOfKey(3));
  });
});

describe('the tab bar while a folder entry is edited', () => {
  it('draws for the unsaved mark and a rename, not for each key typed into its variables', () => {
    installCollectionHooks();
    const folder: CollectionNode = { id: 'f', parentId: null, workspaceId: 'w', name: 'Shop', sortOrder: 0, type: 'folder', variables: [{ key: 'base', value: '' }] };
    const other: CollectionNode = { id: 'g', parentId: null, workspaceId: 'w', name: 'Other', sortOrder: 1, type: 'folder' };
    useCollectionStore.getState().loadNodes([folder, other]);
    useUiStore.setState({ activeView: 'collection', selectedCollectionNodeId: 'f', tabBarOrder: ['collection:f'] });
    let draws = 0;
    render(
      <Profiler id="bar" onRender={() => draws++}>
        <TabBar />
      </Profiler>,
    );
    expect(screen.getByRole('tab', { name: /Shop/ })).toBeTruthy();
    expect(screen.queryByLabelText('Unsaved changes')).toBeNull();
    const nodes = () => useCollectionStore.getState();
    const typeValue = (id: string, text: string) => {
      for (const ch of text) act(() => nodes().updateNode(id, { variables: [{ key: 'base', value: (nodes().getNode(id)?.variables?.[0]?.value ?? '') + ch }] }));
    };

    draws = 0;
    typeValue('f', 'h');
    expect(screen.getByLabelText('Unsaved changes')).toBeTruthy();
    const afterMark = draws;
    expect(afterMark).toBeGreaterThan(0);
    typeValue('f', 'ttp://127.0.0.1');
    expect(draws).toBe(afterMark);
    expect(nodes().getNode('f')?.variables?.[0]?.value).toBe('http://127.0.0.1');

    act(() => nodes().updateNode('f', { name: 'Shop API' }));
    expect(draws).toBeGreaterThan(afterMark);
    expect(screen.getByRole('tab', { name: /Shop API/ })).toBeTruthy();

    // Back to the saved state: the mark goes.
    act(() => nodes().updateNode('f', { name: 'Shop', variables: [{ key: 'base', value: '' }] }));
    expect(screen.queryByLabelText('Unsaved changes')).toBeNull();
  });
});

describe('the tab bar on a switch', () => {
  it('draws the frames of the two chips it changes, not what they hold, and marks the new one selected', () => {
    const ids = ['Orders', 'Users', 'Stock'].map((name) => tabs().openTab({ kind: 'http', name, method: 'GET', url: 'http://127.0.0.1/' }));
    useUiStore.getState().syncTabBarOrder(ids);
    act(() => tabs().setActiveTab(ids[0]));
    render(<TabBar />);
    tooltipDraws.clear();
    act(() => tabs().setActiveTab(ids[1]));
    expect(screen.getByRole('tab', { name: /Users/ }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tab', { name: /Orders/ }).getAttribute('aria-selected')).toBe('false');
    expect(Object.fromEntries(tooltipDraws)).toEqual({});
    // A rename still reaches what the chip holds.
    act(() => tabs().updateTab(ids[1], { name: 'Users by page' }));
    expect(screen.getByRole('tab', { name: /Users by page/ })).toBeTruthy();
    expect(tooltipDraws.get('Users by page')).toBeGreaterThan(0);
  });
});
