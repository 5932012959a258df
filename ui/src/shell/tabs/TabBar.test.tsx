import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import type { BrevaneBridge } from '@/platform/bridge';
import {
  installCollectionHooks,
  startCollectionAutosave,
  startTabAutosave,
  useCollectionStore,
  type CollectionNode,
  type Item,
} from '@/features/collections';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { TabBar } from './TabBar';

// A request tab whose autosave fails: the chip says it is not saved and why,
// the save is tried again with growing pauses instead of every second, and a
// save that goes through (or closing the tab) takes the mark away.

function failingItemStore() {
  const items = new Map<string, Item>();
  let failing = true;
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'get_item') return items.get(args.id as string) ?? null;
    if (cmd === 'save_item') {
      if (failing) throw 'database or disk is full';
      const a = args.args as Item;
      items.set(a.id, a);
      return null;
    }
    if (cmd === 'get_settings' || cmd === 'set_settings') return null;
    throw new Error(`unexpected ${cmd}`);
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return {
    items,
    heal: () => (failing = false),
    saves: () => invoke.mock.calls.filter((c) => c[0] === 'save_item').length,
  };
}

const folder: CollectionNode = { id: 'f', parentId: null, workspaceId: 'w', name: 'F', sortOrder: 0, type: 'folder' };
const request: CollectionNode = { id: 'r', parentId: 'f', workspaceId: 'w', name: 'Orders', sortOrder: 0, type: 'request', method: 'GET', tabKind: 'http' };
const tabs = () => useRequestTabsStore.getState();
const later = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function openEditedTab(): string {
  const id = tabs().openTab({ kind: 'http', name: 'Orders', collectionId: 'r', method: 'GET', url: 'http://127.0.0.1/orders' });
  tabs().updateTab(id, { url: 'http://127.0.0.1/orders?page=2' });
  // The application root keeps the bar's order in step with the open tabs.
  useUiStore.getState().syncTabBarOrder([id]);
  return id;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  registerBuiltinTabKinds();
  installCollectionHooks();
  startTabAutosave();
  useWorkspaceStore.setState({ activeWorkspaceId: 'w' });
  useCollectionStore.getState().loadNodes([folder, request]);
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  useUiStore.setState({ activeView: 'request', selectedCollectionNodeId: null, tabBarOrder: [] });
});
afterEach(() => {
  cleanup();
  act(() => useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {} }));
  vi.useRealTimers();
  delete window.__BREVANE__;
});

describe('a tab whose autosave fails', () => {
  it('is marked "Not saved" with the error, is retried with growing pauses, and loses the mark once a save goes through', async () => {
    const store = failingItemStore();
    render(<TabBar />);
    act(() => void openEditedTab());
    await later(600);
    expect(store.saves()).toBe(1);
    expect(screen.getByLabelText('Not saved: database or disk is full')).toBeTruthy();
    expect(screen.getByLabelText('Unsaved changes')).toBeTruthy();

    await later(1000);
    expect(store.saves()).toBe(2);
    await later(1999);
    expect(store.saves()).toBe(2); // the second pause is longer than the first
    await later(1);
    expect(store.saves()).toBe(3);
    await later(60_000);
    // 4 s, 8 s, 16 s, 30 s: the pause stops growing at half a minute.
    expect(store.saves()).toBe(7);

    store.heal();
    await later(30_000);
    expect(store.saves()).toBe(8);
    expect(screen.queryByLabelText(/^Not saved/)).toBeNull();
    expect(screen.queryByLabelText('Unsaved changes')).toBeNull();
    expect(store.items.get('r')?.data).toMatchObject({ url: 'http://127.0.0.1/orders?page=2' });
  });

  it('starts the pauses over after a new edit, and stops trying once the tab is closed', async () => {
    const store = failingItemStore();
    render(<TabBar />);
    let id = '';
    act(() => void (id = openEditedTab()));
    await later(600 + 1000 + 2000);
    expect(store.saves()).toBe(3);
    act(() => tabs().updateTab(id, { url: 'http://127.0.0.1/orders?page=3' }));
    // The edit is saved 600 ms later, and its failure is tried again after one second, not four.
    await later(600);
    expect(store.saves()).toBe(4);
    await later(1000);
    expect(store.saves()).toBe(5);
    expect(screen.getByLabelText('Not saved: database or disk is full')).toBeTruthy();

    act(() => tabs().removeTab(id));
    await later(120_000);
    expect(store.saves()).toBe(5);
    expect(screen.queryByLabelText(/^Not saved/)).toBeNull();
  });
});

describe('a folder entry whose node fails to save', () => {
  it('is marked "Not saved" like a tab, until the node autosave gets through', async () => {
    const store = failingItemStore();
    startCollectionAutosave();
    render(<TabBar />);
    act(() => {
      useUiStore.getState().openCollectionTab('f');
      useCollectionStore.getState().updateNode('f', { name: 'Billing' });
    });
    await later(600);
    expect(screen.getByRole('tab', { name: /Billing/ })).toBeTruthy();
    expect(screen.getByLabelText('Not saved: database or disk is full')).toBeTruthy();
    store.heal();
    await later(1000);
    expect(store.items.get('f')?.name).toBe('Billing');
    expect(screen.queryByLabelText(/^Not saved/)).toBeNull();
  });
});
