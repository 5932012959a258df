import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeProgram } from '@/testing/seed';

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__BREVANE__;
});

async function fresh() {
  vi.resetModules();
  (await import('@/stores/tabKinds/builtinKinds')).registerBuiltinTabKinds();
  const tabs = await import('@/stores/requestTabs/useRequestTabsStore');
  const mirror = await import('./tabsMirror');
  return { ...tabs, ...mirror };
}

describe('the tabs settings mirror', () => {
  it('copies the stored text 2 s after the last change, under the store\'s key, and a failed write waits for the next change', async () => {
    let fail = true;
    const p = fakeProgram({
      set_settings: () => {
        if (fail) throw new Error('disk full');
        return null;
      },
    });
    const { useRequestTabsStore, bindRequestTabsToAccount, startTabsSettingsMirror, MIRROR_DELAY_MS, tabsKeyFor } = await fresh();
    bindRequestTabsToAccount('alice');
    const stop = startTabsSettingsMirror();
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
    stop();
  });

  it('writes everything at close at once, stale marks included, without waiting for the timer', async () => {
    const p = fakeProgram();
    const { useRequestTabsStore, bindRequestTabsToAccount, startTabsSettingsMirror, flushTabsEverywhere, tabsKeyFor } = await fresh();
    bindRequestTabsToAccount('alice');
    const stop = startTabsSettingsMirror();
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
    stop();
  });
});
