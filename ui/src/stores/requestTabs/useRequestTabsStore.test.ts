import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import * as tabsModule from './useRequestTabsStore';
import { flushStoredWrites } from '@/stores/persisted';

// One store for the file, emptied and pointed at the signed-out key before each test.
const fresh = async () => tabsModule;

// What is stored once the store's pending write is done.
const stored = (key: string) => {
  flushStoredWrites();
  return JSON.parse(localStorage.getItem(key) ?? 'null');
};

beforeAll(() => registerBuiltinTabKinds());
beforeEach(() => {
  localStorage.clear();
  tabsModule.useRequestTabsStore.setState({
    storageKey: tabsModule.tabsKeyFor(null),
    tabs: [],
    activeTabId: null,
    dirtyTabIds: {},
    staleTabIds: {},
    savedTabStates: {},
  });
  flushStoredWrites();
  localStorage.clear();
});

describe('building tabs', () => {
  it('fills a new tab from its kind: name, protocol, rows and default headers, and it starts clean', async () => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const id = s().openTab({ kind: 'graphql' });
    const tab = s().tabs.find((t) => t.id === id)!;
    expect(tab).toMatchObject({ name: 'New GraphQL Request', protocol: 'graphql', method: 'GET', authType: 'inherit', rawContentType: 'json' });
    expect(tab.queryParams).toHaveLength(1);
    expect(tab.headers.map((h) => h.key)).toEqual(['User-Agent', 'Host', 'Accept', 'Accept-Encoding', 'Connection', 'Content-Length', '']);
    expect(s().dirtyTabIds).toEqual({});
    expect(s().activeTabId).toBe(id);

    const protocolOf = (input: Record<string, unknown>) => {
      const opened = s().openTab(input);
      return s().tabs.find((t) => t.id === opened)!.protocol;
    };
    expect(protocolOf({ kind: 'markdown', protocol: 'grpc' })).toBe('grpc');
    expect(protocolOf({ kind: 'markdown' })).toBe('http');
    expect(protocolOf({ protocol: 'websocket' })).toBe('websocket');
  });

  it('puts the default headers first and keeps every given header, a default making way for a given row of its name', async () => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const accept = newKeyValueRow({ key: 'Accept', value: 'application/json' });
    const host = newKeyValueRow({ key: ' Host ', value: '<calculated when request is sent>', enabled: false, isDefault: true });
    const agent = newKeyValueRow({ key: 'user-agent', value: 'Mozilla/5.0', enabled: false });
    // The editor's own rows: one edited, one repeated.
    const edited = newKeyValueRow({ key: 'Connection', value: 'close', isDefault: true });
    const again = newKeyValueRow({ key: 'Host', value: '<calculated when request is sent>', isDefault: true });
    const id = s().openTab({
      headers: [accept, newKeyValueRow({ key: 'X-Trace', value: '1' }), host, edited, newKeyValueRow({ key: 'Host', value: 'dup' }), agent, again, newKeyValueRow({})],
    });
    const headers = s().tabs.find((t) => t.id === id)!.headers;
    expect(headers.map((h) => [h.key, h.value, h.isDefault === true])).toEqual([
      ['Accept-Encoding', 'gzip, deflate, br', true],
      ['Content-Length', '<calculated when request is sent>', true],
      ['Accept', 'application/json', false],
      ['X-Trace', '1', false],
      ['Connection', 'close', true],
      ['Host', 'dup', false],
      ['user-agent', 'Mozilla/5.0', false],
    ]);
    // A given row keeps its id and its enabled state.
    expect(headers[2].id).toBe(accept.id);
    expect(headers[6]).toMatchObject({ id: agent.id, enabled: false });

    // An editor's default row that the user switched off keeps its place and its state.
    const off = s().openTab({ headers: [host, newKeyValueRow({ key: 'X-Trace', value: '1' })] });
    const offHeaders = s().tabs.find((t) => t.id === off)!.headers;
    expect(offHeaders.map((h) => h.key)).toEqual(['User-Agent', ' Host ', 'Accept', 'Accept-Encoding', 'Connection', 'Content-Length', 'X-Trace']);
    expect(offHeaders[1]).toMatchObject({ id: host.id, enabled: false, isDefault: true });
  });
});

