import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { bindRequestTabsToAccount, tabsKeyFor, useRequestTabsStore } from './requestTabs/useRequestTabsStore';
import { bindUiStoreToAccount, useUiStore } from './useUiStore';
import { flushStoredWrites, readStored, removeKey, STORED_WRITE_DELAY_MS, STORED_WRITE_IDLE_WAIT_MS, STORED_WRITE_MAX_WAIT_MS } from './persisted';

const raw = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');
const tabs = () => useRequestTabsStore.getState();

beforeAll(() => registerBuiltinTabKinds());
beforeEach(() => {
  bindRequestTabsToAccount(null);
  bindUiStoreToAccount(null);
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  flushStoredWrites();
  localStorage.clear();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => flushStoredWrites());

describe('the stores’ writes to local storage', () => {
  it('land by themselves shortly after a burst of changes, as one write of the last state', async () => {
    const setItem = vi.spyOn(localStorage, 'setItem');
    const ids = [tabs().openTab({ name: 'A' }), tabs().openTab({ name: 'B' }), tabs().openTab({ name: 'C' })];
    for (const id of ids) tabs().setActiveTab(id);
    useUiStore.getState().setActiveSidebarModule('history');
    useUiStore.getState().setActiveSidebarModule('vault');
    // Nothing is written inside the changes themselves.
    expect(setItem).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(raw(tabsKeyFor(null))?.state.activeTabId).toBe(ids[2]), { timeout: STORED_WRITE_DELAY_MS * 8 });
    expect(raw(tabsKeyFor(null)).state.tabs.map((t: { name: string }) => t.name)).toEqual(['A', 'B', 'C']);
    await vi.waitFor(() => expect(raw('brevane-ui_local')?.state.activeSidebarModule).toBe('vault'));
    expect(setItem.mock.calls.filter(([k]) => k === tabsKeyFor(null))).toHaveLength(1);
    expect(setItem.mock.calls.filter(([k]) => k === 'brevane-ui_local')).toHaveLength(1);
  });

  it('still land while the changes never pause, at the latest a short while after the first', async () => {
    vi.useFakeTimers();
    try {
      const first = tabs().openTab({ name: 'First' });
      const ids = [first, tabs().openTab({ name: 'Second' })];
      // Switching every 100 ms: never the pause the write waits for.
      for (let t = 0; t < STORED_WRITE_MAX_WAIT_MS + 200; t += 100) {
        tabs().setActiveTab(ids[(t / 100) % 2]);
        await vi.advanceTimersByTimeAsync(100);
      }
      expect(raw(tabsKeyFor(null))?.state.tabs.map((t: { name: string }) => t.name)).toEqual(['First', 'Second']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('are written at once when the page goes away or is hidden, and a read of the key sees them', () => {
    const a = tabs().openTab({ name: 'Before reload' });
    window.dispatchEvent(new Event('pagehide'));
    expect(raw(tabsKeyFor(null)).state.activeTabId).toBe(a);

    useUiStore.getState().setActiveSidebarModule('history');
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
    delete (document as { visibilityState?: string }).visibilityState;
    expect(raw('brevane-ui_local').state.activeSidebarModule).toBe('history');

    const b = tabs().openTab({ name: 'Read back' });
    expect((readStored(tabsKeyFor(null))?.state as { activeTabId: string }).activeTabId).toBe(b);
  });

  it('go under the key the state belonged to when the store is bound to another account', () => {
    bindRequestTabsToAccount('alice');
    bindUiStoreToAccount('alice');
    tabs().openTab({ name: 'Alice’s' });
    useUiStore.getState().setActiveSidebarModule('history');
    bindRequestTabsToAccount('bob');
    bindUiStoreToAccount('bob');
    tabs().openTab({ name: 'Bob’s' });
    flushStoredWrites();
    expect(raw(tabsKeyFor('alice')).state.tabs.map((t: { name: string }) => t.name)).toEqual(['Alice’s']);
    expect(raw(tabsKeyFor('bob')).state.tabs.map((t: { name: string }) => t.name)).toEqual(['Bob’s']);
    expect(raw('brevane-ui_alice').state.activeSidebarModule).toBe('history');
  });

  it('never bring back a key removed while its write was pending (an account signed out with its data)', async () => {
    bindRequestTabsToAccount('gone');
    tabs().openTab({ name: 'Signed out' });
    removeKey(tabsKeyFor('gone'));
    await new Promise((r) => setTimeout(r, STORED_WRITE_DELAY_MS * 2));
    flushStoredWrites();
    expect(localStorage.getItem(tabsKeyFor('gone'))).toBeNull();
  });
});

describe('typing into a tab', () => {
  // The page's idle moments, handed out by the test: a due write waits for one.
  let idleCalls: { run: () => void; timeout?: number }[];
  beforeEach(() => {
    idleCalls = [];
    vi.stubGlobal('requestIdleCallback', (run: () => void, opts?: { timeout?: number }) => idleCalls.push({ run, timeout: opts?.timeout }));
    vi.stubGlobal('cancelIdleCallback', (handle: number) => {
      if (idleCalls[handle - 1]) idleCalls[handle - 1].run = () => {};
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  const typeUrl = async (id: string, text: string, everyMs: number) => {
    for (let i = 1; i <= text.length; i++) {
      tabs().updateTab(id, { url: text.slice(0, i) });
      await vi.advanceTimersByTimeAsync(everyMs);
    }
  };
  const storedUrl = () => raw(tabsKeyFor(null))?.state.tabs[0]?.url;

  it('writes once per burst, when the page is next idle, with the last key in it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      const id = tabs().openTab({ name: 'Typed' });
      flushStoredWrites();
      const setItem = vi.spyOn(localStorage, 'setItem');
      const timers = vi.spyOn(globalThis, 'setTimeout');
      const text = 'https://api.test/items';
      await typeUrl(id, text, 50);
      // A timer per pause's length of typing, not one per key, and nothing written while the keys come.
      expect(timers.mock.calls.length).toBeLessThanOrEqual(Math.ceil((text.length * 50) / STORED_WRITE_DELAY_MS) + 1);
      expect(setItem).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(STORED_WRITE_DELAY_MS);
      // Due, it waits for an idle moment, and a bounded while only.
      expect(setItem).not.toHaveBeenCalled();
      expect(idleCalls).toHaveLength(1);
      expect(idleCalls[0].timeout).toBeLessThanOrEqual(STORED_WRITE_IDLE_WAIT_MS);
      // A key typed while it waits goes along.
      tabs().updateTab(id, { url: 'https://api.test/items/1' });
      idleCalls[0].run();
      expect(setItem).toHaveBeenCalledTimes(1);
      expect(storedUrl()).toBe('https://api.test/items/1');
    } finally {
      vi.useRealTimers();
    }
  });
});
