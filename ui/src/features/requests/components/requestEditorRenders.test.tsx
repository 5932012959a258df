import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

// Which parts of the HTTP request editor draw again on one key: the fields
// count their own drawings, so a panel that draws for a key typed elsewhere
// shows up as a drawing of its field.
const drawn = vi.hoisted(() => new Map<string, number>());
const count = (label: string | undefined) => drawn.set(label ?? '?', (drawn.get(label ?? '?') ?? 0) + 1);

vi.mock('@/components/variables/VariableInput', async (load) => {
  const real = await load<typeof import('@/components/variables/VariableInput')>();
  return {
    ...real,
    VariableInput: (props: Parameters<typeof real.VariableInput>[0]) => {
      count(props.ariaLabel);
      return <real.VariableInput {...props} />;
    },
  };
});
// The toolkit's styled boxes, counted apart: each works its styles out again whenever it draws.
const styled = vi.hoisted(() => ({ n: 0 }));
vi.mock('@mui/material', async (load) => {
  const mui = await load<typeof import('@mui/material')>();
  const { createElement, forwardRef } = await import('react');
  const counted = (Inner: React.ElementType) =>
    forwardRef(function Counted(props: Record<string, unknown>, ref) {
      styled.n++;
      return createElement(Inner, { ...props, ref });
    });
  return { ...mui, Box: counted(mui.Box) as unknown as typeof mui.Box, Link: counted(mui.Link) as unknown as typeof mui.Link };
});
// The code editors stand in as plain text areas: what is counted is whether
// the body and script panels draw them again, not the editor itself.
vi.mock('@/components/codeEditor', () => ({
  CodeEditor: ({ value, ariaLabel, onChange }: { value: string; ariaLabel?: string; onChange?: (v: string) => void }) => {
    count(ariaLabel);
    return <textarea aria-label={ariaLabel} value={value} onChange={(e) => onChange?.(e.target.value)} />;
  },
}));

// The parse of the URL into parameter rows, counted: a key that leaves the query and the path names
// as they were needs none.
vi.mock('../model/urlParams', async (load) => {
  const real = await load<typeof import('../model/urlParams')>();
  return { ...real, paramsFromUrl: vi.fn(real.paramsFromUrl) };
});

import { newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';
import { paramsFromUrl } from '../model/urlParams';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { getTabKind } from '@/stores/tabKinds/registry';
import { Suspense } from 'react';
import { registerRequestKinds } from '../register';

const tabs = () => useRequestTabsStore.getState();

/** The active tab's view, given the tab and the store's update as the main area gives them. */
function ActiveTab() {
  const tab = useRequestTabsStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const updateTab = useRequestTabsStore((s) => s.updateTab);
  if (!tab) return null;
  const Panel = getTabKind(tab.kind).Panel;
  return (
    <Suspense fallback={null}>
      <Panel tab={tab} updateTab={updateTab} />
    </Suspense>
  );
}
const theTab = () => tabs().tabs[0];

const URL0 = 'https://api.test/items?page=1&size=20';
const own = (rows: KeyValueRow[]) => rows.filter((r) => !r.isDefault && r.key !== '').map((r) => [r.key, r.value]);

async function openRequest(subTab: number) {
  act(() => {
    tabs().openTab({
      kind: 'http',
      method: 'POST',
      url: URL0,
      ...paramsFromUrl(URL0, []),
      headers: [newKeyValueRow({ key: 'Accept', value: '*/*' }), newKeyValueRow({ key: 'X-Trace', value: 'abc' }), newKeyValueRow({ key: 'X-Team', value: 'core' })],
      bodyType: 'raw',
      rawContentType: 'json',
      body: '{"a":1}',
      requestTabIndex: subTab,
    });
  });
  // The request view loads on first use.
  await screen.findByLabelText('URL', {}, { timeout: 15000 });
}

/** Types into a field as the page's input event does, and gives the drawings it caused. */
function edit(el: HTMLElement, value: string): Record<string, number> {
  drawn.clear();
  styled.n = 0;
  vi.mocked(paramsFromUrl).mockClear();
  fireEvent.change(el, { target: { value } });
  return Object.fromEntries(drawn);
}

beforeEach(() => {
  registerBuiltinTabKinds();
  registerRequestKinds();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  render(<ActiveTab />);
});
afterEach(cleanup);

describe('one key in the HTTP request editor', () => {
  // The URL field shows what it was given without being drawn again; a key in the host or the path
  // leaves the rows as they were, without parsing the URL.
  it.each([
    { name: 'in the path draws nothing and parses nothing', url: 'https://api.test/itemsX?page=1&size=20', draws: {}, parses: false },
    { name: 'in the host draws nothing and parses nothing', url: 'https://api.tests/items?page=1&size=20', draws: {}, parses: false },
    { name: 'in a query value draws that query row', url: 'https://api.test/items?page=12&size=20', draws: { 'QUERY PARAMS value': 1 }, parses: true },
    // The empty row after it is kept.
    { name: 'that starts a query pair draws the new row', url: 'https://api.test/items?page=1&size=20&x', draws: { 'QUERY PARAMS value': 1 }, parses: true },
  ])('in the URL field $name', async ({ url, draws, parses }) => {
    await openRequest(0);
    const before = theTab();
    expect(edit(screen.getByLabelText('URL'), url)).toEqual(draws);
    expect(vi.mocked(paramsFromUrl).mock.calls.length > 0).toBe(parses);
    expect(theTab().url).toBe(url);
    expect(own(theTab().queryParams)).toEqual([...new URL(url).searchParams]);
    if (!parses) expect([theTab().queryParams, theTab().pathParams]).toEqual([before.queryParams, before.pathParams]);
  });

  it('drops a disabled query row with a key in the host, as a reading of the URL does', async () => {
    await openRequest(0);
    // A row turned off in the table is not in the URL.
    const [page, size, blank] = theTab().queryParams;
    act(() => tabs().updateTab(theTab().id, { queryParams: [page, size, newKeyValueRow({ key: 'debug', value: '1', enabled: false }), blank] }));
    edit(screen.getByLabelText('URL'), 'https://api.tests/items?page=1&size=20');
    expect(vi.mocked(paramsFromUrl)).toHaveBeenCalled();
    expect(theTab().queryParams.map((r) => [r.key, r.enabled])).toEqual([
      ['page', true],
      ['size', true],
      ['', true],
    ]);
  });

  it('keeps the rows as a fresh reading of the URL gives them, key after key', async () => {
    await openRequest(0);
    const field = screen.getByLabelText('URL');
    const steps = [
      'https://api.test/items?page=1&size=20',
      'https://api.test/items/:id?page=1&size=20',
      'https://api.test/items/:idx?page=1&size=20',
      'https://api.test/items/:idx/more?page=1&size=20',
      'https://api.test/items/:idx/more?page=1&size=2',
      'https://api.test/items/:idx/more?page=1&size=2#frag',
      'https://api.test/items/:idx/more?page=1&size=2#frag?x=1',
      'https://api.test/items/:idx/more?page=1&',
      'https://api.test/items/:idx/more?',
      'https://api.test/:a/:b',
      'https://api.test/:b/:a',
      'https://api.test/:b/:a?q=%20',
      '',
      'h?z',
    ];
    const keys = (rows: KeyValueRow[]) => rows.map((r) => [r.key, r.value]);
    for (const url of steps) {
      edit(field, url);
      const fresh = paramsFromUrl(url, []);
      expect([theTab().url, keys(theTab().queryParams), keys(theTab().pathParams)], url).toEqual([url, keys(fresh.queryParams), keys(fresh.pathParams)]);
      expect((field as HTMLInputElement).value).toBe(url);
    }
  });

  it('in a header value draws that header row alone, and the header reaches the tab', async () => {
    await openRequest(2);
    const shownBefore = !!theTab().headersShowDefault;
    const values = screen.getAllByLabelText('HEADERS value');
    expect(edit(values[1], 'abcd')).toEqual({ 'HEADERS value': 1 });
    expect(styled.n).toBe(0);
    expect(own(theTab().headers)).toEqual([
      ['Accept', '*/*'],
      ['X-Trace', 'abcd'],
      ['X-Team', 'core'],
    ]);
    // The empty row at the end takes a new header, and a new empty row follows it.
    const keys = screen.getAllByLabelText('HEADERS key');
    const rows = keys.length;
    // Of the values, only the new empty row's is drawn.
    expect(edit(keys[rows - 1], 'X')).toEqual({ 'HEADERS value': 1 });
    expect(own(theTab().headers).map(([k]) => k)).toEqual(['Accept', 'X-Trace', 'X-Team', 'X']);
    expect(screen.getAllByLabelText('HEADERS key')).toHaveLength(rows + 1);
    // The link above the table still follows its choice.
    fireEvent.click(screen.getByRole('button', { name: /default headers/ }));
    expect(theTab().headersShowDefault).toBe(!shownBefore);
  });

  it.each([
    { subTab: 3, label: 'Request body', field: 'body' as const },
    { subTab: 5, label: 'Pre-request script', field: 'preRequestScript' as const },
  ])('in the $label draws that editor alone', async ({ subTab, label, field }) => {
    await openRequest(subTab);
    expect(edit(screen.getByLabelText(label), '{"a":12}')).toEqual({ [label]: 1 });
    expect(theTab()[field]).toBe('{"a":12}');
  });

  it('in the query table writes the URL back, shown in the URL field without drawing it, and draws that row', async () => {
    await openRequest(0);
    const values = screen.getAllByLabelText('QUERY PARAMS value');
    expect(edit(values[1], '50')).toEqual({ 'QUERY PARAMS value': 1 });
    expect(theTab().url).toBe('https://api.test/items?page=1&size=50');
    const url = screen.getByLabelText('URL') as HTMLInputElement;
    expect(url.value).toBe('https://api.test/items?page=1&size=50');
    expect(url.parentElement?.querySelector('[data-testid="variable-overlay"]')?.textContent).toBe('https://api.test/items?page=1&size=50');
  });
});
