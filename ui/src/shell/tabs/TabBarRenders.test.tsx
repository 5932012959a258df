import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useUiStore } from '@/stores/useUiStore';
import { TabBar } from './TabBar';

// The tab bar draws again when what it shows of a tab changes (its name,
// method, unsaved mark), not for every edit of a tab's URL or body, which is
// what each key typed into the request editor is.

const tabs = () => useRequestTabsStore.getState();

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
