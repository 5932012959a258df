import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeProgram } from '@/testing/seed';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import * as tabs from '@/stores/requestTabs/useRequestTabsStore';
import * as mirror from './tabsMirror';
import { KEPT_STORAGE_SETTING, startPageStorage } from '@/platform/pageStorage';

const fresh = async () => ({ ...tabs, ...mirror });
let stopMirror: (() => void) | null = null;
const startMirror = () => (stopMirror = mirror.startTabsSettingsMirror());

beforeAll(() => registerBuiltinTabKinds());
beforeEach(() => {
  // The fake clock first: the reset below sets the stores' write timer, which
  // on the real clock would still be pending when the case runs.
  vi.useFakeTimers();
  localStorage.clear();
  tabs.useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
});

afterEach(() => {
  stopMirror?.();
  stopMirror = null;
  vi.useRealTimers();
  delete window.__BREVANE__;
});

describe('the tabs settings mirror', () => {
  it('copies the stored text 2 s after the last change, under the store\'s key, and a failed write waits for the next change', async () => {
    let fail = true;
    const p = fakeProgram({
      set_settings: () => {
        if (fail) throw new Error('disk full');
        return null;
      },
    });
    const { useRequestTabsStore, bindRequestTabsToAccount, MIRROR_DELAY_MS, tabsKeyFor } = await fresh();
    bindRequestTabsToAccount('alice');
    startMirror();
    const s = () => useRequestTabsStore.getState();
    const id = s().openTab({ name: 'One' });
    vi.advanceTimersByTime(MIRROR_DELAY_MS - 1);
    s().updateTab(id, { url: 'a' });
    vi.advanceTimersByTime(MIRROR_DELAY_MS - 1);
    expect(p.calls('set_settings')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await vi.runAllTimersAsync();
    expect(p.calls('set_settings')).toEqual([{ key: tabsKeyFor('alice'), value: localStorage.getItem(tabsKeyFor('alice')) }]);

    fail = false;
    await vi.advanceTimersByTimeAsync(10 * MIRROR_DELAY_MS);
    expect(p.calls('set_settings')).toHaveLength(1);
    s().updateTab(id, { url: 'b' });
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS);
    expect(p.calls('set_settings')).toHaveLength(2);
    expect(JSON.parse(p.calls('set_settings')[1]!.value as string).state.tabs[0].url).toBe('b');
  });

  it('writes everything at close at once, stale marks included, without waiting for the timer', async () => {
    const p = fakeProgram();
    const { useRequestTabsStore, bindRequestTabsToAccount, flushTabsEverywhere, tabsKeyFor } = await fresh();
    bindRequestTabsToAccount('alice');
    startMirror();
    const id = useRequestTabsStore.getState().openTab({ name: 'Conflicted' });
    useRequestTabsStore.getState().markTabStale(id);
    await flushTabsEverywhere();
    const written = p.calls('set_settings');
    expect(written).toHaveLength(1);
    expect(written[0]!.key).toBe(tabsKeyFor('alice'));
    expect(JSON.parse(written[0]!.value as string).state.staleTabIds).toEqual({ [id]: true });
    // The pending timer was dropped: nothing more is written later.
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.calls('set_settings')).toHaveLength(1);
  });
});

describe('where the program keeps the page storage (the browser shell)', () => {
  it('copies nothing of its own: the tabs reach the database in the page storage alone, at close too', async () => {
    const p = fakeProgram();
    const keeper = await startPageStorage(window.__BREVANE__!);
    try {
      const { useRequestTabsStore, bindRequestTabsToAccount, flushTabsEverywhere, MIRROR_DELAY_MS, tabsKeyFor } = await fresh();
      const written = (key: string) => p.calls('set_settings').filter((c) => c?.key === key);
      const keptTabs = () => JSON.parse(JSON.parse(written(KEPT_STORAGE_SETTING).at(-1)!.value as string).items[tabsKeyFor('alice')]).state.tabs;

      bindRequestTabsToAccount('alice');
      startMirror();
      const s = () => useRequestTabsStore.getState();
      const id = s().openTab({ name: 'Kept' });
      await vi.advanceTimersByTimeAsync(10 * MIRROR_DELAY_MS);
      expect(keptTabs().map((t: { name: string }) => t.name)).toEqual(['Kept']);

      s().updateTab(id, { name: 'Renamed' });
      await flushTabsEverywhere();
      expect(keptTabs().map((t: { name: string }) => t.name)).toEqual(['Renamed']);
      expect(written(tabsKeyFor('alice'))).toEqual([]);
    } finally {
      keeper.stop();
      delete (window as { localStorage?: Storage }).localStorage;
    }
  });
});
