import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KEEP_AFTER_MS, KEPT_STORAGE_SETTING, STORAGE_SENT, STORAGE_STAMP, keepPageStorage, restorePageStorage, type PageStorageKeeper } from './pageStorage';

// The page's storage kept by the program across origins: a settings table
// stands in for the program, and the page's storage is jsdom's.

let settings: Map<string, string>;
let calls: string[];
const bridge = {
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push(cmd);
    if (cmd === 'get_settings') return settings.get(String(args.key)) ?? null;
    if (cmd === 'set_settings') {
      settings.set(String(args.key), String(args.value));
      return null;
    }
    throw new Error(`unexpected ${cmd}`);
  }),
};
const kept = () => JSON.parse(settings.get(KEPT_STORAGE_SETTING) ?? 'null');
let keeper: PageStorageKeeper | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  settings = new Map();
  calls = [];
});
afterEach(() => {
  keeper?.stop();
  keeper = null;
  vi.useRealTimers();
});

describe('restoring the page storage', () => {
  const copy = { stamp: 's2', items: { 'brevane-app-auth': '{"active":"a"}', 'brevane-theme': 'light' } };
  it.each([
    ['a new origin, empty', {}, true],
    ['an origin left with an older copy', { 'brevane-app-auth': '{"active":null}', stale: '1', [STORAGE_STAMP]: 's1' }, true],
    ['the origin that made the copy, changed since', { 'brevane-theme': 'dark', [STORAGE_STAMP]: 's2' }, false],
  ])('%s', async (_name, before: Record<string, string>, replaced) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    settings.set(KEPT_STORAGE_SETTING, JSON.stringify(copy));
    expect(await restorePageStorage(bridge, localStorage)).toBe(replaced);
    const now = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));
    expect(now).toEqual(replaced ? { ...copy.items, [STORAGE_STAMP]: 's2' } : before);
  });

  it('keeps a change made while the copy was on its way when the page went before the answer', async () => {
    keeper = keepPageStorage(bridge, localStorage);
    localStorage.setItem('brevane-theme', 'dark');
    // The program takes the copy, but its answer never reaches the page.
    bridge.invoke.mockImplementationOnce(async (_cmd: string, args: Record<string, unknown> = {}) => {
      settings.set(String(args.key), String(args.value));
      return new Promise(() => {});
    });
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(kept().items).toEqual({ 'brevane-theme': 'dark' });
    // The user's change meanwhile, then a reload: the page hides and goes.
    localStorage.setItem('brevane-theme', 'light');
    window.dispatchEvent(new Event('pagehide'));
    keeper.stop();
    keeper = null;
    expect(await restorePageStorage(bridge, localStorage)).toBe(false);
    expect(localStorage.getItem('brevane-theme')).toBe('light');
    // Its next hand-over keeps the newer storage.
    keeper = keepPageStorage(bridge, localStorage);
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(kept().items).toEqual({ 'brevane-theme': 'light' });
    expect(localStorage.getItem(STORAGE_STAMP)).toBe(kept().stamp);
    expect(localStorage.getItem(STORAGE_SENT)).toBe(kept().stamp);
  });

  it('does not take a copy older than its own that landed late from a page that went', async () => {
    // The first page's last copy is on its way when the page goes, and the
    // program takes it only after the next page has kept a newer one.
    let lateWrite: (() => void) | null = null;
    keeper = keepPageStorage(bridge, localStorage);
    localStorage.setItem('brevane-theme', 'dark');
    bridge.invoke.mockImplementationOnce(async (_cmd: string, args: Record<string, unknown> = {}) => {
      lateWrite = () => settings.set(String(args.key), String(args.value));
      return new Promise(() => {});
    });
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    window.dispatchEvent(new Event('pagehide'));
    keeper.stop();
    expect(await restorePageStorage(bridge, localStorage)).toBe(false);
    keeper = keepPageStorage(bridge, localStorage);
    localStorage.setItem('brevane-ui', 'next page');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(kept().items).toEqual({ 'brevane-theme': 'dark', 'brevane-ui': 'next page' });
    lateWrite!();
    expect(kept().items).toEqual({ 'brevane-theme': 'dark' });
    // A change, then a reload before the change's copy reaches the program.
    bridge.invoke.mockImplementationOnce(() => new Promise(() => {}));
    localStorage.setItem('brevane-theme', 'light');
    window.dispatchEvent(new Event('pagehide'));
    keeper.stop();
    keeper = null;
    await vi.advanceTimersByTimeAsync(1);
    expect(await restorePageStorage(bridge, localStorage)).toBe(false);
    expect(localStorage.getItem('brevane-theme')).toBe('light');
    expect(localStorage.getItem('brevane-ui')).toBe('next page');
    // Its next hand-over puts the newer storage back in the program.
    keeper = keepPageStorage(bridge, localStorage);
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(kept().items).toEqual({ 'brevane-theme': 'light', 'brevane-ui': 'next page' });
  });

  it('takes a copy made after its own, as another origin keeps it', async () => {
    keeper = keepPageStorage(bridge, localStorage);
    localStorage.setItem('brevane-theme', 'dark');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    keeper.stop();
    keeper = null;
    await vi.advanceTimersByTimeAsync(60_000);
    const newer = { stamp: `${Date.now().toString(36)}-other`, items: { 'brevane-theme': 'light' } };
    settings.set(KEPT_STORAGE_SETTING, JSON.stringify(newer));
    expect(await restorePageStorage(bridge, localStorage)).toBe(true);
    expect(localStorage.getItem('brevane-theme')).toBe('light');
  });

  it.each([['nothing kept', undefined], ['an unreadable copy', '{"stamp":'], ['a copy without items', '{"stamp":"x"}']])(
    'leaves the storage alone with %s',
    async (_name, text) => {
      localStorage.setItem('brevane-theme', 'dark');
      if (text !== undefined) settings.set(KEPT_STORAGE_SETTING, text);
      expect(await restorePageStorage(bridge, localStorage)).toBe(false);
      expect(localStorage.getItem('brevane-theme')).toBe('dark');
    },
  );
});

