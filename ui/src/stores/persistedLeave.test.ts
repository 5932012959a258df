import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

// What was typed last reaches the page's storage before anything that listens to the page going
// away or being hidden reads it, also a listener added before the stores wrote anything (the page
// storage of the browser shell starts before them and hands the storage over on those events).
const seen: { event: string; url: string | undefined }[] = [];
let key = '';
const storedUrl = () => (JSON.parse(localStorage.getItem(key) ?? 'null') as { state: { tabs: { url: string }[] } } | null)?.state.tabs[0]?.url;
for (const event of ['beforeunload', 'pagehide']) window.addEventListener(event, () => seen.push({ event, url: storedUrl() }));
document.addEventListener('visibilitychange', () => seen.push({ event: 'visibilitychange', url: storedUrl() }));

// Loaded after the listeners above are in place.
const { registerBuiltinTabKinds } = await import('@/stores/tabKinds/builtinKinds');
const { tabsKeyFor, useRequestTabsStore } = await import('./requestTabs/useRequestTabsStore');
const { STORED_WRITE_MAX_WAIT_MS } = await import('./persisted');
key = tabsKeyFor(null);

const hidden = () => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
  delete (document as { visibilityState?: string }).visibilityState;
};

beforeAll(() => {
  registerBuiltinTabKinds();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  // Idle moments that never come: a due write waits for one.
  vi.stubGlobal('requestIdleCallback', () => 1);
  vi.stubGlobal('cancelIdleCallback', () => {});
});
afterAll(() => vi.unstubAllGlobals());

describe('a key typed right before the page goes', () => {
  it.each([
    ['goes away', 'beforeunload', () => window.dispatchEvent(new Event('beforeunload')), 0],
    ['is hidden', 'pagehide', () => window.dispatchEvent(new Event('pagehide')), 0],
    ['is hidden while the write waits for an idle moment', 'visibilitychange', hidden, STORED_WRITE_MAX_WAIT_MS],
  ])('is in the storage when the page %s', async (_name, event, leave, wait) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      const store = useRequestTabsStore.getState();
      const id = store.tabs[0]?.id ?? store.openTab({ name: 'Typed' });
      const url = `https://api.test/${event}`;
      for (let i = 1; i <= url.length; i++) useRequestTabsStore.getState().updateTab(id, { url: url.slice(0, i) });
      await vi.advanceTimersByTimeAsync(wait);
      seen.length = 0;
      leave();
      expect(seen.filter((s) => s.event === event)).toEqual([{ event, url }]);
    } finally {
      vi.useRealTimers();
    }
  });
});
