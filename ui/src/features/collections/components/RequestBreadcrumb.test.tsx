import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CollectionNode } from '../model/itemData';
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
});
