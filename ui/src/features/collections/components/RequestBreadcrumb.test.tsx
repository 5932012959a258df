import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

// What a breadcrumb selects from the whole tab store, counted: each such selector runs on every
// change of the tabs, a key typed into any of them.
const tabSelects = vi.hoisted(() => ({ n: 0 }));
vi.mock('@/stores/requestTabs/useRequestTabsStore', async (load) => {
  const real = await load<typeof import('@/stores/requestTabs/useRequestTabsStore')>();
  const counted = <T,>(select: (s: ReturnType<typeof real.useRequestTabsStore.getState>) => T) =>
    real.useRequestTabsStore((s) => {
      tabSelects.n++;
      return select(s);
    });
  return { ...real, useRequestTabsStore: Object.assign(counted, real.useRequestTabsStore) };
});
import type { CollectionNode } from '../model/itemData';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useCollectionStore } from '../useCollectionStore';
import { RequestBreadcrumb } from './RequestBreadcrumb';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const node = (id: string, parentId: string | null, name: string, type: CollectionNode['type'] = 'folder'): CollectionNode =>
  ({ id, parentId, workspaceId: 'w', name, sortOrder: 0, type, ...(type === 'request' ? { method: 'GET' } : {}) }) as CollectionNode;

describe('request breadcrumb', () => {
  it('follows a rename of its folders and reads no list of nodes while the store changes under it', () => {
    const others = Array.from({ length: 500 }, (_, i) => node(`r${i}`, 'f', `Request ${i}`, 'request'));
    useCollectionStore.setState({ nodes: [node('c', null, 'Shop'), node('f', 'c', 'Orders'), ...others, node('me', 'f', 'Create order', 'request')] });
    render(<RequestBreadcrumb tabId="t" nodeId="me" />);
    const nav = () => screen.getByRole('navigation', { name: 'Breadcrumb' }).textContent;
    expect(nav()).toBe('ShopOrdersCreate order');

    // Searches of the store's own node list, counted while another field of the request changes key by key.
    const find = Array.prototype.find;
    let searches = 0;
    vi.spyOn(Array.prototype, 'find').mockImplementation(function (this: unknown[], ...args: Parameters<typeof find>) {
      if (this === useCollectionStore.getState().nodes) searches++;
      return find.apply(this, args);
    });
    for (const description of ['h', 'ht', 'htt', 'http']) act(() => useCollectionStore.getState().updateNode('me', { description }));
    expect(searches).toBe(0);

    act(() => useCollectionStore.getState().updateNode('f', { name: 'Invoices' }));
    expect(nav()).toBe('ShopInvoicesCreate order');
  });

  it("reads nothing of the tab list while keys are typed into tabs, and offers the rename only in the active tab's row", () => {
    useCollectionStore.setState({ nodes: [node('c', null, 'Shop'), node('me', 'c', 'Create order', 'request'), node('you', 'c', 'List orders', 'request')] });
    useRequestTabsStore.setState({ tabs: [{ id: 't1', kind: 'http', url: 'a' }, { id: 't2', kind: 'http', url: 'b' }] as never, activeTabId: 't1' });
    // The rows of the kept panes: none of them runs anything on a key typed into a tab.
    render(
      <>
        <RequestBreadcrumb tabId="t1" nodeId="me" />
        <RequestBreadcrumb tabId="t2" nodeId="you" />
      </>,
    );
    const renames = () => screen.queryAllByRole('button', { name: 'Rename request' }).map((b) => b.textContent);
    expect(renames()).toEqual(['Create order']);
    tabSelects.n = 0;
    for (const key of ['x', 'y', 'z']) act(() => useRequestTabsStore.setState((s) => ({ tabs: s.tabs.map((t) => ({ ...t, url: `${t.url}${key}` })) })));
    expect(tabSelects.n).toBe(0);
    expect(renames()).toEqual(['Create order']);
    act(() => useRequestTabsStore.setState({ activeTabId: 't2' }));
    expect(renames()).toEqual(['List orders']);
  });
});
