import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useTabFields, useTabValue } from './useTabFields';

afterEach(cleanup);

const URL_ONLY = ['url'] as const;
const METHOD_ONLY = ['method'] as const;
function Url({ tabId }: { tabId: string }) {
  return <span data-testid={`url-${tabId}`}>{useTabFields(tabId, URL_ONLY).url}</span>;
}
function Method({ tabId }: { tabId: string }) {
  return <span data-testid={`method-${tabId}`}>{useTabFields(tabId, METHOD_ONLY).method}</span>;
}

const setTab = (id: string, patch: object) =>
  act(() => useRequestTabsStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) })));

describe('useTabFields', () => {
  it('draws a panel again when its own fields of its own tab change, and only then', () => {
    useRequestTabsStore.setState({ tabs: [{ id: 'a', kind: 'http', url: 'u1', method: 'GET' }, { id: 'b', kind: 'http', url: 'x', method: 'GET' }] as never, activeTabId: 'a' });
    const draws: Record<string, number> = {};
    const count = (id: string) => () => (draws[id] = (draws[id] ?? 0) + 1);
    render(
      <>
        <Profiler id="url" onRender={count('url')}>
          <Url tabId="a" />
        </Profiler>
        <Profiler id="method" onRender={count('method')}>
          <Method tabId="a" />
        </Profiler>
      </>,
    );
    setTab('a', { url: 'u2' });
    expect(screen.getByTestId('url-a').textContent).toBe('u2');
    expect(draws).toEqual({ url: 2, method: 1 });
    // Another tab's edit, a switch, and a new list holding the same tab object draw neither.
    setTab('b', { url: 'y' });
    act(() => useRequestTabsStore.setState({ activeTabId: 'b' }));
    act(() => useRequestTabsStore.setState((s) => ({ tabs: [...s.tabs] })));
    expect(draws).toEqual({ url: 2, method: 1 });
    // The same tab back after a list without it: its fields are read again.
    const a = useRequestTabsStore.getState().tabs[0];
    act(() => useRequestTabsStore.setState((s) => ({ tabs: s.tabs.filter((t) => t.id !== 'a') })));
    expect(screen.getByTestId('url-a').textContent).toBe('');
    act(() => useRequestTabsStore.setState((s) => ({ tabs: [a, ...s.tabs] })));
    expect(screen.getByTestId('url-a').textContent).toBe('u2');
    setTab('a', { method: 'POST' });
    expect(screen.getByTestId('method-a').textContent).toBe('POST');
  });
});

describe('useTabValue', () => {
  it('works its value out again only when its own tab changes, and answers the value as it is now', () => {
    useRequestTabsStore.setState({ tabs: [{ id: 'a', kind: 'http', url: 'u1', headers: [] }, { id: 'b', kind: 'http', url: 'x' }] as never, activeTabId: 'a' });
    let picks = 0;
    const headerCount = (t: { headers?: unknown[] }) => (picks++, t.headers?.length ?? 0);
    function Count() {
      return <span data-testid="count">{useTabValue('a', headerCount, -1)}</span>;
    }
    render(<Count />);
    const start = picks;
    // A switch, another tab's edit and a new list holding the same tab object leave it as it was.
    act(() => useRequestTabsStore.setState({ activeTabId: 'b' }));
    setTab('b', { url: 'y' });
    act(() => useRequestTabsStore.setState((s) => ({ tabs: [...s.tabs] })));
    expect(picks).toBe(start);
    setTab('a', { headers: [{ key: 'x', value: '1' }] });
    expect(screen.getByTestId('count').textContent).toBe('1');
    act(() => useRequestTabsStore.setState((s) => ({ tabs: s.tabs.filter((t) => t.id !== 'a') })));
    expect(screen.getByTestId('count').textContent).toBe('-1');
  });

  it('given the fields it reads, works nothing out for a key typed into another field of its tab', () => {
    useRequestTabsStore.setState({ tabs: [{ id: 'a', kind: 'http', url: 'u1', headers: [] }] as never, activeTabId: 'a' });
    let picks = 0;
    const headerCount = (t: { headers?: unknown[] }) => (picks++, t.headers?.length ?? 0);
    const fields = ['headers'] as const;
    function Count() {
      return <span data-testid="count">{useTabValue('a', headerCount, -1, fields)}</span>;
    }
    render(<Count />);
    const start = picks;
    for (const url of ['u12', 'u123']) setTab('a', { url });
    expect(picks).toBe(start);
    setTab('a', { headers: [{ key: 'x', value: '1' }] });
    expect(screen.getByTestId('count').textContent).toBe('1');
  });
});
