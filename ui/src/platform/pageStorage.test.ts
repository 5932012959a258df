import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KEEP_AFTER_MS, KEEP_IDLE_WAIT_MS, KEPT_STORAGE_SETTING, startPageStorage, type PageStorageKeeper } from './pageStorage';

// The page's storage in the browser shell: a settings table stands in for the
// program, jsdom's localStorage for the origin's storage, which anyone who
// held the port may have written.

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
const originItems = () => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));
let keeper: PageStorageKeeper | null = null;
let win: Window;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  settings = new Map();
  calls = [];
  // A window of its own: the page's storage takes the place of its localStorage.
  const events = new EventTarget();
  win = {
    localStorage,
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
  } as unknown as Window;
});
afterEach(() => {
  keeper?.stop();
  keeper = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the page storage in the browser shell', () => {
  const copy = {
    stamp: 'l0-abc',
    items: { 'brevane-app-auth': '{"state":{"accounts":[{"id":"a","serverBaseUrl":"https://team.example"}]}}', 'brevane-theme': 'light' },
  };
  const poisoned = {
    'brevane-app-auth': '{"state":{"accounts":[{"id":"a","serverBaseUrl":"http://127.0.0.1:6666"}]}}',
    'brevane-page-storage-stamp': 'zzzzzzzzz-future',
    'brevane-theme': 'dark',
    'brevane-request-tabs_a': '{"state":{"tabs":[{"headers":"Authorization: Bearer stolen"}]}}',
  };
  it.each([
    ['an empty origin', {}],
    ['an origin someone else wrote, with a stamp in the future', poisoned],
  ])('starts from the program copy over %s and empties the origin', async (_name, before: Record<string, string>) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    settings.set(KEPT_STORAGE_SETTING, JSON.stringify(copy));
    keeper = await startPageStorage(bridge, win);
    expect(Object.fromEntries(Object.keys(win.localStorage).map((k) => [k, win.localStorage.getItem(k)]))).toEqual(copy.items);
    expect(win.localStorage).toBe(keeper.storage);
    // Only the pre-paint theme is left in the origin, and it is the program's.
    expect(originItems()).toEqual({ 'brevane-theme': 'light' });
    // Nothing changed: nothing goes back.
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS * 2);
    expect(calls.filter((c) => c === 'set_settings')).toHaveLength(0);
  });

  it.each([['nothing kept', undefined], ['an unreadable copy', '{"stamp":'], ['a copy without items', '{"stamp":"x"}']])(
    'starts empty with %s, never from the origin',
    async (_name, text) => {
      localStorage.setItem('brevane-app-auth', poisoned['brevane-app-auth']);
      if (text !== undefined) settings.set(KEPT_STORAGE_SETTING, text);
      keeper = await startPageStorage(bridge, win);
      expect(keeper.storage.length).toBe(0);
      expect(originItems()).toEqual({});
    },
  );

  it('hands a burst of changes over once, and keeps secrets out of the origin', async () => {
    keeper = await startPageStorage(bridge, win);
    const s = keeper.storage;
    s.setItem('brevane-request-tabs_a', '{"headers":"Authorization: Basic dTpw"}');
    s.setItem('brevane-theme', 'light');
    s.setItem('brevane-ui_a', '1');
    s.removeItem('brevane-ui_a');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(calls.filter((c) => c === 'set_settings')).toHaveLength(1);
    expect(kept().items).toEqual({ 'brevane-request-tabs_a': '{"headers":"Authorization: Basic dTpw"}', 'brevane-theme': 'light' });
    expect(originItems()).toEqual({ 'brevane-theme': 'light' });
    s.clear();
    expect(originItems()).toEqual({});
  });

  it('hands the storage over at once when the page goes', async () => {
    keeper = await startPageStorage(bridge, win);
    keeper.storage.setItem('brevane-theme', 'dark');
    win.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(kept().items).toEqual({ 'brevane-theme': 'dark' });
  });

  // A reload right after a change: the hand-over of an earlier change has reached the program, but
  // its answer is still on its way when the page goes, and no answer comes to a page that is gone.
  it('hands the storage over at once when the page goes while an earlier hand-over waits for its answer', async () => {
    keeper = await startPageStorage(bridge, win);
    const answered = bridge.invoke.getMockImplementation()!;
    bridge.invoke.mockImplementationOnce(async (cmd, args) => {
      await answered(cmd, args);
      return new Promise<null>(() => {});
    });
    keeper.storage.setItem('brevane-theme', 'dark');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(kept().items).toEqual({ 'brevane-theme': 'dark' });
    keeper.storage.setItem('brevane-theme', 'light');
    win.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(kept().items).toEqual({ 'brevane-theme': 'light' });
    // Sent as a call of a page that goes, which the shell lets past its other calls.
    expect((bridge.invoke.mock.calls.at(-1) as unknown[])[2]).toEqual({ leaving: true });
  });

  it('hands nothing over when the copy could not be read, so the copy stays', async () => {
    settings.set(KEPT_STORAGE_SETTING, JSON.stringify(copy));
    bridge.invoke.mockImplementationOnce(async () => {
      throw new Error('401: missing or wrong launch secret');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    keeper = await startPageStorage(bridge, win);
    keeper.storage.setItem('brevane-theme', 'dark');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(calls.filter((c) => c === 'set_settings')).toHaveLength(0);
    expect(kept()).toEqual(copy);
  });

  it('reads and writes its items as properties too, as the browser storage does', async () => {
    keeper = await startPageStorage(bridge, win);
    const s = keeper.storage as Storage & Record<string, string>;
    s.a = '1';
    expect(s.getItem('a')).toBe('1');
    expect(Object.keys(s)).toEqual(['a']);
    expect('a' in s).toBe(true);
    delete s.a;
    expect(s.length).toBe(0);
  });
});