describe('unsaved marks', () => {
  it('marks a tab dirty only while it differs from its saved state; view state and equal values are no change', async () => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const id = s().openTab({ kind: 'http' });
    s().updateTab(id, { url: 'https://example.test' });
    expect(s().dirtyTabIds[id]).toBe(true);
    s().updateTab(id, { url: '' });
    expect(s().dirtyTabIds[id]).toBeUndefined();

    const before = s().tabs;
    s().updateTab(id, { authOAuth2ProfileId: '' as unknown as null });
    expect(s().tabs).toBe(before);
    s().updateTab(id, { requestTabIndex: 3 });
    s().setRequestTabIndex(id, 2);
    expect(s().dirtyTabIds).toEqual({});

    // Meta of a clean tab moves its saved state along; a dirty tab keeps its saved state.
    s().patchTabMeta(id, { codeOutput: 'x' });
    expect(s().dirtyTabIds).toEqual({});
    s().updateTab(id, { method: 'POST' });
    s().patchTabMeta(id, { codeOutput: 'y' });
    s().updateTab(id, { method: 'GET' });
    expect(s().dirtyTabIds[id]).toBe(true);

    s().markTabStale(id);
    s().clearTabDirty(id);
    expect(s().dirtyTabIds).toEqual({});
    expect(s().staleTabIds).toEqual({});

    s().updateTab('nope', { url: 'x' });
    s().removeTab('nope');
    expect(s().tabs).toHaveLength(1);
  });

  // Each step is a patch and whether the tab is marked after it: a key typed into a field that
  // differs from the saved state keeps the mark without a new snapshot of the tab, and every way
  // back to the saved state clears it.
  it.each([
    { name: 'typed away and back', steps: [[{ url: 'https://a.test' }, true], [{ url: 'https://a.test/x' }, true], [{ url: 'https://a.test' }, true], [{ url: '' }, false]] },
    {
      name: 'one field back while another still differs',
      steps: [[{ url: 'u', method: 'POST' }, true], [{ url: '' }, true], [{ method: 'GET' }, false]],
    },
    {
      name: 'rows that are new objects with the saved content',
      steps: [[{ headers: 'copy' }, false], [{ headers: 'edited' }, true], [{ headers: 'copy' }, false]],
    },
    { name: 'view state alone', steps: [[{ requestTabIndex: 4, headersShowDefault: true }, false], [{ url: 'x', docsViewMode: 'edit' }, true], [{ url: '' }, false]] },
    { name: 'empty settings and no settings', steps: [[{ settings: {} }, false], [{ settings: { timeoutMs: 5 } }, true], [{ settings: {} }, false]] },
  ])('keeps the mark right: $name', async ({ steps }) => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const id = s().openTab({ kind: 'http', method: 'GET' });
    const saved = s().tabs[0].headers;
    const rows = { copy: () => saved.map((r) => ({ ...r })), edited: () => saved.map((r, i) => (i === 0 ? { ...r, value: `${r.value}!` } : { ...r })) };
    for (const [patch, dirty] of steps as [Record<string, unknown>, boolean][]) {
      const p = { ...patch };
      if (typeof p.headers === 'string') p.headers = rows[p.headers as keyof typeof rows]();
      s().updateTab(id, p);
      expect([patch, !!s().dirtyTabIds[id]]).toEqual([patch, dirty]);
    }
  });

  it('binds a tab to an item as saved, and unbinding removes the binding', async () => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const id = s().openTab({ kind: 'http', url: 'a' });
    s().updateTab(id, { url: 'b' });
    s().setTabCollectionId(id, 'item-1');
    expect(s().tabs[0].collectionId).toBe('item-1');
    expect(s().dirtyTabIds).toEqual({});
    s().setTabCollectionId(id, null);
    expect('collectionId' in s().tabs[0]).toBe(false);
  });
});