describe('keeping the page storage', () => {
  it('hands a burst of changes over once, and the next origin takes exactly that', async () => {
    localStorage.setItem('before', 'x');
    keeper = keepPageStorage(bridge, localStorage);
    localStorage.setItem('brevane-tabs', '[1]');
    localStorage.setItem('brevane-tabs', '[1,2,3]');
    localStorage.removeItem('before');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(calls.filter((c) => c === 'set_settings')).toHaveLength(1);
    expect(kept().items).toEqual({ 'brevane-tabs': '[1,2,3]' });
    expect(localStorage.getItem(STORAGE_STAMP)).toBe(kept().stamp);
    // Nothing changed: nothing is written again.
    localStorage.setItem('brevane-tabs', '[1,2,3]');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(calls.filter((c) => c === 'set_settings')).toHaveLength(1);
    keeper.stop();
    keeper = null;

    // Another origin: its storage is empty until the copy comes back.
    const stamp = kept().stamp;
    localStorage.clear();
    expect(await restorePageStorage(bridge, localStorage)).toBe(true);
    expect(localStorage.getItem('brevane-tabs')).toBe('[1,2,3]');
    expect(localStorage.getItem(STORAGE_STAMP)).toBe(stamp);
  });

  it('marks the storage with a copy only once the program holds it', async () => {
    bridge.invoke.mockImplementationOnce(async () => {
      throw new Error('program gone');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    keeper = keepPageStorage(bridge, localStorage);
    localStorage.setItem('brevane-theme', 'light');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(localStorage.getItem(STORAGE_STAMP)).toBeNull();
    // A hidden page hands its storage over at once.
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    expect(kept().items).toEqual({ 'brevane-theme': 'light' });
    expect(localStorage.getItem(STORAGE_STAMP)).toBe(kept().stamp);
  });
});