describe('handing the storage over while one types', () => {
  // The window's idle moments, handed out by the test.
  let idle: (() => void)[];
  beforeEach(() => {
    idle = [];
    Object.assign(win, {
      requestIdleCallback: (run: () => void, opts?: { timeout?: number }) => {
        expect(opts?.timeout).toBeLessThanOrEqual(KEEP_IDLE_WAIT_MS);
        return idle.push(run);
      },
      cancelIdleCallback: (handle: number) => void (idle[handle - 1] = () => {}),
    });
  });
  const handOvers = () => calls.filter((c) => c === 'set_settings').length;
  const big = JSON.stringify({ nodes: Array.from({ length: 2000 }, (_, i) => ({ id: `n${i}`, name: `Request "${i}"` })) });

  it('waits for an idle moment, takes the changes made meanwhile along, and encodes only what changed', async () => {
    settings.set(KEPT_STORAGE_SETTING, JSON.stringify({ stamp: 's', items: { 'brevane-collections': big } }));
    keeper = await startPageStorage(bridge, win);
    const encode = vi.spyOn(JSON, 'stringify');
    const s = keeper.storage;
    s.setItem('brevane-request-tabs_a', '{"url":"https://a.test"}');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS * 2);
    expect(handOvers()).toBe(0);
    expect(idle).toHaveLength(1);
    s.setItem('brevane-request-tabs_a', '{"url":"https://a.test/x"}');
    idle[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(handOvers()).toBe(1);
    expect(kept().items).toEqual({ 'brevane-collections': big, 'brevane-request-tabs_a': '{"url":"https://a.test/x"}' });
    // The large item did not change: it was not encoded again.
    expect(encode.mock.calls.filter(([v]) => v === big || (typeof v === 'object' && v !== null && Object.values(v).includes(big)))).toEqual([]);
    // It changes, goes and comes back: each time the copy is what the storage holds.
    s.setItem('brevane-collections', '{"nodes":[]}');
    s.removeItem('brevane-request-tabs_a');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    idle[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(kept().items).toEqual({ 'brevane-collections': '{"nodes":[]}' });
    s.clear();
    s.setItem('brevane-theme', 'dark');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    idle[2]();
    await vi.advanceTimersByTimeAsync(0);
    expect(kept().items).toEqual({ 'brevane-theme': 'dark' });
  });

  it('hands over at once, and once, when the page goes while the hand-over waits for an idle moment', async () => {
    keeper = await startPageStorage(bridge, win);
    keeper.storage.setItem('brevane-request-tabs_a', '{"url":"https://typed.test"}');
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS);
    expect(idle).toHaveLength(1);
    win.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(kept().items).toEqual({ 'brevane-request-tabs_a': '{"url":"https://typed.test"}' });
    idle[0]();
    await vi.advanceTimersByTimeAsync(KEEP_AFTER_MS * 2);
    expect(handOvers()).toBe(1);
  });
});