describe('closing', () => {
  it.each([
    ['the active middle tab activates its left neighbour', 1, 1, 0],
    ['the active first tab activates its right neighbour', 0, 0, 1],
    ['another tab keeps the active one', 2, 0, 2],
  ])('removing %s', async (_name, active, removed, expectedIndex) => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const ids = [s().openTab(), s().openTab(), s().openTab()];
    s().setActiveTab(ids[active]);
    s().removeTab(ids[removed]);
    expect(s().activeTabId).toBe(ids[expectedIndex]);
  });

  it('removing the only tab leaves nothing active, and drops its marks', async () => {
    const { useRequestTabsStore } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const id = s().openTab();
    s().updateTab(id, { url: 'x' });
    s().markTabStale(id);
    s().removeTab(id);
    expect(s()).toMatchObject({ activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  });
});

describe('stored form', () => {
  it('normalises what it reads: active id, dirty marks that still hold, stale marks of loaded tabs, bad shapes', async () => {
    const { normalizeTabsState } = await fresh();
    const state = normalizeTabsState({
      tabs: [{ id: 'a', name: ' ', url: 'x' }, { id: 'b', name: 'B', url: 'y' }, 'junk'],
      activeTabId: 'gone',
      dirtyTabIds: { a: true, b: true, gone: true },
      staleTabIds: { b: true, gone: true },
      savedTabStates: { b: { url: 'older' } },
    });
    expect(state.tabs.map((t) => [t.id, t.name])).toEqual([
      ['a', 'New Request'],
      ['b', 'B'],
    ]);
    expect(state.activeTabId).toBe('a');
    // "a" has no stored snapshot: its snapshot is itself, so it is clean.
    expect(state.dirtyTabIds).toEqual({ b: true });
    expect(state.staleTabIds).toEqual({ b: true });
    expect(normalizeTabsState({ tabs: 'no' }).tabs).toEqual([]);
    expect(normalizeTabsState(null).activeTabId).toBeNull();
    expect(normalizeTabsState({ tabs: [], dirtyTabIds: [] }).dirtyTabIds).toEqual({});
  });

  it('writes every change under the account\'s key with the stale marks, and binding reads that account\'s tabs', async () => {
    const { useRequestTabsStore, bindRequestTabsToAccount, tabsKeyFor } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    bindRequestTabsToAccount('alice');
    const id = s().openTab({ name: 'Mine' });
    s().markTabStale(id);
    expect(stored(tabsKeyFor('alice'))).toMatchObject({ version: 1, state: { activeTabId: id, staleTabIds: { [id]: true } } });

    bindRequestTabsToAccount('bob');
    expect(s().tabs).toEqual([]);
    expect(stored(tabsKeyFor('alice')).state.tabs).toHaveLength(1);
    bindRequestTabsToAccount('alice');
    expect(s().tabs.map((t) => t.name)).toEqual(['Mine']);
    expect(s().staleTabIds).toEqual({ [id]: true });
    expect(info).toHaveBeenCalledWith('[Brevane RequestTabs] Восстановлено вкладок:', 1);
  });

  it('keeps a GraphQL tab\'s query but not the schema its server answered, nor an introspection under way', async () => {
    const { useRequestTabsStore, tabsKeyFor } = await fresh();
    const s = () => useRequestTabsStore.getState();
    const schema = JSON.stringify({ data: { __schema: { types: Array.from({ length: 20000 }, (_, i) => ({ name: `Type${i}` })) } } }, null, 2);
    const id = s().openTab({ kind: 'graphql', meta: { graphqlQuery: 'query { viewer }', graphqlSchema: schema, graphqlSchemaLoading: true, graphqlSubTabIndex: 1 } });
    const tab = stored(tabsKeyFor(null)).state.tabs.find((t: { id: string }) => t.id === id);
    expect(tab.meta).toEqual({ graphqlQuery: 'query { viewer }', graphqlSubTabIndex: 1 });
    // The open tab still shows it.
    expect(s().tabs.find((t) => t.id === id)?.meta?.graphqlSchema).toBe(schema);
  });

  it('rewrites a stored state of another version at once, and keeps the state when the text is unreadable', async () => {
    const { useRequestTabsStore, bindRequestTabsToAccount, tabsKeyFor } = await fresh();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(tabsKeyFor('old'), JSON.stringify({ state: { tabs: [{ id: 't', name: 'T' }] }, version: 0 }));
    bindRequestTabsToAccount('old');
    expect(stored(tabsKeyFor('old')).version).toBe(1);
    expect(stored(tabsKeyFor('old')).state.tabs[0].headers).toHaveLength(7);

    localStorage.setItem(tabsKeyFor('broken'), '{nope');
    bindRequestTabsToAccount('broken');
    expect(useRequestTabsStore.getState().tabs.map((t) => t.id)).toEqual(['t']);
    expect(useRequestTabsStore.getState().storageKey).toBe(tabsKeyFor('broken'));
    expect(error.mock.calls[0][0]).toBe('[Brevane RequestTabs] Ошибка восстановления вкладок:');
  });
});

describe('the readers of one tab', () => {
  type Store = ReturnType<typeof tabsModule.useRequestTabsStore.getState>;
  // Two open tabs, a reader of A's URL: what each change runs of its selector and whether it draws.
  // Beside it a reader that names the field it reads, and the URL's source for a field that reads it
  // itself: neither is woken by a change of another field.
  it.each([
    { name: 'a switch', change: (s: Store, _a: string, b: string) => s.setActiveTab(b), runs: 0, named: 0, draws: 0, url: 'http://127.0.0.1/a' },
    { name: 'an edit of the other tab', change: (s: Store, _a: string, b: string) => s.updateTab(b, { url: 'http://127.0.0.1/b2' }), runs: 0, named: 0, draws: 0, url: 'http://127.0.0.1/a' },
    { name: 'a field of its tab it does not read', change: (s: Store, a: string) => s.updateTab(a, { body: 'x' }), runs: 1, named: 0, draws: 0, url: 'http://127.0.0.1/a' },
    { name: 'its own field', change: (s: Store, a: string) => s.updateTab(a, { url: 'http://127.0.0.1/a2' }), runs: 1, named: 1, draws: 1, url: 'http://127.0.0.1/a2' },
    { name: 'its tab closed', change: (s: Store, a: string) => s.removeTab(a), runs: 1, named: 1, draws: 1, url: undefined },
  ])('$name: runs its selector $runs times ($named naming its field) and draws it $draws times', ({ change, runs, named, draws, url }) => {
    const s = tabsModule.useRequestTabsStore.getState();
    const a = s.openTab({ kind: 'http', url: 'http://127.0.0.1/a' });
    const b = s.openTab({ kind: 'http', url: 'http://127.0.0.1/b' });
    act(() => s.setActiveTab(a));
    const select = vi.fn((tab: { url: string } | undefined) => tab?.url);
    const selectNamed = vi.fn((tab: { url: string } | undefined) => tab?.url);
    let drawn = 0;
    const { result } = renderHook(() => {
      drawn++;
      return tabsModule.useTabSelector(a, select);
    });
    const fields = ['url'] as const;
    const namedReader = renderHook(() => tabsModule.useTabSelector(a, selectNamed, Object.is, fields));
    const source = tabsModule.tabTextSource(a, 'url');
    const wake = vi.fn();
    const stop = source.subscribe(wake);
    select.mockClear();
    selectNamed.mockClear();
    drawn = 0;
    act(() => change(tabsModule.useRequestTabsStore.getState(), a, b));
    stop();
    expect({ runs: select.mock.calls.length, named: selectNamed.mock.calls.length, wakes: wake.mock.calls.length, draws: drawn, url: result.current }).toEqual({
      runs,
      named,
      wakes: named,
      draws,
      url,
    });
    expect([namedReader.result.current, source.read()]).toEqual([url, url ?? '']);
  });

  it('wakes a reader of whether a tab is active only when its tab became or stopped being the active one', () => {
    const s = tabsModule.useRequestTabsStore.getState();
    const ids = ['A', 'B', 'C'].map((name) => s.openTab({ kind: 'http', name }));
    act(() => s.setActiveTab(ids[0]));
    const draws = ids.map(() => 0);
    const readers = ids.map((id, i) =>
      renderHook(() => {
        draws[i]++;
        return tabsModule.useIsActiveTab(id);
      }),
    );
    const step = (change: () => void) => {
      draws.fill(0);
      act(change);
      return { draws: [...draws], active: readers.map((r) => r.result.current) };
    };
    expect(step(() => s.setActiveTab(ids[1]))).toEqual({ draws: [1, 1, 0], active: [false, true, false] });
    expect(step(() => s.updateTab(ids[1], { url: 'http://127.0.0.1/b' }))).toEqual({ draws: [0, 0, 0], active: [false, true, false] });
    expect(step(() => s.removeTab(ids[1]))).toEqual({ draws: [1, 1, 0], active: [true, false, false] });
  });

  it("wakes a reader of the active tab's saved item only when that item changes", () => {
    const s = tabsModule.useRequestTabsStore.getState();
    const ids = [
      s.openTab({ kind: 'http', name: 'A', collectionId: 'item-1' }),
      s.openTab({ kind: 'http', name: 'B', collectionId: 'item-1' }),
      s.openTab({ kind: 'http', name: 'C', collectionId: 'item-2' }),
    ];
    act(() => s.setActiveTab(ids[0]));
    let draws = 0;
    const reader = renderHook(() => {
      draws++;
      return tabsModule.useActiveTabItem();
    });
    const idle = renderHook(() => tabsModule.useActiveTabItem(false));
    const step = (change: () => void) => {
      draws = 0;
      act(change);
      return { draws, item: reader.result.current };
    };
    expect(step(() => s.updateTab(ids[0], { url: 'http://127.0.0.1/typed' }))).toEqual({ draws: 0, item: 'item-1' });
    expect(step(() => s.setActiveTab(ids[1]))).toEqual({ draws: 0, item: 'item-1' });
    expect(step(() => s.setActiveTab(ids[2]))).toEqual({ draws: 1, item: 'item-2' });
    expect(step(() => s.updateTab(ids[2], { collectionId: 'item-3' }))).toEqual({ draws: 1, item: 'item-3' });
    expect(idle.result.current).toBeNull();
  });

  it('follows a tab of the same id brought back by another account', () => {
    const a = tabsModule.useRequestTabsStore.getState().openTab({ kind: 'http', url: 'http://127.0.0.1/a' });
    const { result } = renderHook(() => tabsModule.useTabSelector(a, (t) => t?.url));
    act(() => tabsModule.useRequestTabsStore.setState({ tabs: [{ ...tabsModule.useRequestTabsStore.getState().tabs[0], url: 'http://127.0.0.1/other' }] }));
    expect(result.current).toBe('http://127.0.0.1/other');
  });
});
